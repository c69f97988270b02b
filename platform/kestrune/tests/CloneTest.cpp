// Clones into builders in memory: what lands where, progress, stops and every way a clone fails.

#include "platform/kestrune/tests/KestruneTestSupport.h"

using namespace KestruneTest;

namespace {

constexpr qint64 kMiB = 1 << 20;

// The clone's callbacks are plain functions without a context argument, so what they see is
// recorded in this one global. SetUp replaces it with a fresh one, or steps of an earlier test
// would be counted again.
struct Progress {
    std::vector<std::pair<unsigned, unsigned>> operations;
    std::vector<std::pair<unsigned long long, unsigned long long>> steps;
    CloneCancelFlag* cancelAfterFirst = nullptr;
} g_Progress;

void OnOperation(unsigned int operation, unsigned int count)
{
    g_Progress.operations.emplace_back(operation, count);
}

void OnProgress(unsigned long long done, unsigned long long total)
{
    g_Progress.steps.emplace_back(done, total);
    // Raising the flag inside the callback makes the cancel fall right after the first reported
    // step.
    if (g_Progress.cancelAfterFirst)
        *g_Progress.cancelAfterFirst = true;
}

// An MBR disk: p1 ext4 (dumpe2fs knows its free blocks), p2 and p5 random, p3 untouched.
class KestruneClone : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Progress = Progress();
        m_Fs = m_Shop.Ext4("fs.img", 8 * kMiB, 1024);
        // 8 MiB are 16384 sectors, so p1 starts at 2048, p2 at 18432 and p3 at 34816. The extended
        // partition and its EBR lie at 51200, and p5 at 53248, 2048 sectors further on. The tests
        // use these numbers directly, so a change of this layout has to be carried into them.
        const QString path = m_Shop.Sfdisk("src.img", 48 * kMiB, "label: dos\n,8M,L\n,8M,L\n,8M,L\n,,E\n,8M,L\n");
        m_Source = LoadDisk(path);
        m_Source->bytes.replace(2048 * 512, (int)(8 * kMiB), readFile(m_Fs));
        // Marks the byte at offset 7 of each KiB in p2 and p5: 8192 steps of 1024 bytes cover the
        // 8 MiB. The value grows by 31 from one KiB to the next, so a block copied to a
        // neighbour's place shows up.
        for (int p : {18432, 53248})
            for (int i = 0; i < 8 * 1024; ++i)
                m_Source->bytes[p * 512 + i * 1024 + 7] = (char)(i * 31 + p);
        m_Computer = VirtualComputer({m_Source});
        ASSERT_TRUE(m_Computer);
        m_Disk = m_Computer->GetDisk(0);
    }

    // The ext4 image with the blocks dumpe2fs lists as free zeroed.
    QByteArray UsedBlockReference() const
    {
        const QString reference = m_Shop.Path("ref.img");
        EXPECT_TRUE(toolSucceeds("python3", {ZLV_SOURCE_DIR "/testsupport/ext_used_reference.py", m_Fs, reference}));
        return readFile(reference);
    }

    // Presets the status to success, so an error code seen afterwards was set by the clone. The
    // builder is handed over for good: the clone releases it whether it succeeds or fails, and the
    // tests count that in the log.
    bool CloneBasic(IAbstractDiskImageBuilder* builder, std::vector<uint32_t> numbers, err_status_t& status,
                    const CloneCancelFlag* cancel = nullptr)
    {
        std::vector<CloneBasicPartitionParameters> entries;
        for (uint32_t n : numbers)
            entries.push_back({m_Disk->GetPartitionByNumber(n), {0, 1}});
        status = KES_SUCCESS;
        return m_Disk->CloneBasic(builder, entries.data(), (uint32_t)entries.size(), cancel, &status, OnOperation,
                                  OnProgress);
    }

    Workshop m_Shop;
    QString m_Fs;
    std::shared_ptr<MemoryDisk> m_Source;
    ComputerPtr m_Computer;
    IDisk* m_Disk = nullptr;
};

