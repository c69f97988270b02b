#pragma once
// Reads and writes the virtual sectors of any image: each piece within one block is translated
// with GetDirectOffset and goes to the file directly; an unallocated block reads as zeros and is
// allocated by its first write (CreateBlock, which is atomic per block: a writer that loses the
// race to allocate writes into the block the other one made).

#include "diskimage/IDiskImage.h"

class VirtualDisk {
public:
    // The image stays the caller's and must outlive this object.
    explicit VirtualDisk(IDiskImage* image) : m_pImage(image) {}

    // Takes the image's size and block size; 0 or the image's failure.
    DiskImageResult Init();
    uint64_t Size() const { return m_Size; }
    uint32_t BlockSize() const { return m_BlockSize; }

    // count sectors at sector; a range beyond the virtual size gives DiskImageResult::InvalidParam. A write
    // that stored a block near the file system's size limit answers DiskImageResult::NearFileLimit once
    // everything is written.
    DiskImageResult Read(uint64_t sector, uint32_t count, void* buffer) const;
    DiskImageResult Write(uint64_t sector, uint32_t count, const void* buffer) const;

private:
    bool InRange(uint64_t sector, uint32_t count) const;
    // Sectors from sector that stay inside one block and one transfer.
    uint32_t PieceLength(uint64_t sector, uint32_t count) const;

    IDiskImage* m_pImage;
    uint64_t m_Size = 0;
    uint32_t m_BlockSize = 0;
};
