#include "platform/sysutils/ResultNames.h"

const char* ZlvResultToString(ZLV_RESULT code)
{
    return codeName(kZlvResultNames, ZlvResult(code), "UNKNOWN");
}