TEST_F(KestruneClone, BasicDiskKeepsItsLayoutAndCopiesTheChosenPartitions)
{
    auto log = std::make_shared<BuilderLog>();
    err_status_t status = 0;
    ASSERT_TRUE(CloneBasic(new MemoryBuilder(log, 512), {1, 5}, status));
    EXPECT_EQ((uint32_t)KES_SUCCESS, status);
    EXPECT_EQ(1, log->created);
    EXPECT_EQ(1, log->closed);
    EXPECT_EQ(1, log->released);
    const MemoryDisk& copy = *log->disk;
    ASSERT_EQ(m_Source->bytes.size(), copy.bytes.size());
    EXPECT_TRUE(copy.Sectors(0, 2048) == m_Source->Sectors(0, 2048)) << "boot area";
    EXPECT_TRUE(copy.Sectors(51200, 1) == m_Source->Sectors(51200, 1)) << "EBR";
    // Free blocks are not copied, so the partition is compared with an image whose free blocks are
    // zeroed and not with the source.
    EXPECT_TRUE(copy.Sectors(2048, 16384) == UsedBlockReference()) << "ext4 partition";
    EXPECT_TRUE(copy.Sectors(53248, 16384) == m_Source->Sectors(53248, 16384)) << "logical partition";
    // p2 carries marks in the source, so zeros here show that it was left out and not merely
    // empty.
    EXPECT_TRUE(copy.Sectors(18432, 16384) == QByteArray(16384 * 512, '\0')) << "a partition not chosen";

    // Two partitions give three operations: CloneBasic announces one more than the partitions it
    // is asked to copy.
    EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{1, 3}, {2, 3}, {3, 3}}), g_Progress.operations);
    ASSERT_FALSE(g_Progress.steps.empty());
    for (size_t i = 1; i < g_Progress.steps.size(); ++i)
        EXPECT_LE(g_Progress.steps[i - 1].first, g_Progress.steps[i].first);
    EXPECT_EQ(g_Progress.steps.back().first, g_Progress.steps.back().second);
    for (const auto& step : g_Progress.steps)
        EXPECT_LE(step.first, step.second);
}

TEST_F(KestruneClone, CancelStopsBetweenChunksAndGivesTheBuilderBack)
{
    auto log = std::make_shared<BuilderLog>();
    CloneCancelFlag cancel{false};
    g_Progress.cancelAfterFirst = &cancel;
    err_status_t status = 0;
    EXPECT_FALSE(CloneBasic(new MemoryBuilder(log, 512), {1, 2, 5}, status, &cancel));
    EXPECT_EQ((uint32_t)KES_E_CANCELLED, status);
    // The flag went up during the first step, so a second one would mean that copying went on
    // after the cancel.
    EXPECT_EQ(1u, g_Progress.steps.size());
    EXPECT_EQ(1, log->closed);
    EXPECT_EQ(1, log->released);
}

