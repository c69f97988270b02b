// The volume selection dialog on the live backend: the agent server reads a loop disk whose
// partitions sfdisk made and whose LVM group lvm2 made (without device-mapper: the logical volumes
// are never activated), in a private network namespace and this program's private mount
// namespace; the dialog's tree lists what sfdisk -J and lvs report.

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/SelectVolumesDlg.h"
#include "RelocorGUI/SourceSysCfg.h"

#include "platform/zlvgui/SizeStrings.h"
#include "platform/zragent/tests/LiveClient.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/EventLog.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/peers/AgentServerPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

using Dlg = CSelectVolumesDlg;
using Sized = QPair<QString, quint64>;   // an entry's name and its size in bytes

// The second half of the entries collectSource waits for in the notes: an event number, a space
// and this text, such as "1 0x8000000".
const QString kOk = QStringLiteral("0x8000000");
// Root with a file system, an LVM physical volume, an extended partition holding one logical
// partition without a file system.
const char kTable[] = "label: dos\n,16M,L\n,32M,8e\n,,E\n,8M,L\n";
// Private lvm2 settings: only the devices named on the command line, no device-mapper, udev,
// backups or hints.
const char kLvmConf[] = "devices { use_devicesfile = 0 obtain_device_list_from_udev = 0 hints = \"none\" }\n"
                        "activation { udev_sync = 0 udev_rules = 0 monitoring = 0 }\n"
                        "backup { backup = 0 archive = 0 }\n"
                        "global { use_lvmpolld = 0 }\n";

// Polls every 20 ms for at most ten seconds, blocking the thread meanwhile. The result comes from
// a fresh look after the loop, so a file that turns up during the last sleep still counts.
bool waitForFile(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path) && clock.elapsed() < 10000)
        QThread::msleep(20);
    return QFile::exists(path);
}

