#pragma once
// One fuzz input through the event readers: the first byte picks the binary reader (odd) or
// the XML reader (even); the rest is the stream or the text. Whatever is read is written again,
// copied and read back, so the writers see every state a reader can leave behind.

#include <cstddef>
#include <cstdint>

void fuzzEventInput(const uint8_t* data, size_t size);
