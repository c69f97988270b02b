#pragma once
// One fuzz input through the tar.gz extractor: the first byte says whether the rest is a tar
// archive (even: it is compressed first) or a gzip stream as it stands (odd). Extraction goes
// into a fresh folder of a private sandbox; anything written beside that folder aborts.

#include <cstddef>
#include <cstdint>

void fuzzTarGzInput(const uint8_t* data, size_t size);
