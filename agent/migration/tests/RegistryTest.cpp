// Registry builds of this computer and of a Xen VM over disk files that sfdisk and sgdisk
// partition and mkfs.ext4 formats: which items are queued, in which order, with which weights,
// and every failure with its line and code, after which the context holds no registry.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "agent/migration/AbstractDiskImageByIface.h"
#include "agent/migration/BlockDevice.h"
#include "agent/migration/DiskMigEntries.h"
#include "agent/migration/RsmBlockMigServerCtx.h"
#include "agent/migration/RsmPhysMigServerCtx.h"
#include "platform/agentmodel/CNetComputer.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

namespace {

using namespace Zolvane::Kestrune;

// Disk numbers as the disk API gives them to the fixture's files.
enum : quint32 { kMbrDisk = 1, kGptDisk = 2, kBadFsDisk = 3, kJournalDisk = 4 };
// The LdmVolumeMissing row spells this value out in its log line and its reason, so all three must
// change together.
const QUuid kLdmGuid(QStringLiteral("{6b29fc40-ca47-1067-b31d-00dd010662da}"));

// A disk of the client's list with its partitions (number, selected).
CDisk Disk(quint32 type, quint32 number, std::vector<std::pair<quint32, bool>> partitions)
{
    // The UUID is new and random on each call, so it cannot be that of a fixture disk. The tests
    // that succeed with it therefore rely on the disk being found by its number, not by its UUID.
    CDisk disk(QUuid::createUuid(), type, number);
    for (const auto& p : partitions)
        disk.GetPartitions().addPartition(p.first, p.second);
    return disk;
}

// The owner's Xen support: a provider from `xen`, or none.
class Owner : public CNetComputer {
public:
    // The returned function captures this owner and looks at xen when it is called, not when it is
    // made. The owner must therefore outlive each context that holds the function; the fixture's
    // member does, as the contexts are locals of the tests.
    CRsmBlockMigServerCtx::ProviderFactory xenSupport()
    {
        return [this](const QString& vmName) -> IXenVmProvider* {
            // Noted before the provider is made, so a test can check the name that was asked for
            // even when no provider comes back.
            askedFor = vmName;
            return xen ? xen() : nullptr;
        };
    }
    std::function<IXenVmProvider*()> xen;
    QString askedFor;
};

// A disk file that the disk API of a VM opens read-only through a block device.
class FileReader : public IAbstractDiskImageReader {
public:
    // The counter belongs to the test and is shared by all readers of one provider. It has to live
    // until the last of them is released.
    FileReader(const QString& path, int* released) : m_path(QFile::encodeName(path)), m_released(released) {}
    // The returned image stays owned by this reader: the pointer is valid until CloseDisk or
    // Release. A file that cannot be opened gives null.
    IAbstractDiskImage* OpenDisk() override
    {
        DiskImageFile::CBlockDevice::OpenParams params;
        params.path = m_path;
        params.readOnly = true;
        if (DiskImageFile::CBlockDevice::Open(params, m_device) != Global::ErrorSuccess)
            return nullptr;
        // The I/O object changes owner here: it leaves the pointer that CreateIo returned and
        // belongs to the image from now on, while the device it came from stays in m_device.
        m_image.reset(new DiskImageFile::CAbstractDiskImageByIface(
            std::unique_ptr<DiskImageFile::CIoDiskImage>(m_device->CreateIo().release())));
        return m_image.get();
    }
    void CloseDisk() override
    {
        // The image holds an I/O object made from the device, so it goes first. The order of the
        // two members gives the same sequence when the reader is deleted without CloseDisk,
        // because members are destroyed in reverse.
        m_image.reset();
        m_device.reset();
    }
    void Release() override
    {
        // Counts first, since the object is gone after the next line. Deleting itself requires
        // that it was made with new, as TestXenProvider does, and that nobody uses it afterwards.
        ++*m_released;
        delete this;
    }

private:
    QByteArray m_path;
    int* m_released;
    std::unique_ptr<DiskImageFile::CBlockDevice> m_device;
    std::unique_ptr<DiskImageFile::CAbstractDiskImageByIface> m_image;
};

// Stands for the Xen side of a VM whose disks are the given files. An empty list of paths yields
// no computer at all, which is how a test gets a provider that works but has no VM to offer.
class TestXenProvider : public IXenVmProvider {
public:
    TestXenProvider(QStringList paths, int* released) : m_paths(std::move(paths)), m_released(released) {}
    QString getVmConfiguration() override { return QString(); }
    bool detachDisks() override { return true; }
    IVirtualComputer* GetVirtualComputer() override
    {
        if (m_paths.isEmpty())
            return nullptr;
        std::vector<VirtualDiskParameters> disks(m_paths.size());
        for (int i = 0; i < m_paths.size(); ++i) {
            disks[i] = VirtualDiskParameters();
            // The provider keeps no pointer to the reader. It ends through its own Release, which
            // is what the counter lets a test verify.
            disks[i].reader = new FileReader(m_paths[i], m_released);
            // Numbers follow the position in the list, from 1: with mbr.img and gpt.img given in
            // that order, a selection must name them as disks 1 and 2.
            disks[i].diskNumber = uint32_t(i + 1);
        }
        CWrapError error;
        return Zolvane::Kestrune::GetVirtualComputer(disks.data(), unsigned(disks.size()), error);
    }

private:
    QStringList m_paths;
    int* m_released;
};

// mbr.img: p1 raw (1 MiB), p2 ext4 (2 MiB); gpt.img: p1 and p2 raw (1 MiB each); badfs.img: p1
// ext4 whose superblock counts more free blocks than it has; journal.img: p1 ext4 (4 MiB) whose
// journal is the external one of p2 (2 MiB), as its superblock says.
class RegistryTest : public ::testing::Test {
protected:
    // Runs once for each test suite, so once for the plain tests and again for the parameterized
    // ones, which inherit it. The tests of a suite share the images and must not write to them. A
    // failed ASSERT leaves the function at once, and the later images are then not made.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString mbr = path("mbr.img"), gpt = path("gpt.img"), bad = path("badfs.img");
        for (const QString& file : {mbr, gpt, bad})
            ASSERT_TRUE(toolSucceeds(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), file}));
        // Start and size are in sectors of 512 bytes: p1 lies at 1 MiB and is 1 MiB long, p2
        // begins at sector 4096, which is 2 MiB, and takes 2 MiB.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), mbr},
                                 "label: dos\nstart=2048, size=2048, type=83\nstart=4096, size=4096, type=83\n"));
        ASSERT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), bad},
                                 "label: dos\nstart=2048, size=4096, type=83\n"));
        // The new table gets p1 at sector 2048 and p2 at the start that sgdisk chooses itself,
        // which is what the 0 asks for. Neither gets a file system, so both count as raw.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("sgdisk"),
                                 {QStringLiteral("-o"), QStringLiteral("-n"), QStringLiteral("1:2048:+1M"),
                                  QStringLiteral("-n"), QStringLiteral("2:0:+1M"), gpt}));
        // Formats p2 in place inside the disk file: the offset is 4096 * 512 = 2097152 bytes, and
        // the size of 2048 is in KiB, exactly the 2 MiB of the partition.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-E"),
                                                               QStringLiteral("offset=2097152"), mbr, QStringLiteral("2048")}));
        // This file system is built in a file of its own, so that debugfs can edit it there before
        // it is put into the partition.
        const QString fs = path("fs.img");
        ASSERT_TRUE(toolSucceeds(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("2M"), fs}));
        ASSERT_TRUE(toolSucceeds(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), fs}));
        // Even with the smallest ext4 block of 1 KiB, 2 MiB hold no more than 2048 blocks, so
        // 100000 free ones are impossible and the check of the file system has to refuse it.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("debugfs"), {QStringLiteral("-w"), QStringLiteral("-R"),
                                                             QStringLiteral("ssv free_blocks_count 100000"), fs}));
        // Seeking one block of 1 MiB reaches sector 2048, where p1 begins. Without notrunc dd
        // would cut the disk file off behind the copied data, at 3 MiB instead of 8.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("dd"), {QStringLiteral("if=") + fs, QStringLiteral("of=") + bad,
                                                        QStringLiteral("bs=1M"), QStringLiteral("seek=1"),
                                                        QStringLiteral("conv=notrunc"), QStringLiteral("status=none")}));
        // mke2fs adds an external journal from a block device only: the superblock is told of it.
        const QString journaled = path("journal.img"), data = path("data.fs"), journal = path("journal.fs");
        ASSERT_TRUE(toolSucceeds(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), journaled}));
        // In sectors again: p1 goes from 1 MiB to 5 MiB and p2 from 5 MiB to 7 MiB. The two dd
        // calls below use these starts as their seek values, so they must be changed together.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), journaled},
                                 "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=4096, type=83\n"));
        ASSERT_TRUE(toolSucceeds(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-O"),
                                                               QStringLiteral("journal_dev"), journal, QStringLiteral("2048")}));
        // Made without a journal inside, so that the feature and the UUID set below describe an
        // external one. Its 4096 KiB fill p1.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-O"),
                                                               QStringLiteral("^has_journal"), data, QStringLiteral("4096")}));
        // Probes the file directly and prints the bare value. It ends in a newline, which has to
        // be trimmed before the UUID goes into a debugfs command.
        const SandboxResult uuid = runTool(QStringLiteral("blkid"), {QStringLiteral("-p"), QStringLiteral("-s"), QStringLiteral("UUID"),
                                                                     QStringLiteral("-o"), QStringLiteral("value"), journal});
        ASSERT_TRUE(uuid.ok()) << uuid;
        // debugfs reads both commands from its standard input. The UUID is what ties the file
        // system to its journal, so the registry can find the journal's partition by it.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("debugfs"), {QStringLiteral("-w"), QStringLiteral("-f"), QStringLiteral("-"), data},
                                 "feature has_journal\nssv journal_uuid " + uuid.out.trimmed() + "\n"));
        // Each file goes to the start of its partition, counted in blocks of 1 MiB: the data to 1,
        // the journal to 5.
        for (const auto& part : {std::make_pair(data, 1), std::make_pair(journal, 5)})
            ASSERT_TRUE(toolSucceeds(QStringLiteral("dd"),
                                     {QStringLiteral("if=") + part.first, QStringLiteral("of=") + journaled, QStringLiteral("bs=1M"),
                                      QStringLiteral("seek=%1").arg(part.second), QStringLiteral("conv=notrunc"),
                                      QStringLiteral("status=none")}));
    }
    static void TearDownTestSuite()
    {
        // Deleting the object removes the directory with the images. The next suite to run makes a
        // new one in SetUpTestSuite.
        delete s_dir;
        s_dir = nullptr;
    }
    static QString path(const char* name) { return s_dir->filePath(QString::fromLatin1(name)); }

    void SetUp() override
    {
        // The order of the files decides their numbers, so it has to match the disk constants:
        // mbr.img is 1, gpt.img 2, badfs.img 3 and journal.img 4. A new file belongs at the end,
        // or the later numbers shift.
        m_env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(path("mbr.img") + ':' + path("gpt.img") + ':' +
                                                          path("badfs.img") + ':' + path("journal.img")));
    }

    // Just fills m_selection; a test still has to hand it to its context before InitRegistry. With
    // gptToGpt left false a GPT disk is queued for conversion to MBR.
    void Select(std::vector<CDisk> disks, const CVolumeList& volumes = CVolumeList(), bool gptToGpt = false)
    {
        CDiskList list;
        for (const CDisk& disk : disks)
            list.append(disk);
        m_selection = {list, volumes, gptToGpt};
    }

    // The context must hold a registry and the index must lie within its queue, as neither is
    // checked. The cast is unchecked too; a test that cares about the kind of disk adds a
    // dynamic_cast of its own.
    static const VolumesMigEntry& Entry(CRsmMigServerCtx& ctx, int index)
    {
        auto it = ctx.registry()->queue.begin();
        std::advance(it, index);
        return static_cast<const VolumesMigEntry&>(**it);
    }

    static QTemporaryDir* s_dir;
    EnvGuard m_env;
    // The contexts get a pointer to this owner. As a member of the fixture it outlives them, since
    // they are locals of the test bodies.
    Owner m_owner;
    CRsmMigServerCtx::Selection m_selection;
    TraceLogCapture m_log;
};