TEST_F(KestruneClone, FailuresSetTheStatusAndGiveTheBuilderBack)
{
    // The builder is closed only if it made a disk, hence 0 where it refuses to. It is released
    // once in each case, which the loop checks for all of them.
    const struct {
        const char* name;
        bool refuse;
        uint32_t destinationSectorSize;
        bool failWrites;
        uint32_t code;
        int closed;
    } cases[] = {
        {"no destination", true, 512, false, KES_E_CREATE_DISK, 0},
        {"other sector size", false, 4096, false, KES_E_SECTOR_SIZE, 1},
        {"writes fail", false, 512, true, KES_E_WRITE, 1},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<BuilderLog>();
        auto* builder = new MemoryBuilder(log, c.destinationSectorSize, c.refuse);
        if (c.failWrites) {
            // The first disk the builder makes refuses writes.
            struct FailingBuilder : MemoryBuilder {
                using MemoryBuilder::MemoryBuilder;
                IAbstractDiskImage* CreateDisk(uint64_t size) override
                {
                    // The cast and the store below need the base to return a MemoryDisk and not
                    // null; this builder is therefore made without the refuse argument.
                    auto* disk = static_cast<MemoryDisk*>(MemoryBuilder::CreateDisk(size));
                    disk->failWrites = true;
                    return disk;
                }
            };
            // This builder was never handed to a clone, so no clone will release it and the test
            // frees it here.
            delete builder;
            builder = new FailingBuilder(log, 512);
        }
        err_status_t status = 0;
        EXPECT_FALSE(CloneBasic(builder, {1}, status)) << c.name;
        EXPECT_EQ(c.code, status) << c.name;
        EXPECT_EQ(c.closed, log->closed) << c.name;
        EXPECT_EQ(1, log->released) << c.name;
    }

    // A partition of another disk.
    ComputerPtr other = VirtualComputer({LoadDisk(m_Shop.Sfdisk("o.img", 8 * kMiB, "label: dos\n,4M,L\n"))});
    auto log = std::make_shared<BuilderLog>();
    // The partition is a valid one, but it belongs to another computer's disk, so the clone must
    // look it up among its own and not just use the pointer.
    CloneBasicPartitionParameters foreign = {other->GetDisk(0)->GetPartition(0), {0, 1}};
    err_status_t status = KES_SUCCESS;
    EXPECT_FALSE(m_Disk->CloneBasic(new MemoryBuilder(log, 512), &foreign, 1, nullptr, &status, nullptr, nullptr));
    EXPECT_EQ((uint32_t)KES_E_NOT_FOUND, status);
    EXPECT_EQ(1, log->released);
    // Without a builder there is nothing to release: the count stays at 1 here and reaches 2 only
    // through the GPT attempt below.
    EXPECT_FALSE(m_Disk->CloneBasic(nullptr, nullptr, 0, nullptr, &status, nullptr, nullptr));
    EXPECT_EQ((uint32_t)KES_E_INVALID_ARG, status);
    // A GPT clone of an MBR disk.
    CloneGptPartitionParameters gpt = {m_Disk->GetPartition(0), {0, 1, 1, 0}, 1};
    EXPECT_FALSE(m_Disk->CloneGpt(new MemoryBuilder(log, 512), &gpt, 1, nullptr, &status, nullptr, nullptr));
    EXPECT_EQ((uint32_t)KES_E_INVALID_ARG, status);
    EXPECT_EQ(2, log->released);
}

TEST_F(KestruneClone, GptDiskGetsBothTables)
{
    const QString path = m_Shop.Sgdisk("gpt.img", 32 * kMiB, {"-n", "1:2048:+8M", "-n", "2:0:+4M"});
    std::shared_ptr<MemoryDisk> source = LoadDisk(path);
    source->bytes.replace(2048 * 512, (int)(8 * kMiB), readFile(m_Fs));
    ComputerPtr computer = VirtualComputer({source});
    IDisk* disk = computer->GetDisk(0);
    ASSERT_EQ((uint32_t)DiskGpt, disk->GetType());
    auto log = std::make_shared<BuilderLog>();
    CloneGptPartitionParameters entry = {disk->GetPartitionByNumber(1), {0, 1, 1, 0}, 1};
    err_status_t status = KES_SUCCESS;
    ASSERT_TRUE(disk->CloneGpt(new MemoryBuilder(log, 512), &entry, 1, nullptr, &status, nullptr, nullptr));
    const MemoryDisk& copy = *log->disk;
    // The 32 MiB image has 65536 sectors. Sectors 0 to 33 hold the protective MBR, the header and
    // 32 sectors of entries; the last 33, from 65503 on, hold the backup entries and the backup
    // header.
    const uint64_t last = source->bytes.size() / 512;
    EXPECT_TRUE(copy.Sectors(0, 34) == source->Sectors(0, 34));
    EXPECT_TRUE(copy.Sectors(last - 33, 33) == source->Sectors(last - 33, 33));
    EXPECT_TRUE(copy.Sectors(2048, 16384) == UsedBlockReference());
    const QString copied = m_Shop.Path("copy.img");
    writeFile(copied, copy.bytes);
    // A second opinion from outside the disk API: sgdisk verifies the checksums and the place of
    // the backup table itself.
    EXPECT_TRUE(toolOutput("sgdisk", {"-v", copied}).contains("No problems found"));
}

