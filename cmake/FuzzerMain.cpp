// libFuzzer entry of one fuzz target: the build names the target's input function and its header
// (ZLV_FUZZ_ENTRY, ZLV_FUZZ_HEADER); the normal tests call the same function on saved inputs.
#include ZLV_FUZZ_HEADER

#include "common/Logger.h"

namespace {

// Lines are still formatted (their arguments come from the input too), but go nowhere.
int DropLine(const char*, int count)
{
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (SetConsoleLogging(0), log_set_writer(DropLine), true);
    (void)quiet;
    ZLV_FUZZ_ENTRY(data, size);
    return 0;
}
