// Check, repair and offline compaction of expanding images, and their filtered clone.

#include "diskimage/DiskImageComp.h"

#include <stdlib.h>
#include <string.h>

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "common/Logger.h"
#include "diskimage/DiskImageHost.h"
#include "platform/fileio/ICommonFile.h"

namespace {

// Checks, repairs, packs and clones an expanding image by working on its table of block positions
// (BAT). FixAbnormalBlocks is the common path of the consistency check and of Compact:
// AnalyseBlocks sorts the table's elements into the classes of a BlockSort, CleanReferences zeroes
// those to drop, MoveBlock gives colliding, misaligned and finally the highest blocks a free slot,
// and the file is cut behind the last kept block. The data start and file length are brought onto
// the block grid before that analysis, since its slot arithmetic counts from them. FilterImage
// works apart from this, passing allocated blocks through a callback into a clone.
constexpr uint32_t kCheckOnly = 0x1;
constexpr uint32_t kRefuseMany = 0x4;
// With this bit the packed image keeps its file length, and the unreferenced count handed back
// stays 0.
constexpr uint32_t kNoTruncate = 0x8;
// Applies only with kRefuseMany, to duplicated and misaligned blocks added together: 512 still get
// repaired, 513 end the call with BatCorrupted. Out-of-disk elements do not count towards it.
constexpr uint32_t kRefuseLimit = 512;
// Size of the batch FilterChunks gathers before writing to the clone: with blocks of 1 MiB sixteen
// fit, and the seventeenth forces a write first.
constexpr uint32_t kFilterBuffer = 16 * 1024 * 1024;
constexpr uint32_t kPage = CStructImage::kPageSize;

// The deleter is given at construction and has to be free, the counterpart of AllocIoBuffer
// throughout this code.
typedef std::unique_ptr<void, void (*)(void*)> Buffer;

// The returned pointer refers to one buffer per thread and holds until the next call on that
// thread, so two calls in a single log statement would both show the same path.
const char* PathText(const QString& path)
{
    thread_local QByteArray text;
    text = path.toUtf8();
    return text.constData();
}

// The bitmap is read as little-endian 32-bit words, lowest bit first, whatever the host's byte
// order: index 37 is bit 5 of the word at byte 4. There is no bounds check, so the caller limits
// the index first.
bool BitIsSet(const uint8_t* bitmap, uint64_t index)
{
    const uint32_t word = qFromLittleEndian<uint32_t>(bitmap + index / 32 * 4);
    return word & (1u << (index % 32));
}

// Every non-zero element: (block sector, BAT index).
struct RefList {
    // Sectors per unit of a table element. It must be set before ProcessBAT runs, because
    // CollectReferences multiplies by it to get file sectors.
    uint32_t granularity = 1;
    std::vector<std::pair<uint64_t, uint64_t>> all;
};

// Callback for ProcessBAT, with ctx pointing to a RefList. The elements are little-endian, and a
// zero means no block is allocated, so it is skipped. The value is widened to 64 bits before the
// multiplication, which could overflow 32 bits on a large file.
int CollectReferences(CStructImage*, uint64_t first, uint32_t* elements, uint32_t count, bool&, void* ctx)
{
    RefList& refs = *static_cast<RefList*>(ctx);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = qFromLittleEndian(elements[i]);
        if (value)
            refs.all.emplace_back((uint64_t)value * refs.granularity, first + i);
    }
    return 0;
}

// Grid points of the data area (sectors, one block apart) as runs [start, end): as small as the
// number of referenced blocks, however large and empty the file is.
class FreeSlots {
public:
    // The step is the block size in sectors; insert and erase treat a point as the range [point,
    // point + step).
    explicit FreeSlots(uint64_t step = 1) : m_Step(step) {}
    bool empty() const { return m_Runs.empty(); }
    // Needs a non-empty set: on an empty one begin() is end() and must not be dereferenced.
    // MoveBlock and the packing loop test empty() first.
    uint64_t lowest() const { return m_Runs.begin()->first; }
    void clear() { m_Runs.clear(); }

    // Appends [start, end) above everything held so far.
    void appendRun(uint64_t start, uint64_t end)
    {
        if (start >= end)
            return;
        // A run that starts where the last one ends extends it, so neighbouring runs stay merged
        // and the map stays small.
        if (!m_Runs.empty() && std::prev(m_Runs.end())->second == start)
            std::prev(m_Runs.end())->second = end;
        else
            m_Runs.emplace_hint(m_Runs.end(), start, end);
    }

    // Adds one grid point and joins it with the runs on either side. With a step of 8 and runs [0,
    // 8) and [16, 24), inserting 8 leaves the single run [0, 24).
    void insert(uint64_t point)
    {
        auto next = m_Runs.upper_bound(point);
        if (next != m_Runs.begin() && std::prev(next)->second > point)
            return;   // held already
        uint64_t start = point, end = point + m_Step;
        if (next != m_Runs.begin() && std::prev(next)->second == point) {
            start = std::prev(next)->first;
            // Erasing a map element leaves iterators to other elements valid, so next can still be
            // used below.
            m_Runs.erase(std::prev(next));
        }
        if (next != m_Runs.end() && next->first == end) {
            end = next->second;
            m_Runs.erase(next);
        }
        m_Runs.emplace(start, end);
    }

