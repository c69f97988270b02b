// File systems on volumes: what libblkid and libext2fs read of them, the used-block snapshot and
// the check after a copy. ext file systems are made by mkfs.ext4 and read back by dumpe2fs.

#include <QRegularExpression>
#include <set>

#include "platform/kestrune/Resizer.h"
#include "platform/kestrune/tests/KestruneTestSupport.h"

using namespace KestruneTest;

namespace {

// The whole disk is 24 MiB and the partition takes 16 MiB from 1 MiB on: 32768 sectors of 512
// bytes or 4096 sectors of 4096.
constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kPartitionOffset = kMiB;   // 2048 sectors of 512, 256 of 4096 bytes
constexpr qint64 kPartitionBytes = 16 * kMiB;

struct ExtFacts {
    uint64_t blocks = 0;
    uint64_t freeBlocks = 0;
    uint32_t blockSize = 0;
    std::set<uint64_t> freeSet;
};

// The header figures come from the first match of each label. Matching is case-sensitive, so
// "Reserved block count" is not taken for "Block count". A label that is not found gives 0,
// because an empty capture converts to 0.
ExtFacts Dumpe2fs(const QString& image)
{
    ExtFacts facts;
    const QString out = toolOutput("dumpe2fs", {image});
    facts.blocks = QRegularExpression("Block count:\\s+(\\d+)").match(out).captured(1).toULongLong();
    facts.freeBlocks = QRegularExpression("Free blocks:\\s+(\\d+)").match(out).captured(1).toULongLong();
    facts.blockSize = QRegularExpression("Block size:\\s+(\\d+)").match(out).captured(1).toUInt();
    // The per-group lists are indented, while the header's total of the same label starts its
    // line; the required white space keeps that total out of the set.
    QRegularExpressionMatchIterator it = QRegularExpression("\\n\\s+Free blocks: ([0-9, -]*)").globalMatch(out);
    while (it.hasNext()) {
        // A list such as "5-7, 12" gives 5, 6, 7 and 12: both ends of a range count, and a lone
        // number is a range of one. A group without free blocks has an empty list and adds
        // nothing.
        for (const QString& item : it.next().captured(1).split(',', Qt::SkipEmptyParts)) {
            const QStringList ends = item.trimmed().split('-');
            const uint64_t first = ends[0].toULongLong();
            const uint64_t last = ends.size() > 1 ? ends[1].toULongLong() : first;
            for (uint64_t b = first; b <= last; ++b)
                facts.freeSet.insert(b);
        }
    }
    return facts;
}

// A disk with one partition at 1 MiB that holds the file-system image.
std::shared_ptr<MemoryDisk> DiskWith(const Workshop& shop, const QString& fs, uint32_t sectorSize,
                                     qint64 partitionBytes = kPartitionBytes)
{
    // sfdisk gets the start and a length in sectors, 32768 for 16 MiB. The fdisk script leaves the
    // first sector at its default by an empty line and gives the length in MiB; that default must
    // fall on kPartitionOffset, since the image is written there.
    const QString path = sectorSize == 512
                             ? shop.Sfdisk("disk.img", 24 * kMiB,
                                           QByteArray("label: dos\n1MiB,") + QByteArray::number(partitionBytes / 512) + ",L\n")
                             : shop.Fdisk("disk.img", 24 * kMiB, sectorSize,
                                          "o\nn\np\n1\n\n+" + QByteArray::number(partitionBytes / kMiB) + "M\nw\n");
    std::shared_ptr<MemoryDisk> disk = LoadDisk(path, sectorSize);
    const QByteArray bytes = readFile(fs);
    // Both lengths are the smaller of image and partition, so the disk keeps its size. A 16 MiB
    // image in an 8 MiB partition loses its second half, and its superblock then claims more than
    // the partition holds.
    disk->bytes.replace((int)kPartitionOffset, (int)std::min<qint64>(bytes.size(), partitionBytes), bytes.left((int)partitionBytes));
    return disk;
}

// A missing computer or disk gives null too, so one check of the result covers the whole chain.
// The pointer is a plain one: callers keep the ComputerPtr in scope while they use it.
IPartition* FirstPartition(const ComputerPtr& computer)
{
    IDisk* disk = computer ? computer->GetDisk(0) : nullptr;
    return disk ? disk->GetPartition(0) : nullptr;
}

// Read mode and freeze mode are set before Init, which fills in the number of sectors to be
// delivered. ASSERT macros cannot be used in a function that returns a value, so a failed Init is
// only recorded and the snapshot is returned all the same; the caller's own check catches null
// alone.
SnapshotPtr Initialised(IVolume* volume, uint64_t& sectors, bool raw = false, uint32_t maxRun = 4096)
{
    CWrapError error;
    SnapshotPtr snapshot(volume->CreateSnapshot(error));
    EXPECT_TRUE(snapshot);
    if (!snapshot)
        return snapshot;
    snapshot->SetReadMode(raw, maxRun);
    snapshot->SetFreezeMode(1);
    EXPECT_TRUE(snapshot->Init(sectors, error)) << std::hex << error.GetCode();
    return snapshot;
}

// Both figures are in sectors, counted from the start of the volume.
struct SnapRun {
    uint64_t offset;
    uint64_t count;
};

// Everything a snapshot delivers, written at its offsets into a volume-sized buffer.
std::vector<SnapRun> ReadAll(ISnapshot& snapshot, QByteArray& out, uint32_t sectorSize, uint64_t capacity = 4096)
{
    // A count of 0 ends the walk. Gaps between runs are not touched in the buffer, so what the
    // caller filled it with shows which sectors never came: zeros to compare with zeroed free
    // blocks, another byte to expose any gap.
    std::vector<SnapRun> runs;
    std::vector<char> buffer(capacity * sectorSize);
    CWrapError error;
    for (;;) {
        uint64_t offset = 0, count = 0;
        EXPECT_TRUE(snapshot.ReadNext(buffer.data(), capacity, offset, count, error));
        if (count == 0)
            return runs;
        out.replace((int)(offset * sectorSize), (int)(count * sectorSize), buffer.data(), (int)(count * sectorSize));
        runs.push_back({offset, count});
    }
}

TEST(KestruneExt, InfoAndCheckReadTheSuperblock)
{
    Workshop shop;
    const QString fs = shop.Ext4("fs.img", kPartitionBytes, 4096);
    const ExtFacts facts = Dumpe2fs(fs);
    ComputerPtr computer = VirtualComputer({DiskWith(shop, fs, 512)});
    IPartition* volume = FirstPartition(computer);
    ASSERT_TRUE(volume);
    const FsInfo info = volume->GetFsInfo();
    EXPECT_EQ(FsExt4, info.type);
    EXPECT_STREQ("ext4", volume->GetFsName());
    // The superblock counts blocks, FsInfo bytes: 4096 blocks of 4096 bytes make 16 MiB.
    EXPECT_EQ(facts.blocks * facts.blockSize, info.totalBytes);
    EXPECT_EQ(facts.freeBlocks * facts.blockSize, info.freeBytes);
    EXPECT_EQ(4096u, info.blockSize);
    CWrapError error;
    EXPECT_TRUE(volume->CheckFs(error));
    EXPECT_TRUE(error.IsSuccess());
}

// The pairs below cover blocks larger than a sector, equal to it and smaller. In the last case
// four blocks of 1024 share one sector of 4096, so free blocks can come along with used ones.
struct Geometry {
    int blockSize;
    uint32_t sectorSize;
};

class KestruneExtSnapshot : public ::testing::TestWithParam<Geometry> {};

TEST_P(KestruneExtSnapshot, DeliversTheUsedBlocksAndNothingElse)
{
    const int bs = GetParam().blockSize;
    const uint32_t ss = GetParam().sectorSize;
    Workshop shop;
    const QString fs = shop.Ext4("fs.img", kPartitionBytes, bs);
    const ExtFacts facts = Dumpe2fs(fs);
    ComputerPtr computer = VirtualComputer({DiskWith(shop, fs, ss)});
    IPartition* volume = FirstPartition(computer);
    ASSERT_TRUE(volume);
    uint64_t sectors = 0;
    SnapshotPtr snapshot = Initialised(volume, sectors);
    ASSERT_TRUE(snapshot);
    // Sectors per block: 4096 / 512 gives 8 and 1024 / 512 gives 2, while 1024 / 4096 rounds down
    // to 0 and is raised to 1.
    EXPECT_EQ(std::max<uint32_t>(1, bs / ss), snapshot->GetBlockUnit());

    QByteArray copy((int)kPartitionBytes, '\0');
    const std::vector<SnapRun> runs = ReadAll(*snapshot, copy, ss);
    uint64_t delivered = 0, end = 0;
    for (const SnapRun& run : runs) {
        // Runs may touch but must ascend; end is the first sector after the previous run.
        EXPECT_GE(run.offset, end) << "runs overlap or go back";
        EXPECT_EQ(0u, (run.offset * ss) % std::min<uint32_t>(bs, ss));
        end = run.offset + run.count;
        delivered += run.count;
    }
    EXPECT_EQ(sectors, delivered);

    // The used-block reference: the file system with its free blocks zeroed; a sector that
    // holds a used block comes whole.
    QByteArray reference = readFile(fs);
    std::set<uint64_t> sectorsUsed;
    for (uint64_t b = 0; b < facts.blocks; ++b) {
        if (facts.freeSet.count(b))
            continue;
        // The step is the smaller of block and sector, so that no sector is missed. A 4096-byte
        // block marks 8 sectors of 512; with 4096-byte sectors, block 5 of 1024 bytes starts at
        // byte 5120 and marks sector 1, which the set keeps once for all its blocks.
        for (uint64_t byte = b * bs; byte < (b + 1) * bs; byte += std::min<uint32_t>(bs, ss))
            sectorsUsed.insert(byte / ss);
    }
    for (uint64_t s = 0; s < (uint64_t)kPartitionBytes / ss; ++s)
        if (!sectorsUsed.count(s))
            memset(reference.data() + s * ss, 0, ss);
    // The byte comparison alone would not notice needless sectors that hold only zeros; the count
    // does.
    EXPECT_EQ(sectorsUsed.size(), delivered);
    EXPECT_TRUE(copy == reference) << "the copy differs from the used-block reference";
    // With blocks smaller than a sector, free neighbours are delivered as well, so the byte totals
    // need not agree.
    if (bs >= (int)ss) {
        EXPECT_EQ((facts.blocks - facts.freeBlocks) * bs, delivered * ss);
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, KestruneExtSnapshot,
                         ::testing::Values(Geometry{1024, 512}, Geometry{4096, 512}, Geometry{4096, 4096},
                                           Geometry{1024, 4096}),
                         [](const ::testing::TestParamInfo<Geometry>& info) {
                             // Gives names such as Block1024Sector512. GoogleTest wants them
                             // unique and without spaces or punctuation.
                             return "Block" + std::to_string(info.param.blockSize) + "Sector" +
                                    std::to_string(info.param.sectorSize);
                         });

TEST(KestruneExt, ReadNextPeeksAndReadsRunsInPieces)
{
    Workshop shop;
    ComputerPtr computer = VirtualComputer({DiskWith(shop, shop.Ext4("fs.img", kPartitionBytes, 1024), 512)});
    IPartition* volume = FirstPartition(computer);
    ASSERT_TRUE(volume);
    CWrapError error;
    // This snapshot never goes through Init, so reading from it must be refused as a wrong state.
    SnapshotPtr early(volume->CreateSnapshot(error));
    uint64_t offset = 1, count = 1;
    EXPECT_FALSE(early->ReadNext(nullptr, 0, offset, count, error));
    EXPECT_EQ((uint32_t)KES_E_STATE, error.GetCode());

    uint64_t sectors = 0;
    SnapshotPtr snapshot = Initialised(volume, sectors, false, 6);
    ASSERT_TRUE(snapshot);
    uint64_t again = 0;
    // A second Init is refused, and the reads below show that the snapshot still works from its
    // start.
    EXPECT_FALSE(snapshot->Init(again, error));
    EXPECT_EQ((uint32_t)KES_E_STATE, error.GetCode());

    // Block 0 (before the first data block of a 1 KiB file system) and the superblock start the
    // first run; the longest run reported is 6 sectors.
    ASSERT_TRUE(snapshot->ReadNext(nullptr, 0, offset, count, error));
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(6u, count);
    char buffer[6 * 512];
    uint64_t at = 0, got = 0;
    // The call with a null buffer only looked: this read still starts at 0. It takes 4 of the 6
    // sectors, and the next look starts at 4.
    ASSERT_TRUE(snapshot->ReadNext(buffer, 4, at, got, error));
    EXPECT_EQ(0u, at);
    EXPECT_EQ(4u, got);
    ASSERT_TRUE(snapshot->ReadNext(nullptr, 0, offset, count, error));
    EXPECT_EQ(4u, offset);
    ASSERT_TRUE(snapshot->ReadNext(buffer, 6, at, got, error));
    EXPECT_EQ(4u, at);
    // How long the run from sector 4 is depends on the file system, so the read is compared with
    // what the look before it reported.
    EXPECT_EQ(count, got);

    QByteArray rest((int)kPartitionBytes, '\0');
    uint64_t total = 4 + got;
    for (const SnapRun& run : ReadAll(*snapshot, rest, 512, 6)) {
        EXPECT_LE(run.count, 6u);
        total += run.count;
    }
    EXPECT_EQ(sectors, total);
    // Reading past the end is no error and can be repeated: it succeeds with offset and count 0.
    ASSERT_TRUE(snapshot->ReadNext(buffer, 6, at, got, error));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(0u, at);
}

TEST(KestruneExt, RawModeAndOtherFileSystemsDeliverEverySector)
{
    Workshop shop;
    const QString raw = shop.Sized("raw.img", kPartitionBytes);
    {
        // The inner scope closes the file, so the data is flushed before the image is read below.
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(5 * kMiB);
        // 70000 bytes are 136 sectors and 368 bytes, so the last one is only partly filled.
        file.write(QByteArray(70000, 'r'));
    }
    for (const QString& fs : {raw, shop.Ext4("fs.img", kPartitionBytes, 4096)}) {
        ComputerPtr computer = VirtualComputer({DiskWith(shop, fs, 512)});
        IPartition* volume = FirstPartition(computer);
        ASSERT_TRUE(volume);
        uint64_t sectors = 0;
        SnapshotPtr snapshot = Initialised(volume, sectors, true, 1000);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(1u, snapshot->GetBlockUnit());
        EXPECT_EQ(volume->GetSizeInSectors(), sectors);
        // Filled with 'x' so that a sector left out shows even where the image holds zeros.
        QByteArray copy((int)kPartitionBytes, 'x');
        const std::vector<SnapRun> runs = ReadAll(*snapshot, copy, 512, 4096);
        // The run limit of 1000 decides here, not the buffer of 4096: 32768 sectors make 33 runs,
        // the last of 768.
        EXPECT_EQ((size_t)((sectors + 999) / 1000), runs.size());
        EXPECT_TRUE(copy == readFile(fs).left((int)kPartitionBytes));
    }
    ComputerPtr computer = VirtualComputer({DiskWith(shop, raw, 512)});
    IPartition* volume = FirstPartition(computer);
    const FsInfo info = volume->GetFsInfo();
    // An unrecognised volume reports its whole size and nothing free, and its check passes for
    // want of anything to check.
    EXPECT_EQ(FsUnknown, info.type);
    EXPECT_STREQ("", volume->GetFsName());
    EXPECT_EQ((uint64_t)kPartitionBytes, info.totalBytes);
    EXPECT_EQ(0u, info.freeBytes);
    EXPECT_TRUE(volume->CheckFs());
}

// Damage to a good ext4 image and the check's verdict.
struct DamageCase {
    const char* name;
    qint64 partitionBytes;
    QStringList debugfs;   // debugfs -w requests; empty: none
    qint64 zeroAt;         // bytes zeroed at this offset of the image; -1: none
};

class KestruneDamagedExt : public ::testing::TestWithParam<DamageCase> {};

// debugfs edits the image file, so it must run before the disk is loaded from it; zeroing is done
// on the loaded disk, before the computer is built over it.
TEST_P(KestruneDamagedExt, FailsTheCheckAndTheSnapshot)
{
    Workshop shop;
    const QString fs = shop.Ext4("fs.img", kPartitionBytes, 4096);
    for (const QString& request : GetParam().debugfs)
        ASSERT_TRUE(toolSucceeds("debugfs", {"-w", "-R", request, fs}));
    std::shared_ptr<MemoryDisk> disk = DiskWith(shop, fs, 512, GetParam().partitionBytes);
    if (GetParam().zeroAt >= 0)
        memset(disk->bytes.data() + kPartitionOffset + GetParam().zeroAt, 0, 4096);
    ComputerPtr computer = VirtualComputer({disk});
    IPartition* volume = FirstPartition(computer);
    ASSERT_TRUE(volume);
    CWrapError error;
    EXPECT_FALSE(volume->CheckFs(error));
    EXPECT_EQ((uint32_t)KES_E_FS_CORRUPT, error.GetCode());
    // Creating a snapshot succeeds on a damaged file system; the damage is reported by Init, with
    // the same code as the check gives.
    SnapshotPtr snapshot(volume->CreateSnapshot(error));
    ASSERT_TRUE(snapshot);
    uint64_t sectors = 0;
    CWrapError initError;
    EXPECT_FALSE(snapshot->Init(sectors, initError));
    EXPECT_EQ((uint32_t)KES_E_FS_CORRUPT, initError.GetCode());
}

// The first case claims 9999999 free blocks where 16 MiB holds 4096. The second has room for 2048
// of them. The third clears block 1, the group descriptors, and spares the superblock at byte 1024
// of block 0.
INSTANTIATE_TEST_SUITE_P(Cases, KestruneDamagedExt,
                         ::testing::Values(DamageCase{"FreeAboveTotal", kPartitionBytes,
                                                      {"ssv free_blocks_count 9999999"}, -1},
                                           DamageCase{"LargerThanItsPartition", 8 * kMiB, {}, -1},
                                           DamageCase{"DescriptorsZeroed", kPartitionBytes, {}, 4096}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(KestruneResizer, RepairFsVolumeChecksTheCopyAndRepairsNothing)
{
    Workshop shop;
    const QString fs = shop.Ext4("fs.img", kPartitionBytes, 4096);
    std::shared_ptr<MemoryDisk> disk = DiskWith(shop, fs, 512);
    const uint64_t start = kPartitionOffset / 512, size = kPartitionBytes / 512;
    CWrapError error;
    EXPECT_TRUE(Resizer::RepairFsVolume(disk.get(), start, size, error));
    EXPECT_TRUE(error.IsSuccess());
    // Raw sectors are no ext file system: nothing to check.
    EXPECT_TRUE(Resizer::RepairFsVolume(disk.get(), start + 8, 100, error));
    // As many sectors as the whole disk has, counted from 1 MiB in, run past its end: a bad
    // argument, not a damaged file system.
    EXPECT_FALSE(Resizer::RepairFsVolume(disk.get(), start, disk->bytes.size() / 512, error));
    EXPECT_EQ((uint32_t)KES_E_INVALID_ARG, error.GetCode());

    memset(disk->bytes.data() + kPartitionOffset + 4096, 0, 4096);   // group descriptors
    CWrapError damaged;
    EXPECT_FALSE(Resizer::RepairFsVolume(disk.get(), start, size, damaged));
    EXPECT_EQ((uint32_t)KES_E_FS_CORRUPT, damaged.GetCode());
    // Covers all the calls above, the failed ones too; the memset changes the bytes directly and
    // is not a disk write.
    EXPECT_TRUE(disk->writes.empty());
}

}   // namespace