// SetUp builds the disk with its partitions and volume group. Each test then calls collectSource
// itself, because the agent server gets its list of disks at start and a test may first attach
// another one. TearDown ends the session and the server before it takes the disk apart.
class SelectVolumesLive : public ::testing::Test {
protected:
    // The steps build on each other, and a failed ASSERT leaves SetUp at once. GoogleTest still
    // runs TearDown then, so the members filled so far tell it what there is to undo.
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        ASSERT_TRUE(m_netns.error().isEmpty()) << qPrintable(m_netns.error());
        ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
        ASSERT_TRUE(m_dir.isValid());
        // lvm2 keeps its locks and run-time state under these directories; a small tmpfs on each
        // keeps them apart from the machine's own. The mount point has to exist first, hence
        // mkpath.
        for (const char* dir : {"/run/lock", "/run/lvm"}) {
            ASSERT_TRUE(QDir().mkpath(QLatin1String(dir)));
            m_runDirs.push_back(std::make_unique<PrivateTmpfs>(dir, "size=1m,mode=0755"));
            ASSERT_TRUE(m_runDirs.back()->error().isEmpty()) << qPrintable(m_runDirs.back()->error());
        }
        ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("lvm.conf")), kLvmConf));
        // lvm2 reads lvm.conf from the directory this variable names instead of /etc/lvm, so it
        // must be set before the first lvm command for kLvmConf to apply.
        m_env.set("LVM_SYSTEM_DIR", QFile::encodeName(m_dir.path()));
        // Quiets lvm2's messages about file descriptors it inherits from the calling process.
        m_env.set("LVM_SUPPRESS_FD_WARNINGS", "1");

        const QString image = m_dir.filePath(QStringLiteral("disk.img"));
        QFile file(image);
        // The file is only extended to 64 MiB, not written, so it stays sparse. The sized
        // partitions in kTable take 16 + 32 + 8 = 56 MiB, which leaves room for alignment and the
        // extended partition's own records.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(64 << 20));
        file.close();
        // --show prints the device that --find picked, and trimmed() drops the newline after it.
        // --partscan has the kernel offer the partitions as devices of their own.
        m_loop = toolOutput(QStringLiteral("losetup"), {"--find", "--show", "--partscan", image}).trimmed();
        ASSERT_TRUE(m_loop.startsWith(QLatin1String("/dev/loop")));
        // kTable is sfdisk's input. A dos table numbers logical partitions from 5, so its four
        // lines become p1, p2 (LVM), p3 (extended) and p5.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), m_loop}, kTable));
        // Without udev the partitions' devices may need asking for.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("partx"), {QStringLiteral("-u"), m_loop}));
        // Set before any lvm call, since lvm() passes this device with every command and TearDown
        // checks it before cleaning up.
        m_pv = m_loop + QStringLiteral("p2");
        ASSERT_TRUE(waitForFile(m_loop + QStringLiteral("p1")) && waitForFile(m_pv));
        // The label "root" is the text the first test expects for this partition in the tree.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("mkfs.ext4"), {"-q", "-F", "-L", "root", m_loop + QStringLiteral("p1")}));
        ASSERT_TRUE(lvm({"pvcreate", "-q", m_pv}));
        // With 4 MiB extents the volumes below come out at exactly 2 and 3 extents, 8 and 12 MiB,
        // with no rounding up.
        ASSERT_TRUE(lvm({"vgcreate", "-q", "-s", "4m", m_group, m_pv}));
        // Each text is split at its spaces into arguments. -an leaves the volume inactive, and -Zn
        // goes with it: zeroing the start of a volume would need an active device. --driverloaded
        // n keeps lvm2 from contacting device-mapper.
        for (const char* lv : {"-L 8m -n alpha", "-L 12m -n beta"})
            ASSERT_TRUE(lvm(QStringList{"lvcreate", "-q", "--driverloaded", "n", "-an", "-Zn", m_group} +
                            QString::fromLatin1(lv).split(' ')));
        // The agent reads the whole disk, whose cache may predate what went through the partitions.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("blockdev"), {"--flushbufs", m_loop}));
    }

    // Undoes things in reverse: the session ends while the server still runs, then the model goes,
    // then the server, and only then are the loop devices it was reading detached.
    void TearDown() override
    {
        // Null when collectSource was not called or gave up before making the model.
        if (m_model) {
            LiveClient::endSession(m_model->getZRLogic()->GetMigrationHandle(), &m_notes);
            m_model.reset();
        }
        m_server.stop();
        if (!m_dataLoop.isEmpty()) {
            EXPECT_TRUE(toolSucceeds(QStringLiteral("losetup"), {"-d", m_dataLoop}));
        }
        // Empty when SetUp ended early, for instance on a skip; the lvm commands below need a
        // device to work on.
        if (m_pv.isEmpty())
            return;
        // The results of both removals are ignored, because after a failed SetUp the group or the
        // physical volume may not exist. Detaching the loop device is checked.
        lvm({"vgremove", "-q", "-f", m_group});
        lvm({"pvremove", "-q", "-ff", "-y", m_pv});
        EXPECT_TRUE(toolSucceeds(QStringLiteral("losetup"), {"-d", m_loop}));
    }

    // lvm2 on the physical volume alone.
    ::testing::AssertionResult lvm(QStringList arguments, QString* out = nullptr)
    {
        // The first argument must be the lvm subcommand, as the device option goes right behind
        // it: "pvcreate -q ..." becomes "pvcreate --devices /dev/loop0p2 -q ...".
        arguments.insert(1, QStringLiteral("--devices"));
        arguments.insert(2, m_pv);
        const SandboxResult r = runTool(QStringLiteral("lvm"), arguments);
        // Filled before the result is looked at, so the caller has the output of a failed command
        // too.
        if (out)
            *out = QString::fromUtf8(r.out);
        if (r.ok())
            return ::testing::AssertionSuccess();
        std::ostringstream os;
        os << r;
        return ::testing::AssertionFailure() << "lvm " << qPrintable(arguments.join(' ')) << ": " << os.str();
    }

    // A wizard model of the agent side on the live backend, its source computer collected from the
    // agent server on the loop disk.
    ::testing::AssertionResult collectSource(const QString& moreDisks = QString())
    {
        QProcessEnvironment env;
        // A colon separates the disks, as in "/dev/loop0:/dev/loop1". The partitioned disk comes
        // first; the tests rely on finding it at index 0 and the additional disk at index 1.
        env.insert(QStringLiteral("ZLV_KESTRUNE_DISKS"), moreDisks.isEmpty() ? m_loop : m_loop + ':' + moreDisks);
        if (!m_server.start(env))
            return ::testing::AssertionFailure() << qPrintable(m_server.report());
        m_env.set("ZLV_ZRAGENT_BACKEND", "live");
        m_model = std::make_unique<CRelocorWizardModel>(WizardModelParams());
        if (m_model->initWizardModel() != 0)
            return ::testing::AssertionFailure() << "the wizard model is not initialised";
        CRelocorWizardLogic* logic = m_model->getZRLogic();
        const ZRV_HANDLE agent = logic->GetAgentHandle(), migration = logic->GetMigrationHandle();
        // Variables rather than literals, because the calls below take a number by its address and
        // size; the host goes in as a string with size 0.
        const ZLV_UINT32 port = 1622, level = 0;
        // The chain runs left to right and stops at the first failure. The handler is registered
        // before the computer is created, so that the events of the following calls reach m_notes.
        // Initialising starts only after events 1 and 3 have reported kOk, and event 5 ends the
        // collection. Each wait has its own 30 seconds.
        const bool made = ZlvZRAgent_Configure(agent, ZRV_AGENT_PARAM_HOST, "127.0.0.1", 0, 0) >= 0 &&
                          ZlvZRAgent_Configure(agent, ZRV_AGENT_PARAM_PORT, &port, sizeof port, 0) >= 0 &&
                          ZlvZRAgent_Configure(agent, ZRV_AGENT_PARAM_SEC_LEVEL, &level, sizeof level, 0) >= 0 &&
                          ZlvZRVMigration_RegHandler(migration, &LiveClient::record, &m_notes) >= 0 &&
                          ZlvZRVMigration_CreateComputer(migration) >= 0 && ZlvZRVMigration_ConnectComputer(migration) >= 0 &&
                          m_notes.waitFor("1 " + kOk, 1, 30000) && m_notes.waitFor("3 " + kOk, 1, 30000) &&
                          ZlvZRVMigration_InitializeComputer(migration) >= 0 && m_notes.waitFor("5 " + kOk, 1, 30000);
        // One message covers every step of the chain; the events logged so far show how far it
        // came.
        if (!made)
            return ::testing::AssertionFailure() << qPrintable(m_notes.lines().join('\n') + '\n' + m_server.report());
        return ::testing::AssertionSuccess();
    }

    // Members are destroyed bottom up, so the model and the server go before the environment, the
    // temporary directory and, last of all, the network namespace.
    PrivateNetns m_netns;
    QTemporaryDir m_dir;
    EnvGuard m_env;
    std::vector<std::unique_ptr<PrivateTmpfs>> m_runDirs;
    QString m_loop;
    QString m_pv;
    // A test that attaches a second disk stores it here before its first check, so TearDown
    // detaches it even when the test fails.
    QString m_dataLoop;
    // Unique on the machine, should another test's lvm2 look at this disk.
    const QString m_group = QStringLiteral("zlvsel%1").arg(QCoreApplication::applicationPid());
    AgentServerPeer m_server{QStringLiteral(ZLV_NETWATCH)};
    EventLog m_notes;
    std::unique_ptr<CRelocorWizardModel> m_model;
};