    // Takes one grid point out of the run that holds it, which may split the run: with a step of
    // 8, erasing 16 from [0, 32) leaves [0, 16) and [24, 32). A point that is not held changes
    // nothing; MoveBlock relies on this for targets at the end of the file.
    void erase(uint64_t point)
    {
        auto run = m_Runs.upper_bound(point);
        if (run == m_Runs.begin() || std::prev(run)->second <= point)
            return;
        --run;
        // Both bounds are copied before the erase, which invalidates the iterator.
        const uint64_t start = run->first, end = run->second;
        m_Runs.erase(run);
        if (start < point)
            m_Runs.emplace(start, point);
        if (point + m_Step < end)
            m_Runs.emplace(point + m_Step, end);
    }

private:
    uint64_t m_Step;
    // Run start mapped to run end, exclusive. Runs neither overlap nor touch, so upper_bound and a
    // step back find the only run that can hold a point.
    std::map<uint64_t, uint64_t> m_Runs;
};

}  // namespace

// A block of memory for moving blocks, taken when the first block moves: a check that moves
// nothing allocates nothing, whatever block size the header gives.
class CCompImage::BlockBuffer {
public:
    explicit BlockBuffer(uint32_t bytes) : m_Bytes(bytes) {}
    ~BlockBuffer() { free(m_pData); }
    // Returns the same memory on each call once allocated, so a block read into it replaces the
    // one before. Null means the allocation failed, and a later call tries again.
    void* get()
    {
        if (!m_pData)
            m_pData = AllocIoBuffer(m_Bytes);
        if (!m_pData)
            ZLV_LOG(0, "dimg", "Error: memory allocation problems!");
        return m_pData;
    }

private:
    uint32_t m_Bytes;
    void* m_pData = nullptr;
};

// The table sorted by what each element names; sectors are file sectors, indices BAT indices.
struct CCompImage::BlockSort {
    // First sector of the data area, and the origin of the grid: a grid sector is one that differs
    // from it by a multiple of the block size.
    uint64_t dataSector = 0;
    // MoveBlock raises this when it appends a block, so that slot range tests include the new end.
    uint64_t fileSectors = 0;
    uint32_t block = 0;
    RefList refs;
    std::map<uint64_t, uint64_t> kept;                  // grid sector -> index: used, aligned, one per slot
    std::multimap<uint64_t, uint64_t> duplicated;       // sector -> index: a further element in a held slot
    std::map<uint64_t, uint64_t> unused;                // index -> sector: the guest's bitmap drops it
    std::multimap<uint64_t, uint64_t> misaligned;       // sector -> index: used, off the grid
    std::map<uint64_t, uint64_t> outOfDisk;             // index -> sector: outside the data area or the file
    FreeSlots free;                                     // grid sectors no referenced block touches

    // Rounds a sector down to the grid. With data at sector 10 and blocks of 8 the phase is 2, so
    // sector 21 gives 21 - 19 % 8 = 18. A sector below the phase yields the phase itself, which
    // keeps the unsigned subtraction from wrapping.
    uint64_t Grid(uint64_t sector) const
    {
        const uint64_t phase = dataSector % block;
        return sector < phase ? phase : sector - (sector - phase) % block;
    }
    // Grid points inside the file that no element still names, given every referenced start
    // (ascending): a point p is free when no start lies in (p - block, p + block).
    void FindFree(const std::vector<uint64_t>& starts)
    {
        free = FreeSlots(block);
        // Without room for even one whole block there is no slot, and the subtraction below would
        // wrap.
        if (fileSectors < dataSector + block)
            return;
        // Highest grid point whose whole block still fits: with data at 10, blocks of 8 and a file
        // of 42 sectors it is 10 + 24 / 8 * 8 = 34.
        const uint64_t last = dataSector + (fileSectors - block - dataSector) / block * block;
        uint64_t next = dataSector;   // lowest grid point no start seen so far blocks
        for (const uint64_t s : starts) {
            if (next > last)
                return;
            // There is a gap only if a whole block fits between next and s. With data at 10,
            // blocks of 8 and a first start at 21, next is 10 and the highest point ending at or
            // before 21 is 10, so [10, 18) becomes free.
            if (s >= next + block) {
                const uint64_t below = std::min(last, dataSector + (s - block - dataSector) / block * block);
                free.appendRun(next, below + block);
            }
            // Moves next up to the first grid point at or past the end of this block. A block at
            // 21 ends at 29, which rounds up to 34, so both slots it touches, 18 and 26, stay
            // blocked. The test keeps next from moving back when starts overlap.
            if (s + block > next)
                next = dataSector + (s + block - dataSector + block - 1) / block * block;
        }
        if (next <= last)
            free.appendRun(next, last + block);
    }
    // First sectors of the blocks that must keep their contents, sorted as FindFree needs them.
    // Unused and out-of-disk elements are left out on purpose: the space they name counts as free.
    std::vector<uint64_t> Starts() const
    {
        std::vector<uint64_t> starts;
        for (const auto& k : kept)
            starts.push_back(k.first);
        for (const auto& d : duplicated)
            starts.push_back(d.first);
        for (const auto& m : misaligned)
            starts.push_back(m.first);
        std::sort(starts.begin(), starts.end());
        return starts;
    }
};


