#pragma once
// Fuzz entry of the report server's answer: the bytes as the body of a finished upload, read
// into answer items; the items must be non-empty pieces of the text before the first NUL.

#include <cstddef>
#include <cstdint>

void fuzzReportAnswer(const uint8_t* data, size_t size);