TEST_F(SelectVolumesLive, TreeListsThePartitionsAndLogicalVolumes)
{
    ASSERT_TRUE(collectSource());

    // What sfdisk -J and lvs report. The LVM physical volume shows as its logical volumes; the
    // extended partition is a container, not a volume.
    const QJsonObject table = QJsonDocument::fromJson(toolOutput(QStringLiteral("sfdisk"), {"-J", m_loop}).toUtf8())
                                  .object()
                                  .value(QStringLiteral("partitiontable"))
                                  .toObject();
    // sfdisk gives sizes in sectors. Where its output has no sector size, 512 is taken: 32768
    // sectors are then 16777216 bytes, the 16 MiB of partition 1.
    const quint64 sector = quint64(table.value(QStringLiteral("sectorsize")).toInt(512));
    QList<Sized> partitions;
    QString node5;
    for (const QJsonValue& value : table.value(QStringLiteral("partitions")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString type = entry.value(QStringLiteral("type")).toString();
        const QString node = entry.value(QStringLiteral("node")).toString();
        // The logical partition has no file system and thus no label; its device name is what the
        // tree should show.
        if (node.endsWith(QLatin1String("p5")))
            node5 = node;
        // Leaves out the LVM (8e) and extended (5) entries. The name is cut to the bare number,
        // "/dev/loop0p5" to "5", to match the partition number the tree keeps.
        if (type != QLatin1String("8e") && type != QLatin1String("5"))
            partitions << Sized(node.mid(m_loop.size() + 1), quint64(entry.value(QStringLiteral("size")).toDouble()) * sector);
    }
    ASSERT_EQ(partitions.size(), 2) << "sfdisk -J: partitions 1 and 5";
    QString report;
    ASSERT_TRUE(lvm({"lvs", "--units", "b", "--reportformat", "json", m_group}, &report));
    QList<Sized> volumes;
    for (const QJsonValue& value : QJsonDocument::fromJson(report.toUtf8())
                                       .object()
                                       .value(QStringLiteral("report"))
                                       .toArray()
                                       .at(0)
                                       .toObject()
                                       .value(QStringLiteral("lv"))
                                       .toArray()) {
        const QJsonObject lv = value.toObject();
        // With --units b a size reads like "8388608B"; chopped(1) removes the unit, without which
        // toULongLong would return 0.
        volumes << Sized(lv.value(QStringLiteral("vg_name")).toString() + '/' + lv.value(QStringLiteral("lv_name")).toString(),
                         lv.value(QStringLiteral("lv_size")).toString().chopped(1).toULongLong());
    }
    ASSERT_EQ(volumes.size(), 2) << qPrintable(report);

    // The sizes of the configuration's layouts and volumes, by the ids the tree keeps.
    CRelocorWizardLogic* logic = m_model->getZRLogic();
    // The tree shows sizes only as rounded text, so the exact bytes are looked up here: layouts by
    // partition number, logical volumes by "group/name", the same forms as in the items'
    // ItemIdRole.
    QMap<quint32, quint64> layoutSizes;
    QMap<QString, quint64> volumeSizes;
    ZrvHandleWrap disks, disk, layouts, lvs;
    disks.GetHandle() = SourceSysCfg::GetDiskList(logic);
    ASSERT_EQ(GetVal(ZlvZRVHndlList_GetItemsCount, disks, 0), 1u);
    ASSERT_TRUE(SourceSysCfg::GetItem(disks, 0, disk, "disk") && SourceSysCfg::GetLayoutList(disk, layouts));
    for (ZLV_UINT32 i = 0; i < GetVal(ZlvZRVHndlList_GetItemsCount, layouts, 0); ++i) {
        ZrvHandleWrap layout;
        ASSERT_TRUE(SourceSysCfg::GetItem(layouts, i, layout, "layout"));
        layoutSizes[GetVal(ZlvZRVSysCfgVolume_GetPartitionNumber, layout, 0)] = GetVal(ZlvZRVSysCfgVolume_GetSize, layout, 0);
    }
    lvs.GetHandle() = SourceSysCfg::GetVolumeList(logic);
    for (ZLV_UINT32 i = 0; i < GetVal(ZlvZRVHndlList_GetItemsCount, lvs, 0); ++i) {
        ZrvHandleWrap lv;
        ASSERT_TRUE(SourceSysCfg::GetItem(lvs, i, lv, "volume"));
        const QString id = GetVal(ZlvZRVSysCfgVolume_GetLvmGroupName, lv, QString()) + '/' +
                           GetVal(ZlvZRVSysCfgVolume_GetLvmName, lv, QString());
        volumeSizes[id] = GetVal(ZlvZRVSysCfgVolume_GetSize, lv, 0);
    }

    Dlg dialog(QStringLiteral("Relocor"), m_model.get(), nullptr);
    dialog.prepare();
    const QTreeWidget* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("m_twPartitions"));
    ASSERT_EQ(tree->topLevelItemCount(), 2) << "disks and LVM volumes, no dynamic ones";
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    const QTreeWidgetItem* diskItem = tree->topLevelItem(0)->child(0);
    EXPECT_EQ(diskItem->text(2), Zolvane::getPrettySizeString(64ull << 20, true));
    QList<Sized> listedPartitions;
    QStringList names;
    for (int i = 0; i < diskItem->childCount(); ++i) {
        const QTreeWidgetItem* item = diskItem->child(i);
        const quint32 number = item->data(0, Dlg::ItemIdRole).toUInt();
        // An id the configuration doesn't have gives size 0, which makes the comparison with
        // sfdisk's list fail.
        listedPartitions << Sized(QString::number(number), layoutSizes.value(number));
        names << item->text(0);
    }
    // Compared unsorted, so the tree must also list the partitions in sfdisk's order: 1, then 5.
    EXPECT_EQ(listedPartitions, partitions);
    EXPECT_EQ(names, (QStringList{"root", node5})) << "a label, else the device sfdisk names";
    // The root's ext4 fills its partition.
    EXPECT_EQ(diskItem->child(0)->text(2), Zolvane::getPrettySizeString(partitions.at(0).second, true));

    const QTreeWidgetItem* lvmGroup = tree->topLevelItem(1);
    EXPECT_EQ(lvmGroup->text(0), "LVM Volumes");
    QList<Sized> listedVolumes;
    for (int i = 0; i < lvmGroup->childCount(); ++i) {
        const QTreeWidgetItem* item = lvmGroup->child(i);
        EXPECT_EQ(item->data(0, Dlg::ItemTypeRole).toInt(), Dlg::IT_LVM_VOLUME);
        const QString id = item->data(0, Dlg::ItemIdRole).toString();
        // The group comes from the id but the name from the visible text, so a wrong caption fails
        // the comparison even when the id is right.
        listedVolumes << Sized(id.section('/', 0, 0) + '/' + item->text(0), volumeSizes.value(id));
    }
    // The order of logical volumes isn't part of the check; pairs sort by name first, then by
    // size.
    std::sort(listedVolumes.begin(), listedVolumes.end());
    std::sort(volumes.begin(), volumes.end());
    EXPECT_EQ(listedVolumes, volumes);
}

