#pragma once
// Result codes of the problem reports. The reports' functions and the post's signal carry a
// ReportResult; it becomes a number (toZlvResult) only where it leaves, into a log line or a tool's
// exit. Ignoring a returned code does not compile.

#include "common/ZlvResult.h"

enum class [[nodiscard]] ReportResult : ZLV_RESULT {
    Ok = 0,
    PackedReport = 0x80000009u,         // a packed report failed: creation, packing, unpacking
    PackCancelled = 0x80000275u,        // packing was stopped through the cancel flag
    // The post's outcomes (CProblemReportPostWrap::complete and CZRProblemReportPostWrap::result).
    NotAccepted = 0x80000001u,          // the server answered without "status=OK"
    UploadTimeout = 0x80000015u,
    HostNotFound = 0x80038000u,
    ConnectionRefused = 0x80038001u,
    RemoteClosed = 0x80038002u,
    ProtocolFailure = 0x80038003u,
    ContentResend = 0x80038004u,
    ProxyAuthRequired = 0x80038005u,
    AuthRequired = 0x80038006u,
    Network = 0x80038007u,
};

inline constexpr CodeName<ReportResult> kReportResultNames[] = {
    {ReportResult::Ok, "ZLV_S_OK"},
    {ReportResult::PackedReport, "ZLV_E_PACKED_REPORT"},
    {ReportResult::PackCancelled, "ZLV_E_REPORT_PACK_CANCELLED"},
    {ReportResult::NotAccepted, "ZLV_E_REPORT_NOT_ACCEPTED"},
    {ReportResult::UploadTimeout, "ZLV_E_REPORT_UPLOAD_TIMEOUT"},
    {ReportResult::HostNotFound, "ZLV_E_REPORT_HOST_NOT_FOUND"},
    {ReportResult::ConnectionRefused, "ZLV_E_REPORT_CONNECTION_REFUSED"},
    {ReportResult::RemoteClosed, "ZLV_E_REPORT_REMOTE_CLOSED"},
    {ReportResult::ProtocolFailure, "ZLV_E_REPORT_PROTOCOL_FAILURE"},
    {ReportResult::ContentResend, "ZLV_E_REPORT_CONTENT_RESEND"},
    {ReportResult::ProxyAuthRequired, "ZLV_E_REPORT_PROXY_AUTH_REQUIRED"},
    {ReportResult::AuthRequired, "ZLV_E_REPORT_AUTH_REQUIRED"},
    {ReportResult::Network, "ZLV_E_REPORT_NETWORK"},
};

constexpr ZLV_RESULT toZlvResult(ReportResult code) { return codeValue(code); }
// A shared code that arrives from the document base (ZLV_E_XML_LOAD ...) and goes on as a report's.
constexpr ReportResult asReportResult(ZLV_RESULT code) { return ReportResult(code); }

constexpr bool succeeded(ReportResult code) { return ZLV_SUCCEEDED(codeValue(code)); }
constexpr bool failed(ReportResult code) { return ZLV_FAILED(codeValue(code)); }