// A disk without a table: its file system goes to sector 0 of a disk of its size, and nothing of
// a boot area or a table comes before it.
TEST_F(KestruneClone, ADiskWithoutATableGetsItsVolumeAlone)
{
    ComputerPtr computer = VirtualComputer({LoadDisk(m_Fs)});
    IDisk* disk = computer->GetDisk(0);
    ASSERT_FALSE(disk->GetMbr());
    auto log = std::make_shared<BuilderLog>();
    // There is no table to number the volume, so it is asked for by the special number
    // kWholeDiskVolume.
    CloneBasicPartitionParameters entry = {disk->GetPartitionByNumber(kWholeDiskVolume), {0, 1}};
    ASSERT_TRUE(entry.partition);
    err_status_t status = KES_SUCCESS;
    ASSERT_TRUE(disk->CloneBasic(new MemoryBuilder(log, 512), &entry, 1, nullptr, &status, OnOperation, OnProgress));
    EXPECT_TRUE(log->disk->bytes == UsedBlockReference());
    EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{1, 2}, {2, 2}}), g_Progress.operations);
    // What was written is what the file system's snapshot delivers, and no sector more.
    CWrapError error;
    SnapshotPtr snapshot(entry.partition->CreateSnapshot(error));
    uint64_t sectors = 0;
    ASSERT_TRUE(snapshot && snapshot->Init(sectors, error));
    // Progress is counted in bytes but Init reports sectors, so they are converted before the last
    // step's done and total are both compared with them.
    const unsigned long long bytes = sectors * 512;
    EXPECT_EQ(std::make_pair(bytes, bytes), g_Progress.steps.back());
}

TEST_F(KestruneClone, MixedVolumesGoIntoANewMbrDisk)
{
    auto log = std::make_shared<BuilderLog>();
    // The order of the entries decides the place on the new disk, not the old partition numbers:
    // p5 goes to 8064 and p1 behind it to 8064 + 16384 = 24448, which makes 40832 sectors in all.
    // The last field asks for the active flag.
    const Clone2BasicEntry entries[] = {{m_Disk->GetPartitionByNumber(5), 0, false},
                                        {m_Disk->GetPartitionByNumber(1), 0, true}};
    err_status_t status = KES_SUCCESS;
    ASSERT_TRUE(m_Computer->CloneToBasic(new MemoryBuilder(log, 512), 0x11223344, entries, 2, nullptr, &status,
                                         OnOperation, OnProgress));
    const MemoryDisk& copy = *log->disk;
    EXPECT_EQ(8064 + 2 * 16384, copy.bytes.size() / 512);
    EXPECT_TRUE(copy.Sectors(8064, 16384) == m_Source->Sectors(53248, 16384));
    EXPECT_TRUE(copy.Sectors(8064 + 16384, 16384) == UsedBlockReference());
    // Opens the copied bytes as a disk of their own, so the checks below see the table as it was
    // written.
    ComputerPtr read = VirtualComputer({std::make_shared<MemoryDisk>(copy.bytes, 512)});
    IDisk* disk = read->GetDisk(0);
    ASSERT_EQ(2u, disk->GetPartitionCount());
    EXPECT_EQ(8064u, disk->GetPartition(0)->GetBegin());
    EXPECT_EQ(0x83, disk->GetPartition(1)->GetPartitionType());
    EXPECT_TRUE(disk->GetPartition(1)->IsActive());
    // The 32-bit disk signature appears as the first field of the UUID, with zeros after it.
    EXPECT_EQ(QString("{11223344-0000-0000-0000-000000000000}"), disk->GetUuid().toString());
    // CloneToBasic counts the volumes alone, two here, unlike CloneBasic with its extra operation.
    EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{1, 2}, {2, 2}}), g_Progress.operations);

    // A volume of another computer.
    ComputerPtr other = VirtualComputer({LoadDisk(m_Shop.Sfdisk("o.img", 8 * kMiB, "label: dos\n,4M,L\n"))});
    const Clone2BasicEntry foreign = {other->GetDisk(0)->GetPartition(0), 0, false};
    EXPECT_FALSE(m_Computer->CloneToBasic(new MemoryBuilder(log, 512), 0, &foreign, 1, nullptr, &status, nullptr,
                                          nullptr));
    EXPECT_EQ((uint32_t)KES_E_NOT_FOUND, status);
    // Both clones share the log: one release comes from the successful clone and one from the
    // refused one.
    EXPECT_EQ(2, log->released);
}

}   // namespace
