// libFuzzer entry over the datagram parser: the bytes of one received datagram.
#include "platform/communication/fuzz/UdpFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzUdpInput(data, size);
    return 0;
}
