// Test-only command-line tool over the disk image library: lets shell tests drive images against
// outside peers. Exit status 0 success, 1 failure (code on stderr), 2 bad command line.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/Logger.h"
#include "diskimage/DiskImageBase.h"
#include "diskimage/IDiskImage.h"
#include "diskimage/Partition.h"
#include "diskimage/VirtualDisk.h"

namespace {

// Turns one command line into one operation on a disk image: main reads the leading options, then
// picks the command by its name and argument count. Except for guess, a command keeps its image in
// an ImageHolder, and those that move sectors put a VirtualDisk over it, which they initialise
// before the first transfer. Failures go through Fail, which prints one line and gives exit status
// 1. Write, resize, check, compact and convert end in Finish, so an error that shows up only when
// the image is closed still fails the command.
constexpr uint32_t kChunkSectors = 32768;  // 16 MiB per transfer: several blocks at once

// Owns one block of memory aligned for image I/O. A failed allocation shows only as a null data
// pointer, so users test it before the first transfer and report NoMemory.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t bytes)
    {
        // posix_memalign reports failure by its return value and need not leave a usable pointer
        // behind, so data is set to null here; the destructor's free accepts null.
        if (posix_memalign(&data, DIMG_IO_ALIGNMENT, bytes) != 0)
            data = nullptr;
    }
    ~AlignedBuffer() { free(data); }
    void* data = nullptr;
};

bool IsZero(const void* data, size_t bytes)
{
    // The first byte is zero and each byte equals the one after it, so all are zero. For 0 0 5 the
    // comparison sets 0 0 against 0 5 and fails. The empty case is answered first, because p[0]
    // could not be read and bytes - 1 would wrap.
    const auto* p = static_cast<const unsigned char*>(data);
    return bytes == 0 || (p[0] == 0 && memcmp(p, p + 1, bytes - 1) == 0);
}

// Owns at most one open image and closes and releases it on scope exit. A VirtualDisk built on the
// image only borrows it, so the commands declare the holder before the disk.
struct ImageHolder {
    // A command that wrote closes the image itself, to hear whether its data reached the disk.
    DiskImageResult Close()
    {
        DiskImageResult closed = DiskImageResult::Ok;
        if (image) {
            closed = image->Close();
            image->Release();
            // Clearing the pointer makes a second call harmless: after Finish has closed the
            // image, the destructor finds null and does nothing.
            image = nullptr;
        }
        return closed;
    }
    // The close result is dropped here, which suits commands that only read and paths that already
    // report another error.
    ~ImageHolder() { static_cast<void>(Close()); }
    IDiskImage* image = nullptr;
};

// These three settings are written only while main parses the options, before a command runs or
// starts threads; afterwards they are only read.
bool g_bProgress = false;
bool g_bCloseOnly = false;   // write: no flush of its own before the image is closed
uint32_t g_BlockSize = 0;   // sectors; 0: the source's, or 2048

bool PrintProgress(int value, void*)
{
    // Failures arrive through the same int as progress. A result has its high bit set and so turns
    // negative: 0x80021011 is printed as "failed 0x80021011", while 40 is printed as "progress
    // 40".
    if (value >= 0)
        printf("progress %d\n", value);
    else
        printf("failed 0x%08x\n", (unsigned)value);
    // Standard output is buffered when it goes to a pipe or a file; the flush lets a script follow
    // the progress while the command still runs.
    fflush(stdout);
    // True lets the operation go on; this tool never cancels one through the callback.
    return true;
}

Callbacker MakeProgress()
{
    Callbacker progress;
    // Without --progress the Callbacker stays as its constructor made it, so the same call serves
    // both cases.
    if (g_bProgress)
        progress.m_pfnCallback = PrintProgress;
    return progress;
}

// Takes a plain number, so it also reports errno when an input or output file cannot be opened. It
// returns the exit status, which lets callers write return Fail(...).
int Fail(const char* what, unsigned code)
{
    fprintf(stderr, "%s: error 0x%08x\n", what, code);
    return 1;
}

int Fail(const char* what, DiskImageResult code)
{
    // A DiskImageResult does not convert to a number by itself, so the named conversion picks the
    // overload above.
    return Fail(what, toZlvResult(code));
}

