// libFuzzer entry over the frame reader: the bytes a peer sends after connecting.
#include "platform/communication/fuzz/FrameFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFrameInput(data, size);
    return 0;
}
