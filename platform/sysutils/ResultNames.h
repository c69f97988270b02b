#pragma once
// Names of the shared result codes for log lines. A family with codes of its own logs the names of
// its own table (netResultName, sdkResultName ...): one number is a different code in each family.

#include "common/ZlvResult.h"

// The name of a shared code ("ZLV_E_XML_LOAD"), "UNKNOWN" for any other number.
const char* ZlvResultToString(ZLV_RESULT code);