// Puts each referenced block into one class of sort and then works out the free slots; it changes
// neither the table nor the file. A null bitmap means that no block is dropped as unused.
DiskImageResult CCompImage::AnalyseBlocks(const uint8_t* bitmap, BlockSort& sort)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, bitmap compacting failed. [%p]", PathText(m_Path),
                (void*)m_pFile);
        return DiskImageResult::NotOpened;
    }
    sort.dataSector = GetDataOffset() / DIMG_SECTOR_SIZE;
    sort.fileSectors = GetFileSize() / DIMG_SECTOR_SIZE;
    sort.block = m_Header.SectorsPerBlock;
    sort.refs.granularity = m_Granularity;
    ZLV_LOG(0, "dimg", "Processing image: %s", PathText(m_Path));
    ZLV_LOG(0, "dimg", "Creating map of all referenced blocks and duplicated blocks");
    DiskImageResult code = ProcessBAT(CollectReferences, &sort.refs);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Create whole referenced blocks mao failed with code 0x%x", toZlvResult(code));
        return code;
    }
    ZLV_LOG(0, "dimg", "Search for unreferenced blocks");
    // Sorting by sector and then by BAT index decides who holds a slot: of several elements naming
    // the same sector, the one with the lowest index keeps it and the others become duplicates.
    std::sort(sort.refs.all.begin(), sort.refs.all.end());
    std::map<uint64_t, bool> held;   // grid slot -> its holder is aligned
    // Rounded up, since a disk may end within a block: 20 sectors in blocks of 8 make 3. It also
    // bounds the index used to read the bitmap.
    const uint64_t virtualBlocks = (m_Header.TotalSectors + sort.block - 1) / sort.block;
    for (const auto& ref : sort.refs.all) {
        const uint64_t s = ref.first;
        const uint64_t i = ref.second;
        // A block that runs even partly past the file end counts as out of disk. This comes before
        // the bitmap test, so such an element lands here whether or not the guest uses it.
        if (s < sort.dataSector || s + sort.block > sort.fileSectors) {
            sort.outOfDisk[i] = s;
            continue;
        }
        // The guest's bitmap covers the blocks of the disk; an element past them names nothing it uses.
        if (bitmap && (i >= virtualBlocks || !BitIsSet(bitmap, i))) {
            sort.unused[i] = s;
            continue;
        }
        const uint64_t slot = sort.Grid(s);
        // One slot has one holder, aligned or not. With slots at 18 and 26, blocks at 18 and 21
        // both fall in slot 18: the first is kept and the second counts as a duplicate, although
        // the sectors differ.
        if (held.count(slot)) {
            sort.duplicated.emplace(s, i);
        } else if (s == slot) {
            held[slot] = true;
            sort.kept[slot] = i;
        } else {
            held[slot] = false;
            sort.misaligned.emplace(s, i);
        }
    }
    sort.FindFree(sort.Starts());
    return DiskImageResult::Ok;
}

// Zeroes the elements whose BAT indices are the map's keys; the sectors in the values are not
// used. It does not flush, so callers do that before a move can write into the space given up.
DiskImageResult CCompImage::CleanReferences(const std::map<uint64_t, uint64_t>& elements)
{
    InvalidateOffsetsLocked();
    for (const auto& element : elements) {
        const DiskImageResult code = WriteOffset((uint32_t)element.first, 0);
        if (failed(code))
            return code;
    }
    return DiskImageResult::Ok;
}

// Copies one block to the lowest free slot, or to the end of the file when there is none, and
// points its element there. On success target holds the new sector. Only the free set and the file
// size in sort are updated; the caller moves the block between the other maps and decides when its
// old place is free. A failure before the element is written leaves it naming the source, which
// the copy never overwrites.
DiskImageResult CCompImage::MoveBlock(BlockBuffer& block, uint64_t source, uint64_t index, BlockSort& sort,
                                 uint64_t& target)
{
    const uint32_t bytes = BlockBytes();
    void* buffer = block.get();
    if (!buffer)
        return DiskImageResult::NoMemory;
    // Remembered now because both the choice of the target and the update of the data end depend
    // on it.
    bool atEnd = sort.free.empty();
    if (!atEnd) {
        target = sort.free.lowest();
    } else {
        uint64_t value = 0;
        const uint64_t offset = GetNewBlockOffset(value);
        if (offset == ~0ULL) {
            ZLV_LOG(0, "dimg", "Error: can not get space for block");
            return DiskImageResult::InvalidOffset;
        }
        target = offset / DIMG_SECTOR_SIZE;
    }
    if (!m_pFile->ReadAt(buffer, bytes, nullptr, source * DIMG_SECTOR_SIZE)) {
        ZLV_LOG(0, "dimg", "Read of block [off:%llu] failed!", (unsigned long long)source);
        return DiskImageResult::ReadWriteBlock;
    }
    if (!m_pFile->WriteAt(buffer, bytes, nullptr, target * DIMG_SECTOR_SIZE)) {
        ZLV_LOG(0, "dimg", "Error: write of block [off:%llu] failed!", (unsigned long long)target);
        return DiskImageResult::ReadWriteBlock;
    }
    // The data end moves past the new block only after its contents have been written, so a failed
    // write does not extend the data area.
    if (atEnd) {
        SetDataEnd((target + sort.block) * DIMG_SECTOR_SIZE);
        sort.fileSectors = std::max(sort.fileSectors, target + sort.block);
    }
    // The copy is on disk before the element names it.
    DiskImageResult code = CDiskImageBase::FlushCache();
    if (failed(code))
        return code;
    code = WriteOffset((uint32_t)index, target);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error: update BAT failed %llu -> %llu", (unsigned long long)source,
                (unsigned long long)target);
        return DiskImageResult::ReadWriteBlock;
    }
    sort.free.erase(target);
    // The new position has to reach the disk before the caller frees the source: the next move may
    // overwrite it, and an element still naming it on disk would then show another block's data.
    return CDiskImageBase::FlushCache();
}

// Runs the common path without a bitmap, so no block is dropped as unused. It takes no lock
// itself; Compact enters the same path with m_BATMutex held.
DiskImageResult CCompImage::CheckConsistencyLocked(uint32_t mode, uint32_t& duplicated, uint32_t& corrupt,
                                              uint32_t& unreferenced, uint32_t& outOfDisk, const Callbacker& progress)
{
    return FixAbnormalBlocks(mode, nullptr, duplicated, corrupt, unreferenced, outOfDisk, progress);
}

