// Disk API commands: list the computer's disks and volumes, take a volume's snapshot, lay out a
// new partition table, clone a disk into a local file.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "agent/migration/AbstractDiskImageBuilder.h"
#include "agent/migration/BlockDevice.h"
#include "agent/migration/PageAlignedBuffer.h"
#include "agent/migration/tests/MigTool.h"
#include "platform/kestrune/Computer.h"
#include "platform/kestrune/Fdisk.h"
#include "platform/kestrune/Freezer.h"

namespace MigTool {

namespace {

using namespace Zolvane::Kestrune;

// Drives the disk API from the command line and prints or stores what it answers. Disks, Snapshot
// and Clone first open the local computer and then use the disks, partitions and volumes found
// through it as plain pointers while their ComputerPtr lives; MkTable works on a file alone.
// Snapshot fetches each run of data with a pair of ReadNext calls and writes it at its own offset
// in the output. Clone hands the API a builder around CFileBuilder, and the callbacks report to
// stderr and can raise the shared g_Cancel flag.
struct ComputerReleaser {
    void operator()(IPhysicalComputer* computer) const { computer->Release(); }
};
typedef std::unique_ptr<IPhysicalComputer, ComputerReleaser> ComputerPtr;

// Lets a unique_ptr end the snapshot through Release instead of delete, on each way out of
// Snapshot.
struct SnapshotReleaser {
    void operator()(ISnapshot* snapshot) const { snapshot->Release(); }
};

// Prints the failure itself, so a caller that gets null just returns ExitFailed.
ComputerPtr OpenComputer()
{
    CWrapError error;
    ComputerPtr computer(GetDaLocalComputer(error));
    if (!computer)
        Fail("the local computer cannot be opened: 0x%X", error.GetCode());
    return computer;
}

QString LvName(IVolume* volume)
{
    return QString::fromUtf16(static_cast<const ushort*>(volume->GetIdentity()));
}

// Completes a line that the caller has begun, hence the leading blank and the closing newline.
void PrintVolume(IVolume* volume)
{
    const FsInfo info = volume->GetFsInfo();
    const char* name = volume->GetFsName();
    printf(" %s %llu %llu\n", *name ? name : "unknown", (unsigned long long)info.totalBytes,
           (unsigned long long)info.freeBytes);
}

// "DISK:PART" or "vg/lv".
IVolume* FindVolume(IPhysicalComputer& computer, const char* text)
{
    if (strchr(text, '/')) {
        // The string has a name because utf16() points into it, and the pointer has to stay valid
        // through the call.
        const QString name = QString::fromLocal8Bit(text);
        return computer.GetLvmVolume(reinterpret_cast<const uint16_t*>(name.utf16()));
    }
    // Exactly two numbers are needed: "0:1" is accepted, "0" and "0:1:2" give null. A missing disk
    // gives null as well, so callers have one failure to handle.
    const QList<QByteArray> parts = QByteArray(text).split(':');
    uint64_t disk = 0, part = 0;
    if (parts.size() != 2 || !ParseNumber(parts[0].constData(), disk) || !ParseNumber(parts[1].constData(), part))
        return nullptr;
    IDisk* found = computer.GetDiskByNumber((uint32_t)disk);
    return found ? found->GetPartitionByNumber((uint32_t)part) : nullptr;
}

// pwrite may write less than asked, so pointer, remaining size and offset move on together.
bool WriteAt(int fd, const void* data, size_t size, uint64_t offset)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, (off_t)offset);
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
        offset += (uint64_t)n;
    }
    return true;
}

// A plain local file as the destination of a clone.
class CFileBuilder : public DiskImageFile::IDiskImageBuilder {
public:
    explicit CFileBuilder(const char* path) : m_Path(path) {}

