#pragma once
// One fuzz input through the tar.gz extractor: the first byte says whether the rest is a tar
// archive (even: it is compressed first) or a gzip stream as it stands (odd). Extraction goes
// into a fresh folder (mode 0700) of a private sandbox. It aborts when anything was written
// beside that folder, when the folder's mode changed, or when a link below it points outside.

#include <cstddef>
#include <cstdint>

void fuzzTarGzInput(const uint8_t* data, size_t size);