// Without kCheckOnly this repairs and packs the image; with it, the table is only analysed. The
// first three classes are counted as found before the repair, while unreferenced is set only when
// the file is cut. The bitmap may be null; if given, it needs a bit for each block of the virtual
// disk.
DiskImageResult CCompImage::FixAbnormalBlocks(uint32_t mode, const uint8_t* bitmap, uint32_t& duplicated,
                                         uint32_t& corrupt, uint32_t& unreferenced, uint32_t& outOfDisk,
                                         const Callbacker& progress)
{
    duplicated = corrupt = unreferenced = outOfDisk = 0;
    if (!IsOpened() || !m_Info.BlockSize)
        return DiskImageResult::NotOpened;
    const bool repair = !(mode & kCheckOnly);
    // A repair writes the table and the data, so an image opened without write access is turned
    // away before anything changes.
    if (repair && !(m_Flags & DIMG_OPEN_WRITE))
        return DiskImageResult::InvalidArg;
    BlockBuffer buffer(BlockBytes());
    DiskImageResult code = DiskImageResult::Ok;
    if (repair) {
        // The data start comes first, because the padding that follows is measured from it, and
        // the analysis takes its grid from both.
        code = FixFirstDataBlockOffset(buffer);
        if (!failed(code))
            code = AlignDataToBlockSize();
        if (failed(code))
            return code;
        // Preallocated blocks past the data end take part like any other unnamed space.
        SetDataEnd(GetFileSize());
        m_PreallocatedBlocks = 0;
    }

    BlockSort sort;
    code = AnalyseBlocks(bitmap, sort);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Blocks analysis failed: error=%u", toZlvResult(code));
        return code;
    }
    duplicated = (uint32_t)sort.duplicated.size();
    corrupt = (uint32_t)sort.misaligned.size();
    outOfDisk = (uint32_t)sort.outOfDisk.size();
    // Mended when it fails, as in EnlargeOnOneBlock.
    if (!sort.refs.all.empty() && (m_Flags & DIMG_OPEN_WRITE))
        static_cast<void>(SetDataPresent());
    // A check fails on a single abnormal block of these three classes. A repair gets past this
    // point unless kRefuseMany is set and the limit is exceeded.
    if ((!repair && (duplicated || corrupt || outOfDisk)) ||
        ((mode & kRefuseMany) && duplicated + corrupt > kRefuseLimit)) {
        ZLV_LOG(0, "dimg",
                "Error: BAT is corrupted (corrupted blocks %u, out of disk blocks %u, duplicated blocks %u). Please, "
                "check BAT consistency with FIX param",
                corrupt, outOfDisk, duplicated);
        return DiskImageResult::BatCorrupted;
    }
    if (!repair)
        return Report(progress, 1000) ? DiskImageResult::Ok : DiskImageResult::Interrupted;

    // Whatever the online map knew no longer holds.
    m_UsedBlocks.Reset();
    // Cleared before any block moves: these sectors may become valid when the file grows, and a
    // stale element would then name a block belonging to another.
    if (!sort.outOfDisk.empty()) {
        ZLV_LOG(0, "dimg", "# Cleaning up out of disk blocks");
        code = CleanReferences(sort.outOfDisk);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Error: cleaning references for out of disk blocks failed 0x%x", toZlvResult(code));
            return code;
        }
        code = CDiskImageBase::FlushCache();
        if (failed(code))
            return code;
    }
    // FindFree already treats the space of these blocks as free, so their elements must be gone
    // from the disk before MoveBlock fills it. Otherwise two elements could name the same slot.
    if (!sort.unused.empty()) {
        ZLV_LOG(0, "dimg", "# Cleaning up empty BAT entries");
        code = CleanReferences(sort.unused);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Create empty blocks map failed with code 0x%x", toZlvResult(code));
            return code;
        }
        code = CDiskImageBase::FlushCache();
        if (failed(code))
            return code;
    }

    // Moves in the order they happen: duplicates and misaligned blocks get their own copies, then
    // the highest blocks fill the holes below them.
    uint64_t planned = sort.duplicated.size() + sort.misaligned.size();
    uint64_t done = 0;
    // Counts a finished move and reports it in thousandths: with 4 planned, the first gives 250.
    // It runs after MoveBlock has flushed, so an interruption leaves elements that name complete
    // copies. Without a receiver there is no interruption here.
    auto step = [&](const char* interrupted) -> DiskImageResult {
        ++done;
        if (progress.HasReceiver() && !progress.Exec((int)(done * 1000 / std::max<uint64_t>(planned, 1)))) {
            ZLV_LOG(0, "dimg", "%s", interrupted);
            return DiskImageResult::Interrupted;
        }
        return DiskImageResult::Ok;
    };
    if (!sort.duplicated.empty()) {
        ZLV_LOG(0, "dimg", "#\tResolving dup blocks: %lu", (unsigned long)sort.duplicated.size());
        // MoveBlock does not touch this map, so iterating over it while blocks move is valid. The
        // element that holds the slot keeps the original, and each further one gets its own copy.
        for (const auto& dup : sort.duplicated) {
            uint64_t target = 0;
            code = MoveBlock(buffer, dup.first, dup.second, sort, target);
            if (failed(code))
                return code;
            sort.kept[target] = dup.second;
            code = step("Fix abnormal blocks interrupted at copy process by user");
            if (failed(code))
                return code;
        }
        ZLV_LOG(0, "dimg", "# Dup blocks fixed: %u", duplicated);
    }
    // A copied duplicate's source may have been the only thing named in the next slot.
    sort.duplicated.clear();
    // Computed afresh now that the copied duplicates no longer count. For example, with slots of 8
    // at 18 and 26, a duplicate at 21 kept slot 26 blocked until it was copied.
    sort.FindFree(sort.Starts());
    const std::vector<uint64_t> sorted = sort.Starts();
    // Kept up to date by the loop below, so the neighbours of a vacated place are found by a
    // search instead of a new FindFree for each move.
    std::multiset<uint64_t> starts(sorted.begin(), sorted.end());
    while (!sort.misaligned.empty()) {
        // A copy, not a reference, because the entry is erased below while its sector and index
        // are still needed.
        const auto misplaced = *sort.misaligned.begin();
        uint64_t target = 0;
        code = MoveBlock(buffer, misplaced.first, misplaced.second, sort, target);
        if (failed(code))
            return code;
        sort.misaligned.erase(sort.misaligned.begin());
        sort.kept[target] = misplaced.second;
        // The two slots its old place touched are free once nothing else named reaches them.
        starts.erase(starts.find(misplaced.first));
        // The new place is entered before the vacated slots are tested, so the test sees the
        // current layout.
        starts.insert(target);
        // A misaligned block reaches into two slots: one of 8 sectors at 21 touches those at 18
        // and 26, and each is tested by itself.
        for (uint64_t slot = sort.Grid(misplaced.first); slot < misplaced.first + sort.block; slot += sort.block) {
            // Looks for the lowest start that could reach into the slot, that is, one above slot -
            // block. For slot 18 and blocks of 8 the search begins at 11, and the slot is free if
            // the start found is 26 or higher. The condition keeps the unsigned subtraction from
            // wrapping near sector 0.
            const auto near = starts.lower_bound(slot + 1 > sort.block ? slot + 1 - sort.block : 0);
            if (slot >= sort.dataSector && slot + sort.block <= sort.fileSectors &&
                (near == starts.end() || *near >= slot + sort.block))
                sort.free.insert(slot);
        }
        code = step("Fix abnormal blocks interrupted at copy process by user");
        if (failed(code))
            return code;
    }

    // Where the data will end once the kept blocks lie without gaps. Blocks at or past this sector
    // are exactly those that have to move: with data at 10 and blocks of 8 at 10, 26 and 42 it is
    // 34, so only the one at 42 moves, into the hole at 18.
    const uint64_t compactEnd = sort.dataSector + (uint64_t)sort.kept.size() * sort.block;
    planned = done + std::count_if(sort.kept.begin(), sort.kept.end(),
                                   [&](const std::pair<const uint64_t, uint64_t>& k) { return k.first >= compactEnd; });
    if (!sort.kept.empty() && !sort.free.empty()) {
        ZLV_LOG(0, "dimg", "# Do compact");
        // Fills the lowest hole from the highest block until no hole lies below a block. Each
        // round moves a block downwards, so the loop ends, and no block is moved twice.
        while (!sort.free.empty() && !sort.kept.empty()) {
            const uint64_t hole = sort.free.lowest();
            const auto highest = std::prev(sort.kept.end());
            if (hole >= highest->first)
                break;
            // Sector and index are copied because the entry they come from is erased after the
            // move.
            const uint64_t source = highest->first;
            const uint64_t index = highest->second;
            uint64_t target = 0;
            code = MoveBlock(buffer, source, index, sort, target);
            if (failed(code))
                return code;
            sort.kept.erase(source);
            sort.kept[target] = index;
            // The old place becomes a free slot only now, after MoveBlock has flushed the element
            // that names the copy. It lies above the hole just filled.
            sort.free.insert(source);
            code = step("Compact interrupted at copy process by user");
            if (failed(code))
                return code;
        }
    }

    const uint64_t fileSize = GetFileSize();
    // The cut comes after the moves, when the highest kept block marks the end of the data. With
    // no kept block, only the part before the data area remains.
    if (!(mode & kNoTruncate)) {
        const uint64_t newEnd =
            (sort.kept.empty() ? sort.dataSector : sort.kept.rbegin()->first + sort.block) * DIMG_SECTOR_SIZE;
        if (newEnd > fileSize) {
            ZLV_LOG(0, "dimg", "Error: truncate params are wrong: off %llu, current file size %llu",
                    (unsigned long long)newEnd, (unsigned long long)fileSize);
            return DiskImageResult::SetEof;
        }
        if (newEnd == fileSize) {
            ZLV_LOG(0, "dimg", "Nothing to truncate!");
        } else {
            // Rounded up, so a remainder shorter than a block counts as one: three and a half
            // blocks give 4.
            unreferenced = (uint32_t)((fileSize - newEnd + BlockBytes() - 1) / BlockBytes());
            ZLV_LOG(0, "dimg", "# Truncate last %u blocks, file size from %llu to %llu", unreferenced,
                    (unsigned long long)fileSize, (unsigned long long)newEnd);
            if (!m_pFile->SetEndOfFile(newEnd)) {
                ZLV_LOG(0, "dimg", "Error truncating file. [%u]", (unsigned)DiskImageHost::GetLastError());
                return DiskImageResult::SetEof;
            }
            m_PreallocatedBlocks = 0;
        }
    }
    // Set from the real file length, which covers a cut file, an unchanged one and one kept long
    // by kNoTruncate.
    SetDataEnd(GetFileSize());
    // What asked for a check is mended: a clean close may clear the in-use mark again.
    m_bOpenedCorrectly = true;
    // The image is already repaired at this point; a receiver that declines this last report still
    // turns the result into Interrupted.
    return Report(progress, 1000) ? DiskImageResult::Ok : DiskImageResult::Interrupted;
}