QTemporaryDir* RegistryTest::s_dir = nullptr;

// The GPT disk is listed first although its number is higher, so a queue sorted by disk number
// would fail here. Partition 1 of that disk is left out to show that only selected partitions are
// queued.
TEST_F(RegistryTest, QueuesDisksInListOrderWithTheirWeights)
{
    Select({Disk(CDisk::TypeGpt, kGptDisk, {{1, false}, {2, true}}), Disk(CDisk::TypeBasic, kMbrDisk, {{1, true}, {2, true}})});
    CRsmPhysMigServerCtx ctx(&m_owner);
    ctx.SetSelection(m_selection);
    ASSERT_EQ(ctx.InitRegistry(), Global::ErrorSuccess) << m_log.text().toStdString();
    ASSERT_EQ(ctx.registry()->queue.size(), 2u);
    const auto* gpt = dynamic_cast<const GptDiskMigEntry*>(&Entry(ctx, 0));
    ASSERT_NE(gpt, nullptr);
    // Select was called without its last argument, so the client is taken as one that does not
    // keep GPT.
    EXPECT_TRUE(gpt->ConvertsToMbr());
    ASSERT_EQ(gpt->Queue().size(), 1u);
    EXPECT_EQ(static_cast<IPartition*>(gpt->Queue().front()->Volume())->GetNumber(), 2u);
    const auto* basic = dynamic_cast<const BasicDiskMigEntry*>(&Entry(ctx, 1));
    ASSERT_NE(basic, nullptr);
    ASSERT_EQ(basic->Queue().size(), 2u);

    // Raw partitions weigh their size; ext4 what its blocks in use take.
    const CRsmMigServerCtx::ProgressTracker& tracker = *ctx.registry()->progress;
    // One weight per queued partition across both disks, in queue order: GPT p2, then MBR p1 and
    // p2.
    ASSERT_EQ(tracker.weights.size(), 3u);
    // 2048 sectors of 512 bytes are 1048576, the full size of a raw partition.
    EXPECT_EQ(tracker.weights[0], 1048576u);
    EXPECT_EQ(tracker.weights[1], 1048576u);
    EXPECT_GT(tracker.weights[2], 0u);
    // 2097152 is the whole partition, 4096 sectors of 512 bytes. Staying below it shows that free
    // blocks are not counted. The exact figure depends on how mkfs.ext4 lays out its metadata,
    // hence bounds and not a fixed number.
    EXPECT_LT(tracker.weights[2], 2097152u);
    EXPECT_EQ(tracker.total, tracker.weights[0] + tracker.weights[1] + tracker.weights[2]);
    // No real percentage is -1, so the tracker starts with nothing reported yet.
    EXPECT_EQ(tracker.lastPercent, -1);
    EXPECT_EQ(tracker.index, 0u);
    EXPECT_TRUE(m_log.contains(QStringLiteral("GPT partition 2 from GPT disk 2 was queued for migration")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Basic partition 2 from disk 1 was queued for migration")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Server-side migration registry initialization - succeeded")));
}