    AgentStatus Create(uint64_t size) override
    {
        const int fd = open(m_Path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The size counts 512-byte sectors, so 2048 makes a file of 1048576 bytes. Truncating to
        // nothing first and then extending leaves no old content: whatever the clone doesn't write
        // reads as zeros.
        if (fd < 0 || ftruncate(fd, (off_t)(size * 512)) != 0) {
            if (fd >= 0)
                close(fd);
            return agentStatus(Global::ErrorFailed);
        }
        close(fd);
        return DiskImageFile::CBlockDevice::Open({m_Path, false}, m_pDevice);
    }
    std::unique_ptr<DiskImageFile::CIoDiskImage> CreateIo() override
    {
        // There is a device only between a successful Create and Close; outside that span the
        // caller gets null.
        if (!m_pDevice)
            return nullptr;
        return m_pDevice->CreateIo();
    }
    AgentStatus Close() override
    {
        // The device's own result is saved before the object goes. Closing without a device is a
        // success, so a second Close does no harm.
        const AgentStatus closed = m_pDevice ? m_pDevice->Close() : AgentStatus::Success;
        m_pDevice.reset();
        return closed;
    }

private:
    QByteArray m_Path;
    std::unique_ptr<DiskImageFile::CBlockDevice> m_pDevice;
};

// Atomic because the clone call gets its address and may look at it while the progress callback
// sets it.
std::atomic<bool> g_Cancel{false};
uint64_t g_CancelAfter = 0;
uint64_t g_Chunks = 0;

void OnOperation(unsigned int operation, unsigned int count)
{
    fprintf(stderr, "operation %u/%u\n", operation, count);
}

void OnProgress(unsigned long long done, unsigned long long total)
{
    // Zero turns the cancelling off. With 3, the third progress call raises the flag, and so does
    // each later one, so the clone runs at least up to that report.
    if (g_CancelAfter && ++g_Chunks >= g_CancelAfter)
        g_Cancel = true;
    fprintf(stderr, "progress %llu/%llu\n", done, total);
}

// Comma-separated words; "none" is the empty list.
QList<QByteArray> Words(const char* text)
{
    // An empty selection needs a word of its own, because splitting an empty text would still give
    // one empty word.
    if (!strcmp(text, "none"))
        return QList<QByteArray>();
    return QByteArray(text).split(',');
}

}   // namespace

int Disks(int, char**)
{
    ComputerPtr computer = OpenComputer();
    if (!computer)
        return ExitFailed;
    for (uint32_t i = 0; i < computer->GetDiskCount(); ++i) {
        IDisk* disk = computer->GetDisk(i);
        // Only the size, the sector size and the error are printed for such a disk; its partitions
        // are skipped and the listing goes on with the next disk.
        if (disk->GetType() == DiskUnreadable) {
            printf("disk %u unreadable %llu %u 0x%X\n", disk->GetNumber(), (unsigned long long)disk->GetSizeInSectors(),
                   disk->GetSectorSize(), disk->GetError());
            continue;
        }
        printf("disk %u %s %llu %u %s\n", disk->GetNumber(), disk->GetType() == DiskGpt ? "gpt" : "mbr",
               (unsigned long long)disk->GetSizeInSectors(), disk->GetSectorSize(),
               qPrintable(disk->GetUuid().toString()));
        for (uint32_t p = 0; p < disk->GetPartitionCount(); ++p) {
            IPartition* partition = disk->GetPartition(p);
            printf("part %u %llu %llu", partition->GetNumber(), (unsigned long long)partition->GetBegin(),
                   (unsigned long long)partition->GetSize());
            PrintVolume(partition);
        }
    }
    for (uint32_t i = 0; i < computer->GetLvmVolumeCount(); ++i) {
        IVolume* lv = computer->GetLvmVolumeAt(i);
        printf("lv %s %llu", qPrintable(LvName(lv)), (unsigned long long)lv->GetSizeInSectors());
        PrintVolume(lv);
    }
    return ExitOk;
}

