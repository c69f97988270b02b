/*
 * Keeps a disk's content in one byte array and serves sector reads and writes from it after a
 * shared range check. Its fields are public, so a test can patch the bytes, make writes fail, or
 * see from the list of writes which ranges were changed.
 */
#pragma once
// A disk in memory for the fuzz entries and the tests: any sector size, writes kept in place.

#include <string.h>

#include <QByteArray>
#include <utility>
#include <vector>

#include "platform/kestrune/IAbstractDiskImage.h"

namespace KestruneTest {

class MemoryDisk : public Zolvane::Kestrune::IAbstractDiskImage {
public:
    MemoryDisk(QByteArray bytes, uint32_t sectorSize) : bytes(std::move(bytes)), sectorSize(sectorSize) {}

    bool GetDiskParameters(Zolvane::Kestrune::AbstractDiskImageParameters& out) override
    {
        out = {255, 63, 1, sectorSize, (uint64_t)bytes.size() / sectorSize};
        return true;
    }
    Zolvane::Kestrune::BiosLocus GetBiosMaxLocus() override { return {63, 254, 1023}; }
    bool Read(uint64_t start, uint64_t count, void* buffer) override
    {
        if (!Inside(start, count))
            return false;
        memcpy(buffer, bytes.constData() + start * sectorSize, count * sectorSize);
        return true;
    }
    bool Write(uint64_t start, uint64_t count, const void* buffer) override
    {
        if (failWrites || !Inside(start, count))
            return false;
        // The non-const data() detaches first, so a QByteArray copied from bytes earlier keeps the
        // old content.
        memcpy(bytes.data() + start * sectorSize, buffer, count * sectorSize);
        writes.push_back({start, count});
        return true;
    }
    bool Flush() override { return true; }

    QByteArray Sectors(uint64_t start, uint64_t count) const
    {
        return bytes.mid((int)(start * sectorSize), (int)(count * sectorSize));
    }

    QByteArray bytes;
    uint32_t sectorSize;
    bool failWrites = false;
    std::vector<std::pair<uint64_t, uint64_t>> writes;

private:
    bool Inside(uint64_t start, uint64_t count) const
    {
        // Subtracting avoids the overflow of start + count: a start of 2^64 - 1 with a count of 2
        // would wrap to 1 and look valid. A count of 0 at the very end passes.
        const uint64_t sectors = (uint64_t)bytes.size() / sectorSize;
        return start <= sectors && count <= sectors - start;
    }
};

}   // namespace KestruneTest
