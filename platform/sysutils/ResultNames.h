#pragma once
// Names of result codes for log lines.

#include "common/ZlvResult.h"

// The name of a known code ("ZLV_ERR_FILE_NOT_FOUND"), "UNKNOWN" for any other.
const char* ZlvResultToString(ZLV_RESULT code);
