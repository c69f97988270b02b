// zlv-wizardwalk --side 0 --flags 0x18 on the live backend, in private network and mount
// namespaces: the agent's own server serves a loop disk with one ext4 partition, the wizard migrates
// it as a data disk into "Disk1.zmigrated" on a tmpfs that stands for the external storage, which
// already holds a file and a folder. The image has the source's table and files and equals what the
// disk migration engine gives an independent client (zlv-migtool serve with rdi_peer.py), also
// after a connection lost mid-item and resumed; a storage that fails mid-copy leads back to the
// destination page with a box that says what is left on it. No walk leaves the local login's
// check data in the trace log or the journal.

#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/ToolLines.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/mount.h>

namespace {

QString bash(const QString& script, const QStringList& args = {})
{
    return toolOutput(QStringLiteral("bash"), QStringList{"-euo", "pipefail", "-c", script, "-"} + args);
}

const char kDataDisks[] = "box 3 \"The source computer cannot be transferred to a Zolvane virtual machine. Do you want "
                          "to transfer its volumes as Zolvane virtual data disks?\"";

// From the start to the destination page with the name and the storage filled in and Next ready
// (%1 the storage); then, while the data moves, the check file of the local login is copied (%2
// the work folder: the walk's TMPDIR is its tmp/).
const char kToDestination[] = "wait 6\nanswer 0\nnext\nwait 11 400\nset m_leVmName text Disk1\n"
                              "set m_frmVmLocation path %1\nready next 60\n";
const char kCaptureLogin[] = "run cat %2/tmp/{*} >>%2/secrets\n";
const QStringList kToProgress{"page 6", kDataDisks, "page 11", "page 13"};

class MigrationWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        const QString mounts = enterPrivateMountNamespace();
        if (!mounts.isEmpty())
            GTEST_SKIP() << qPrintable(mounts);
        ASSERT_TRUE(m_netns.error().isEmpty()) << qPrintable(m_netns.error());
        ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
        // The walk's trace log goes to a /var/log of this test's own.
        m_varLog.reset(new PrivateTmpfs("/var/log", "mode=0755"));
        ASSERT_TRUE(m_varLog->error().isEmpty()) << qPrintable(m_varLog->error());
        ASSERT_TRUE(m_work.isValid());
        ASSERT_TRUE(QDir(m_work.path()).mkpath("tmp"));
        const QString image = m_work.filePath("disk.img");
        ASSERT_TRUE(toolSucceeds("truncate", {"-s", "96M", image}));
        m_disk.reset(new LoopDevice(image, LoopDevice::ReadWrite));
        ASSERT_TRUE(m_disk->isValid()) << qPrintable(m_disk->error());
        bash(R"(
            disk=$1 dir=$2
            sfdisk -q "$disk" <<<$'label: dos\n2048,,L' 2>/dev/null
            partx -a "$disk"
            mkdir -p "$dir/tree/sub"
            echo hello >"$dir/tree/hello"
            head -c 40000000 /dev/urandom >"$dir/tree/big"
            for i in $(seq 10); do head -c $((i * 7000)) /dev/urandom >"$dir/tree/sub/f$i"; done
            mkfs.ext4 -q -F -b 4096 -d "$dir/tree" "${disk}p1"
        )", {m_disk->path(), m_work.path()});
        m_storage = m_work.filePath("storage");
        ASSERT_TRUE(QDir().mkpath(m_storage));
        ASSERT_EQ(mount("tmpfs", qPrintable(m_storage), "tmpfs", 0, "size=256M"), 0);
        m_mounted = true;
        ASSERT_TRUE(writeFile(m_storage + "/notes.txt", "remember the milk\n"));
        ASSERT_TRUE(QDir(m_storage).mkpath("Photos"));
        ASSERT_TRUE(writeFile(m_storage + "/Photos/cat.jpg", QByteArray(5000, 'c')));
    }
    void TearDown() override
    {
        if (m_mounted)
            umount2(qPrintable(m_storage), MNT_DETACH);
        if (m_disk && m_disk->isValid())
            runTool("partx", {"-d", m_disk->path()});
    }

    // Every entry of the storage with its kind, size and link target, and each file's checksum.
    QString storageListing() const
    {
        return bash(QStringLiteral("cd \"$1\" && find . -printf '%y %s %p -> %l\\n' | sort && "
                                   "find . -type f -print0 | sort -z | xargs -0r md5sum"),
                    {m_storage});
    }
    QString image() const { return m_storage + "/Disk1.zmigrated/Disk1-1.hdd"; }

    // Runs the walk to its end; its page, box, finished, handles and refused lines. The check data
    // of every login the walk copied appear neither in the trace log nor in the journal.
    QStringList walk(const QString& steps)
    {
        const QString script = m_work.filePath("walk.txt");
        QString text = steps;
        text.replace(QLatin1String("%1"), m_storage).replace(QLatin1String("%2"), m_work.path());
        EXPECT_TRUE(writeFile(script, text.toUtf8()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZLV_ZRAGENT_BACKEND", "live");
        env.insert("ZLV_KESTRUNE_DISKS", m_disk->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ZLV_ZRAGENT_JOURNAL", m_work.filePath("journal.jsonl"));
        // The agent makes its check files there.
        env.insert("TMPDIR", m_work.filePath("tmp"));
        // A busy machine takes minutes to read the source computer under the sanitizers.
        ToolLines tool(QStringLiteral(ZLV_WIZARD_WALK), env, {"--side", "0", "--flags", "0x18", "--script", script},
                       840000);
        const bool ended = !tool.waitFor(QStringLiteral("handles")).isEmpty();
        EXPECT_TRUE(ended) << qPrintable(tool.lines().join('\n') + tool.errors());
        EXPECT_EQ(0, tool.finish(30000, true)) << qPrintable(tool.errors());
        expectNoSecretLogged();
        m_lines = tool.lines();
        // A refused press shows in the lines: the walk went on without it.
        return tool.lines().filter(QRegularExpression("^(page|box|finished|handles|refused) "));
    }

    void expectNoSecretLogged()
    {
        const QByteArray trace = readFile("/var/log/zolvane.log");
        const QByteArray journal = readFile(m_work.filePath("journal.jsonl"));
        EXPECT_TRUE(trace.contains("ZRAgent")) << "the walk's trace log is elsewhere";
        EXPECT_TRUE(journal.contains("ZlvZRVMigration_")) << "the walk kept no journal";
        for (const QByteArray& secret : readFile(m_work.filePath("secrets")).split('}')) {
            const QByteArray data = secret.trimmed() + '}';
            if (data.size() < 30)
                continue;
            EXPECT_FALSE(trace.contains(data)) << "check data " << data.constData() << " in the trace log";
            EXPECT_FALSE(journal.contains(data)) << "check data " << data.constData() << " in the journal";
            ++m_secretsChecked;
        }
    }

    // The last box's description is `cause`, then what the storage holds of the migration's
    // folder: left there (named), or removed. The caller has mounted the storage anew, so that it
    // shows what reached its disk. A removal that the storage could not sync is not said to be
    // done, although some of it may have reached the disk.
    void expectToldWhatIsLeft(const QString& cause)
    {
        const QStringList details = m_lines.filter(QRegularExpression("^detail "));
        ASSERT_FALSE(details.isEmpty()) << qPrintable(m_lines.join('\n'));
        const QString folder = m_storage + "/Disk1.zmigrated";
        const QString left = "What was copied before the error is left in \"" + folder + "\": delete it before you try again.";
        QStringList told{left};
        if (!QFileInfo::exists(folder)) {
            told = QStringList{"What was copied before the error has been removed."};
            if (readFile("/var/log/zolvane.log").contains("did not reach the storage"))
                told << left;
        }
        QStringList expected;
        for (const QString& what : told)
            expected << "detail \"" + cause + " " + what + "\"";
        EXPECT_TRUE(expected.contains(details.last())) << qPrintable(details.last());
    }

    // The disk as the migration engine gives it to the python client of the protocol.
    QString referenceImage()
    {
        const QString dir = m_work.filePath("reference");
        QDir().mkpath(dir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZLV_KESTRUNE_DISKS", m_disk->path());
        QProcess serve;
        serve.setProcessEnvironment(env);
        serve.start(QStringLiteral(ZLV_MIGTOOL), {"--log", dir, "serve", "--listen", "127.0.0.1:1623", "--select", "all"});
        if (!serve.waitForReadyRead(30000))
            return QString();
        const SandboxResult peer = runTool("python3", {RDI_PEER, "--connect", "127.0.0.1:1623", "--serve-images", dir});
        serve.waitForFinished(120000);
        const QStringList images = QDir(dir).entryList({"*.img"});
        return peer.ok() && images.size() == 1 ? dir + "/" + images.first() : QString();
    }

    PrivateNetns m_netns;
    std::unique_ptr<PrivateTmpfs> m_varLog;
    QTemporaryDir m_work;
    std::unique_ptr<LoopDevice> m_disk;
    QString m_storage;
    bool m_mounted = false;
    int m_secretsChecked = 0;
    QStringList m_lines;   // every line of the last walk
};

TEST_F(MigrationWalk, MigratesTheDiskIntoItsFolderOnTheStorage)
{
    const QString before = storageListing();
    const QStringList lines = walk(QString(kToDestination) + "next\nwait 13\nprogress 1 120\n" + kCaptureLogin +
                                   "wait 14 200\nfinish\n");
    EXPECT_EQ(lines, kToProgress + QStringList({"page 14", "finished 1", "handles 0"})) << qPrintable(lines.join('\n'));
    EXPECT_EQ(m_secretsChecked, 1);
    EXPECT_EQ(QDir(m_storage + "/Disk1.zmigrated").entryList(QDir::Files), QStringList{"Disk1-1.hdd"});
    // The source's table, a clean file system holding the source's files.
    const QString table = QStringLiteral("sfdisk -d \"$1\" | grep -v -e '^device:' -e '^label-id:' | sed 's|^[^ ]* :|p :|'");
    EXPECT_EQ(bash(table, {image()}), bash(table, {m_disk->path()}));
    EXPECT_TRUE(toolSucceeds("bash", {"-euo", "pipefail", "-c", R"(
        image=$1 tree=$2
        loop=$(losetup -f --show -r -o $((2048 * 512)) "$image")
        trap 'umount "$image.mnt" 2>/dev/null; losetup -d "$loop"; rmdir "$image.mnt"' EXIT
        e2fsck -fn "$loop" >/dev/null
        mkdir "$image.mnt"
        mount -o ro "$loop" "$image.mnt"
        diff -r --exclude=lost+found "$tree" "$image.mnt"
    )", "-", image(), m_work.filePath("tree")}));
    const QString reference = referenceImage();
    ASSERT_FALSE(reference.isEmpty()) << "zlv-migtool serve gave no image";
    EXPECT_TRUE(toolSucceeds("cmp", {reference, image()}));
    EXPECT_EQ(bash("cd \"$1\" && rm -r Disk1.zmigrated", {m_storage}), QString());
    EXPECT_EQ(storageListing(), before);
}

// The source partition is mounted and has had more written than its superblock on disk counts:
// the wizard takes the kernel's figure, and a storage between the two keeps Next off.
TEST_F(MigrationWalk, AMountedSourceCountsWhatTheKernelCounts)
{
    const QString small = m_work.filePath("small");
    bash(R"(
        disk=$1 work=$2
        mkdir "$work/source" "$work/small"
        mount "${disk}p1" "$work/source"
        head -c 40000000 /dev/urandom >"$work/source/more"
        sync -f "$work/source/more"
        mount -t tmpfs -o size=64M tmpfs "$work/small"
    )", {m_disk->path(), m_work.path()});
    const qint64 used =
        bash("echo $(($(stat -f -c '(%b - %f) * %S' \"$1\")))", {m_work.filePath("source")}).trimmed().toLongLong();
    const QStringList lines = walk("wait 6\nanswer 0\nnext\nwait 11 400\nsyscfg\nset m_leVmName text Disk1\n"
                                   "set m_frmVmLocation path %1\nready next 60\n"
                                   "set m_frmVmLocation path " + small + "\npause 5\nnext\n"
                                   "set m_frmVmLocation path %1\nready next 60\n");
    umount2(qPrintable(small), MNT_DETACH);
    umount2(qPrintable(m_work.filePath("source")), MNT_DETACH);
    EXPECT_EQ(lines, QStringList({"page 6", kDataDisks, "page 11", "refused next", "handles 0"}))
        << qPrintable(m_lines.join('\n'));
    const QStringList layout = m_lines.filter(QRegularExpression("^layout 1 1 ")).value(0).split(' ');
    ASSERT_EQ(layout.size(), 5) << qPrintable(m_lines.join('\n'));
    // The kernel leaves the file system's own overhead out of its used blocks.
    EXPECT_GE(layout[4].toLongLong(), used) << "the stale superblock's figure";
    EXPECT_LT(layout[4].toLongLong(), used + (16 << 20));
}

// The storage's disk fails beyond its first megabytes (an ext4 without a journal on a loop device
// whose file was cut short): the file system has room, and the copy meets I/O errors. The wizard
// goes back to the destination page and then says what failed and what is on the storage, which
// it is once the disk is whole again and mounted anew.
TEST_F(MigrationWalk, AStorageThatFailsMidCopyIsToldWithWhatIsLeft)
{
    ASSERT_EQ(umount2(qPrintable(m_storage), MNT_DETACH), 0);
    m_mounted = false;
    const QString disk = m_work.filePath("storage.img");
    PrivateLoopMount storage(disk, QFile::encodeName(m_storage), 128, "ext4", false, {"-O", "^has_journal"});
    ASSERT_TRUE(storage.error().isEmpty()) << qPrintable(storage.error());
    ASSERT_TRUE(storage.shrinkDisk(disk, 24));

    const QStringList lines = walk(QString(kToDestination) + "next\nwait 13\nwait 11 240\n");
    const QString failed = "box 1 \"The migration could not be completed: the destination could not be written.\"";
    EXPECT_EQ(lines, kToProgress + QStringList({failed, "page 11", "handles 0"})) << qPrintable(m_lines.join('\n'));
    // The disk whole again: what its end lost reads as zeros.
    ASSERT_TRUE(storage.shrinkDisk(disk, 128));
    ASSERT_TRUE(storage.remount());
    expectToldWhatIsLeft("The destination storage device reported an error while the disks were copied to it; it "
                         "may be faulty or no longer connected.");
}

// The storage's disk runs out of space below a file system with room (an ext2 on a loop device over
// a file on a smaller tmpfs, as a thin volume or a disk image on a full host): the box does not
// say the file system became full, and says what is on the storage, which a new mount with room
// on the device shows it is.
TEST_F(MigrationWalk, AStorageDeviceOutOfSpaceIsToldWithWhatIsLeft)
{
    ASSERT_EQ(umount2(qPrintable(m_storage), MNT_DETACH), 0);
    m_mounted = false;
    PrivateShortDeviceMount storage(m_work.filePath("backing"), QFile::encodeName(m_storage));
    ASSERT_TRUE(storage.error().isEmpty()) << qPrintable(storage.error());

    const QStringList lines = walk(QString(kToDestination) + "next\nwait 13\nwait 11 240\n");
    const QString noSpace = "box 1 \"There is not enough free space at the destination.\"";
    EXPECT_EQ(lines, kToProgress + QStringList({noSpace, "page 11", "handles 0"})) << qPrintable(m_lines.join('\n'));
    ASSERT_TRUE(storage.remountWithRoom());
    expectToldWhatIsLeft("The destination storage device ran out of space while the disks were copied to it, "
                         "although its file system still had free space, as a thin volume or a virtual disk does "
                         "when the storage behind it is full. Free space behind the device or choose another "
                         "location, and try again.");
}

// The storage is a journaled ext4 whose disk runs out of space below it mid-copy (1 GiB through a
// loop over a 40 MiB tmpfs): its journal aborts and it turns read-only, so a removal of the copy it
// seems to take never reaches the disk. Neither the box nor the log says the copy was removed: they
// name its folder, which a new mount shows is still there. Back on the destination page the
// storage is offered no more, and chosen anyway it is said to be read-only.
TEST_F(MigrationWalk, AJournaledStorageThatTurnsReadOnlyNamesTheFolderLeft)
{
    ASSERT_EQ(umount2(qPrintable(m_storage), MNT_DETACH), 0);
    m_mounted = false;
    PrivateShortDeviceMount storage(m_work.filePath("backing"), QFile::encodeName(m_storage), 1024, 40, "ext4");
    ASSERT_TRUE(storage.error().isEmpty()) << qPrintable(storage.error());

    const QStringList lines = walk(QString(kToDestination) + "offered m_frmVmLocation\nnext\nwait 13\nwait 11 240\n"
                                   "offered m_frmVmLocation\nset m_leVmName text Disk2\n"
                                   "set m_frmVmLocation path %1\nready next 60\nnext\n");
    ASSERT_TRUE(storage.remountWithRoom());
    const QString folder = m_storage + "/Disk1.zmigrated";
    ASSERT_TRUE(QFileInfo::exists(folder)) << "the copy did not outlive its removal: " << qPrintable(bash("ls -lR \"$1\"", {m_storage}));

    // The storage's device said it had no room, or the file system refused writes once read-only:
    // which the copy meets first is the kernel's timing.
    const QStringList failures = lines.mid(kToProgress.size(), 1);
    const QStringList known{"box 1 \"There is not enough free space at the destination.\"",
                            "box 1 \"The migration could not be completed: the destination could not be written.\""};
    ASSERT_EQ(failures.size(), 1) << qPrintable(m_lines.join('\n'));
    EXPECT_TRUE(known.contains(failures[0])) << qPrintable(failures[0]);
    const QString readOnly = "box 1 \"The destination folder for the resulting virtual machine cannot be created.\"";
    EXPECT_EQ(lines, kToProgress + failures + QStringList({"page 11", readOnly, "handles 0"}))
        << qPrintable(m_lines.join('\n'));
    // The details of the boxes after the data disks' question.
    const QStringList details = m_lines.filter(QRegularExpression("^detail ")).mid(1);
    ASSERT_EQ(details.size(), 2) << qPrintable(m_lines.join('\n'));
    EXPECT_TRUE(details[0].endsWith(" What was copied before the error is left in \"" + folder +
                                    "\": delete it before you try again.\""))
        << qPrintable(details[0]);
    EXPECT_EQ(details[1], "detail \"The location is on a file system that is read-only, as a storage device that "
                          "failed or ran out of space leaves it. Choose another location and try again.\"");
    const QByteArray trace = readFile("/var/log/zolvane.log");
    EXPECT_FALSE(trace.contains("Created data in '" + folder.toUtf8() + "' removed"));
    EXPECT_FALSE(trace.contains("The destination '" + folder.toUtf8() + "' was removed"));
    EXPECT_TRUE(trace.contains("Created data in '" + folder.toUtf8() + "' may be left on the storage"));

    // Offered before the failure, not after.
    const int end = m_lines.indexOf("offered end");
    ASSERT_GE(end, 0) << qPrintable(m_lines.join('\n'));
    EXPECT_TRUE(m_lines.mid(0, end).contains("offered " + m_storage)) << qPrintable(m_lines.join('\n'));
    EXPECT_FALSE(m_lines.mid(end).contains("offered " + m_storage)) << qPrintable(m_lines.join('\n'));
    EXPECT_EQ(m_lines.count("offered end"), 2);
}

// The connection dropped in the middle of the disk: the progress page offers Retry, which
// connects again and resumes; the image is the one an uninterrupted run gives.
TEST_F(MigrationWalk, RetryAfterALostConnectionResumesToTheSameImage)
{
    // The drop follows the progress report at once: the copy of a small disk is soon over.
    const QStringList lines = walk(QString(kToDestination) + "next\nwait 13\n" + kCaptureLogin +
                                   "progress 5 120\ndrop\nwait 14 200\nfinish\n");
    QStringList retries = lines.filter("box ");
    retries.removeAll(kDataDisks);
    ASSERT_FALSE(retries.isEmpty()) << qPrintable(lines.join('\n'));
    EXPECT_EQ(retries.first(), "box 3 \"The connection was closed.\"");
    EXPECT_EQ(retries.filter("The connection was closed."), retries) << "only Retry was asked";
    QStringList pages = lines;
    for (const QString& retry : retries)
        pages.removeOne(retry);
    EXPECT_EQ(pages, kToProgress + QStringList({"page 14", "finished 1", "handles 0"})) << qPrintable(lines.join('\n'));
    EXPECT_EQ(m_secretsChecked, 1);
    const QString reference = referenceImage();
    ASSERT_FALSE(reference.isEmpty()) << "zlv-migtool serve gave no image";
    EXPECT_TRUE(toolSucceeds("cmp", {reference, image()}));
}

// The disk holds an ext4 /boot partition and an LVM physical volume with two ext4 logical
// volumes, one linear and one of two segments: the partition goes into the disk's image, the
// volumes into a second image of their own, each a clean file system with the source's files.
class LvmMigrationWalk : public MigrationWalk {
protected:
    void SetUp() override
    {
        MigrationWalk::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Without device-mapper the volumes' file systems are made apart and written into their
        // extents.
        bash(R"sh(
            disk=$1 dir=$2
            partx -d "$disk" 2>/dev/null || true
            sfdisk -q --wipe always "$disk" <<<$'label: dos\n2048,24M,L,*\n,,8e' 2>/dev/null
            partx -a "$disk"
            export LVM_SYSTEM_DIR=$dir/lvm LVM_SUPPRESS_FD_WARNINGS=1
            mkdir -p "$LVM_SYSTEM_DIR" /run/lock /run/lvm
            mount -t tmpfs -o size=1m tmpfs /run/lock
            mount -t tmpfs -o size=1m tmpfs /run/lvm
            printf '%s\n' 'devices { use_devicesfile = 0 obtain_device_list_from_udev = 0 hints = "none" }' \
                'activation { udev_sync = 0 udev_rules = 0 monitoring = 0 }' \
                'backup { backup = 0 archive = 0 }' 'global { use_lvmpolld = 0 }' >"$LVM_SYSTEM_DIR/lvm.conf"
            pv=${disk}p2
            lvm() { command lvm "$1" --devices "$pv" "${@:2}"; }
            {
                lvm pvcreate -q "$pv"
                lvm vgcreate -q -s 4m vg0 "$pv"
                lvm lvcreate -q --driverloaded n -an -Zn -L 12m -n root vg0
                lvm lvcreate -q --driverloaded n -an -Zn -L 8m -n srv vg0
                lvm lvextend -q --driverloaded n -L +12m vg0/root
            } >/dev/null 2>&1
            mkdir -p "$dir/trees/boot" "$dir/trees/root/etc" "$dir/trees/srv/www"
            echo kernel >"$dir/trees/boot/vmlinuz"
            head -c 3000000 /dev/urandom >"$dir/trees/boot/initrd"
            echo root >"$dir/trees/root/etc/hostname"
            head -c 15000000 /dev/urandom >"$dir/trees/root/big"
            head -c 2000000 /dev/urandom >"$dir/trees/srv/www/index"
            mkfs.ext4 -q -F -L boot -d "$dir/trees/boot" "${disk}p1"
            extent=$((4 * 1024 * 1024))
            start=$(lvm pvs --noheadings --units b --nosuffix -o pe_start "$pv" | tr -d ' ')
            for lv in root srv; do
                size=$(lvm lvs --noheadings --units b --nosuffix -o lv_size "vg0/$lv" | tr -d ' ')
                truncate -s "$size" "$dir/$lv.fs"
                mkfs.ext4 -q -F -L "$lv" -d "$dir/trees/$lv" "$dir/$lv.fs"
                offset=0
                for range in $(lvm lvs --noheadings -o seg_pe_ranges "vg0/$lv" | tr -d ' '); do
                    range=${range##*:}
                    first=${range%-*} count=$((${range#*-} - ${range%-*} + 1))
                    dd if="$dir/$lv.fs" of="$pv" bs=1M iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc \
                        status=none skip=$((offset * extent)) seek=$((start + first * extent)) count=$((count * extent))
                    offset=$((offset + count))
                done
            done
            [ "$(lvm lvs --noheadings -o seg_count vg0/root | tr -d ' ')" = 2 ]
        )sh", {m_disk->path(), m_work.path()});
    }
    void TearDown() override
    {
        umount2("/run/lock", MNT_DETACH);
        umount2("/run/lvm", MNT_DETACH);
        MigrationWalk::TearDown();
    }

    // Each partition of the image but extended ones and physical volumes: a clean ext4 whose label
    // names the tree it should hold.
    QString checkedPartitions(const QString& image)
    {
        return bash(R"sh(
            image=$1 trees=$2
            sfdisk -d "$image" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/p' |
            while read -r start size type; do
                case $type in 5 | f | 85 | 8e) continue ;; esac
                loop=$(losetup -f --show -r -o $((start * 512)) --sizelimit $((size * 512)) "$image")
                mnt=$image.mnt
                mkdir -p "$mnt"
                label=$(e2label "$loop" 2>/dev/null || echo "no ext at $start")
                if e2fsck -fn "$loop" >/dev/null 2>&1 && mount -o ro "$loop" "$mnt" &&
                    diff -r --exclude=lost+found "$trees/$label" "$mnt" >/dev/null; then
                    echo "$label same"
                else
                    echo "$label differs"
                fi
                umount "$mnt" 2>/dev/null || true
                losetup -d "$loop"
                rmdir "$mnt"
            done
        )sh", {image, m_work.filePath("trees")});
    }
};

TEST_F(LvmMigrationWalk, MigratesThePartitionAndTheLogicalVolumes)
{
    const QStringList lines = walk(QString(kToDestination) + "next\nwait 13\nprogress 1 120\n" + kCaptureLogin +
                                   "wait 14 200\nfinish\n");
    EXPECT_EQ(lines, kToProgress + QStringList({"page 14", "finished 1", "handles 0"})) << qPrintable(lines.join('\n'));
    EXPECT_EQ(QDir(m_storage + "/Disk1.zmigrated").entryList(QDir::Files), QStringList({"Disk1-1.hdd", "Disk1-2.hdd"}));
    EXPECT_EQ(checkedPartitions(m_storage + "/Disk1.zmigrated/Disk1-1.hdd"), "boot same\n");
    const QString volumes = m_storage + "/Disk1.zmigrated/Disk1-2.hdd";
    EXPECT_EQ(checkedPartitions(volumes), "root same\nsrv same\n") << qPrintable(bash("sfdisk -d \"$1\"", {volumes}));
}

// Walks that end back on the destination page with the storage as it was before the run.
struct WayBack {
    const char* name;
    const char* steps;     // after the destination page is ready, %1 the storage
    QStringList lines;     // after the lines up to the destination page
};

// Named as the case in the test list.
void PrintTo(const WayBack& wayBack, std::ostream* os)
{
    *os << wayBack.name;
}

class MigrationWalkBack : public MigrationWalk, public ::testing::WithParamInterface<WayBack> {};

TEST_P(MigrationWalkBack, LeavesTheStorageAsItWas)
{
    const QString before = storageListing();
    const QStringList lines = walk(QString(kToDestination) + GetParam().steps);
    EXPECT_EQ(lines, QStringList({"page 6", kDataDisks, "page 11"}) + GetParam().lines + QStringList{"handles 0"})
        << qPrintable(lines.join('\n'));
    EXPECT_EQ(storageListing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, MigrationWalkBack,
    ::testing::Values(
        // Cancel while the data moves, Yes: a link planted in the folder meanwhile goes, its target
        // stays.
        WayBack{"Cancel",
                "next\nwait 13\nprogress 5 120\nrun cat %2/tmp/{*} >>%2/secrets\n"
                "run ln -s %1/notes.txt %1/Disk1.zmigrated/planted\nanswer 0\nready cancel 120\ncancel\nwait 11 120\n",
                {"page 13", "box 2 \"Do you want to cancel the operation?\"", "page 11"}},
        // The storage turned read-only: the folder cannot be made, the page stays.
        WayBack{"ReadOnlyStorage", "run mount -o remount,ro %1\nnext\n",
                {"box 1 \"The destination folder for the resulting virtual machine cannot be created.\""}},
        // The storage shrunk below the image: the error, and the created data removed on the way
        // back.
        WayBack{"StorageTooSmall", "run mount -o remount,size=12M %1\nnext\nwait 13\nwait 11 200\n",
                {"page 13", "box 1 \"There is not enough free space at the destination.\"", "page 11"}}),
    [](const ::testing::TestParamInfo<WayBack>& info) { return std::string(info.param.name); });

} // namespace
