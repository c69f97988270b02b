#pragma once
// Fuzz inputs of the disk API's readers of outside bytes.
//   disk: the bytes as a whole disk (first byte: its sector size, 512 or 4096): partition tables,
//         file-system probes and checks, snapshots of every volume, LVM volumes, CHS repair.
//   lvm:  the bytes as LVM2 text metadata and as the first sectors of a physical volume.
//   ext:  the bytes as an ext volume: superblock, descriptors, bitmaps, the used-block runs and the
//         check after a copy.

#include <cstddef>
#include <cstdint>

void fuzzDiskInput(const uint8_t* data, size_t size);
void fuzzLvmInput(const uint8_t* data, size_t size);
void fuzzExtInput(const uint8_t* data, size_t size);
