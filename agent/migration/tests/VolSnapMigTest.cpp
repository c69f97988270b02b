// The volume pipeline against a scripted snapshot and a scripted image: when it reads, sends,
// waits and flushes, what an interrupt or a failure leaves pending and how the next attempt picks
// it up, and the progress it reports.
#include "agent/migration/VolSnapMig.h"

#include "agent/migration/tests/MigTestKit.h"
#include "agent/migration/tests/ScriptedMigration.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace MigTest;

constexpr uint64_t kImageStart = 2048;   // where the volume lies on the image

class VolSnapMigTest : public ::testing::Test {
protected:
    VolSnapMigTest()
        : ctx(&computer, [](TestMigServerCtx&, CRsmMigServerCtx::MigrationRegistry&) { return Global::ErrorSuccess; }),
          tracker(new CRsmMigServerCtx::ProgressTracker(&ctx)), volume(script, events), io(events, 512, 1 << 22)
    {
        tracker->SetWeights({1000});
    }

    AgentStatus Migrate() { return mig().Migrate(io, kImageStart, volume.GetSizeInSectors()); }
    VolSnapMig& mig()
    {
        if (!m_mig)
            m_mig.reset(new VolSnapMig(&volume, tracker));
        return *m_mig;
    }
    // Events that start with `prefix`, in order.
    QStringList Events(const QString& prefix) const { return events.lines().filter(QRegExp(QLatin1Char('^') + prefix)); }
    int IndexOf(const QString& event) const { return events.lines().indexOf(event); }
    // Every sector of the script's blocks acknowledged at its place on the image, and no other.
    void ExpectAllAcknowledged() const
    {
        std::map<uint64_t, uint64_t> expected;
        for (const SnapshotScript::Block& b : script.blocks)
            expected[kImageStart + b.offset] = b.count;
        EXPECT_EQ(Merged(io.acknowledged), Merged(expected));
    }
    // Runs (start, count) with adjacent ones joined.
    static std::vector<std::pair<uint64_t, uint64_t>> Merged(const std::map<uint64_t, uint64_t>& runs)
    {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& run : runs) {
            if (!out.empty() && out.back().first + out.back().second == run.first)
                out.back().second += run.second;
            else
                out.push_back(run);
        }
        return out;
    }

    TraceLogCapture log;
    EventLog events;
    ProgressComputer computer;
    TestMigServerCtx ctx;
    SmartPtr<CRsmMigServerCtx::ProgressTracker> tracker;
    SnapshotScript script;
    ScriptedVolume volume;
    ScriptedIo io;
    std::unique_ptr<VolSnapMig> m_mig;
};

TEST_F(VolSnapMigTest, AFullCacheWaitsForAReplyBeforeReadingOnAndFlushesEvery32MiB)
{
    script.blocks = Blocks(30, 4096);
    script.unit = 8;
    ASSERT_EQ(Migrate(), Global::ErrorSuccess);
    EXPECT_FALSE(script.rawMode);
    EXPECT_EQ(script.freezeMode, 1u);

    // 73728 sectors hold 18 blocks of 4096: the 19th read waits for the first reply.
    const QStringList steps = events.lines();
    const int firstReply = IndexOf(QStringLiteral("reply %1").arg(kImageStart));
    const int read19 = IndexOf(QStringLiteral("read %1 4096").arg(18 * 4096));
    ASSERT_GE(firstReply, 0);
    EXPECT_EQ(steps.mid(0, firstReply).filter(QRegExp(QStringLiteral("^read "))).size(), 18);
    EXPECT_GT(read19, firstReply);
    // Reads and posts run ahead of the sends: all 18 blocks of the cache were read and posted
    // before the first send was waited for.
    EXPECT_TRUE(io.twoUnsent);
    const int firstSent = IndexOf(QStringLiteral("sent %1").arg(kImageStart));
    ASSERT_GE(firstSent, 0);
    EXPECT_EQ(steps.mid(0, firstSent).filter(QRegExp(QStringLiteral("^write "))).size(), 18);
    // 2 MiB per block: the 16th write crosses 32 MiB, the 30th does not reach 64 MiB.
    EXPECT_EQ(Events(QStringLiteral("flush")).size(), 1);
    // Its reply is seen once everything is sent.
    EXPECT_GT(IndexOf(QStringLiteral("reply flush")), IndexOf(QStringLiteral("reply %1").arg(kImageStart + 29 * 4096)));
    EXPECT_EQ(IndexOf(QStringLiteral("flush")), IndexOf(QStringLiteral("write %1 4096").arg(kImageStart + 15 * 4096)) + 1);
    ExpectAllAcknowledged();
    // The file-system check read the image after the last reply.
    const QStringList checks = Events(QStringLiteral("image-read "));
    ASSERT_FALSE(checks.isEmpty());
    EXPECT_GT(IndexOf(checks.first()), IndexOf(QStringLiteral("reply %1").arg(kImageStart + 29 * 4096)));
    EXPECT_TRUE(log.contains("Read FS snapshot stats : bytes 62914560, msec elapsed"));
    EXPECT_TRUE(log.contains("FS volume migration - succeeded"));
    // One report per new percentage, up to 100.
    ASSERT_FALSE(computer.reports.empty());
    EXPECT_EQ(computer.reports.back(), 100u);
    EXPECT_TRUE(std::is_sorted(computer.reports.begin(), computer.reports.end()));
    EXPECT_EQ(std::adjacent_find(computer.reports.begin(), computer.reports.end()), computer.reports.end());
}