// A data disk that is one file system without a partition table is a disk with one volume in the
// tree, checked and sized as a partition is; what the user decides about it reaches the agent.
TEST_F(SelectVolumesLive, AFileSystemOnTheWholeDiskIsTheDisksOneVolume)
{
    const QString image = m_dir.filePath(QStringLiteral("data.img"));
    ASSERT_TRUE(makeExt4Disk(image, 24 << 20, QStringLiteral("data")));
    m_dataLoop = toolOutput(QStringLiteral("losetup"), {"--find", "--show", "--read-only", image}).trimmed();
    ASSERT_TRUE(m_dataLoop.startsWith(QLatin1String("/dev/loop")));
    ASSERT_TRUE(collectSource(m_dataLoop));

    Dlg dialog(QStringLiteral("Relocor"), m_model.get(), nullptr);
    dialog.prepare();
    const QTreeWidget* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("m_twPartitions"));
    // The partitioned disk is child 0 and the data disk child 1, in the order collectSource passed
    // them.
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
    QTreeWidgetItem* diskItem = tree->topLevelItem(0)->child(1);
    EXPECT_EQ(diskItem->text(2), Zolvane::getPrettySizeString(24ull << 20, true));
    ASSERT_EQ(diskItem->childCount(), 1);
    QTreeWidgetItem* volume = diskItem->child(0);
    EXPECT_EQ(volume->text(0), "data");
    EXPECT_EQ(volume->text(1), "EXT4FS");
    // Entries of a partition table count from 1, so 0 can't be mistaken for one of them.
    EXPECT_EQ(volume->data(0, Dlg::ItemIdRole).toUInt(), 0u);
    EXPECT_EQ(volume->data(0, Dlg::ItemTypeRole).toInt(), Dlg::IT_LAYOUT);
    EXPECT_EQ(volume->checkState(0), Qt::Checked);
    EXPECT_EQ(volume->text(2), Zolvane::getPrettySizeString(24ull << 20, true)) << "ext4 fills the disk";

    // Left out in the dialog, it is left out of the agent's selection; the other disk's stay.
    volume->setCheckState(0, Qt::Unchecked);
    dialog.accept();
    ZrvHandleWrap disks, disk, layouts, layout, first, firstLayouts, root;
    disks.GetHandle() = SourceSysCfg::GetDiskList(m_model->getZRLogic());
    ASSERT_TRUE(SourceSysCfg::GetItem(disks, 1, disk, "disk") && SourceSysCfg::GetLayoutList(disk, layouts));
    ASSERT_EQ(GetVal(ZlvZRVHndlList_GetItemsCount, layouts, 0), 1u);
    ASSERT_TRUE(SourceSysCfg::GetItem(layouts, 0, layout, "layout"));
    // The 1 handed to GetVal differs from the expected 0, so the check can't pass on that argument
    // alone.
    EXPECT_EQ(GetVal(ZlvZRVSysCfgVolume_GetPartitionNumber, layout, 1), 0u);
    EXPECT_EQ(GetVal(ZlvZRVSysCfgItem_GetSelection, layout, 1), ZLV_UINT32(ZLV_TERNARY_FALSE));
    // The root partition was never touched in the dialog, so it shows that unchecking one disk's
    // volume leaves the other disk's selection alone.
    ASSERT_TRUE(SourceSysCfg::GetItem(disks, 0, first, "disk") && SourceSysCfg::GetLayoutList(first, firstLayouts));
    ASSERT_TRUE(SourceSysCfg::GetItem(firstLayouts, 0, root, "layout"));
    EXPECT_EQ(GetVal(ZlvZRVSysCfgItem_GetSelection, root, 0), ZLV_UINT32(ZLV_TERNARY_TRUE));
}

} // namespace