// snapshot [--hold] [--stall-limit MS] VOLUME OUT: with --hold the snapshot waits after Init (also
// a failed one) for a line (or the end) of standard input before it reads anything; a frozen file system is thawed
// by the watchdog after MS milliseconds without a read.
int Snapshot(int argc, char** argv)
{
    bool hold = false;
    // The loop stops at two remaining words, which are always VOLUME and OUT, even if they look
    // like options. For "--stall-limit 500 0:1 out" the branch drops one word and the loop step
    // the other, leaving "0:1 out". The value must be above 0 and fit an int, which is what
    // SetStallLimit is given.
    for (; argc > 2; --argc, ++argv) {
        uint64_t limit = 0;
        if (!strcmp(argv[0], "--hold")) {
            hold = true;
        } else if (argc > 3 && !strcmp(argv[0], "--stall-limit") && ParseNumber(argv[1], limit) && limit &&
                   limit <= INT32_MAX) {
            CFreezer::SetStallLimit(int(limit));
            --argc;
            ++argv;
        } else {
            return ExitUsage;
        }
    }
    if (argc != 2)
        return ExitUsage;
    ComputerPtr computer = OpenComputer();
    if (!computer)
        return ExitFailed;
    IVolume* volume = FindVolume(*computer, argv[0]);
    if (!volume)
        return Fail("no volume %s", argv[0]);
    CWrapError error;
    std::unique_ptr<ISnapshot, SnapshotReleaser> snapshot(volume->CreateSnapshot(error));
    if (!snapshot)
        return Fail("no snapshot of %s: 0x%X", argv[0], error.GetCode());
    snapshot->SetReadMode(volume->GetFsInfo().type == FsUnknown, 4096);
    snapshot->SetFreezeMode(1);
    uint64_t sectors = 0;
    const bool started = snapshot->Init(sectors, error);
    const uint32_t unit = snapshot->GetBlockUnit();
    // A failed Init is reported only after the hold, so a script can look at the system in that
    // state too.
    if (hold) {
        if (started)
            printf("held delivered=%llu unit=%u\n", (unsigned long long)sectors, unit);
        else
            printf("held failed=0x%X\n", error.GetCode());
        // The script at the other end waits for this line before it answers, so it has to leave
        // the buffer before fgets blocks.
        fflush(stdout);
        char line[16];
        (void)fgets(line, sizeof(line), stdin);
    }
    if (!started)
        return Fail("snapshot of %s cannot start: 0x%X", argv[0], error.GetCode());
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The output gets the full size of the volume up front. Ranges that the snapshot doesn't
    // deliver stay holes that read as zeros, and offsets in the file match those in the volume.
    if (out < 0 || ftruncate(out, (off_t)(volume->GetSizeInSectors() * volume->GetSectorSize())) != 0)
        return Fail("cannot create %s", argv[1]);
    const uint32_t ss = volume->GetSectorSize();
    Utils::CPageAlignedBuffer buffer;
    uint64_t delivered = 0;
    int result = ExitOk;
    for (;;) {
        uint64_t offset = 0, count = 0;
        // Without a buffer the call only reports where the next run starts and how long it is. The
        // second call below fetches the data and has to come back with the same offset, or the
        // command fails.
        if (!snapshot->ReadNext(nullptr, 0, offset, count, error)) {
            result = Fail("next block: 0x%X %s", error.GetCode(), error.GetText().c_str());
            break;
        }
        // An empty run is the normal end of the data, not an error.
        if (count == 0)
            break;
        // As the engine reads: the reported run rounded up to whole units.
        const uint64_t capacity = (count + unit - 1) / unit * unit;
        // With a unit of 8 sectors, a run of 5 needs room for 8, a run of 8 also 8, and a run of 9
        // needs 16.
        if (!buffer.Allocate(capacity * ss)) {
            result = Fail("out of memory");
            break;
        }
        uint64_t at = 0;
        if (!snapshot->ReadNext(buffer.Data(), capacity, at, count, error) || at != offset) {
            result = Fail("read of the block at %llu: 0x%X %s", (unsigned long long)offset, error.GetCode(),
                          error.GetText().c_str());
            break;
        }
        // Writes the count that the second call returned, not the rounded capacity, so the padding
        // at the end of the buffer never reaches the file.
        if (!WriteAt(out, buffer.Data(), count * ss, at * ss)) {
            result = Fail("cannot write %s", argv[1]);
            break;
        }
        delivered += count;
    }
    if (close(out) != 0 && result == ExitOk)
        result = Fail("cannot write %s", argv[1]);
    // The sum of the delivered runs has to equal what Init announced, which catches a snapshot
    // that ends early without an error. An earlier failure keeps its own message.
    if (result == ExitOk && delivered != sectors)
        result = Fail("delivered %llu sectors, Init announced %llu", (unsigned long long)delivered,
                      (unsigned long long)sectors);
    if (result == ExitOk)
        printf("delivered=%llu unit=%u\n", (unsigned long long)delivered, unit);
    return result;
}