struct CapacityCase {
    const char* name;
    std::vector<SnapshotScript::Block> blocks;
    uint32_t unit;
    std::vector<uint64_t> capacities;   // of the first reads
};

class ReadCapacityTest : public VolSnapMigTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(ReadCapacityTest, ReadsAreRoundedUpToTheUnitWithinTheCache)
{
    script.blocks = GetParam().blocks;
    script.unit = GetParam().unit;
    ASSERT_EQ(Migrate(), Global::ErrorSuccess);
    const std::vector<uint64_t>& expected = GetParam().capacities;
    ASSERT_GE(script.capacities.size(), expected.size());
    EXPECT_EQ(std::vector<uint64_t>(script.capacities.begin(), script.capacities.begin() + expected.size()), expected);
    ExpectAllAcknowledged();
}

std::vector<SnapshotScript::Block> Uneven()
{
    // 18 blocks of 4095 leave 18 sectors of the cache: rounded up, the 19th would take 24.
    std::vector<SnapshotScript::Block> blocks = Blocks(19, 4095);
    return blocks;
}

std::vector<uint64_t> UnevenCapacities()
{
    std::vector<uint64_t> c(18, 4096);
    c.push_back(16);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, ReadCapacityTest,
    ::testing::Values(CapacityCase{"OneSectorUnitEight", {{0, 1}, {8, 1}}, 8, {8, 8}},
                      CapacityCase{"LongRunCappedAt4096", {{0, 5000}}, 8, {4096, 904}},
                      CapacityCase{"OddUnit", {{0, 5000}}, 3, {4098}},
                      CapacityCase{"RoundingNeverOverrunsTheCache", Uneven(), 8, UnevenCapacities()}),
    [](const ::testing::TestParamInfo<CapacityCase>& info) { return std::string(info.param.name); });

TEST_F(VolSnapMigTest, AnInterruptKeepsBlocksInFlightPendingAndTheNextAttemptSendsThemFirst)
{
    script.blocks = Blocks(10, 1000);
    // The interrupt comes while the third block goes out.
    io.onEvent = [this](const QString& event) {
        if (event == QStringLiteral("write %1 1000").arg(kImageStart + 2000))
            ctx.SetStatus(agentStatus(Global::ErrCancelled));
    };
    ASSERT_EQ(Migrate(), Global::ErrCancelled);
    EXPECT_TRUE(log.contains("Migration FS volume data was interrupted with code : 0x8B17026"));
    EXPECT_TRUE(log.contains("Error: FS volume migration failed with error : 0x8B17026"));
    EXPECT_TRUE(log.contains("Error: Migrate FS volume failed with error : 0x8B17026"));
    EXPECT_EQ(Events(QStringLiteral("image-read")).size(), 0);   // no file-system check
    ASSERT_EQ(mig().Pending().size(), 3u);
    uint64_t start = kImageStart;
    for (const SmartPtr<DiskOp>& op : mig().Pending()) {
        EXPECT_EQ(op->start, start);
        EXPECT_FALSE(op->job) << "a pending block keeps its job";
        start += 1000;
    }

    io.onEvent = nullptr;
    ctx.SetStatus(agentStatus(Global::ErrorSuccess));
    events.clear();
    ASSERT_EQ(Migrate(), Global::ErrorSuccess);
    EXPECT_EQ(script.snapshotsCreated, 1);
    const QStringList writes = Events(QStringLiteral("write "));
    ASSERT_GE(writes.size(), 3);
    EXPECT_EQ(writes.mid(0, 3), (QStringList{QStringLiteral("write 2048 1000"), QStringLiteral("write 3048 1000"),
                                             QStringLiteral("write 4048 1000")}));
    EXPECT_LT(IndexOf(QStringLiteral("write 4048 1000")), IndexOf(QStringLiteral("read 3000 1000")));
    EXPECT_EQ(writes.size(), 10) << "a block was written twice in the second attempt";
    EXPECT_TRUE(mig().Pending().empty());
    ExpectAllAcknowledged();
}