// A file system and the partition of its external journal go together.
TEST_F(RegistryTest, AFileSystemIsCopiedWithItsJournal)
{
    // Both partitions are selected, which is the condition for success: the JournalLeftBehind row
    // uses the same disk without partition 2 and is refused.
    Select({Disk(CDisk::TypeBasic, kJournalDisk, {{1, true}, {2, true}})});
    CRsmPhysMigServerCtx ctx(&m_owner);
    ctx.SetSelection(m_selection);
    ASSERT_EQ(ctx.InitRegistry(), Global::ErrorSuccess) << m_log.text().toStdString();
    EXPECT_EQ(Entry(ctx, 0).Queue().size(), 2u);
}

TEST_F(RegistryTest, GptStaysGptForAClientThatTakesIt)
{
    // Here the last argument is true, so the GPT disk has to keep its table; the first test covers
    // the opposite case.
    Select({Disk(CDisk::TypeGpt, kGptDisk, {{1, true}})}, CVolumeList(), true);
    CRsmPhysMigServerCtx ctx(&m_owner);
    ctx.SetSelection(m_selection);
    ASSERT_EQ(ctx.InitRegistry(), Global::ErrorSuccess) << m_log.text().toStdString();
    // A cast to a reference throws if the entry is of another type, so a wrong kind of entry fails
    // the test as well.
    EXPECT_FALSE(dynamic_cast<const GptDiskMigEntry&>(Entry(ctx, 0)).ConvertsToMbr());
}

