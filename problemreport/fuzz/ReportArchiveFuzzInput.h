#pragma once
// Fuzz entry of the report archive's unpacking: the bytes as a tar.gz (or, first byte odd, as a
// plain tar that the entry compresses) unpacked into a folder "Top" of a private sandbox.

#include <cstddef>
#include <cstdint>

void fuzzReportArchive(const uint8_t* data, size_t size);