// A snapshot of frozen file systems waits for nobody: it is let go (the source thawed) before the
// image is checked, and as soon as an attempt stops; what it read is dropped, and the next
// attempt copies the volume from a new snapshot.
TEST_F(VolSnapMigTest, AFrozenSnapshotIsLetGoWhenTheCopyStopsAndTheNextAttemptTakesANewOne)
{
    script.blocks = Blocks(10, 1000);
    script.frozen = true;
    io.onEvent = [this](const QString& event) {
        if (event == QStringLiteral("write %1 1000").arg(kImageStart + 2000))
            ctx.SetStatus(agentStatus(Global::ErrCancelled));
    };
    ASSERT_EQ(Migrate(), Global::ErrCancelled);
    EXPECT_FALSE(mig().HasSnapshot());
    EXPECT_EQ(script.snapshotsReleased, 1);
    EXPECT_TRUE(mig().Pending().empty());
    // Before the last block's reply was waited for.
    EXPECT_LT(IndexOf(QStringLiteral("thaw")), IndexOf(QStringLiteral("reply %1").arg(kImageStart + 2000)))
        << qPrintable(events.lines().join('\n'));

    io.onEvent = nullptr;
    ctx.SetStatus(agentStatus(Global::ErrorSuccess));
    events.clear();
    ASSERT_EQ(Migrate(), Global::ErrorSuccess);
    EXPECT_EQ(script.snapshotsCreated, 2);
    EXPECT_EQ(script.snapshotsReleased, 2);
    ExpectAllAcknowledged();
    const QStringList checks = Events(QStringLiteral("image-read "));
    ASSERT_FALSE(checks.isEmpty());
    EXPECT_LT(IndexOf(QStringLiteral("thaw")), IndexOf(checks.first())) << qPrintable(events.lines().join('\n'));
}

// A snapshot that lost its frozen state says which file system and why: the words go to the client.
TEST_F(VolSnapMigTest, TheWordsOfAThawGoToTheClient)
{
    script.blocks = Blocks(10, 1000);
    script.frozen = true;
    script.failRead = 0x8B2004B;
    script.failReadAt = 4;
    script.failReadWords = "the watchdog thawed the file system of /srv: the copy made no progress for 60 s";
    EXPECT_EQ(toErrStatus(Migrate()), 0x8B2004Bu);
    EXPECT_EQ(ctx.ItemFailureText(), script.failReadWords);
    EXPECT_EQ(script.snapshotsReleased, 1);

    // An interrupt thawed it: the read's failure is the interrupt's, without words.
    ctx.SetItemFailureText(std::string());
    script.failReadAt = script.reads + 1;
    script.failReadWords = "the file system of /srv was thawed: the copy was stopped";
    script.onFailedRead = [this] { ctx.SetStatus(agentStatus(Global::ErrCancelled)); };
    EXPECT_EQ(Migrate(), Global::ErrCancelled);
    EXPECT_EQ(ctx.ItemFailureText(), std::string());
}

// A snapshot that reads ahead lends its blocks: each goes out from where the snapshot read it, and
// the blocks an interrupt leaves pending keep their bytes until they are sent again.
TEST_F(VolSnapMigTest, LentBlocksGoOutWhereTheSnapshotReadThemAndStayPendingWithTheirBytes)
{
    script.blocks = Blocks(10, 1000);
    script.lend = true;
    io.onEvent = [this](const QString& event) {
        if (event == QStringLiteral("write %1 1000").arg(kImageStart + 2000))
            ctx.SetStatus(agentStatus(Global::ErrCancelled));
    };
    ASSERT_EQ(Migrate(), Global::ErrCancelled);
    ASSERT_EQ(mig().Pending().size(), 3u);
    for (const SmartPtr<DiskOp>& op : mig().Pending()) {
        const uint64_t offset = op->start - kImageStart;
        EXPECT_EQ(op->Bytes(), script.lent[offset]) << "block " << offset << " was copied";
        EXPECT_EQ(op->Data(), nullptr) << "block " << offset << " has a buffer of its own";
        EXPECT_EQ(static_cast<const uint8_t*>(op->Bytes())[999 * 512], uint8_t(offset & 0xFF));
    }

    io.onEvent = nullptr;
    ctx.SetStatus(agentStatus(Global::ErrorSuccess));
    ASSERT_EQ(Migrate(), Global::ErrorSuccess);
    ExpectAllAcknowledged();
    EXPECT_TRUE(script.capacities.size() == 10u) << "every block read once";
    for (const SnapshotScript::Block& b : script.blocks)
        EXPECT_EQ(io.postedBytes[kImageStart + b.offset], script.lent[b.offset]) << "block " << b.offset;
}