// A header whose data start lies inside the table: every block between that start and the first
// grid point past the table moves to the end of the data, then the start is raised past the table.
DiskImageResult CCompImage::FixFirstDataBlockOffset(BlockBuffer& moving)
{
    // Runs before the block analysis, which would class blocks below the raised data start as out
    // of disk and clear their elements. It therefore makes its own pass over the table and leaves
    // classes and free slots aside.
    const uint64_t batEnd = GetUnalignedBATEnd();
    const uint64_t fbo = m_Header.FirstBlockOffset;
    const uint32_t block = m_Header.SectorsPerBlock;
    const uint64_t b = (batEnd + DIMG_SECTOR_SIZE - 1) / DIMG_SECTOR_SIZE;
    // A start of 0 is left alone, as is one at or past the first full sector behind the table.
    if (fbo == 0 || fbo >= b)
        return DiskImageResult::Ok;
    // Raised by whole blocks, so blocks already on the grid stay on it: with the start at 10, the
    // table ending at 21 and blocks of 8 it becomes 10 + 18 / 8 * 8 = 26.
    const uint64_t newFbo = fbo + (b - fbo + block - 1) / block * block;
    // The header field has 32 bits, so a larger start could not be stored. This is tested before
    // any block is copied.
    if (newFbo > 0xFFFFFFFFULL)
        return DiskImageResult::BadFormat;
    BlockSort sort;
    sort.refs.granularity = m_Granularity;
    DiskImageResult code = ProcessBAT(CollectReferences, &sort.refs);
    if (failed(code))
        return code;
    const uint64_t fileSectors = GetFileSize() / DIMG_SECTOR_SIZE;
    for (const auto& ref : sort.refs.all) {
        // Only blocks that start between the old and new data start and lie wholly in the file are
        // moved. Two elements naming the same block each get a copy of their own.
        if (ref.first < fbo || ref.first >= newFbo || ref.first + block > fileSectors)
            continue;
        void* buffer = moving.get();
        if (!buffer)
            return DiskImageResult::NoMemory;
        uint64_t value = 0;
        const uint64_t offset = GetNewBlockOffset(value);
        if (offset == ~0ULL) {
            ZLV_LOG(0, "dimg", "Error: can not get space for block");
            return DiskImageResult::InvalidOffset;
        }
        if (!m_pFile->ReadAt(buffer, BlockBytes(), nullptr, ref.first * DIMG_SECTOR_SIZE)) {
            ZLV_LOG(0, "dimg", "Error: reading block by file off %llu [Size requested %u Size we got %u] at read. [%d]",
                    (unsigned long long)(ref.first * DIMG_SECTOR_SIZE), BlockBytes(), 0u, m_pFile->GetLastError());
            return DiskImageResult::ReadFailed;
        }
        if (!m_pFile->WriteAt(buffer, BlockBytes(), nullptr, offset)) {
            ZLV_LOG(0, "dimg",
                    "Error: writing block by file off %llu [Size requested %u Size we got %u] at write. [%d]",
                    (unsigned long long)offset, BlockBytes(), 0u, m_pFile->GetLastError());
            return DiskImageResult::WriteFailed;
        }
        // Moved past the copy just written, so the data area includes it before the next block
        // asks for space.
        SetDataEnd(offset + BlockBytes());
        // The copy must be on disk before the table names it.
        code = CDiskImageBase::FlushCache();
        if (failed(code))
            return code;
        code = WriteOffset((uint32_t)ref.second, offset / DIMG_SECTOR_SIZE);
        if (failed(code))
            return code;
    }
    ZLV_LOG(0, "dimg", "Updating first block offset on image from %u to %u", (unsigned)fbo, (unsigned)newFbo);
    // Only the data start changes: an older image smaller than its table keeps its size.
    __IMAGE_PARAMETERS header = m_Header;
    // Changed in a copy first: if the write fails, m_Header still holds the old start. It is
    // written after the moves, so the blocks in the way have been copied out by then.
    header.FirstBlockOffset = (uint32_t)newFbo;
    if (failed(WriteParametersLocked(header)))
        return DiskImageResult::WriteFailed;
    m_Header = header;
    InvalidateOffsetsLocked();
    const DiskImageResult flushed = CDiskImageBase::FlushCache();
    // The data limits and the image information are refreshed once m_Header carries the new start.
    // The flush result is returned only after that, so they are renewed even if the flush failed.
    SetDataStart(GetDataOffset());
    SetDataEnd(GetFileSize());
    FillStructInfo(m_Info);
    return flushed;
}

