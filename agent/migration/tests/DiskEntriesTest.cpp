// The sector copies of a cloned table (boot area, extended boot records) on disks that sfdisk
// partitions, read through the disk API; the parameters and image sizes of created tables; the
// key of an LDM volume.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <utility>
#include <vector>

#include "agent/migration/DiskMigEntries.h"
#include "platform/kestrune/Computer.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

namespace {

using namespace Zolvane::Kestrune;
// Pairs of first sector and sector count, in the order written.
typedef std::vector<std::pair<uint64_t, uint64_t>> Runs;

// An image that keeps the runs written to it; a write at `failAt` fails.
class RecordingImage : public DiskImageFile::CIoDiskImage {
public:
    explicit RecordingImage(uint32_t sectorSize) { m_uiSectorSize = sectorSize; }

    // Reading fails, so a copy that relied on reading the image back would not pass.
    AgentStatus Read(uint64_t, void*, uint64_t) override { return agentStatus(Global::ErrorFailed); }
    AgentStatus Write(uint64_t start, const void*, uint64_t count) override
    {
        // Compares the start of the run only: a run that merely covers failAt succeeds. The
        // failing write is not recorded.
        if (start == failAt)
            return agentStatus(Global::ErrRmdiNoAnswer);
        writes.emplace_back(start, count);
        return AgentStatus::Success;
    }
    bool GetParams(DiskImageFile::DiskParameters&) override { return false; }
    bool Flush() override { return true; }

    Runs writes;
    // The default is a start no test writes to, so nothing fails unless a test sets it.
    uint64_t failAt = UINT64_MAX;
};

// Runs of at most 63 sectors covering [start, start + count).
Runs Chunks(uint64_t start, uint64_t count)
{
    Runs runs;
    // `start` must advance before `count` shrinks, as both steps use the old count. Chunks(0,
    // 2048) gives 32 runs of 63 sectors, up to 2016, and a last run {2016, 32}; a count of 0 gives
    // no runs.
    for (; count; start += std::min<uint64_t>(63, count), count -= std::min<uint64_t>(63, count))
        runs.emplace_back(start, std::min<uint64_t>(63, count));
    return runs;
}

Runs Join(Runs a, const Runs& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A sparse disk file partitioned by sfdisk, opened by the disk API as this computer's only disk.
class TableDisk {
public:
    explicit TableDisk(const QByteArray& script)
    {
        m_path = m_dir.filePath(QStringLiteral("disk.img"));
        EXPECT_TRUE(toolSucceeds(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), m_path}));
        // An empty script leaves the file all zeros, without an MBR. That differs from "label:
        // dos" alone, which writes an MBR with no partitions.
        if (!script.isEmpty()) {
            EXPECT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), m_path}, script));
        }
        // Must name the image before the disk API opens the computer on the lines below.
        m_env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(m_path));
        // The error is not looked at here. If opening fails, disk() returns null and the tests
        // stop at their ASSERT_NE.
        CWrapError error;
        m_computer = GetDaLocalComputer(error);
    }
    ~TableDisk()
    {
        // Released in the destructor body, before the members go and m_dir removes the image file.
        if (m_computer)
            m_computer->Release();
    }
    // The disk is reached through m_computer, so the pointer must not be used once this object is
    // gone.
    IDisk* disk() const { return m_computer ? m_computer->GetDisk(0) : nullptr; }
    const QString& path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    EnvGuard m_env;
    IComputer* m_computer = nullptr;
};

struct TablesRow {
    const char* name;
    QByteArray script;
    Runs writes;
};

void PrintTo(const TablesRow& row, std::ostream* os)
{
    *os << row.name;
}

class CloneTablesTest : public ::testing::TestWithParam<TablesRow> {};

