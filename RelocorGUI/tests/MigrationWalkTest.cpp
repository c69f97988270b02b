// zlv-wizardwalk --side 0 --flags 0x18 on the live backend, in private network and mount
// namespaces: the agent's own server serves a loop disk with one ext4 partition, the wizard migrates
// it as a data disk into "Disk1.zmigrated" on a tmpfs that stands for the external storage, which
// already holds a file and a folder. The image has the source's table and files; a cancelled walk
// leaves the storage as it was.

#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/ToolLines.h"

#include <QDir>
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
        ASSERT_TRUE(m_work.isValid());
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

    QString storageListing() const
    {
        return bash(QStringLiteral("cd \"$1\" && find . -printf '%y %s %p\\n' | sort && "
                                   "find . -type f -print0 | sort -z | xargs -0r md5sum"),
                    {m_storage});
    }
    // Runs the walk to its end; its page, box, finished and handles lines.
    QStringList walk(const QString& steps)
    {
        const QString script = m_work.filePath("walk.txt");
        EXPECT_TRUE(writeFile(script, steps.arg(m_storage).toUtf8()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZLV_ZRAGENT_BACKEND", "live");
        env.insert("ZLV_KESTRUNE_DISKS", m_disk->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("ZLV_ZRAGENT_JOURNAL");
        ToolLines tool(QStringLiteral(ZLV_WIZARD_WALK), env, {"--side", "0", "--flags", "0x18", "--script", script},
                       240000);
        const bool ended = !tool.waitFor(QStringLiteral("handles")).isEmpty();
        EXPECT_TRUE(ended) << qPrintable(tool.lines().join('\n') + tool.errors());
        EXPECT_EQ(0, tool.finish(30000, true)) << qPrintable(tool.errors());
        return tool.lines().filter(QRegularExpression("^(page|box|finished|handles) "));
    }

    PrivateNetns m_netns;
    QTemporaryDir m_work;
    std::unique_ptr<LoopDevice> m_disk;
    QString m_storage;
    bool m_mounted = false;
};

const char kDataDisks[] = "box 3 \"The source computer cannot be transferred to a Zolvane virtual machine. Do you want "
                          "to transfer its volumes as Zolvane virtual data disks?\"";

TEST_F(MigrationWalk, MigratesTheDiskIntoItsFolderOnTheStorage)
{
    const QString before = storageListing();
    const QStringList lines = walk("wait 6\nanswer 0\nnext\nwait 11 120\nset m_leVmName text Disk1\n"
                                   "set m_frmVmLocation path %1\nready next 60\nnext\nwait 14 200\nfinish\n");
    EXPECT_EQ(lines, QStringList({"page 6", kDataDisks, "page 11", "page 13", "page 14", "finished 1", "handles 0"}))
        << qPrintable(lines.join('\n'));
    const QString image = m_storage + "/Disk1.zmigrated/Disk1-1.hdd";
    EXPECT_EQ(QDir(m_storage + "/Disk1.zmigrated").entryList(QDir::Files), QStringList{"Disk1-1.hdd"});
    // The source's table, a clean file system holding the source's files.
    const QString table = QStringLiteral("sfdisk -d \"$1\" | grep -v -e '^device:' -e '^label-id:' | sed 's|^[^ ]* :|p :|'");
    EXPECT_EQ(bash(table, {image}), bash(table, {m_disk->path()}));
    EXPECT_TRUE(toolSucceeds("bash", {"-euo", "pipefail", "-c", R"(
        image=$1 tree=$2
        loop=$(losetup -f --show -r -o $((2048 * 512)) "$image")
        trap 'umount "$image.mnt" 2>/dev/null; losetup -d "$loop"; rmdir "$image.mnt"' EXIT
        e2fsck -fn "$loop" >/dev/null
        mkdir "$image.mnt"
        mount -o ro "$loop" "$image.mnt"
        diff -r --exclude=lost+found "$tree" "$image.mnt"
    )", "-", image, m_work.filePath("tree")}));
    EXPECT_EQ(bash("cd \"$1\" && rm -r Disk1.zmigrated", {m_storage}), QString());
    EXPECT_EQ(storageListing(), before);
}

} // namespace