// Pads the file so that the data area is a whole number of blocks. A last block cut short then
// counts as lying inside the file and keeps its element, and blocks appended later start on the
// grid. With blocks of 1 MiB and 2.25 MiB of data, 0.75 MiB is added.
DiskImageResult CCompImage::AlignDataToBlockSize()
{
    const uint64_t fileSize = GetFileSize();
    const uint64_t dataOffset = GetDataOffset();
    if (fileSize <= dataOffset || (fileSize - dataOffset) % BlockBytes() == 0)
        return DiskImageResult::Ok;
    // Extending the file gives the zeros without a buffer of them.
    const uint32_t missing = BlockBytes() - (uint32_t)((fileSize - dataOffset) % BlockBytes());
    if (!m_pFile->SetEndOfFile(fileSize + missing))
        return DiskImageResult::WriteFailed;
    SetDataEnd(fileSize + missing);
    return DiskImageResult::Ok;
}

// Drops the blocks whose bit is clear in the bitmap, then repairs and packs the image. The bitmap
// has one bit per block, so blockSize, in sectors, must match the image's own block size;
// otherwise its bits would stand for other ranges. Failures go to the progress receiver as well as
// to the caller.
DiskImageResult CCompImage::Compact(const uint8_t* bitmap, uint32_t blockSize, const Callbacker& progress)
{
    if (!bitmap) {
        ZLV_LOG(0, "dimg", "Error: used blocks bitmap is invalid!");
        Report(progress, DiskImageResult::InvalidArg);
        return DiskImageResult::InvalidArg;
    }
    if (blockSize != m_Header.SectorsPerBlock) {
        ZLV_LOG(0, "dimg", "Incoming block size %u is not equal to current block size %u", blockSize,
                m_Header.SectorsPerBlock);
        Report(progress, DiskImageResult::InvalidArg);
        return DiskImageResult::InvalidArg;
    }
    // Held for the whole run, because the table and the data change together.
    QMutexLocker lock(&m_BATMutex);
    uint32_t duplicated = 0, corrupt = 0, unreferenced = 0, outOfDisk = 0;
    // Mode 0x2 contains none of the three bits tested there, so this repairs without a limit on
    // damaged blocks and cuts the file. The four counts are not passed on.
    const DiskImageResult code = FixAbnormalBlocks(0x2, bitmap, duplicated, corrupt, unreferenced, outOfDisk, progress);
    if (failed(code))
        Report(progress, code);
    return code;
}