TEST_P(CloneTablesTest, CopiesTheBootAreaThenEveryTable)
{
    TableDisk source(GetParam().script);
    ASSERT_NE(source.disk(), nullptr);
    RecordingImage image(512);
    TraceLogCapture log;
    EXPECT_EQ(CloneTables(*source.disk(), image), Global::ErrorSuccess) << log.text().toStdString();
    // Compares order and run lengths as well as the sectors covered, so merging or splitting runs
    // differently fails.
    EXPECT_EQ(image.writes, GetParam().writes);
}

// The boot area reaches up to the first partition: a start of 100 gives 63 + 37 sectors. With no
// partition, 2048 sectors are copied. In the last row the logical partitions at 6144 and 10240
// have their EBRs at 4096 and 8192, each written as a single sector after the boot area.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloneTablesTest,
    ::testing::Values(TablesRow{"BootAreaOf100", "label: dos\nstart=100, size=1000, type=83\n", {{0, 63}, {63, 37}}},
                      TablesRow{"FirstPartitionAt63", "label: dos\nstart=63, size=1000, type=83\n", {{0, 63}}},
                      TablesRow{"NoPartitionAndNoTable", "label: dos\n", Chunks(0, 2048)},
                      // sfdisk puts each EBR 2048 sectors before its logical partition.
                      TablesRow{"ExtendedBootRecords",
                                "label: dos\nstart=2048, size=2048, type=83\nstart=4096, size=8192, type=5\n"
                                "start=6144, size=1024, type=83\nstart=10240, size=1024, type=83\n",
                                Join(Chunks(0, 2048), {{4096, 1}, {8192, 1}})}),
    [](const ::testing::TestParamInfo<TablesRow>& info) { return std::string(info.param.name); });

TEST(CloneTables, DiskWithoutMbrCopiesNothing)
{
    TableDisk source("");
    ASSERT_NE(source.disk(), nullptr);
    RecordingImage image(512);
    TraceLogCapture log;
    // A missing MBR counts as success with a warning, so callers cannot tell from the status that
    // no table was copied.
    EXPECT_EQ(CloneTables(*source.disk(), image), Global::ErrorSuccess);
    EXPECT_TRUE(image.writes.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("Warning : No MBR found on disk 1, can not clone partition table.")));
}

TEST(CloneTables, ReadAndWriteFailuresEndTheCopy)
{
    const QByteArray script = "label: dos\nstart=2048, size=2048, type=83\nstart=4096, size=8192, type=5\n"
                              "start=6144, size=1024, type=83\n";
    {
        TableDisk source(script);
        ASSERT_NE(source.disk(), nullptr);
        RecordingImage image(512);
        image.failAt = 4096;   // the EBR
        TraceLogCapture log;
        EXPECT_EQ(CloneTables(*source.disk(), image), Global::ErrRmdiNoAnswer);
        // Runs written before the failure stay in the image; nothing is rolled back. The boot area
        // is complete and the failed EBR is absent.
        EXPECT_EQ(image.writes, Chunks(0, 2048));
        EXPECT_TRUE(log.contains(QStringLiteral("Error : IoDisk write error: 0x8105000.")));
        EXPECT_TRUE(log.contains(QStringLiteral("Error : Disk table (SMBR) clone error.")));
    }
    {
        TableDisk source(script);
        ASSERT_NE(source.disk(), nullptr);
        // The source shrinks under the open disk: its sectors no longer read.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("0"), source.path()}));
        RecordingImage image(512);
        TraceLogCapture log;
        // The status tells a failed read of the source from a failed write, which above came back
        // as the image's own status.
        EXPECT_EQ(CloneTables(*source.disk(), image), MigrationStatus::ErrDiskRead);
        EXPECT_TRUE(image.writes.empty());
        EXPECT_TRUE(log.contains(QStringLiteral("Error : Disk read error.")));
        EXPECT_TRUE(log.contains(QStringLiteral("Error : Disk MBR clone error.")));
    }
}