TEST_F(VolSnapMigTest, AFailedFlushRequestLetsTheVolumeGoOn)
{
    script.blocks = Blocks(20, 4096);
    io.failFlush = 0x8105000;
    ASSERT_EQ(Migrate(), Global::ErrorSuccess);
    EXPECT_TRUE(log.contains("Warning: Failed to request disk image flush operation, error : 0x8105000"));
    ExpectAllAcknowledged();
}

struct FlushCase {
    const char* name;
    int blocks;     // of 2 MiB: a flush every 16
    int failedAt;   // the flush whose reply fails
};

void PrintTo(const FlushCase& row, std::ostream* out)
{
    *out << row.name;
}

class FlushReplyTest : public VolSnapMigTest, public ::testing::WithParamInterface<FlushCase> {};

// A flush the image answers failed means blocks acknowledged before it may never reach its disk:
// the volume fails with the flush's status where its reply is seen, at the next flush or once all
// is sent, and is not checked as copied.
TEST_P(FlushReplyTest, AFailedFlushFailsTheVolume)
{
    script.blocks = Blocks(GetParam().blocks, 4096);
    io.failFlushReply = 0x8000002;
    io.failFlushReplyAt = GetParam().failedAt;
    EXPECT_EQ(toErrStatus(Migrate()), 0x8000002u);
    EXPECT_TRUE(log.contains("Error: Disk image flush failed with error : 0x8000002"));
    EXPECT_FALSE(log.contains("FS volume migration - succeeded"));
    EXPECT_TRUE(Events(QStringLiteral("image-read")).isEmpty());
    EXPECT_EQ(Events(QStringLiteral("reply flush")).size(), GetParam().failedAt);
}

