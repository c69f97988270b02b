#pragma once
// One fuzz input through the rule for secrets, as the trace log and a report meet it: the rest of
// the bytes as a text, as lines of a log file, in place in a buffer that the first byte makes up
// to 15 bytes larger, as an XML document and as a log line; then as a peer's text cut after as many
// characters as the first byte says. Aborts when a text does not keep its lines, the buffer is
// written beyond its size, or a peer's text shows a character that can break or reorder its line.

#include <cstddef>
#include <cstdint>

void fuzzSecretMask(const uint8_t* data, size_t size);