// A volume of a given size for the parameters of a created table.
class SizedVolume : public IVolume {
public:
    explicit SizedVolume(uint64_t sectors, FsType fs = FsExt4) : m_sectors(sectors), m_fs(fs) {}
    uint32_t GetKind() const override { return VolumePartition; }
    const void* GetIdentity() const override { return nullptr; }
    uint64_t GetSizeInSectors() const override { return m_sectors; }
    uint32_t GetSectorSize() const override { return 512; }
    FsInfo GetFsInfo() override
    {
        FsInfo info;
        info.type = m_fs;
        return info;
    }
    const char* GetFsName() override { return ""; }
    bool CheckFs(CWrapError&) override { return true; }
    ISnapshot* CreateSnapshot(CWrapError& error) override
    {
        // Snapshots are refused, so preparing the parameters and sizing the image must manage with
        // the volume's size and file system.
        error.SetCode(KES_E_STATE);
        return nullptr;
    }

private:
    uint64_t m_sectors;
    FsType m_fs;
};

struct LayoutRow {
    std::vector<uint64_t> sizes;
    // In queue order, one per size.
    std::vector<uint32_t> numbers;   // 0: logical
    uint64_t imageSectors;
};

class CreatedTableTest : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(CreatedTableTest, NumbersPartitionsAndSizesTheImage)
{
    // Owns the volumes, while the queue's items get raw pointers to them. Declared before the
    // queue, so it is destroyed after it.
    std::vector<std::unique_ptr<SizedVolume>> volumes;
    VolumeQueue queue;
    for (uint64_t size : GetParam().sizes) {
        // A size of 2000 marks the swap volume in the rows; the type check below uses the same
        // number to expect 0x82 instead of 0x83.
        volumes.emplace_back(new SizedVolume(size, size == 2000 ? FsSwap : FsExt4));
        queue.push_back(SmartPtr<VolSnapMig>(new VolSnapMig(volumes.back().get(), SmartPtr<CRsmMigServerCtx::ProgressTracker>())));
    }
    PreparePartitionParameters(queue);
    std::vector<uint32_t> numbers;
    for (const SmartPtr<VolSnapMig>& item : queue) {
        const Fdisk::CreatePartitionParameters& p = item->partitionParams;
        numbers.push_back(p.number);
        EXPECT_EQ(p.primary, p.number != 0);
        EXPECT_FALSE(p.active);
        // The start stays 0 at this stage, even for the second and later partitions.
        EXPECT_EQ(p.start, 0u);
        EXPECT_EQ(p.size, item->Volume()->GetSizeInSectors());
        EXPECT_EQ(p.type, p.size == 2000 ? 0x82 : 0x83);
    }
    EXPECT_EQ(numbers, GetParam().numbers);
    EXPECT_EQ(CreatedTableImageSectors(queue), GetParam().imageSectors);
}

// Up to four volumes are all primary; from five on, the first three are and the rest are logical.
// An empty queue needs 8064 sectors and the sizes are added to that: 8064 + 6000 = 14064. Each
// logical partition adds 63 more, so five volumes of 100 give 8064 + 500 + 2 * 63 = 8690.
INSTANTIATE_TEST_SUITE_P(Rows, CreatedTableTest,
                         ::testing::Values(LayoutRow{{1000, 2000, 3000}, {1, 2, 3}, 14064},
                                           LayoutRow{{100, 100, 100, 100}, {1, 2, 3, 4}, 8464},
                                           LayoutRow{{100, 100, 100, 100, 100}, {1, 2, 3, 0, 0}, 8690},
                                           LayoutRow{{}, {}, 8064}));

TEST(LdmKey, IsTheGuidInBigEndianFieldsBothWays)
{
    const QUuid guid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    uint8_t key[16];
    LdmKeyFromUuid(guid, key);
    // The key's bytes follow the digits of the printed GUID. A plain memory copy on a
    // little-endian machine would begin 33 22 11 00, and since no two bytes of this GUID are
    // equal, any swap shows.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key), 16).toHex(), QByteArray("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(LdmKeyToUuid(key), guid);
}

}   // namespace