// mktable FILE SIZE...: the file becomes a disk of 512-byte sectors just large enough for the
// layout that the migration entries prepare (up to four primary partitions, else three and the
// rest logical).
int MkTable(int argc, char** argv)
{
    // The command table asks for at least two words, so there is at least one size and data()
    // points at a real entry.
    std::vector<Fdisk::CreatePartitionParameters> layout((size_t)argc - 1);
    for (int i = 1; i < argc; ++i) {
        Fdisk::CreatePartitionParameters& p = layout[(size_t)i - 1];
        // All sizes are parsed before the file is opened, so a malformed one leaves an existing
        // file alone.
        if (!ParseNumber(argv[i], p.size))
            return ExitUsage;
        p.start = 0;
        // Four sizes give four primary partitions. With five, the first three are primary and the
        // other two logical; those start with number 0, while a primary one gets its position
        // counted from 1.
        p.primary = i - 1 < 3 || argc - 1 <= 4;
        p.number = p.primary ? (uint32_t)i : 0;
        p.active = i == 1;
        p.type = Fdisk::GetPartitionTypeByFs(FsUnknown, true, p.size);
    }
    const uint64_t sectors = Fdisk::RequiredSectors(layout.data(), (unsigned)layout.size());
    const int fd = open(argv[0], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The size comes from RequiredSectors and is turned into bytes at 512 per sector. The file is
    // emptied first, so no old partition table can remain in it.
    if (fd < 0 || ftruncate(fd, (off_t)(sectors * 512)) != 0)
        return Fail("cannot create %s", argv[0]);
    close(fd);
    std::unique_ptr<DiskImageFile::CBlockDevice> device;
    if (DiskImageFile::CBlockDevice::Open({argv[0], false}, device) != Global::ErrorSuccess)
        return Fail("cannot open %s", argv[0]);
    DiskImageFile::CAbstractDiskImageByIface disk(device->CreateIo());
    CWrapError error;
    if (!Fdisk::CreatePartitionTable(layout.data(), (unsigned)layout.size(), &disk, error))
        return Fail("no partition table: 0x%X", error.GetCode());
    printf("sectors=%llu\n", (unsigned long long)sectors);
    // Prints the same array that went through RequiredSectors and CreatePartitionTable, so the
    // lines show the entries as those calls left them.
    for (const Fdisk::CreatePartitionParameters& p : layout)
        printf("part %u %llu %llu %s\n", p.number, (unsigned long long)p.start, (unsigned long long)p.size,
               p.primary ? "primary" : "logical");
    return ExitOk;
}

// clone [--cancel-after N] DISK PARTS FILE: DISK is a disk number (PARTS: partition numbers) or
// "mixed" (PARTS: DISK:PART and vg/lv items into a new MBR disk).
int Clone(int argc, char** argv)
{
    // The option counts only with exactly five words. "--cancel-after 5 0 1,2 out" leaves "0 1,2
    // out", and a value of 0 lets the clone run to its end.
    if (argc == 5 && !strcmp(argv[0], "--cancel-after")) {
        if (!ParseNumber(argv[1], g_CancelAfter))
            return ExitUsage;
        argv += 2;
        argc -= 2;
    }
    if (argc != 3)
        return ExitUsage;
    ComputerPtr computer = OpenComputer();
    if (!computer)
        return ExitFailed;
    CFileBuilder file(argv[2]);
    // The disk API owns the builder from the clone call on.
    AgentStatus closed = AgentStatus::Success;
    // The builder is made only in the argument list of a clone call. The returns before that, for
    // an unknown volume, disk or partition, therefore have nothing to free. It is given file and
    // closed, which are locals of this function and so outlive the call.
    auto builder = [&file, &closed] { return new DiskImageFile::CAbstractDiskImageBuilder(file, closed); };
    err_status_t status = KES_SUCCESS;
    bool cloned = false;
    if (!strcmp(argv[0], "mixed")) {
        std::vector<Clone2BasicEntry> entries;
        // Each word is looked up before the clone starts, so one unknown volume ends the command
        // before FILE is created or truncated.
        for (const QByteArray& word : Words(argv[1])) {
            IVolume* volume = FindVolume(*computer, word.constData());
            if (!volume)
                return Fail("no volume %s", word.constData());
            entries.push_back({volume, 0, false});
        }
        cloned = computer->CloneToBasic(builder(), 0, entries.data(), (uint32_t)entries.size(), &g_Cancel, &status,
                                        OnOperation, OnProgress);
    } else {
        uint64_t number = 0;
        IDisk* disk = ParseNumber(argv[0], number) ? computer->GetDiskByNumber((uint32_t)number) : nullptr;
        if (!disk)
            return Fail("no disk %s", argv[0]);
        std::vector<IPartition*> partitions;
        for (const QByteArray& word : Words(argv[1])) {
            uint64_t part = 0;
            IPartition* partition = ParseNumber(word.constData(), part) ? disk->GetPartitionByNumber((uint32_t)part) : nullptr;
            if (!partition)
                return Fail("no partition %s on disk %s", word.constData(), argv[0]);
            partitions.push_back(partition);
        }
        if (disk->GetType() == DiskGpt) {
            // The last field counts the selected partitions from 1 in the order of the words:
            // "3,1" gives source partition 3 the value 1 and source partition 1 the value 2.
            std::vector<CloneGptPartitionParameters> entries;
            for (size_t i = 0; i < partitions.size(); ++i)
                entries.push_back({partitions[i], {0, 1, 1, 0}, (uint32_t)i + 1});
            cloned = disk->CloneGpt(builder(), entries.data(), (uint32_t)entries.size(), &g_Cancel, &status,
                                    OnOperation, OnProgress);
        } else {
            std::vector<CloneBasicPartitionParameters> entries;
            for (IPartition* partition : partitions)
                entries.push_back({partition, {0, 1}});
            cloned = disk->CloneBasic(builder(), entries.data(), (uint32_t)entries.size(), &g_Cancel, &status,
                                      OnOperation, OnProgress);
        }
    }
    // The clone itself can succeed while closing the image fails. Then the close result replaces
    // the status and the command fails; a clone that failed by itself keeps its own status.
    if (cloned && closed != Global::ErrorSuccess) {
        cloned = false;
        status = toErrStatus(closed);
    }
    // Printed for success and failure alike once a clone was tried. The returns above print only a
    // message to stderr, so a missing status line means that no clone was started.
    printf("status=0x%X\n", status);
    return cloned ? ExitOk : ExitFailed;
}

}   // namespace MigTool
