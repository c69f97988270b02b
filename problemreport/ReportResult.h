#pragma once
// Result codes of the problem reports.

#include "common/ZlvResult.h"

enum : ZLV_RESULT {
    ZLV_E_PACKED_REPORT = 0x80000009u,         // a packed report failed: creation, packing, unpacking
    ZLV_E_REPORT_PACK_CANCELLED = 0x80000275u, // packing was stopped through the cancel flag
};
