/*
 * Feeds raw bytes to the partition, file-system, LVM and mount-table readers and ignores what they
 * return. Where the bytes stand for a disk, they are cut or padded to whole sectors and held by a
 * MemoryDisk on the stack, which outlives the readers built on it. The disk input opens that
 * through a virtual computer and sends its partitions and logical volumes through ReadVolume. The
 * mounts input instead writes its bytes into a fixture tree that stays for the whole process and
 * points the host root there during the lookups.
 */
#include "platform/kestrune/fuzz/KestruneFuzzInput.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/HostRoot.h"
#include "platform/kestrune/Computer.h"
#include "platform/kestrune/ExtFs.h"
#include "platform/kestrune/Freezer.h"
#include "platform/kestrune/Fdisk.h"
#include "platform/kestrune/Lvm.h"
#include "platform/kestrune/Resizer.h"
#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/Snapshot.h"
#include "platform/kestrune/fuzz/MemoryDisk.h"

using namespace Zolvane::Kestrune;
using KestruneTest::MemoryDisk;

namespace {

// Snapshot reads stop here: a crafted bitmap may claim a volume full of runs.
constexpr int kMaxRuns = 4096;
constexpr qint64 kLvmVolumeBytes = 2 << 20;

// Hands out a disk it does not own: OpenDisk gives the same address each time and CloseDisk leaves
// it alone, so the disk must outlive the reader. Release deletes the reader, which therefore has
// to come from new.
class MemoryReader : public IAbstractDiskImageReader {
public:
    explicit MemoryReader(MemoryDisk& disk) : m_Disk(disk) {}
    IAbstractDiskImage* OpenDisk() override { return &m_Disk; }
    void CloseDisk() override {}
    void Release() override { delete this; }

private:
    MemoryDisk& m_Disk;
};

// Neither the file-system details nor the outcome of CheckFs decides whether a snapshot is tried,
// so a volume that fails its check still gets as far as CreateSnapshot.
void ReadVolume(IVolume& volume)
{
    volume.GetFsInfo();
    volume.GetFsName();
    CWrapError error;
    volume.CheckFs(error);
    ISnapshot* snapshot = volume.CreateSnapshot(error);
    if (!snapshot)
        return;
    snapshot->SetReadMode(false, 64);
    snapshot->SetFreezeMode(1);
    uint64_t sectors = 0;
    if (snapshot->Init(sectors, error)) {
        std::vector<char> buffer(64 * (size_t)volume.GetSectorSize());
        for (int i = 0; i < kMaxRuns; ++i) {
            uint64_t offset = 0, count = 0;
            // The first call passes no buffer and learns the run's offset and count; a count of 0
            // ends the walk. The second passes room for 64 sectors, the size the buffer was made
            // for.
            if (!snapshot->ReadNext(nullptr, 0, offset, count, error) || count == 0 ||
                !snapshot->ReadNext(buffer.data(), 64, offset, count, error))
                break;
        }
    }
    snapshot->Release();
}

}   // namespace

void fuzzDiskInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const uint32_t sectorSize = (data[0] & 1) ? 4096 : 512;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), (int)(size - 1));
    // Pads with zeros to a whole sector: 600 bytes at 512 leave 88 over, so 424 are added and the
    // disk has 2 sectors. The outer remainder turns a full sector of padding into none when
    // nothing is left over.
    bytes.append(QByteArray((int)((sectorSize - bytes.size() % sectorSize) % sectorSize), '\0'));
    MemoryDisk disk(bytes, sectorSize);
    VirtualDiskParameters record;
    memset(&record, 0, sizeof(record));
    record.reader = new MemoryReader(disk);
    record.diskNumber = 1;
    CWrapError error;
    IComputer* computer = GetVirtualComputer(&record, 1, error);
    if (!computer)
        return;
    for (uint32_t d = 0; d < computer->GetDiskCount(); ++d) {
        IDisk* found = computer->GetDisk(d);
        for (uint32_t p = 0; p < found->GetPartitionCount(); ++p)
            ReadVolume(*found->GetPartition(p));
        for (uint32_t t = 0; t < found->GetTableCount(); ++t)
            found->GetTable(t)->GetBegin();
    }
    for (uint32_t v = 0; v < computer->GetLvmVolumeCount(); ++v)
        ReadVolume(*computer->GetLvmVolumeAt(v));
    computer->Release();
    // Repair may change the image in place, so it comes after the computer and its volumes are
    // released.
    Fdisk::RepairPTableCHS(&disk, error);
}