// --- filtered clone ----------------------------------------------------------------------------

DiskImageResult CCompImage::FilterChunks(ICommonFile* clone, uint64_t& cloneEnd, uint32_t cloneGranularity, char* data,
                                    uint32_t& used, const char* sourcePiece, char* clonePiece, uint64_t firstElement,
                                    uint32_t count, FilterAction action, void* ctx)
{
    // Copies the blocks named by one piece of the table, running action on each, and builds the
    // matching piece for the clone. On entry and exit the last used bytes before cloneEnd are
    // still only in data; the caller has to write them. Block size is the same on both sides,
    // which FilterImage checks beforehand.
    const uint32_t bytes = BlockBytes();
    const uint64_t fileSize = GetFileSize();
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t value = GetBatElement(sourcePiece, j);
        // Zeroed first, so an element that is skipped below stays unallocated in the clone.
        SetBatElement(clonePiece, j, 0);
        if (!value)
            continue;
        const uint64_t offset = (uint64_t)value * m_Granularity * DIMG_SECTOR_SIZE;
        if (used + bytes > kFilterBuffer) {
            // The batch belongs directly before cloneEnd, which already counts the blocks waiting
            // in memory.
            if (!clone->WriteAt(data, used, nullptr, cloneEnd - used)) {
                ZLV_LOG(0, "dimg", "Data write to destination failed.");
                return DiskImageResult::WriteFailed;
            }
            used = 0;
        }
        // Blocks the guest could never read (inside the table or past the file) stay unallocated.
        if (offset >= fileSize || offset < GetDataOffset()) {
            ZLV_LOG(0, "dimg", "Read data from source failed at offset 0x%llx filesize 0x%llx",
                    (unsigned long long)offset, (unsigned long long)fileSize);
            // The source is marked for a check, but the clone carries on without this block.
            MarkImageToCheckConsistency();
            continue;
        }
        if (!m_pFile->ReadAt(data + used, bytes, nullptr, offset)) {
            ZLV_LOG(0, "dimg", "Read data from source failed at offset 0x%llx filesize 0x%llx",
                    (unsigned long long)offset, (unsigned long long)fileSize);
            return DiskImageResult::ReadFailed;
        }
        // The action gets the block's first sector on the virtual disk, not in the file, and
        // whatever it leaves in the buffer goes into the clone. A negative result stops the
        // filtering; any other keeps the block.
        const int result = action(data + used, bytes, (firstElement + j) * m_Header.SectorsPerBlock, ctx);
        if (result < 0) {
            ZLV_LOG(0, "dimg", "Action returned error 0x%x", (unsigned)result);
            return asDiskImageResult((ZLV_RESULT)result);
        }
        // Uses cloneEnd before it is advanced, as that is where this block will lie, counted in
        // the clone's own units: sector 4096 with a granularity of 2048 is stored as 2.
        SetBatElement(clonePiece, j, (uint32_t)(cloneEnd / DIMG_SECTOR_SIZE / cloneGranularity));
        cloneEnd += bytes;
        used += bytes;
    }
    return DiskImageResult::Ok;
}

