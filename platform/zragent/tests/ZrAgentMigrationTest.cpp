// A whole migration on the live backend: the agent server (zlv-netwatch) in a private network
// namespace serves a loop disk with two ext4 partitions as the only disk of the computer, and
// the library writes its images into a tmpfs that stands for the external storage (private
// mount namespace). The images are checked against the source (sfdisk -d, e2fsck) and against
// what the disk migration engine gives an independent client (zlv-migtool serve with
// rdi_peer.py), byte for byte.

#include "platform/zragent/tests/LiveClient.h"
#include "platform/zragent/zragent.h"
#include "platform/zragent/testing/zragent_test.h"

#include "testsupport/EventLog.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/peers/AgentServerPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString kOk = QStringLiteral("0x8000000");
const ZLV_UINT32 kSuccess = 0x8000000;
const ZLV_UINT32 kDestinationNotCreated = 0x8B52003;

QString bash(const QString& script)
{
    return toolOutput(QStringLiteral("bash"), {"-euo", "pipefail", "-c", script});
}

// The source computer: one disk with two ext4 partitions full of random files, made once.
struct Source {
    QTemporaryDir dir;
    std::unique_ptr<LoopDevice> disk;
    QString error;

    Source()
    {
        const QString image = dir.filePath("disk.img");
        const SandboxResult made = runTool("truncate", {"-s", "160M", image});
        if (!made.ok()) {
            error = QStringLiteral("truncate failed");
            return;
        }
        disk.reset(new LoopDevice(image, LoopDevice::ReadWrite));
        if (!disk->isValid()) {
            error = disk->error();
            return;
        }
        const SandboxResult r = runTool(
            "bash", {"-euo", "pipefail", "-c", R"(
                disk=$1 dir=$2
                sfdisk -q "$disk" <<<$'label: dos\n2048,98304,L\n,,L'
                partx -a "$disk"
                for p in 1 2; do
                    mkdir -p "$dir/tree$p/sub"
                    echo "partition $p" >"$dir/tree$p/hello"
                    mkdir -p "$dir/tree$p/etc"
                    printf 'NAME="Test Linux %s"\nVERSION_ID="%s.0"\n' $p $p >"$dir/tree$p/etc/os-release"
                    head -c 30000000 /dev/urandom >"$dir/tree$p/big"
                    for i in $(seq 20); do head -c $((i * 3000)) /dev/urandom >"$dir/tree$p/sub/f$i"; done
                    mkfs.ext4 -q -F -b 4096 -d "$dir/tree$p" "${disk}p$p"
                done
            )", "-", disk->path(), dir.path()});
        if (!r.ok())
            error = QStringLiteral("source: %1").arg(QString::fromUtf8(r.err));
    }
    ~Source()
    {
        if (disk && disk->isValid())
            runTool("partx", {"-d", disk->path()});
    }
};

class ZrAgentMigrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_mountError = enterPrivateMountNamespace();
        if (s_mountError.isEmpty() && geteuid() == 0)
            s_source = new Source;
    }
    static void TearDownTestSuite()
    {
        delete s_source;
        s_source = nullptr;
    }

    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        if (!s_mountError.isEmpty())
            GTEST_SKIP() << qPrintable(s_mountError);
        ASSERT_TRUE(s_source && s_source->error.isEmpty()) << (s_source ? qPrintable(s_source->error) : "");
        ASSERT_TRUE(m_netns.error().isEmpty()) << qPrintable(m_netns.error());
        ASSERT_TRUE(toolSucceeds("ip", {"link", "set", "lo", "up"}));
        m_storage = m_work.filePath("storage");
        ASSERT_TRUE(QDir().mkpath(m_storage));
        ASSERT_NO_FATAL_FAILURE(m_client.open());
    }
    void TearDown() override
    {
        m_client.close();
        stopAgent();
        if (HasFailure())
            fprintf(stderr, "agent:\n%s\n", qPrintable(m_server.report()));
        if (m_mounted)
            umount2(qPrintable(m_storage), MNT_DETACH);
    }

    // The external storage: a tmpfs of `size` that already holds a file and a folder.
    void mountStorage(const QString& size)
    {
        ASSERT_EQ(mount("tmpfs", qPrintable(m_storage), "tmpfs", 0, qPrintable("size=" + size)), 0);
        m_mounted = true;
        ASSERT_TRUE(writeFile(m_storage + "/notes.txt", "remember the milk\n"));
        ASSERT_TRUE(QDir(m_storage).mkpath("Photos"));
        ASSERT_TRUE(writeFile(m_storage + "/Photos/cat.jpg", QByteArray(5000, 'c')));
    }
    // Every entry of the storage with its kind, size and checksum.
    QString storageListing() const
    {
        return bash(QStringLiteral("cd '%1' && find . -printf '%y %s %p -> %l\\n' | sort && "
                                   "find . -type f -print0 | sort -z | xargs -0r md5sum")
                        .arg(m_storage));
    }

    bool startAgent()
    {
        QProcessEnvironment env;
        env.insert("ZLV_KESTRUNE_DISKS", s_source->disk->path());
        return m_server.start(env);
    }
    void stopAgent() { m_server.stop(); }

    // Connected, logged in and initialised: the agent's description of its computer read.
    void connectAndInitialize()
    {
        ASSERT_TRUE(startAgent()) << qPrintable(m_server.report());
        ASSERT_GE(ZlvZRVMigration_CreateComputer(m_migration), 0);
        ASSERT_GE(ZlvZRVMigration_ConnectComputer(m_migration), 0);
        ASSERT_TRUE(notes.waitFor("3 " + kOk, 1, 30000)) << qPrintable(notes.lines().join('\n'));
        ASSERT_GE(ZlvZRVMigration_InitializeComputer(m_migration), 0);
        ASSERT_TRUE(notes.waitFor("5 " + kOk));
    }
    // The same, the source's disk selected whole.
    void connectAndSelect()
    {
        ASSERT_NO_FATAL_FAILURE(connectAndInitialize());
        const ZLV_UINT32 partitions[] = {1, 2};
        ASSERT_EQ(zragent_test_add_disk(m_agent, 1, ZLV_FALSE, 512, partitions, 2), ZRV_S_OK);
    }
    ZLV_UINT32 prepare(const QString& destination)
    {
        EXPECT_GE(ZlvZRVMigration_SetGeneralHddName(m_migration, "Disk1"), 0);
        EXPECT_GE(ZlvZRVMigration_SetDestinationDir(m_migration, qPrintable(destination)), 0);
        ZRV_STATUS status = 0;
        EXPECT_GE(ZlvZRVMigration_PrepareToMigrate(m_migration, &status), 0);
        return status;
    }
    ZLV_INT32 state()
    {
        ZLV_INT32 value = -1;
        EXPECT_GE(ZlvZRVMigration_GetMigrationState(m_migration, &value), 0);
        return value;
    }
    // Waits for the first progress event below 100 %.
    bool waitMidTransfer()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 120000) {
            for (const QString& line : notes.lines())
                if (line.startsWith("progress 6 ") && !line.endsWith(" 100"))
                    return true;
            if (notes.count("9 " + kOk))
                return false;
            notes.waitForSize(notes.lines().size() + 1, 200);
        }
        return false;
    }
    QString image() const { return m_storage + "/Disk1.zmigrated/Disk1-1.hdd"; }

    // The disk as the engine gives it to the python client of the protocol: built once.
    static QString referenceImage()
    {
        static std::once_flag once;
        static QString path;
        std::call_once(once, [] {
            const QString dir = s_source->dir.filePath("reference");
            QDir().mkpath(dir);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ZLV_KESTRUNE_DISKS", s_source->disk->path());
            QProcess serve;
            serve.setProcessEnvironment(env);
            serve.start(QStringLiteral(ZLV_MIGTOOL),
                        {"--log", dir, "serve", "--listen", "127.0.0.1:1623", "--select", "all"});
            if (!serve.waitForReadyRead(30000))
                return;
            const SandboxResult peer = runTool("python3", {RDI_PEER, "--connect", "127.0.0.1:1623", "--serve-images", dir});
            serve.waitForFinished(120000);
            const QStringList images = QDir(dir).entryList({"*.img"});
            if (peer.ok() && images.size() == 1)
                path = dir + "/" + images.first();
        });
        return path;
    }

    // The image has the source's partition table, and file systems that pass their check and hold
    // the source's files.
    void expectImageOfSource(const QString& path)
    {
        const QString strip = QStringLiteral("sfdisk -d %1 | grep -v -e '^device:' -e '^label-id:' | sed 's|^[^ ]*[0-9] :|part :|'");
        EXPECT_EQ(bash(strip.arg(path)), bash(strip.arg(s_source->disk->path())));
        EXPECT_TRUE(toolSucceeds("bash", {"-euo", "pipefail", "-c", R"(
            image=$1 trees=$2
            python3 - "$image" <<'PY' >"$image.parts"
import json, subprocess, sys
table = json.loads(subprocess.check_output(["sfdisk", "-J", sys.argv[1]]))["partitiontable"]
for p in table["partitions"]:
    print(p["start"] * 512, p["size"] * 512)
PY
            part=0
            while read -r offset size; do
                part=$((part + 1))
                loop=$(losetup -f --show -r -o "$offset" --sizelimit "$size" "$image")
                mkdir -p "$image.mnt"
                ok=0
                if e2fsck -fn "$loop" >/dev/null 2>&1 && mount -o ro "$loop" "$image.mnt"; then
                    diff -r --exclude=lost+found "$trees/tree$part" "$image.mnt" && ok=1
                    umount "$image.mnt"
                fi
                losetup -d "$loop"
                rmdir "$image.mnt"
                [ "$ok" = 1 ] || { echo "partition $part differs" >&2; exit 1; }
            done <"$image.parts"
            rm -f "$image.parts"
        )", "-", path, s_source->dir.path()}));
        const QString reference = referenceImage();
        ASSERT_FALSE(reference.isEmpty()) << "zlv-migtool serve gave no image";
        EXPECT_TRUE(toolSucceeds("cmp", {reference, path}));
    }

    static QString s_mountError;
    static Source* s_source;

    PrivateNetns m_netns;
    QTemporaryDir m_work;
    QString m_storage;
    bool m_mounted = false;
    AgentServerPeer m_server{QStringLiteral(ZLV_NETWATCH)};
    LiveClient m_client;
    EventLog& notes = m_client.notes;
    const ZRV_HANDLE& m_agent = m_client.agent;
    const ZRV_HANDLE& m_migration = m_client.migration;
};

QString ZrAgentMigrationTest::s_mountError;
Source* ZrAgentMigrationTest::s_source = nullptr;

TEST_F(ZrAgentMigrationTest, MigratesTheDiskIntoAnImageBesideWhatTheStorageHeld)
{
    ASSERT_NO_FATAL_FAILURE(mountStorage("512M"));
    const QString before = storageListing();
    ASSERT_NO_FATAL_FAILURE(connectAndSelect());
    EXPECT_EQ(state(), 0);
    ASSERT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);
    ASSERT_GE(ZlvZRVMigration_Migrate(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("9 " + kOk, 1, 240000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(state(), 4);
    ASSERT_GE(ZlvZRVMigration_SaveMigrationStatistic(m_migration, "migration successfully done"), 0);

    const QStringList lines = notes.lines();
    EXPECT_LT(lines.indexOf("13 " + kOk), lines.indexOf("9 " + kOk));
    EXPECT_EQ(lines.filter(QRegExp("^1[25] ")), QStringList()) << qPrintable(lines.join('\n'));
    // Progress of the data stage rises to 100.
    QList<int> percents;
    for (const QString& line : lines.filter(QRegExp("^progress ")))
        percents << line.section(' ', 2, 2).toInt();
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.last(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(lines.filter(QRegExp("^progress ")).first().section(' ', 1, 1), "6");
    EXPECT_TRUE(lines.contains("state 3")) << qPrintable(lines.join('\n'));

    // One image per disk, no VM configuration without a VM name; the rest stays as it was.
    EXPECT_EQ(QDir(m_storage + "/Disk1.zmigrated").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"Disk1-1.hdd"});
    expectImageOfSource(image());
    EXPECT_EQ(bash(QStringLiteral("cd '%1' && rm -r Disk1.zmigrated").arg(m_storage)), QString());
    EXPECT_EQ(storageListing(), before);
}

// The begin names the systems of the migrated volumes to the agent, as the agent described them:
// the system on the partition left out is not named.
TEST_F(ZrAgentMigrationTest, BeginNamesTheSystemsOfTheSelectedVolumes)
{
    ASSERT_NO_FATAL_FAILURE(mountStorage("512M"));
    ASSERT_NO_FATAL_FAILURE(connectAndInitialize());
    // The agent's own description of the disk; its second partition left out.
    ZRV_HANDLE sysCfg = 0, disks = 0, disk = 0, layouts = 0, second = 0;
    ASSERT_GE(ZlvZRAgent_GetSysCfg(m_agent, &sysCfg), 0);
    ASSERT_GE(ZlvZRVSysCfg_GetDiskList(sysCfg, &disks), 0);
    ASSERT_GE(ZlvZRVHndlList_GetItem(disks, 0, &disk), 0);
    ASSERT_GE(ZlvZRVSysCfgDisk_GetVolumeList(disk, &layouts), 0);
    ASSERT_GE(ZlvZRVHndlList_GetItem(layouts, 1, &second), 0);
    ZLV_UINT32 number = 0;
    ASSERT_GE(ZlvZRVSysCfgVolume_GetPartitionNumber(second, &number), 0);
    ASSERT_EQ(number, 2u);
    ASSERT_GE(ZlvZRVSysCfgItem_SetSelected(second, ZLV_FALSE), 0);
    for (ZRV_HANDLE h : {second, layouts, disk, disks, sysCfg})
        ZlvZRVHandle_Free(h);

    ASSERT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);
    ASSERT_GE(ZlvZRVMigration_Migrate(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("9 " + kOk, 1, 240000)) << qPrintable(notes.lines().join('\n'));
    const QString log = m_server.log();
    EXPECT_EQ(log.count("The migration holds the system"), 1) << qPrintable(m_server.report());
    EXPECT_TRUE(QRegExp("The migration holds the system 'Test Linux 1' with its root on \\S+").indexIn(log) >= 0)
        << qPrintable(m_server.report());
}

// A bundle with a virtual machine describes it for the configuration reader.
TEST_F(ZrAgentMigrationTest, BundleOfAVirtualMachineGetsItsConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(mountStorage("512M"));
    ASSERT_NO_FATAL_FAILURE(connectAndSelect());
    ASSERT_GE(ZlvZRVMigration_SetVmName(m_migration, "Office PC"), 0);
    ASSERT_EQ(prepare(m_storage + "/Office PC.zvm"), kSuccess);
    ASSERT_GE(ZlvZRVMigration_Migrate(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("9 " + kOk, 1, 240000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(QDir(m_storage + "/Office PC.zvm").entryList(QDir::Files), (QStringList{"config.zvs", "Disk1-1.hdd"}));
    // The configuration reader takes it: the VM's name comes back from it.
    ASSERT_GE(ZlvZRVMigration_SetVmName(m_migration, "renamed"), 0);
    ASSERT_GE(ZlvZRVMigration_SetZlvConfigFile(m_migration, qPrintable(m_storage + "/Office PC.zvm/config.zvs")), 0);
    char name[64];
    ZLV_UINT32 size = sizeof name;
    ASSERT_GE(ZlvZRVMigration_GetVmName(m_migration, name, &size), 0);
    EXPECT_STREQ(name, "Office PC");
    EXPECT_EQ(toolOutput("xmllint", {"--xpath", "string(//Hardware/Hdd/SystemName)", m_storage + "/Office PC.zvm/config.zvs"})
                  .trimmed(),
              QStringLiteral("Disk1-1.hdd"));
}

// Cancel during the transfer: the agent stops, and the storage holds what it held before; a link
// planted in the folder during the run goes, its target stays.
TEST_F(ZrAgentMigrationTest, CancelDuringTheTransferLeavesTheStorageAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(mountStorage("512M"));
    const QString before = storageListing();
    ASSERT_NO_FATAL_FAILURE(connectAndSelect());
    ASSERT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);
    ASSERT_GE(ZlvZRVMigration_Migrate(m_migration), 0);
    ASSERT_TRUE(waitMidTransfer()) << qPrintable(notes.lines().join('\n'));
    ASSERT_EQ(symlink(qPrintable(m_storage + "/notes.txt"), qPrintable(m_storage + "/Disk1.zmigrated/planted")), 0);
    ASSERT_GE(ZlvZRVMigration_Cancel(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("15 " + kOk, 1, 60000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(notes.count("9 " + kOk), 0);
    EXPECT_EQ(notes.lines().filter(QRegExp("^12 ")), QStringList());
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(storageListing(), before);
}

// A connection lost in the middle of an item: Retry connects to the same session, which resumes
// and gives the image an uninterrupted run gives.
TEST_F(ZrAgentMigrationTest, ResumesAfterALostConnection)
{
    ASSERT_NO_FATAL_FAILURE(mountStorage("512M"));
    ASSERT_NO_FATAL_FAILURE(connectAndSelect());
    ASSERT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);
    ASSERT_GE(ZlvZRVMigration_Migrate(m_migration), 0);
    ASSERT_TRUE(waitMidTransfer()) << qPrintable(notes.lines().join('\n'));
    ASSERT_EQ(zragent_test_drop_connection(m_migration), ZRV_S_OK);
    ASSERT_TRUE(notes.waitFor("6 0x8B15001", 1, 60000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(state(), 1);
    // Retry at once, whether or not the agent has seen its client go.
    ASSERT_GE(ZlvZRVMigration_ConnectComputer(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("3 " + kOk, 2, 30000)) << qPrintable(notes.lines().join('\n'));
    ASSERT_GE(ZlvZRVMigration_Resume(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("14 " + kOk, 1, 30000)) << qPrintable(notes.lines().join('\n'));
    ASSERT_TRUE(notes.waitFor("9 " + kOk, 1, 240000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(state(), 4);
    expectImageOfSource(image());
}

// Storage too small: the item fails with the status of a full destination, and the revert's
// cancel removes what the run created.
TEST_F(ZrAgentMigrationTest, FullStorageFailsTheItemAndTheCancelRemovesTheData)
{
    ASSERT_NO_FATAL_FAILURE(mountStorage("12M"));
    const QString before = storageListing();
    ASSERT_NO_FATAL_FAILURE(connectAndSelect());
    ASSERT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);
    ASSERT_GE(ZlvZRVMigration_Migrate(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("12 0x8B52004", 1, 120000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(state(), 1);
    EXPECT_TRUE(QFileInfo::exists(image()));
    ASSERT_GE(ZlvZRVMigration_Cancel(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("15 " + kOk, 1, 60000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(storageListing(), before);
}

// The storage's file system turned read-only after an error once the folder was made
// (errors=remount-ro: its mount stays "rw"): the item fails as a storage that cannot be written,
// and the revert's cancel, whose removal the file system refuses, says so before it ends.
TEST_F(ZrAgentMigrationTest, ACancelWhoseRemovalFailsSaysSoBeforeItEnds)
{
    PrivateLoopMount storage(m_work.filePath("storage.img"), QFile::encodeName(m_storage), 64, "ext4", false,
                             {"-e", "remount-ro"});
    ASSERT_TRUE(storage.error().isEmpty()) << qPrintable(storage.error());
    ASSERT_NO_FATAL_FAILURE(connectAndSelect());
    ASSERT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);
    ASSERT_TRUE(writeFile("/sys/fs/ext4/" + QFileInfo(storage.device()).fileName() + "/trigger_fs_error", "test"));
    ASSERT_GE(ZlvZRVMigration_Migrate(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("12 0x8B52005", 1, 120000)) << qPrintable(notes.lines().join('\n'));
    ASSERT_GE(ZlvZRVMigration_Cancel(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("15 " + kOk, 1, 60000)) << qPrintable(notes.lines().join('\n'));
    const QStringList lines = notes.lines();
    const int failed = lines.indexOf("22 0x8000001");
    ASSERT_GE(failed, 0) << qPrintable(lines.join('\n'));
    EXPECT_LT(failed, lines.indexOf("15 " + kOk));
    EXPECT_TRUE(QFileInfo::exists(m_storage + "/Disk1.zmigrated"));
}

// Storage whose disk takes more than it can hold (an ext2 on a loop device over a file on a
// smaller tmpfs, as an external disk over a full host file system): every write is taken and
// write-back loses some. The item fails with the status of a device out of space, not of a full
// file system (it has room); the migration is never reported finished.
TEST_F(ZrAgentMigrationTest, StorageThatLosesWrittenDataFailsTheItem)
{
    PrivateShortDeviceMount storage(m_work.filePath("backing"), QFile::encodeName(m_storage));
    ASSERT_TRUE(storage.error().isEmpty()) << qPrintable(storage.error());
    ASSERT_NO_FATAL_FAILURE(connectAndSelect());
    ASSERT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);
    ASSERT_GE(ZlvZRVMigration_Migrate(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("12 0x8B52006", 1, 240000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(notes.count("9 " + kOk), 0);
    EXPECT_EQ(state(), 1);
}

// The destination folder is made new, never through a link, and on storage that takes it.
TEST_F(ZrAgentMigrationTest, DestinationFolderThatCannotBeCreated)
{
    ASSERT_NO_FATAL_FAILURE(mountStorage("16M"));
    ASSERT_GE(ZlvZRVMigration_CreateComputer(m_migration), 0);
    ASSERT_EQ(symlink(qPrintable(m_storage + "/Photos"), qPrintable(m_storage + "/Linked.zmigrated")), 0);
    const QString before = storageListing();

    EXPECT_EQ(prepare(m_storage + "/Linked.zmigrated"), kDestinationNotCreated);
    EXPECT_EQ(prepare(m_storage + "/Photos"), kDestinationNotCreated);
    EXPECT_EQ(prepare(m_storage + "/missing/Disk1.zmigrated"), kDestinationNotCreated);
    ASSERT_EQ(mount(nullptr, qPrintable(m_storage), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kDestinationNotCreated);
    EXPECT_EQ(storageListing(), before);

    // Made, then removed on request: 22 with the roll-back status.
    ASSERT_EQ(mount(nullptr, qPrintable(m_storage), nullptr, MS_REMOUNT, nullptr), 0);
    ASSERT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);
    EXPECT_TRUE(QFileInfo(m_storage + "/Disk1.zmigrated").isDir());
    EXPECT_EQ(prepare(m_storage + "/Disk1.zmigrated"), kSuccess);   // the session's own folder
    ASSERT_GE(ZlvZRVMigration_RemoveCreatedData(m_migration), 0);
    ASSERT_TRUE(notes.waitFor("22 0x8000005")) << qPrintable(notes.lines().join('\n'));
    EXPECT_EQ(storageListing(), before);
}

} // namespace