// One refusal and what it must leave behind. The lists are functions, so they are built in the
// test body and not while the table of rows is set up. A row without volumes leaves that function
// empty.
struct FailureRow {
    const char* name;
    std::function<std::vector<CDisk>()> disks;
    std::function<CVolumeList()> volumes;
    err_status_t code;
    const char* line;   // null: none of its own
    const char* why;    // in the words of the refusal
};

// GoogleTest finds this function by its argument type and uses it to show a row. Without it a
// failure would print the row as raw bytes.
void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

// A list with one selected volume. The rows give an LVM volume by its name with a null UUID, and
// an LDM volume by its UUID with a null name.
CVolumeList Volumes(quint32 kind, const QUuid& uuid, const QString& name)
{
    CVolumeList list;
    list.addVolume(kind, uuid, name, true);
    return list;
}

// Inherits the disk files and helpers of RegistryTest but is a suite of its own, so the images are
// built anew for it.
class RegistryFailureTest : public RegistryTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(RegistryFailureTest, LogsItsLineAndKeepsNoRegistry)
{
    const FailureRow& row = GetParam();
    // Calling an empty std::function would throw, so a row without volumes gets an empty list
    // instead.
    Select(row.disks(), row.volumes ? row.volumes() : CVolumeList());
    CRsmPhysMigServerCtx ctx(&m_owner);
    ctx.SetSelection(m_selection);
    EXPECT_EQ(toErrStatus(ctx.InitRegistry()), row.code);
    EXPECT_EQ(ctx.registry(), nullptr);
    const QString log = m_log.text();
    // A row without a line expects silence on this point: GptDiskIsMbr fails with the same code as
    // the basic disk rows, yet must not log their text.
    if (row.line)
        EXPECT_TRUE(log.contains(QString::fromUtf8(row.line))) << log.toStdString();
    else
        EXPECT_FALSE(log.contains(QStringLiteral("Invalid disk type"))) << log.toStdString();
    // Only the digits are made upper case, so the prefix stays a small "0x", as in 0x8B1700C.
    EXPECT_TRUE(log.contains(QStringLiteral("Error : Migration context init failed, error 0x%1")
                                 .arg(QString::number(row.code, 16).toUpper())))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("initialization - succeeded")));
    // Every refusal says why in words; a file system that fails its check in those of its log line.
    const QString why = QString::fromStdString(ctx.InitFailureText());
    // The reason is checked apart from the log, because it comes from the context, which must
    // still have it after the registry is gone.
    EXPECT_TRUE(why.contains(QString::fromUtf8(row.why))) << why.toStdString();
    if (row.code == MigrationStatus::ErrFsCheck) {
        EXPECT_TRUE(log.contains(why)) << log.toStdString();
    }
}

