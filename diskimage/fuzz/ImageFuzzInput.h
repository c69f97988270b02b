#pragma once
// Fuzz inputs of the disk image library. Each image entry takes the bytes as an image file of
// its format: opened read-only and read, then opened for writing (which repairs an expanding
// image left in use), written in a few places, checked and repaired where the format can, and
// read again. The partition entry takes them as a whole disk; the descriptor entry as the text
// of a VMDK descriptor (first byte: the open mode), parsed, edited and written back.

#include <cstddef>
#include <cstdint>

void fuzzVhdInput(const uint8_t* data, size_t size);
void fuzzVmdkInput(const uint8_t* data, size_t size);
void fuzzExpandingInput(const uint8_t* data, size_t size);
void fuzzPartitionInput(const uint8_t* data, size_t size);
void fuzzDescriptorInput(const uint8_t* data, size_t size);