// The command's failure line, or else that of the image's close, which a writing command hears.
int Finish(const char* what, DiskImageResult code, ImageHolder& holder)
{
    // The image is closed before the command's own code is looked at, so it happens on both
    // outcomes. If both failed, only the command's code is printed, since it came first.
    const DiskImageResult closed = holder.Close();
    if (failed(code))
        return Fail(what, code);
    return failed(closed) ? Fail(what, closed) : 0;
}

int Usage()
{
    fprintf(stderr,
            "usage: zlv-dimgtool [--log DIR] [--progress] [--close-only] [--type N] [--block SECTORS] COMMAND ...\n"
            "  info IMAGE | guess IMAGE | create IMAGE SECTORS\n"
            "  read IMAGE SECTOR COUNT OUTPUT | write IMAGE SECTOR INPUT\n"
            "  resize IMAGE SECTORS | check IMAGE [MODE] | compact IMAGE\n"
            "  convert SOURCE TARGET TARGET_TYPE | filter-clone SOURCE TARGET\n"
            "  partitions IMAGE\n");
    // Status 2 sets a bad command line apart from a failed operation, which gives 1.
    return 2;
}

// Accepts the text only if all of it is a number. Base 0 lets the prefix choose the notation: 16,
// 0x10 and 020 all give 16.
bool ParseNumber(const char* text, uint64_t& value)
{
    char* end = nullptr;
    // strtoull reports overflow only through errno, so an old value must be cleared first. The
    // other two tests refuse text without digits, such as an empty argument, and trailing
    // characters, as in 12k.
    errno = 0;
    value = strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == 0;
}

// Callers decide by holder.image whether the open worked and use the returned code for the
// message. The holder must be empty on entry, because its pointer is overwritten without a close.
DiskImageResult OpenArg(ImageHolder& holder, const char* path, uint32_t flags, uint32_t type)
{
    DiskImageResult code = DiskImageResult::Ok;
    holder.image = IDiskImage::OpenImage(QString::fromLocal8Bit(path), flags, type, &code, nullptr);
    return code;
}

// Opens the image and reads its parameters; 0, or the tool's exit status after the failure line.
int OpenWithParameters(ImageHolder& holder, const char* path, uint32_t flags, uint32_t type,
                       IDiskImage::_Parameters& params)
{
    DiskImageResult code = OpenArg(holder, path, flags, type);
    if (!holder.image)
        return Fail("open", code);
    // On failure the image stays in the holder, and the caller's early return closes it.
    code = holder.image->GetParameters(params);
    return failed(code) ? Fail("parameters", code) : 0;
}

// Opens the image for virtual-sector I/O; 0, or the tool's exit status after the failure line.
int OpenDisk(ImageHolder& holder, VirtualDisk& disk, const char* path, uint32_t flags, uint32_t type)
{
    const DiskImageResult code = OpenArg(holder, path, flags, type);
    if (!holder.image)
        return Fail("open", code);
    // The caller's disk starts without an image and gets its real one here. Init must succeed
    // before the disk's size or sectors are used.
    disk = VirtualDisk(holder.image);
    const DiskImageResult init = disk.Init();
    return failed(init) ? Fail("parameters", init) : 0;
}

// Same test for char pointers: convert passes a char* and lands here, while read passes the
// buffer's void* and takes the other overload.
bool IsZero(const char* data, size_t bytes)
{
    return bytes == 0 || (data[0] == 0 && memcmp(data, data + 1, bytes - 1) == 0);
}

int CmdInfo(const char* path, uint32_t type)
{
    ImageHolder holder;
    IDiskImage::_Parameters params;
    if (const int failed = OpenWithParameters(holder, path, DIMG_OPEN_READ, type, params))
        return failed;
    IDiskImage::_CHSData chs;
    // The geometry is worked out from the sector count alone, not read from the image.
    IDiskImage::ConvertToCHS(params.Size, chs);
    printf("size_sectors=%llu\nsize_bytes=%llu\nblock_size=%u\ntype=%u\nname=%s\nchs=%u/%u/%u\n",
           (unsigned long long)params.Size, (unsigned long long)params.Size * DIMG_SECTOR_SIZE, params.BlockSize,
           params.Type, params.Name.toLocal8Bit().constData(), chs.Cylinders, chs.Heads, chs.Sectors);
    return 0;
}

int CmdGuess(const char* path)
{
    uint32_t type = 0;
    const DiskImageResult code = IDiskImage::GuessImageType(QString::fromLocal8Bit(path), type);
    if (failed(code))
        return Fail("guess", code);
    printf("type=%u\n", type);
    return 0;
}