void fuzzLvmInput(const uint8_t* data, size_t size)
{
    LvmValue root;
    std::string why;
    LvmVolumeGroup group;
    if (ParseLvmText(reinterpret_cast<const char*>(data), size, root, why))
        ReadLvmVolumeGroup(root, group, why);
    LvmPvLabel label;
    if (size >= kLvmLabelScanBytes && FindLvmLabel(data, kLvmLabelScanBytes, label, why)) {
        // Metadata areas are about a MiB: the bytes are the start of a volume that large.
        QByteArray bytes(reinterpret_cast<const char*>(data), (int)(size - size % 512));
        // An input of 5000 bytes keeps 4608, nine whole sectors, and zeros fill the rest up to 2
        // MiB; one that is already that large gets nothing added.
        bytes.append(QByteArray((int)std::max<qint64>(0, kLvmVolumeBytes - bytes.size()), '\0'));
        MemoryDisk disk(bytes, 512);
        CWrapError error;
        std::unique_ptr<CImageSource> source = CImageSource::Create(&disk, "fuzz", error);
        std::string text;
        for (const LvmArea& area : label.metadataAreas)
            if (source && ReadLvmMetadata(*source, area, text, why) && ParseLvmText(text.data(), text.size(), root, why))
                ReadLvmVolumeGroup(root, group, why);
    }
}

void fuzzExtInput(const uint8_t* data, size_t size)
{
    MemoryDisk disk(QByteArray(reinterpret_cast<const char*>(data), (int)(size - size % 512)), 512);
    CWrapError error;
    std::unique_ptr<CImageSource> source = CImageSource::Create(&disk, "fuzz", error);
    if (!source || source->Sectors() == 0)
        return;
    if (std::unique_ptr<CExtFs> fs = CExtFs::Open(*source, CExtFs::SuperblockOnly, error))
        fs->Info();
    // The type is given as ext4 even when CExtFs::Open refused the bytes, so the snapshot also
    // meets superblocks that were turned down above.
    CSnapshot* snapshot = new CSnapshot(*source, FsExt4, HostPlacement());
    uint64_t sectors = 0;
    if (snapshot->Init(sectors, error)) {
        std::vector<char> buffer(64 * 512);
        for (int i = 0; i < kMaxRuns; ++i) {
            uint64_t offset = 0, count = 0;
            if (!snapshot->ReadNext(buffer.data(), 64, offset, count, error) || count == 0)
                break;
        }
    }
    snapshot->Release();
    Resizer::RepairFsVolume(&disk, 0, source->Sectors(), error);
}

namespace {

// Paths are written again for later inputs, so the truncation matters: a short mount table must
// not keep the tail of a longer one.
void WriteFixtureFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The kernel's files around the tables: partition 1 of disk 7:3 (259:4), a logical volume vg/lv
// built on it (254:0), and three processes of three mount namespaces.
const QTemporaryDir& MountsRoot()
{
    static QTemporaryDir root;
    static const bool made = [] {
        const QString part = root.filePath("sys/dev/block/7:3/loop3p1");
        WriteFixtureFile(part + "/partition", "1\n");
        WriteFixtureFile(part + "/start", "2048\n");
        WriteFixtureFile(part + "/size", "81920\n");
        WriteFixtureFile(part + "/dev", "259:4\n");
        const QString holder = root.filePath("sys/dev/block/259:4/holders/dm-0");
        WriteFixtureFile(holder + "/dev", "254:0\n");
        WriteFixtureFile(holder + "/dm/name", "vg-lv\n");
        WriteFixtureFile(holder + "/dm/uuid", "LVM-0123456789abcdef0123456789abcdefAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
        WriteFixtureFile(root.filePath("sys/block/dm-0/dm/name"), "vg-lv\n");
        WriteFixtureFile(root.filePath("sys/block/dm-0/dev"), "254:0\n");
        for (const char* process : {"self", "2", "3"}) {
            QDir().mkpath(root.filePath(QString("proc/%1/ns").arg(process)));
            const QByteArray space = QByteArray("mnt:[") + process + "]";
            (void)symlink(space.constData(), qPrintable(root.filePath(QString("proc/%1/ns/mnt").arg(process))));
        }
        return true;
    }();
    (void)made;
    return root;
}

}   // namespace

void fuzzMountsInput(const uint8_t* data, size_t size)
{
    const QTemporaryDir& root = MountsRoot();
    // Input A, NUL, B gives A to self and B to process 2, and value(2) yields an empty table for
    // process 3; pieces past the third are dropped. All three files are rewritten each time, so no
    // table stays from the input before.
    const QList<QByteArray> tables = QByteArray(reinterpret_cast<const char*>(data), (int)size).split('\0');
    const char* processes[] = {"self", "2", "3"};
    for (int i = 0; i < 3; ++i)
        WriteFixtureFile(root.filePath(QString("proc/%1/mountinfo").arg(processes[i])), tables.value(i));
    setHostRoot(root.path());
    HostPlacement placement;
    // These values must agree with the fixture tree: device 7:3, start 2048 and size 81920
    // sectors, which are 1048576 and 41943040 bytes, and vg/lv for the device-mapper name vg-lv.
    placement.disk = makedev(7, 3);
    placement.startBytes = 2048 * 512;
    placement.sizeBytes = 81920 * 512;
    placement.carried = {{"vg", "lv"}};
    FindMount(placement);
    FindMountedVolumes(placement);
    FindMount(HostPlacement::LogicalVolume("vg", "lv"));
    setHostRoot(QString());
}
