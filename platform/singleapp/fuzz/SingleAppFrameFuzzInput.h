#pragma once
// One fuzz input through the single-instance message reader, fed as a peer on the socket would:
// the first byte sets the size of the pieces the rest arrives in. It aborts when a message holds
// more characters than the bound on its byte count allows.

#include <cstddef>
#include <cstdint>

void fuzzSingleAppFrameInput(const uint8_t* data, size_t size);
