#pragma once
// One fuzz input as the bytes of a connection read by the answer reader of the socket
// requests: the first byte picks a HEAD request (bit 0) and the size of the pieces the rest
// arrives in (bits 1-7, 0 meaning all at once); then the peer closes. What the reader made of
// it must hold to its bounds.

#include <cstddef>
#include <cstdint>

void fuzzHttpAnswerReaderInput(const uint8_t* data, size_t size);