// Makes the clone, then appends filtered copies of the allocated blocks and writes their table.
// From the moment the clone is open, failures collect in code instead of returning, so they reach
// the end where the file is closed and removed. The action runs with m_BATMutex held.
DiskImageResult CCompImage::FilterImage(const QString& target, FilterAction action, void* data)
{
    if (!action)
        return DiskImageResult::InvalidArg;
    DiskImageResult code = CloneImage(this, target);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Image cloning failed (0x%x)", toZlvResult(code));
        return code;
    }
    // When IsDirty reports false, the result of CloneImage stands as it is and the action is never
    // called.
    if (!IsDirty())
        return DiskImageResult::Ok;
    ICommonFile* clone = nullptr;
    code = OpenFile(target, DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE | DIMG_OPEN_DEFAULT_FILE_KIND,
                    false, nullptr, clone);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error opening cloned file with code 0x%x", toZlvResult(code));
        QFile::remove(target);
        return code;
    }
    Buffer buffer(AllocIoBuffer(kFilterBuffer), free);
    Buffer sourcePage(AllocIoBuffer(kPage), free);
    Buffer clonePage(AllocIoBuffer(kPage), free);
    if (!buffer || !sourcePage || !clonePage) {
        ZLV_LOG(0, "dimg", "Error allocating memory for filtering for Expanding disk");
        code = DiskImageResult::NoMemory;
    }
    // The clone's own variant decides how its elements count.
    uint32_t cloneGranularity = 1;
    // The first copied block goes to the current end of the clone, and later ones follow without
    // gaps.
    uint64_t cloneEnd = clone->GetSize();
    if (!failed(code) && cloneEnd == ~0ULL) {
        ZLV_LOG(0, "dimg", "Failed to get size of cloned image");
        code = DiskImageResult::FileSize;
    }
    uint8_t cloneHeader[kHeaderSize];
    if (!failed(code)) {
        if (!clone->ReadAt(cloneHeader, kHeaderSize, nullptr, 0)) {
            ZLV_LOG(0, "dimg", "Read table from destination failed");
            code = DiskImageResult::ReadFailed;
        } else {
            // With this signature an element counts in blocks, so the granularity is the
            // sectors-per-block field; otherwise it stays 1 and elements count in sectors.
            if (memcmp(cloneHeader, "WithouFreSpacExt", 16) == 0)
                cloneGranularity = qFromLittleEndian<uint32_t>(cloneHeader + 28);
            // Cleared only in this copy of the header, which reaches the clone together with the
            // first table piece.
            const uint32_t flags = qFromLittleEndian<uint32_t>(cloneHeader + 52) & ~CIF_Empty;
            qToLittleEndian<uint32_t>(flags, cloneHeader + 52);
        }
    }
    // Both tables are walked by the same byte offsets and blocks are copied whole, so block size
    // and number of elements must agree. A granularity of 0 would later be a divisor.
    if (!failed(code) && (qFromLittleEndian<uint32_t>(cloneHeader + 28) != m_Header.SectorsPerBlock ||
                              qFromLittleEndian<uint32_t>(cloneHeader + 32) != m_Header.BATEntries ||
                              !cloneGranularity)) {
        code = DiskImageResult::BadFormat;
    }

    QMutexLocker lock(&m_BATMutex);
    // The data area has to end exactly at the file end before blocks are read; preallocated space
    // behind it, for example, ends the call with InvalidParam.
    if (!failed(code) && m_DataArea.End.load() != GetFileSize()) {
        ZLV_LOG(0, "dimg", "Error: data area end [%llu] is not equal to file size [%llu]",
                (unsigned long long)m_DataArea.End.load(), (unsigned long long)GetFileSize());
        code = DiskImageResult::InvalidParam;
    }
    if (!failed(code))
        InvalidateOffsetsLocked();
    const uint64_t batEnd = GetUnalignedBATEnd();
    uint32_t used = 0;
    // Walks the header and table from file offset 0 in page-sized pieces, the last of which may be
    // shorter. An earlier failure skips the loop through its condition.
    for (uint64_t at = 0; !failed(code) && at < batEnd; at += kPage) {
        const uint32_t length = (uint32_t)std::min<uint64_t>(kPage, batEnd - at);
        memset(sourcePage.get(), 0, kPage);
        memset(clonePage.get(), 0, kPage);
        if (!m_pFile->ReadAt(sourcePage.get(), length, nullptr, at)) {
            ZLV_LOG(0, "dimg", "Read table from source failed");
            code = DiskImageResult::ReadFailed;
            break;
        }
        // Only the first piece contains the header, whose bytes are not elements. If a page had
        // 4096 bytes and the header 64, the first piece would hold elements 0 to 1007 and the
        // second would begin at (4096 - 64) / 4 = 1008.
        const uint64_t firstByte = std::max<uint64_t>(at, kHeaderSize);
        const uint32_t skip = (uint32_t)(firstByte - at);
        if (at == 0)
            memcpy(clonePage.get(), cloneHeader, kHeaderSize);
        const uint64_t firstElement = (firstByte - kHeaderSize) / 4;
        const uint32_t count = (length - skip) / 4;
        code = FilterChunks(clone, cloneEnd, cloneGranularity, static_cast<char*>(buffer.get()), used,
                            static_cast<const char*>(sourcePage.get()) + skip,
                            static_cast<char*>(clonePage.get()) + skip, firstElement, count, action, data);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Chunk processing failed 0x%x", toZlvResult(code));
            break;
        }
        // The blocks this piece names reach the clone before the piece does.
        if (used && !clone->WriteAt(buffer.get(), used, nullptr, cloneEnd - used)) {
            ZLV_LOG(0, "dimg", "Final data write to destination failed.");
            code = DiskImageResult::WriteFailed;
            break;
        }
        // The batch is written, so the next piece starts with an empty buffer and cannot write
        // these blocks again.
        used = 0;
        // Only length bytes go out, so the zero padding of a short last piece does not overwrite
        // what follows the table in the clone.
        if (!clone->WriteAt(clonePage.get(), length, nullptr, at)) {
            ZLV_LOG(0, "dimg", "Write table to destination failed");
            code = DiskImageResult::WriteFailed;
            break;
        }
    }
    lock.unlock();
    // The clone counts as finished only if its data can be flushed; a failed flush leads to its
    // removal like any other error.
    if (!failed(code))
        code = FileResult(clone->Flush(), DiskImageResult::WriteFailed);
    // Closed on success and failure alike, and before the removal below, since some platforms
    // refuse to delete an open file.
    clone->Destroy();
    // A half-written clone is no image: it goes.
    if (failed(code))
        QFile::remove(target);
    return code;
}