int CmdCreate(const char* path, const char* sectors, uint32_t type)
{
    IDiskImage::_Parameters params;
    if (!ParseNumber(sectors, params.Size))
        return Usage();
    // GUESS is what main passes when no --type was given. A new image has no content to guess
    // from, so it becomes a plain one.
    params.Type = type == DIMG_TYPE_GUESS ? DIMG_TYPE_PLAIN : type;
    params.BlockSize = g_BlockSize ? g_BlockSize : 2048;
    params.Name = QString::fromLocal8Bit(path);
    // Drivers that make images refuse an existing path; the others accept any and make nothing.
    const bool existed = QFileInfo::exists(params.Name);
    DiskImageResult code = DiskImageResult::Ok;
    ImageHolder holder;
    holder.image = IDiskImage::CreateImage(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE,
                                           MakeProgress(), &code, nullptr);
    if (!holder.image)
        return Fail("create", code);
    // A returned image alone does not prove that a file was made. The path must have been absent
    // before the call and present after it; otherwise the driver only accepted the parameters, and
    // the command fails.
    if (existed || !QFileInfo::exists(params.Name)) {
        fprintf(stderr, "create: images of type %u cannot be created, %s was not written\n", params.Type, path);
        return 1;
    }
    return 0;
}

int CmdRead(const char* path, const char* first, const char* count, const char* output, uint32_t type)
{
    uint64_t sector = 0, sectors = 0;
    if (!ParseNumber(first, sector) || !ParseNumber(count, sectors))
        return Usage();
    ImageHolder holder;
    VirtualDisk disk(nullptr);
    if (const int failed = OpenDisk(holder, disk, path, DIMG_OPEN_READ, type))
        return failed;
    DiskImageResult code = DiskImageResult::Ok;
    // The subtraction cannot wrap, because the first test ensures sector <= Size; adding sector
    // and sectors could. With 100 sectors, 90 and 10 pass and 90 and 11 fail. The check comes
    // before the output is opened, so a bad range does not truncate an existing file.
    if (sector > disk.Size() || sectors > disk.Size() - sector)
        return Fail("range", DiskImageResult::InvalidParam);
    const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail("output", (unsigned)errno);
    // A regular file is sized first, so a piece of zeros (a block the image does not hold) stays
    // a hole; anything else gets every byte written.
    struct stat st;
    // All three steps must succeed before zero pieces may be skipped: only a file just truncated
    // to nothing and then extended reads as zeros where nothing was written. If the sizing fails,
    // zeros are written out like other data.
    const bool holes = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ftruncate(fd, (off_t)(sectors * DIMG_SECTOR_SIZE)) == 0;
    // Workers take the pieces in turn, each reading one and writing it out at its offset: reads and
    // writes of several pieces run side by side, in pieces as small as the usual block, so that
    // no thread holds the output long (a file's writes take turns in the kernel).
    constexpr int kWorkers = 8;
    constexpr uint32_t kPieceSectors = 4096;
    // Rounds up so that a short tail gets its own piece: 5000 sectors give 9095 / 4096 = 2 pieces,
    // of 4096 and 904 sectors. A count of 0 gives no pieces and an empty output.
    const uint64_t pieces = (sectors + kPieceSectors - 1) / kPieceSectors;
    std::atomic<uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // Run by all workers at once on the same disk and output. Each has its own buffer; next hands
    // out every piece number once, and pwrite takes an explicit offset, so no file position is
    // shared.
    const auto work = [&] {
        AlignedBuffer buffer((size_t)kPieceSectors * DIMG_SECTOR_SIZE);
        // A worker without a buffer skips the loop and reports NoMemory below, which also stops
        // the others.
        DiskImageResult failure = buffer.data ? DiskImageResult::Ok : DiskImageResult::NoMemory;
        // The order of the tests matters: a worker that failed or was told to stop takes no
        // further piece. Each worker may count next past the end once, which the comparison with
        // pieces absorbs.
        for (uint64_t piece; !failed(failure) && !stop && (piece = next++) < pieces;) {
            const uint32_t n = (uint32_t)std::min<uint64_t>(sectors - piece * kPieceSectors, kPieceSectors);
            const size_t bytes = (size_t)n * DIMG_SECTOR_SIZE;
            failure = disk.Read(sector + piece * kPieceSectors, n, buffer.data);
            // After a failed read this continue leads back to the loop condition, which ends the
            // loop; after a zero piece it goes on to the next one.
            if (failed(failure) || (holes && IsZero(buffer.data, bytes)))
                continue;
            // A short write counts as a failure too, as the rest of the piece would be missing
            // from the output.
            if (pwrite(fd, buffer.data, bytes, (off_t)(piece * kPieceSectors * DIMG_SECTOR_SIZE)) != (ssize_t)bytes)
                failure = DiskImageResult::WriteFailed;
        }
        if (failed(failure)) {
            std::lock_guard<std::mutex> lock(mutex);
            // Several workers can fail at about the same time; the first to take the lock sets the
            // code that is reported.
            if (!failed(code))
                code = failure;
            stop = true;
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread is the eighth worker. The threads use this function's
    // locals by reference, so they must be joined before it returns; after the joins, code can be
    // read without the lock.
    for (int i = 1; i < kWorkers; ++i)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    // Some file systems report a write error only at close, so its result counts unless an earlier
    // failure is already recorded.
    if (close(fd) != 0 && !failed(code))
        code = DiskImageResult::WriteFailed;
    return failed(code) ? Fail("read", code) : 0;
}

int CmdWrite(const char* path, const char* first, const char* input, uint32_t type)
{
    uint64_t sector = 0;
    if (!ParseNumber(first, sector))
        return Usage();
    ImageHolder holder;
    VirtualDisk disk(nullptr);
    if (const int failed = OpenDisk(holder, disk, path, DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE, type))
        return failed;
    DiskImageResult code = DiskImageResult::Ok;
    const int fd = open(input, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail("input", (unsigned)errno);
    AlignedBuffer buffer((size_t)kChunkSectors * DIMG_SECTOR_SIZE);
    code = buffer.data ? DiskImageResult::Ok : DiskImageResult::NoMemory;
    while (!failed(code)) {
        ssize_t got = 0, n;
        const size_t want = (size_t)kChunkSectors * DIMG_SECTOR_SIZE;
        // A read may return less than asked, for instance from a pipe. Filling the chunk first
        // means that only the last one can be short, so the whole-sector test below does not trip
        // over a mere short read.
        while ((size_t)got < want && (n = read(fd, static_cast<char*>(buffer.data) + got, want - got)) > 0)
            got += n;
        // Nothing more to read ends the loop with code still Ok; an empty input therefore writes
        // no sectors and succeeds.
        if (got == 0)
            break;
        // Only the tail is refused: with 16 MiB and 1000 bytes of input, the first chunk is
        // already written when 1000 % 512 = 488 ends the command with InvalidParam.
        if (got % DIMG_SECTOR_SIZE) {
            code = DiskImageResult::InvalidParam;   // whole sectors only
            break;
        }
        const uint32_t count = (uint32_t)(got / DIMG_SECTOR_SIZE);
        code = disk.Write(sector, count, buffer.data);
        sector += count;
    }
    close(fd);
    // With --close-only the image's Close is what brings the data to the disk.
    if (!failed(code) && !g_bCloseOnly)
        code = holder.image->FlushCache();
    return Finish("write", code, holder);
}

int CmdResize(const char* path, const char* sectors, uint32_t type)
{
    uint64_t size = 0;
    if (!ParseNumber(sectors, size))
        return Usage();
    ImageHolder holder;
    IDiskImage::_Parameters params;
    const uint32_t flags = DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE;
    if (const int failed = OpenWithParameters(holder, path, flags, type, params))
        return failed;
    const Callbacker progress = MakeProgress();
    // Sizes are in sectors. An unchanged size goes to IncreaseCapacity, so DecreaseCapacity is
    // called only for a really smaller one.
    const DiskImageResult code = (size >= params.Size ? holder.image->IncreaseCapacity(size, progress)
                                               : holder.image->DecreaseCapacity(size, progress));
    return Finish("resize", code, holder);
}

int CmdCheck(const char* path, const char* modeText, uint32_t type)
{
    uint64_t mode = 0;
    // The mode is optional and defaults to 0. The upper limit keeps the cast to 32 bits below from
    // cutting a larger number down to a different mode.
    if (modeText && (!ParseNumber(modeText, mode) || mode > 0xFFFFFFFFu))
        return Usage();
    ImageHolder holder;
    DiskImageResult code = OpenArg(holder, path, DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE, type);
    if (!holder.image)
        return Fail("open", code);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    code = holder.image->CheckConsistency((uint32_t)mode, a, b, c, d, MakeProgress());
    // Printed before the result is judged, so a failed check still shows its counters; those the
    // check did not set stay 0.
    printf("counters=%u %u %u %u\n", a, b, c, d);
    return Finish("check", code, holder);
}

int CmdCompact(const char* path, uint32_t type)
{
    ImageHolder holder;
    DiskImageResult code = OpenArg(holder, path, DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE, type);
    if (!holder.image)
        return Fail("open", code);
    if (!holder.image->IsCompactable())
        return Fail("compact", DiskImageResult::NotSupported);
    // Every block counts as used: only holes go.
    IDiskImage::_Parameters params;
    code = holder.image->GetParameters(params);
    if (failed(code))
        return Fail("parameters", code);
    // A partly filled last block counts as a block: 5000 sectors in blocks of 2048 give 7047 /
    // 2048 = 3. A block size of 0 gives 0 blocks instead of a division by zero.
    const uint64_t blocks = params.BlockSize ? (params.Size + params.BlockSize - 1) / params.BlockSize : 0;
    // One bit per block, rounded up to whole 32-bit words: 3 blocks take (3 + 31) / 32 * 4 = 4
    // bytes, 33 blocks take 8. The spare bits are set as well.
    std::vector<uint8_t> bitmap((size_t)(blocks + 31) / 32 * 4, 0xFF);
    code = holder.image->Compact(bitmap.data(), params.BlockSize, MakeProgress());
    return Finish("compact", code, holder);
}

int CmdConvert(const char* sourcePath, const char* target, const char* targetType, uint32_t type)
{
    uint64_t newType = 0;
    if (!ParseNumber(targetType, newType))
        return Usage();
    ImageHolder from;
    VirtualDisk source(nullptr);
    if (const int status = OpenDisk(from, source, sourcePath, DIMG_OPEN_READ, type))
        return status;
    DiskImageResult code = DiskImageResult::Ok;
    IDiskImage::_Parameters params;
    // The source's parameters serve as the template for the target: the size is kept, while type
    // and name are replaced below.
    code = from.image->GetParameters(params);
    if (failed(code))
        return Fail("parameters", code);
    // --block wins, then the source's own block size, and 2048 sectors is used when the source
    // reports 0.
    if (g_BlockSize || !params.BlockSize)
        params.BlockSize = g_BlockSize ? g_BlockSize : 2048;
    params.Type = (uint32_t)newType;
    params.Name = QString::fromLocal8Bit(target);
    ImageHolder to;
    to.image = IDiskImage::CreateImage(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE,
                                       MakeProgress(), &code, nullptr);
    if (!to.image)
        return Fail("create", code);
    VirtualDisk created(to.image);
    code = created.Init();
    if (failed(code))
        return Fail("parameters", code);
    AlignedBuffer buffer((size_t)kChunkSectors * DIMG_SECTOR_SIZE);
    if (!buffer.data)
        return Fail("convert", DiskImageResult::NoMemory);
    // A new image reads as zeros: only chunks with data are copied.
    for (uint64_t sector = 0; sector < params.Size;) {
        // The last chunk takes what is left: 40000 sectors are copied as 32768 and 7232.
        const uint32_t n = (uint32_t)std::min<uint64_t>(params.Size - sector, kChunkSectors);
        char* data = static_cast<char*>(buffer.data);
        code = source.Read(sector, n, data);
        if (!failed(code) && !IsZero(data, (size_t)n * DIMG_SECTOR_SIZE))
            code = created.Write(sector, n, data);
        // Leaving here closes both images through their holders; the copy error is reported, not
        // the result of those closes.
        if (failed(code))
            return Fail("convert", code);
        sector += n;
    }
    // The flush runs while the arguments are evaluated, so it comes before Finish closes the
    // target.
    return Finish("convert", to.image->FlushCache(), to);
}

// Leaves the data it is shown as it is and returns 0, which lacks the high bit that marks a failed
// result.
int CopyUnchanged(void*, uint32_t, uint64_t, void*)
{
    return 0;
}

int CmdFilterClone(const char* source, const char* target, uint32_t type)
{
    ImageHolder from;
    DiskImageResult code = OpenArg(from, source, DIMG_OPEN_READ, type);
    if (!from.image)
        return Fail("open", code);
    code = from.image->FilterImage(QString::fromLocal8Bit(target), CopyUnchanged, nullptr);
    return failed(code) ? Fail("filter", code) : 0;
}

// One line per record: key parent start end type bootable table entry type-uuid id name.
int CmdPartitions(const char* path, uint32_t type)
{
    ImageHolder holder;
    DiskImageResult code = OpenArg(holder, path, DIMG_OPEN_READ, type);
    if (!holder.image)
        return Fail("open", code);
    CPartition::Map partitions;
    code = CPartition::EnumeratePartitions(holder.image, partitions);
    // This code reports a state but has the high bit set, so failed() is true for it; without the
    // exception a list that was filled would be thrown away.
    if (failed(code) && code != DiskImageResult::MbrPartitionsAdded)
        return Fail("partitions", code);
    for (const auto& item : partitions) {
        const CPartition::INFO& p = item.second;
        printf("0x%08x 0x%08x %llu %llu 0x%02x %u %llu %u %s %s %s\n", item.first, p.Parent,
               (unsigned long long)p.Start, (unsigned long long)p.End, p.Type, p.Bootable, (unsigned long long)p.Table,
               p.Entry, p.TypeUuid.toString(true).c_str(), p.Id.toString(true).c_str(), p.Name.toUtf8().constData());
    }
    // The code is printed even on success, so a script can tell Ok from MbrPartitionsAdded, which
    // both exit with 0.
    printf("result=0x%08x\n", (unsigned)code);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t type = DIMG_TYPE_GUESS;
    const char* logDir = nullptr;
    int i = 1;
    // Options must come before the command: the first argument without a leading dash ends the
    // loop, and what follows belongs to the command. Options with a value step i once more to
    // consume it, after checking that one is there.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        uint64_t value = 0;
        if (!strcmp(argv[i], "--progress"))
            g_bProgress = true;
        else if (!strcmp(argv[i], "--close-only"))
            g_bCloseOnly = true;
        else if (!strcmp(argv[i], "--log") && i + 1 < argc)
            logDir = argv[++i];
        else if (!strcmp(argv[i], "--type") && i + 1 < argc && ParseNumber(argv[++i], value))
            type = (uint32_t)value;
        else if (!strcmp(argv[i], "--block") && i + 1 < argc && ParseNumber(argv[++i], value) && value <= 0xFFFFFFFFu)
            g_BlockSize = (uint32_t)value;
        else
            return Usage();
    }
    // Logging is set up before any command touches the library: into the given folder, or else to
    // standard error, which keeps standard output for the results scripts read.
    if (logDir) {
        log_set_file(logDir, "dimgtool.log");
    } else {
        // Standard error only.
        SetConsoleLogging(1);
        log_set_file("/dev", "null");
    }
    // Counts the command with its arguments: in "--progress read a.img 0 8 out" argc is 7 and i is
    // 2, so n is 5 and a[0] is read.
    const int n = argc - i;
    char** a = argv + i;
    if (n < 1)
        return Usage();
    const char* cmd = a[0];
    if (!strcmp(cmd, "info") && n == 2)
        return CmdInfo(a[1], type);
    if (!strcmp(cmd, "guess") && n == 2)
        return CmdGuess(a[1]);
    if (!strcmp(cmd, "create") && n == 3)
        return CmdCreate(a[1], a[2], type);
    if (!strcmp(cmd, "read") && n == 5)
        return CmdRead(a[1], a[2], a[3], a[4], type);
    if (!strcmp(cmd, "write") && n == 4)
        return CmdWrite(a[1], a[2], a[3], type);
    if (!strcmp(cmd, "resize") && n == 3)
        return CmdResize(a[1], a[2], type);
    if (!strcmp(cmd, "check") && (n == 2 || n == 3))
        return CmdCheck(a[1], n == 3 ? a[2] : nullptr, type);
    if (!strcmp(cmd, "compact") && n == 2)
        return CmdCompact(a[1], type);
    if (!strcmp(cmd, "convert") && n == 4)
        return CmdConvert(a[1], a[2], a[3], type);
    if (!strcmp(cmd, "filter-clone") && n == 3)
        return CmdFilterClone(a[1], a[2], type);
    if (!strcmp(cmd, "partitions") && n == 2)
        return CmdPartitions(a[1], type);
    // Reached by an unknown command and also by a known one with the wrong number of arguments,
    // since each test above checks both.
    return Usage();
}