typedef std::vector<CDisk> Disks;

// Each row becomes a test named after its first field, so names must be unique and consist of
// letters and digits. The numbers in brackets in the reasons are the disk types requested: 0 for
// basic, 2 for GPT. Rows that name only volumes pass an empty disk list.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegistryFailureTest,
    ::testing::Values(
        FailureRow{"BasicDiskUnknown", [] { return Disks{Disk(CDisk::TypeBasic, 9, {{1, true}})}; }, {},
                   MigrationStatus::ErrInvalidDiskType, "Error : Invalid disk type encountered",
                   "disk 9 is not a disk of this computer"},
        FailureRow{"BasicDiskIsGpt", [] { return Disks{Disk(CDisk::TypeBasic, kGptDisk, {{1, true}})}; }, {},
                   MigrationStatus::ErrInvalidDiskType, "Error : Invalid disk type encountered",
                   "gpt.img) has a GUID partition table, not one of the type the request names (0)"},
        FailureRow{"GptDiskIsMbr", [] { return Disks{Disk(CDisk::TypeGpt, kMbrDisk, {{1, true}})}; }, {},
                   MigrationStatus::ErrInvalidDiskType, nullptr,
                   "mbr.img) has an MBR partition table, not one of the type the request names (2)"},
        FailureRow{"BasicPartitionMissing",
                   [] { return Disks{Disk(CDisk::TypeBasic, kMbrDisk, {{1, false}, {7, true}})}; }, {},
                   MigrationStatus::ErrInvalidDiskType, "Error : Selected partition 7 not found on disk 1",
                   "mbr.img) has no partition 7"},
        FailureRow{"GptIndexMissing",
                   [] { return Disks{Disk(CDisk::TypeGpt, kGptDisk, {{1, false}, {2, false}, {3, true}})}; },
                   {}, MigrationStatus::ErrInvalidDiskType, "Error : Selected partition 3 not found on disk 2",
                   "gpt.img) has no partition 3"},
        FailureRow{"LvmVolumeMissing", [] { return Disks{}; },
                   [] { return Volumes(CVolumeItem::KindLvm, QUuid(), QStringLiteral("vg9/lv9")); },
                   MigrationStatus::ErrVolumeNotFound, "Error : Failed to find LVM volume by name 'vg9/lv9'",
                   "this computer has no LVM logical volume vg9/lv9 that can be read"},
        FailureRow{"LdmVolumeMissing", [] { return Disks{}; },
                   [] { return Volumes(CVolumeItem::KindLdm, kLdmGuid, QString()); }, MigrationStatus::ErrVolumeNotFound,
                   "Error : Failed to find LDM volume by uuid '{6b29fc40-ca47-1067-b31d-00dd010662da}'",
                   "no dynamic (LDM) volume {6b29fc40-ca47-1067-b31d-00dd010662da}: dynamic disks are not read"},
        FailureRow{"FreeAboveTotal", [] { return Disks{Disk(CDisk::TypeBasic, kBadFsDisk, {{1, true}})}; },
                   {}, MigrationStatus::ErrFsCheck, "Error : FS volume check failed", "free blocks of"},
        // A file system whose journal lies on a partition left out: its copy could not be mounted.
        FailureRow{"JournalLeftBehind", [] { return Disks{Disk(CDisk::TypeBasic, kJournalDisk, {{1, true}, {2, false}})}; },
                   {}, KES_E_NOT_FOUND, "Copy refused: the ext4 file system of ",
                   "journal.img partition 2, which is not copied with it: its copy could not be mounted without it"},
        FailureRow{"NothingSelected", [] { return Disks{Disk(CDisk::TypeBasic, kMbrDisk, {{1, false}})}; }, {},
                   MigrationStatus::ErrNothingToMigrate,
                   "Error : Migration context init failed, migration items selection is invalid, no item for migration",
                   "nothing to copy: no partition or volume is selected"},
        // A disk that is not copied is named, and why: here the request names a type not copied.
        FailureRow{"DiskLeftOut",
                   [] {
                       // The same disk appears twice: as a basic disk with nothing selected, and
                       // as a dynamic one with partition 1 selected. The second is left out for
                       // its type, so nothing remains to copy, and the reason must name the disk
                       // instead of saying that nothing was selected.
                       return Disks{Disk(CDisk::TypeBasic, kMbrDisk, {{1, false}}),
                                    Disk(CDisk::TypeDynamic, kMbrDisk, {{1, true}})};
                   },
                   {}, MigrationStatus::ErrNothingToMigrate, "Disk 1 of type 1 is left out: disk 1 (",
                   "nothing to copy: disk 1 ("},
        FailureRow{"VolumeOfAnotherKind", [] { return Disks{}; },
                   [] { return Volumes(3, QUuid(), QStringLiteral("other")); }, MigrationStatus::ErrNothingToMigrate,
                   "Warning : Selected volume 'other' of kind 3 is not migrated",
                   "nothing to copy: volume 'other' is of kind 3, which is not copied"}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, XenVmWithoutProviderOrComputerFails)
{
    Select({Disk(CDisk::TypeBasic, kMbrDisk, {{1, true}})});
    m_owner.setGeneralComputerName(QStringLiteral("vm-7"));
    {
        // The block ends this context before the second one is made for the same owner. No xen
        // function is set yet, so the factory returns null.
        CRsmBlockMigServerCtx ctx(&m_owner, m_owner.xenSupport());
        ctx.SetSelection(m_selection);
        EXPECT_EQ(ctx.InitRegistry(), Global::ErrXenComputerCreate);
        EXPECT_EQ(m_owner.askedFor, QStringLiteral("vm-7"));
        EXPECT_EQ(ctx.registry(), nullptr);
        EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Failed to create xen provider object, error 0x8B17020")));
    }
    int released = 0;
    // Now there is a provider, but without paths it has no computer, so the failure comes one step
    // later and with another code. The function refers to the local counter and must not be called
    // after the test body.
    m_owner.xen = [&] { return new TestXenProvider(QStringList(), &released); };
    CRsmBlockMigServerCtx ctx(&m_owner, m_owner.xenSupport());
    ctx.SetSelection(m_selection);
    EXPECT_EQ(ctx.InitRegistry(), Global::ErrNoXenVirtualComputer);
    EXPECT_EQ(ctx.registry(), nullptr);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Failed to open physical computer object, error 0x8B1700C")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Migration context init failed, error 0x8B1700C")));
    // The provider stays with the context until DeinitRegistry.
    EXPECT_NE(ctx.provider(), nullptr);
    // Has to work after a failed InitRegistry too, when there is a provider to let go but no
    // registry.
    ctx.DeinitRegistry();
    EXPECT_EQ(ctx.provider(), nullptr);
}

