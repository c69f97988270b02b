/*
 * Lets libext2fs read an ext file system out of an ISectorSource. Open registers the source under
 * a temporary name, ext2fs_open2 passes that name to SourceOpen, and from then on the library's
 * block reads arrive at SourceRead64, which turns them into byte ranges of the source. Writes are
 * refused throughout. Once open, Info and ReadFile can be used directly, while NextUsedRun depends
 * on a successful Check, which validates the totals and descriptors and loads the bitmaps.
 */
#include "platform/kestrune/ExtFs.h"

#include <errno.h>
#include <stdarg.h>
#include <ext2fs/ext2fs.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "common/Logger.h"

namespace Zolvane {
namespace Kestrune {

namespace {

// Logs why a file system fails its check and keeps the same words with the error.
__attribute__((format(printf, 2, 3))) bool FailCorrupt(CWrapError& error, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off. The result goes to the log through "%s", so a percent
    // sign in a volume name is not taken as a format.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_release("", kLogCategory, 0, "%s", text);
    return error.Fail(KES_E_FS_CORRUPT, text);
}


// libext2fs opens by name: each open registers its source under a name of its own for the time
// of the ext2fs_open2 call; the channel keeps the source from then on.
class SourceNames {
public:
    std::string Add(ISectorSource* source)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A counter gives each open its own name, beginning with "kestrune:1", so two opens of the
        // same source at once do not remove each other's entry.
        const std::string name = "kestrune:" + std::to_string(++m_ullNext);
        m_Sources[name] = source;
        return name;
    }
    // Forgets the name only. The source belongs to the caller, and a channel already opened holds
    // its own pointer to it.
    void Remove(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sources.erase(name);
    }
    ISectorSource* Find(const char* name)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto it = m_Sources.find(name);
        return it == m_Sources.end() ? nullptr : it->second;
    }

private:
    std::mutex m_Mutex;
    std::map<std::string, ISectorSource*> m_Sources;
    unsigned long long m_ullNext = 0;
};

SourceNames& Names()
{
    // Built on first use, which C++ makes safe between threads and independent of the order in
    // which other statics are set up.
    static SourceNames names;
    return names;
}

// Ties the registration to a scope, so that the name is removed on the failing paths of Open as
// well as on success.
struct ScopedName {
    explicit ScopedName(ISectorSource* source) : name(Names().Add(source)) {}
    ~ScopedName() { Names().Remove(name); }
    const std::string name;
};

// Declared ahead because the manager below lists these functions while SourceOpen refers back to
// the manager.
errcode_t SourceOpen(const char* name, int flags, io_channel* channel);
errcode_t SourceClose(io_channel channel);
errcode_t SourceSetBlockSize(io_channel channel, int size);
errcode_t SourceRead(io_channel channel, unsigned long block, int count, void* data);
errcode_t SourceRead64(io_channel channel, unsigned long long block, int count, void* data);
errcode_t SourceWrite(io_channel, unsigned long, int, const void*);
errcode_t SourceWrite64(io_channel, unsigned long long, int, const void*);
errcode_t SourceWriteByte(io_channel, unsigned long, int, const void*);
errcode_t SourceFlush(io_channel);
errcode_t SourceSetOption(io_channel, const char*, const char*);

struct_io_manager g_SourceManager = [] {
    struct_io_manager manager;
    // Operations not assigned below stay null, and naming each field keeps the setup independent
    // of the order of fields in the library's struct.
    memset(&manager, 0, sizeof(manager));
    manager.magic = EXT2_ET_MAGIC_IO_MANAGER;
    manager.name = "Kestrune sector I/O manager";
    manager.open = SourceOpen;
    manager.close = SourceClose;
    manager.set_blksize = SourceSetBlockSize;
    manager.read_blk = SourceRead;
    manager.write_blk = SourceWrite;
    manager.flush = SourceFlush;
    manager.write_byte = SourceWriteByte;
    manager.set_option = SourceSetOption;
    manager.read_blk64 = SourceRead64;
    manager.write_blk64 = SourceWrite64;
    return manager;
}();

errcode_t SourceOpen(const char* name, int flags, io_channel* channel)
{
    ISectorSource* source = name ? Names().Find(name) : nullptr;
    if (!source)
        return EXT2_ET_BAD_DEVICE_NAME;
    if (flags & IO_FLAG_RW)
        return EROFS;
    // The channel and its name come from calloc and strdup because SourceClose gives them back
    // with free. If just one of the two allocations succeeds, freeing both is still fine, as free
    // accepts null.
    auto* result = static_cast<io_channel>(calloc(1, sizeof(struct_io_channel)));
    char* copy = strdup(name);
    if (!result || !copy) {
        free(result);
        free(copy);
        return EXT2_ET_NO_MEMORY;
    }
    result->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    result->manager = &g_SourceManager;
    result->name = copy;
    // A starting value, the smallest ext block size. The library sets the real one through
    // SourceSetBlockSize.
    result->block_size = 1024;
    result->refcount = 1;
    result->private_data = source;
    *channel = result;
    return 0;
}

errcode_t SourceClose(io_channel channel)
{
    // A channel can be shared, so its memory goes with the last reference. The source is left
    // alone because the channel does not own it.
    if (--channel->refcount > 0)
        return 0;
    free(channel->name);
    free(channel);
    return 0;
}

errcode_t SourceSetBlockSize(io_channel channel, int size)
{
    // The reads cast the block size to unsigned, so a negative one would turn into a huge
    // multiplier: -1 would become 4294967295.
    if (size <= 0)
        return EXT2_ET_INVALID_ARGUMENT;
    channel->block_size = size;
    return 0;
}

errcode_t SourceRead64(io_channel channel, unsigned long long block, int count, void* data)
{
    // A negative count is a byte count.
    const uint64_t bytes = count < 0 ? (uint64_t)(-(int64_t)count) : (uint64_t)count * (uint32_t)channel->block_size;
    // The offset is formed in 128 bits so that a damaged block number cannot wrap round to a valid
    // place: block 2^60 of 4096 bytes would come out as offset 0 in 64 bits.
    const unsigned __int128 offset = (unsigned __int128)block * (uint32_t)channel->block_size;
    auto* source = static_cast<ISectorSource*>(channel->private_data);
    const unsigned __int128 limit = (unsigned __int128)source->Sectors() * source->SectorSize();
    // The request is checked as a whole and nothing is read if it passes the end. With 4096-byte
    // blocks a count of 2 asks for 8192 bytes, while -1024 asks for 1024 bytes. A request that
    // ends exactly at the limit is served.
    if (offset + bytes > limit)
        return EXT2_ET_SHORT_READ;
    if (!ReadBytes(*source, (uint64_t)offset, (size_t)bytes, data))
        return EIO;
    return 0;
}

errcode_t SourceRead(io_channel channel, unsigned long block, int count, void* data)
{
    return SourceRead64(channel, block, count, data);
}

// This and the other two write callbacks fail with EROFS, so the library cannot change a source
// through this manager.
errcode_t SourceWrite(io_channel, unsigned long, int, const void*)
{
    return EROFS;
}

errcode_t SourceWrite64(io_channel, unsigned long long, int, const void*)
{
    return EROFS;
}

errcode_t SourceWriteByte(io_channel, unsigned long, int, const void*)
{
    return EROFS;
}

// Reports success because writes are refused and there is nothing to flush.
errcode_t SourceFlush(io_channel)
{
    return 0;
}

errcode_t SourceSetOption(io_channel, const char*, const char*)
{
    return EXT2_ET_INVALID_ARGUMENT;
}

const char* Why(errcode_t code)
{
    // The static registers the library's messages once, at the first failure. Without that,
    // error_message knows no text for ext2 codes.
    static const bool tableAdded = (initialize_ext2_error_table(), true);
    (void)tableAdded;
    return error_message(code);
}

}   // namespace

