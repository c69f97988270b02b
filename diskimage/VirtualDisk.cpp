/*
 * Splits a request for virtual sectors into pieces that the image can translate one at a time, and
 * moves each to or from the file. Both directions check the range against the size that Init
 * stored, so Init has to succeed first. Reads try the image's own run reader before they fall back
 * to pieces, while writes go piece by piece. A failure ends the request at once, and the pieces
 * already moved stay moved.
 */
#include "diskimage/VirtualDisk.h"

#include <string.h>

#include <algorithm>

namespace {

// Formats without blocks go to the file in transfers of at most this many sectors (32 MiB).
constexpr uint32_t kMaxPieceSectors = 65536;

}  // namespace

// On failure the size keeps its earlier value, 0 for a new object, and then only empty requests at
// sector 0 pass the range check.
DiskImageResult VirtualDisk::Init()
{
    IDiskImage::_Parameters params;
    const DiskImageResult code = m_pImage ? m_pImage->GetParameters(params) : DiskImageResult::InvalidArg;
    if (failed(code))
        return code;
    m_Size = params.Size;
    m_BlockSize = params.BlockSize;
    return DiskImageResult::Ok;
}

bool VirtualDisk::InRange(uint64_t sector, uint32_t count) const
{
    // Subtracting instead of adding avoids overflow for a huge sector. With size 100, sector 90
    // takes a count of 10 but not 11.
    return sector <= m_Size && count <= m_Size - sector;
}

uint32_t VirtualDisk::PieceLength(uint64_t sector, uint32_t count) const
{
    uint64_t piece = std::min(count, kMaxPieceSectors);
    // With blocks of 128 sectors, a request for 64 at sector 100 yields 28 first and the other 36
    // on the next round.
    if (m_BlockSize)
        piece = std::min<uint64_t>(piece, m_BlockSize - sector % m_BlockSize);
    return (uint32_t)piece;
}

DiskImageResult VirtualDisk::Read(uint64_t sector, uint32_t count, void* buffer) const
{
    if (!InRange(sector, count))
        return DiskImageResult::InvalidParam;
    char* at = static_cast<char*>(buffer);
    while (count) {
        DiskImageResult result = DiskImageResult::Ok;
        // A run of 0 without a failure means nothing was read this way, and the piece is
        // translated below.
        const uint32_t run = m_pImage->ReadRun(sector, count, at, result);
        if (failed(result))
            return result;
        if (run) {
            at += (size_t)run * DIMG_SECTOR_SIZE;
            sector += run;
            count -= run;
            continue;
        }
        const uint32_t piece = PieceLength(sector, count);
        const uint32_t bytes = piece * DIMG_SECTOR_SIZE;
        const uint64_t direct = m_pImage->GetDirectOffset(sector);
        if (direct == ~0ULL) {
            memset(at, 0, bytes);
        } else {
            const DiskImageResult code = m_pImage->ReadDirect(at, bytes, direct);
            if (failed(code))
                return code;
        }
        at += bytes;
        sector += piece;
        count -= piece;
    }
    return DiskImageResult::Ok;
}

DiskImageResult VirtualDisk::Write(uint64_t sector, uint32_t count, const void* buffer) const
{
    if (!InRange(sector, count))
        return DiskImageResult::InvalidParam;
    // The interface takes writable buffers; nothing below writes into them.
    char* at = const_cast<char*>(static_cast<const char*>(buffer));
    DiskImageResult result = DiskImageResult::Ok;
    while (count) {
        const uint32_t piece = PieceLength(sector, count);
        const uint32_t bytes = piece * DIMG_SECTOR_SIZE;
        uint64_t direct = m_pImage->GetDirectOffset(sector);
        const DiskImageResult code = direct == ~0ULL ? m_pImage->CreateBlock(sector, direct, at, bytes)
                                                : m_pImage->WriteDirect(at, bytes, direct);
        // A block stored close to the file system's size limit is stored: the rest goes on, and
        // the warning is the answer.
        if (code == DiskImageResult::NearFileLimit)
            result = code;
        else if (failed(code))
            return code;
        at += bytes;
        sector += piece;
        count -= piece;
    }
    return result;
}