TEST_F(RegistryTest, XenVmQueuesItsBasicDisksAndIgnoresVolumes)
{
    // Numbers 1 and 2 come from the order of the provider's paths below. The LVM volume does not
    // exist: on the physical computer such a selection ends in ErrVolumeNotFound, here it must not
    // matter.
    Select({Disk(CDisk::TypeBasic, 1, {{1, false}, {2, true}}), Disk(CDisk::TypeGpt, 2, {{1, true}})},
           Volumes(CVolumeItem::KindLvm, QUuid(), QStringLiteral("vg9/lv9")));
    int released = 0;
    m_owner.xen = [&] { return new TestXenProvider({path("mbr.img"), path("gpt.img")}, &released); };
    CRsmBlockMigServerCtx ctx(&m_owner, m_owner.xenSupport());
    ctx.SetSelection(m_selection);
    ASSERT_EQ(ctx.InitRegistry(), Global::ErrorSuccess) << m_log.text().toStdString();
    ASSERT_EQ(ctx.registry()->queue.size(), 2u);
    // The registry holds the VM's computer in place of the local one, so the disks were read
    // through the provider's files.
    EXPECT_NE(ctx.registry()->virtualComputer, nullptr);
    EXPECT_EQ(ctx.registry()->localComputer, nullptr);
    EXPECT_NE(dynamic_cast<const BasicDiskMigEntry*>(&Entry(ctx, 0)), nullptr);
    EXPECT_NE(dynamic_cast<const GptDiskMigEntry*>(&Entry(ctx, 1)), nullptr);
    const QString log = m_log.text();
    EXPECT_TRUE(log.contains(QStringLiteral(" partition count 2 "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Basic partition 2 from disk 1 was queued for migration")));
    EXPECT_TRUE(log.contains(QStringLiteral("Open xen computer took time : ")));
    // The ignored volume leaves no trace in the log, not even a warning.
    EXPECT_FALSE(log.contains(QStringLiteral("vg9/lv9")));
    // The registry releases the VM's computer, and with it the readers; then the provider goes.
    ctx.DeinitRegistry();
    // One reader for each of the two disk files. Fewer would mean a leaked reader. The counter is
    // declared before the context, so it is still valid whenever the readers are released.
    EXPECT_EQ(released, 2);
    EXPECT_EQ(ctx.provider(), nullptr);
}

}   // namespace