// Takes over fs, which the destructor closes, and copies the totals that the block walk uses on
// each call.
CExtFs::CExtFs(ISectorSource& source, struct_ext2_filsys* fs) : m_Source(source), m_pFs(fs)
{
    m_uiBlockSize = fs->blocksize;
    m_ullBlocks = ext2fs_blocks_count(fs->super);
    m_ullFirstDataBlock = fs->super->s_first_data_block;
}

CExtFs::~CExtFs()
{
    // Closing the file system also closes its channel, which ends in SourceClose.
    ext2fs_close_free(&m_pFs);
}

std::unique_ptr<CExtFs> CExtFs::Open(ISectorSource& source, OpenMode mode, CWrapError& error, bool* notExt)
{
    if (notExt)
        *notExt = false;
    const ScopedName name(&source);
    // Selects the library's 64-bit bitmaps, which a file system of more than 2^32 blocks needs.
    int flags = EXT2_FLAG_64BITS;
    // Skips loading the group descriptors. The superblock alone is enough for Info.
    if (mode == SuperblockOnly)
        flags |= EXT2_FLAG_SUPER_ONLY;
    ext2_filsys fs = nullptr;
    const errcode_t code = ext2fs_open2(name.name.c_str(), nullptr, flags, 0, 0, &g_SourceManager, &fs);
    if (code) {
        // A caller that passes notExt is probing, so a missing signature sets the error code
        // without a log entry. Without notExt the same result is logged as a failure.
        if (notExt && code == EXT2_ET_BAD_MAGIC) {
            *notExt = true;
            error.SetCode(KES_E_FS_CORRUPT);
        } else {
            FailCorrupt(error, "No ext file system opens on %s: %s", source.Name().constData(), Why(code));
        }
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<CExtFs>(new CExtFs(source, fs));
}

FsInfo CExtFs::Info() const
{
    FsInfo info;
    info.blockSize = m_uiBlockSize;
    info.totalBytes = m_ullBlocks * m_uiBlockSize;
    info.freeBytes = ext2fs_free_blocks_count(m_pFs->super) * m_uiBlockSize;
    // The ext4 features are tested before the journal because an ext4 file system usually has a
    // journal too, and testing that first would report it as ext3.
    if (ext2fs_has_feature_huge_file(m_pFs->super) || ext2fs_has_feature_extents(m_pFs->super) ||
        ext2fs_has_feature_flex_bg(m_pFs->super) || ext2fs_has_feature_64bit(m_pFs->super))
        info.type = FsExt4;
    else if (ext2fs_has_feature_journal(m_pFs->super))
        info.type = FsExt3;
    else
        info.type = FsExt2;
    return info;
}

bool CExtFs::ReadFile(const char* path, uint32_t maxBytes, std::string& content) const
{
    // Cleared first, so each early return leaves an empty string. A read that fails partway clears
    // it again at the end.
    content.clear();
    if (!path || path[0] != '/')
        return false;
    ext2_ino_t ino = 0;
    // namei_follow bounds the links it follows itself.
    if (ext2fs_namei_follow(m_pFs, EXT2_ROOT_INO, EXT2_ROOT_INO, path, &ino) != 0)
        return false;
    struct ext2_inode inode;
    if (ext2fs_read_inode(m_pFs, ino, &inode) != 0 || !LINUX_S_ISREG(inode.i_mode))
        return false;
    // A longer file is cut and still counts as success: with maxBytes 65536, a 10 MB file yields
    // its first 65536 bytes.
    const uint64_t size = std::min<uint64_t>(EXT2_I_SIZE(&inode), maxBytes);
    ext2_file_t file = nullptr;
    if (ext2fs_file_open(m_pFs, ino, 0, &file) != 0)
        return false;
    content.resize((size_t)size);
    size_t done = 0;
    bool ok = true;
    // One call may deliver less than asked, so reading goes on from where it stopped. A call that
    // delivers nothing ends the loop as a failure, since it would otherwise spin. An empty file
    // skips the loop and returns true.
    while (ok && done < content.size()) {
        unsigned int got = 0;
        ok = ext2fs_file_read(file, &content[done], (unsigned int)(content.size() - done), &got) == 0 && got > 0;
        done += got;
    }
    ext2fs_file_close(file);
    if (!ok)
        content.clear();
    return ok;
}

// Runs from cheap to costly: the totals from the superblock, then the descriptors, then the
// bitmaps. The descriptors must come before the bitmaps because they say where the bitmaps lie.
bool CExtFs::Check(CWrapError& error)
{
    const QByteArray name = m_Source.Name();
    const uint64_t freeBlocks = ext2fs_free_blocks_count(m_pFs->super);
    if (freeBlocks > m_ullBlocks) {
        return FailCorrupt(error, "File system on %s counts %llu free blocks of %llu", name.constData(),
                           (unsigned long long)freeBlocks, (unsigned long long)m_ullBlocks);
    }
    // Multiplied in 128 bits so that a damaged block count cannot wrap to a small size and pass. A
    // file system smaller than its volume is accepted.
    const unsigned __int128 bytes = (unsigned __int128)m_ullBlocks * m_uiBlockSize;
    if (bytes > (unsigned __int128)m_Source.Sectors() * m_Source.SectorSize()) {
        return FailCorrupt(error, "File system on %s (%llu blocks of %u bytes) is larger than its volume",
                           name.constData(), (unsigned long long)m_ullBlocks, m_uiBlockSize);
    }
    if (!CheckDescriptors(error))
        return false;
    const errcode_t code = ext2fs_read_bitmaps(m_pFs);
    if (code) {
        return FailCorrupt(error, "File system on %s fails its check: %s", name.constData(), Why(code));
    }
    // Set only after every step has passed. Until then NextUsedRun returns false, which looks just
    // like a file system with no used blocks left, so callers must look at the result of Check.
    m_bBitmapLoaded = true;
    return true;
}

bool CExtFs::CheckDescriptors(CWrapError& error)
{
    const errcode_t code = ext2fs_check_desc(m_pFs);
    if (code) {
        return FailCorrupt(error, "File system on %s has bad group descriptors: %s", m_Source.Name().constData(),
                           Why(code));
    }
    return true;
}

// Finds the first used block from cursor on, then the first free one after it. With first data
// block 1, blocks 1 to 9 used and 10 free, cursor 0 gives [0, 10). Passing 10 back as the cursor
// continues the walk, and a run that reaches the last block ends at the block count.
bool CExtFs::NextUsedRun(uint64_t cursor, uint64_t& start, uint64_t& end) const
{
    if (!m_bBitmapLoaded || cursor >= m_ullBlocks)
        return false;
    const blk64_t last = m_ullBlocks - 1;
    blk64_t found = 0;
    // The bitmap starts at the first data block, so an earlier cursor cannot be looked up in it
    // and is itself the start of the run.
    if (cursor < m_ullFirstDataBlock) {
        start = cursor;
    } else {
        if (ext2fs_find_first_set_block_bitmap2(m_pFs->block_map, cursor, last, &found) != 0)
            return false;
        start = found;
    }
    const blk64_t from = std::max<uint64_t>(start, m_ullFirstDataBlock);
    // No block is left for the bitmap to describe, so the run takes in everything up to the end.
    if (from > last)
        end = m_ullBlocks;
    else if (ext2fs_find_first_zero_block_bitmap2(m_pFs->block_map, from, last, &found) == 0)
        end = found;
    else
        end = m_ullBlocks;
    return true;
}

}   // namespace Kestrune
}   // namespace Zolvane
