#pragma once
// Result codes of the problem reports; they leave the reports as ZLV_RESULT.

#include "common/ZlvResult.h"

enum class ReportResult : ZLV_RESULT {
    Ok = 0,
    PackedReport = 0x80000009u,         // a packed report failed: creation, packing, unpacking
    PackCancelled = 0x80000275u,        // packing was stopped through the cancel flag
};

inline constexpr CodeName<ReportResult> kReportResultNames[] = {
    {ReportResult::Ok, "ZLV_S_OK"},
    {ReportResult::PackedReport, "ZLV_E_PACKED_REPORT"},
    {ReportResult::PackCancelled, "ZLV_E_REPORT_PACK_CANCELLED"},
};

constexpr ZLV_RESULT toZlvResult(ReportResult code) { return codeValue(code); }

constexpr ZLV_RESULT ZLV_E_PACKED_REPORT = toZlvResult(ReportResult::PackedReport);
constexpr ZLV_RESULT ZLV_E_REPORT_PACK_CANCELLED = toZlvResult(ReportResult::PackCancelled);
