#pragma once
// Fuzz inputs of the disk API's readers of outside bytes.
//   disk: the bytes as a whole disk (first byte: its sector size, 512 or 4096): partition tables,
//         file-system probes and checks, snapshots of every volume, LVM volumes, CHS repair.
//   lvm:  the bytes as LVM2 text metadata and as the first sectors of a physical volume.
//   ext:  the bytes as an ext volume: superblock, descriptors, bitmaps, the used-block runs and the
//         check after a copy.
//   mounts: the bytes as mount tables, this process's and, after each NUL, those of two other mount
//         namespaces (a container's user names its mount points): what is mounted from a partition,
//         the devices built on it and a logical volume it carries.

#include <cstddef>
#include <cstdint>

void fuzzDiskInput(const uint8_t* data, size_t size);
void fuzzLvmInput(const uint8_t* data, size_t size);
void fuzzExtInput(const uint8_t* data, size_t size);
void fuzzMountsInput(const uint8_t* data, size_t size);
