#pragma once
// ext2, ext3 and ext4 through libext2fs, read through one I/O manager that serves every sector
// source of the disk API (local devices, virtual disks, images handed over).

#include <memory>
#include <string>

#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/Volume.h"

struct struct_ext2_filsys;

namespace Zolvane {
namespace Kestrune {

inline bool IsExtFs(FsType type)
{
    return type == FsExt2 || type == FsExt3 || type == FsExt4;
}

class CExtFs {
public:
    enum OpenMode {
        SuperblockOnly,   // the superblock's totals
        Full,             // with the group descriptors
    };

    // Null with the error set (KES_E_FS_CORRUPT) when no ext file system opens on source, which
    // must outlive the object. notExt (when given) tells a missing ext signature from a damaged one.
    static std::unique_ptr<CExtFs> Open(ISectorSource& source, OpenMode mode, CWrapError& error,
                                        bool* notExt = nullptr);
    ~CExtFs();

    FsInfo Info() const;
    // The group descriptors name blocks inside the file system and in their groups.
    bool CheckDescriptors(CWrapError& error);
    // Group descriptors, both bitmaps, free <= total, and the file system within its volume.
    // Leaves the block bitmap loaded for NextUsedRun.
    bool Check(CWrapError& error);

    // At most maxBytes from the start of the regular file at an absolute path, symbolic links
    // followed inside the file system; false when there is none or it does not read.
    bool ReadFile(const char* path, uint32_t maxBytes, std::string& content) const;

    uint32_t BlockSize() const { return m_uiBlockSize; }
    uint64_t BlockCount() const { return m_ullBlocks; }
    // The next run of used blocks [start, end) at or after cursor; false when none is left. The
    // blocks before the first data block count as used. Needs Check first.
    bool NextUsedRun(uint64_t cursor, uint64_t& start, uint64_t& end) const;

private:
    CExtFs(ISectorSource& source, struct_ext2_filsys* fs);

    ISectorSource& m_Source;
    struct_ext2_filsys* m_pFs;
    uint32_t m_uiBlockSize = 0;
    uint64_t m_ullBlocks = 0;
    uint64_t m_ullFirstDataBlock = 0;
    bool m_bBitmapLoaded = false;
};

}   // namespace Kestrune
}   // namespace Zolvane
