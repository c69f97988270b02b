// libFuzzer entry over the remote disk image parsers: what a migration client sends.
#include "platform/communication/fuzz/RmdiFuzzInput.h"

#include "common/Logger.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every refused reply is logged; neither into the machine's trace log nor onto the terminal.
    log_set_file("/dev", "null");
    SetConsoleLogging(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzRmdiInput(data, size);
    return 0;
}