INSTANTIATE_TEST_SUITE_P(Flushes, FlushReplyTest,
                         ::testing::Values(FlushCase{"SeenAtTheNextFlush", 40, 1}, FlushCase{"SeenAtTheEnd", 40, 2},
                                           FlushCase{"TheOnlyFlush", 20, 1}),
                         [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

TEST_F(VolSnapMigTest, AnEmptySnapshotEndsAtOnceAndTheFileSystemCheckStillRuns)
{
    script.fsType = Zolvane::Kestrune::FsUnknown;
    script.volumeSectors = 4096;
    ASSERT_EQ(Migrate(), Global::ErrorSuccess);
    EXPECT_TRUE(script.rawMode);
    EXPECT_TRUE(log.contains("No more blocks to read from snapshot"));
    EXPECT_TRUE(log.contains("No more blocks to read, send and wait, FS volume migration complete"));
    EXPECT_FALSE(log.contains("Read FS snapshot stats"));
    EXPECT_FALSE(Events(QStringLiteral("image-read")).isEmpty());
    EXPECT_TRUE(Events(QStringLiteral("write")).isEmpty());
}

struct FailureCase {
    const char* name;
    std::function<void(SnapshotScript&, ScriptedIo&)> arrange;
    err_status_t code;
    const char* line;
    bool snapshotKept;
};

class PipelineFailureTest : public VolSnapMigTest, public ::testing::WithParamInterface<FailureCase> {};

// Each failure ends the attempt with its code and line; once the fault is gone, the next attempt
// delivers every block.
TEST_P(PipelineFailureTest, FailsWithTheCodeAndTheNextAttemptCompletes)
{
    const FailureCase& c = GetParam();
    script.blocks = Blocks(24, 4096);
    c.arrange(script, io);
    EXPECT_EQ(toErrStatus(Migrate()), c.code);
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_EQ(mig().HasSnapshot(), c.snapshotKept);
    EXPECT_EQ(script.snapshotsReleased, c.snapshotKept ? 0 : script.snapshotsCreated);
    for (const SmartPtr<DiskOp>& op : mig().Pending())
        EXPECT_FALSE(op->job);

    script.failCreate = script.failInit = 0;
    io.failImageRead = AgentStatus::Success;
    ASSERT_EQ(Migrate(), Global::ErrorSuccess);
    ExpectAllAcknowledged();
    EXPECT_TRUE(mig().Pending().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineFailureTest,
    ::testing::Values(
        FailureCase{"SnapshotNotCreated", [](SnapshotScript& s, ScriptedIo&) { s.failCreate = 0x8B20045; }, 0x8B20045,
                    "Error: Failed to create/initialize snapshot for volume with error : 0x8B20045", false},
        FailureCase{"SnapshotNotInitialised", [](SnapshotScript& s, ScriptedIo&) { s.failInit = 0x8B20049; }, 0x8B20049,
                    "Error: Failed to initialize snapshot with error : 0x8B20049", false},
        FailureCase{"NextBlockQuery", [](SnapshotScript& s, ScriptedIo&) { s.failQuery = 0x8B20043; s.failQueryAt = 20; },
                    0x8B20043, "Error: Failed to get next block size with error : 0x8B20043", true},
        FailureCase{"BlockRead", [](SnapshotScript& s, ScriptedIo&) { s.failRead = 0x8B20043; s.failReadAt = 20; },
                    0x8B20043, "Error: Failed to read next block from snapshot with error : 0x8B20043", true},
        FailureCase{"WritePost", [](SnapshotScript&, ScriptedIo& io) { io.failWrite = 0x8B15001; io.failWriteAt = 19; },
                    0x8B15001, "Error: Failed to write async disk with error : 0x8B15001", true},
        FailureCase{"WaitSent", [](SnapshotScript&, ScriptedIo& io) { io.failSent = 0x8105000; io.failSentAt = 5; },
                    0x8105000, "Error: Wait for job send failed, error code : 0x8105000", true},
        FailureCase{"WriteReply", [](SnapshotScript&, ScriptedIo& io) { io.failReply = 0x8000001; io.failReplyAt = 3; },
                    0x8000001, "Error: Write async result error code : 0x8000001", true},
        FailureCase{"FileSystemCheck", [](SnapshotScript&, ScriptedIo& io) { io.failImageRead = agentStatus(Global::ErrRmdiNoAnswer); },
                    0x8B20049, "Error: Failed to repair FS volume, after migration, with error : 0x8B20049", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(VolSnapMigTest, AVolumeOfAnotherSectorSizeThanTheImageFailsUnread)
{
    script.blocks = Blocks(2, 8);
    script.sectorSize = 4096;
    // The disk API's sector-size error, not a remote image's reply fault.
    EXPECT_EQ(Migrate(), Zolvane::Kestrune::KES_E_SECTOR_SIZE);
    EXPECT_TRUE(log.contains("Error: Volume sector size 4096 differs from the disk image's 512"));
    EXPECT_EQ(script.snapshotsCreated, 0);
    EXPECT_TRUE(events.lines().isEmpty());
}

struct ProgressCase {
    const char* name;
    std::vector<uint64_t> weights;
    // Steps: 'S' item start, 'F' finish item, 'v' volume Start(total), 'a' Advance(n).
    std::vector<std::pair<char, uint64_t>> steps;
    std::vector<quint32> reports;
};

class ProgressTest : public VolSnapMigTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, ReportsEachNewPercentage)
{
    tracker->SetWeights(GetParam().weights);
    VolumeProgress progress(tracker);
    for (const auto& step : GetParam().steps) {
        switch (step.first) {
        case 'S': tracker->ReportItemStart(); break;
        case 'F': tracker->FinishItem(); break;
        case 'v': progress.Start(step.second); break;
        default: progress.Advance(step.second); break;
        }
    }
    EXPECT_EQ(computer.reports, GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(
    Context, ProgressTest,
    ::testing::Values(
        ProgressCase{"TwoItems", {300, 100}, {{'S', 0}, {'v', 10}, {'a', 5}, {'a', 5}, {'F', 0}, {'S', 0}, {'v', 4}, {'a', 4}, {'F', 0}},
                     {0, 37, 75, 100}},
        ProgressCase{"FirstReportAlwaysSent", {100}, {{'S', 0}, {'S', 0}}, {0}},
        // More than the snapshot announced, or nothing announced, counts as the whole volume.
        ProgressCase{"VolumeOverrunClamped", {100, 100}, {{'v', 10}, {'a', 30}, {'v', 0}, {'a', 1}}, {50}},
        ProgressCase{"NoWeightReportsNothing", {}, {{'S', 0}, {'v', 10}, {'a', 10}, {'F', 0}}, {}}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

}   // namespace
