// Host disks in the inventory: the partition tree built from partition maps, the per-scan disk
// bookkeeping, and whole scans of fixture roots whose links lead to loop devices on images that
// sfdisk and sgdisk partitioned (the truth for keys, types, names and sizes).
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/Tool.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <memory>

namespace {

const qint64 kImageBytes = 32 << 20;
const Uuid kLinuxData("0fc63daf-8483-4772-8e79-3d69d8477de4");
const Uuid kEfiSystem("c12a7328-f81f-11d2-ba4b-00a0c93ec93b");

// One line per partition, indented by depth: what a test compares.
QString line(int depth, quint32 index, const QString& systemName, qint64 size, unsigned int type,
             unsigned int active, const QString& name)
{
    return QStringLiteral("%1%2 %3 size=%4 type=0x%5 active=%6 name='%7'")
        .arg(QString(depth * 2, QLatin1Char(' ')))
        .arg(index, 0, 16)
        .arg(systemName)
        .arg(size)
        .arg(type, 0, 16)
        .arg(active)
        .arg(name);
}

void describe(const QList<CHwHddPartition*>& parts, int depth, QStringList& out)
{
    for (const CHwHddPartition* part : parts) {
        out << line(depth, part->getIndex(), part->getSystemName(), part->getSize(), part->getType(),
                    part->getActive(), part->getName());
        describe(part->m_lstPartition, depth + 1, out);
    }
}

QStringList describe(const QList<CHwHddPartition*>& parts)
{
    QStringList out;
    describe(parts, 0, out);
    return out;
}

CPartition::INFO mbrRecord(quint32 parent, quint64 start, quint64 end, quint32 type, quint32 bootable = 0)
{
    CPartition::INFO record;
    record.Parent = parent;
    record.Start = start;
    record.End = end;
    record.Type = type;
    record.Bootable = bootable;
    return record;
}

CPartition::INFO gptRecord(quint64 start, quint64 end, const Uuid& type, const QString& name)
{
    CPartition::INFO record;
    record.Parent = CPartition::kGptParent;
    record.Start = start;
    record.End = end;
    record.TypeUuid = type;
    record.Id = Uuid::createUuid();
    record.Name = name;
    return record;
}

struct OwnedParts {
    ~OwnedParts() { qDeleteAll(list); }
    QList<CHwHddPartition*> list;
};

// The map of an MBR disk with partition 1, an extended partition in slot 2 and two logical
// partitions, as the partition walk keys it.
CPartition::Map chainMap()
{
    return {
        {1, mbrRecord(CPartition::kMbrParent, 2048, 4095, 0x83, 1)},
        {0x10000000, mbrRecord(CPartition::kMbrParent, 8192, 8192 + 16384, 0x05)},
        {5, mbrRecord(0x10000000, 10240, 12287, 0x83)},
        {0x10000001, mbrRecord(0x10000000, 12288, 12288 + 6144, 0x05)},
        {6, mbrRecord(0x10000001, 14336, 18431, 0x82)},
    };
}

TEST(PartitionTree, ExtendedChainHangsBelowItsRecords)
{
    CDspHostInfo info;
    for (const char* disk : {"/dev/sda", "/dev/disk/by-id/ata-X"}) {
        const QString d = QLatin1String(disk);
        const QString sep = d.startsWith(QLatin1String("/dev/disk/by-id")) ? QStringLiteral("-part") : QString();
        OwnedParts out;
        EXPECT_EQ(info.ConvertToHardwareInfo(out.list, chainMap(), d), 0);
        EXPECT_EQ(describe(out.list),
                  QStringList({line(0, 1, d + sep + "1", 1048576, 0x83, 1, ""),
                               line(0, 0x10000000, d + sep + "268435456", 16384 * 512, 0x05, 0, ""),
                               line(1, 5, d + sep + "5", 1048576, 0x83, 0, ""),
                               line(1, 0x10000001, d + sep + "268435457", 6144 * 512, 0x05, 0, ""),
                               line(2, 6, d + sep + "6", 2097152, 0x82, 0, "")}))
            << disk;
    }
}

TEST(PartitionTree, GptEntriesHybridRecordsAndOrphans)
{
    CDspHostInfo info;
    CPartition::Map parts{
        {0x80000001, gptRecord(2048, 4095, kLinuxData, QStringLiteral("linux data"))},
        {0x80000002, gptRecord(4096, 8191, kEfiSystem, QStringLiteral("EFI system"))},
        {0x80000003, gptRecord(8192, 8199, Uuid("00000000-0000-0000-0000-00000000ab01"), QString())},
        // An MBR-only partition of a hybrid MBR goes first, with the other MBR entries.
        {3, mbrRecord(CPartition::kMbrParent, 10000, 10999, 0x07)},
        // A record of an extended boot record the map does not hold: dropped, with its child.
        {7, mbrRecord(0x10000005, 20000, 20999, 0x83)},
        {0x10000006, mbrRecord(0x10000005, 21000, 22000, 0x05)},
        {8, mbrRecord(0x10000006, 21001, 21999, 0x83)},
    };
    OwnedParts out;
    EXPECT_EQ(info.ConvertToHardwareInfo(out.list, parts, QStringLiteral("/dev/sdb")), 0);
    EXPECT_EQ(describe(out.list), QStringList({line(0, 3, "/dev/sdb3", 1000 * 512, 0x07, 0, ""),
                                               line(0, 0x80000001, "/dev/sdb1", 1048576, 0x83, 0, "linux data"),
                                               line(0, 0x80000002, "/dev/sdb2", 2097152, 0xEF, 0, "EFI system"),
                                               line(0, 0x80000003, "/dev/sdb3", 4096, 0, 0, "")}));

    OwnedParts none;
    EXPECT_EQ(info.ConvertToHardwareInfo(none.list, CPartition::Map(), QStringLiteral("/dev/sdc")), 0);
    EXPECT_TRUE(none.list.isEmpty());
}

TEST(PartitionTree, DumpWalksEveryLevel)
{
    TraceLogCapture log;
    CDspHostInfo info;
    OwnedParts out;
    info.ConvertToHardwareInfo(out.list, chainMap(), QStringLiteral("/dev/sda"));
    EXPECT_EQ(CDspHostInfo::DumpParts(0, out.list), 2);
    QStringList levels;
    const QRegularExpression marker(QStringLiteral("(Level|Returned to level) (\\d+)|System Name: (\\S+)"));
    for (auto it = marker.globalMatch(log.text()); it.hasNext();)
        levels << it.next().captured().remove(QStringLiteral("System Name: "));
    EXPECT_EQ(levels, QStringList({"Level 0", "/dev/sda1", "/dev/sda268435456", "Level 1", "/dev/sda5",
                                   "/dev/sda268435457", "Level 2", "/dev/sda6", "Returned to level 1",
                                   "Returned to level 0"}));
}

TEST(DiskBookkeeping, OneRecordPerPathAndScan)
{
    CDspHostInfo info;
    EXPECT_FALSE(info.CheckAddHdd("/dev/a"));
    EXPECT_TRUE(info.CheckAddHdd("/dev/a"));
    EXPECT_FALSE(info.CheckAddHdd("/dev/b"));
    QList<CHwHardDisk*> disks;
    for (const char* path : {"/dev/a", "/dev/b", "/dev/c"})
        disks << new CHwHardDisk(QString(), 0, 0, QLatin1String(path), 0);
    const auto paths = [&disks] {
        QStringList out;
        for (const CHwHardDisk* disk : disks)
            out << disk->getDeviceId();
        return out;
    };

    EXPECT_EQ(info.DropUnprocessedHdd(disks), 0) << "every disk was seen";
    EXPECT_EQ(paths(), QStringList({"/dev/a", "/dev/b", "/dev/c"}));
    // The next scan sees /dev/a only: /dev/b goes, /dev/c (never recorded) stays.
    EXPECT_TRUE(info.CheckAddHdd("/dev/a"));
    EXPECT_EQ(info.DropUnprocessedHdd(disks), 1);
    EXPECT_EQ(paths(), QStringList({"/dev/a", "/dev/c"}));
    EXPECT_FALSE(info.CheckAddHdd("/dev/b")) << "its record went with it";
    qDeleteAll(disks);
}

// Images on read-only loop devices, made once for the suite.
class LoopDisksTest : public HostInfoTest {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        s_dir = new QTemporaryDir;
        const QString mbr = s_dir->filePath(QStringLiteral("mbr.img"));
        const QString gpt = s_dir->filePath(QStringLiteral("gpt.img"));
        const QString cycle = s_dir->filePath(QStringLiteral("cycle.img"));
        const QString hybrid = s_dir->filePath(QStringLiteral("hybrid.img"));
        for (const QString& image : {mbr, gpt, cycle, hybrid}) {
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(kImageBytes))
                return;
        }
        const QByteArray table = "label: dos\n"
                                 "start=2048, size=2048, type=83, bootable\n"
                                 "start=8192, size=16384, type=5\n"
                                 "start=10240, size=2048, type=83\n"
                                 "start=14336, size=4096, type=82\n";
        if (!runTool(QStringLiteral("sfdisk"), {QStringLiteral("--quiet"), mbr}, table).ok())
            return;
        const QStringList gptTable{"--new=1:2048:+1M", "--typecode=1:8300", "--change-name=1:linux data",
                                   "--new=2:0:+2M",    "--typecode=2:ef00", "--change-name=2:EFI system"};
        if (!runTool(QStringLiteral("sgdisk"), QStringList(gptTable) << gpt).ok() ||
            !runTool(QStringLiteral("sgdisk"), QStringList(gptTable) << "--hybrid=1:2" << hybrid).ok())
            return;
        // An extended partition at sector 0: the partition walk reads the MBR again and gives up.
        QByteArray sector(512, '\0');
        sector[510] = char(0x55);
        sector[511] = char(0xAA);
        if (!writeMbrEntry(cycle, sector, 0, 0x05, 0, 100))
            return;
        // The hybrid MBR repeats both GPT partitions (slots 2 and 3) and adds one of its own.
        QFile file(hybrid);
        if (!file.open(QIODevice::ReadOnly) || !writeMbrEntry(hybrid, file.read(512), 3, 0x07, 20000, 1000))
            return;
        s_mbr = new LoopDevice(mbr);
        s_gpt = new LoopDevice(gpt);
        s_cycle = new LoopDevice(cycle);
        s_hybrid = new LoopDevice(hybrid);
    }
    // Writes the MBR sector with one entry set in it.
    static bool writeMbrEntry(const QString& image, QByteArray sector, int slot, char type, quint32 start,
                              quint32 count)
    {
        char* entry = sector.data() + 446 + 16 * slot;
        entry[4] = type;
        qToLittleEndian<quint32>(start, entry + 8);
        qToLittleEndian<quint32>(count, entry + 12);
        QFile file(image);
        return sector.size() == 512 && file.open(QIODevice::ReadWrite) && file.write(sector) == 512;
    }
    static void TearDownTestSuite()
    {
        delete s_mbr;
        delete s_gpt;
        delete s_cycle;
        delete s_hybrid;
        delete s_dir;
        s_mbr = s_gpt = s_cycle = s_hybrid = nullptr;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        HostInfoTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "loop devices need root";
        ASSERT_TRUE(s_mbr && s_mbr->isValid() && s_gpt->isValid() && s_cycle->isValid() && s_hybrid->isValid())
            << "fixture images or loop devices could not be made";
    }

    // The partitions of an image as sfdisk lists them, by partition number.
    static QMap<int, QJsonObject> sfdiskPartitions(const QString& image)
    {
        QMap<int, QJsonObject> out;
        const QJsonDocument doc =
            QJsonDocument::fromJson(toolOutput(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image}).toUtf8());
        for (const QJsonValue& value : doc.object()["partitiontable"].toObject()["partitions"].toArray()) {
            const QJsonObject part = value.toObject();
            const QString node = part["node"].toString();
            out.insert(node.mid(image.size()).toInt(), part);
        }
        return out;
    }
    static qint64 bytesOf(const QJsonObject& part) { return qint64(part["size"].toDouble()) * 512; }
    // What the kernel puts before a partition number of the disk.
    static QString partitionPrefix(const QString& path)
    {
        if (path.startsWith(QLatin1String("/dev/disk/by-id")))
            return path + "-part";
        return path.back().isDigit() ? path + "p" : path;
    }

    // The tree the MBR image must give for a disk at path.
    QStringList expectedMbrTree(const QString& path)
    {
        const QString image = s_dir->filePath(QStringLiteral("mbr.img"));
        const QMap<int, QJsonObject> parts = sfdiskPartitions(image);
        EXPECT_EQ(parts.keys(), QList<int>({1, 2, 5, 6}));
        // The link to the second logical partition is no partition of sfdisk's: its size is the
        // count of the first extended boot record's second entry.
        QFile file(image);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.seek(qint64(parts[2]["start"].toDouble()) * 512));
        const QByteArray ebr = file.read(512);
        EXPECT_EQ(ebr.size(), 512);
        const qint64 linkBytes = qint64(qFromLittleEndian<quint32>(ebr.constData() + 462 + 12)) * 512;
        const QString p = partitionPrefix(path);
        return {line(0, 1, p + "1", bytesOf(parts[1]), 0x83, 1, ""),
                line(0, 0x10000000, p + "268435456", bytesOf(parts[2]), 0x05, 0, ""),
                line(1, 5, p + "5", bytesOf(parts[5]), 0x83, 0, ""),
                line(1, 0x10000001, p + "268435457", linkBytes, 0x05, 0, ""),
                line(2, 6, p + "6", bytesOf(parts[6]), 0x82, 0, "")};
    }
    QStringList expectedGptTree(const QString& path, const QString& imageName = QStringLiteral("gpt.img"))
    {
        const QString image = s_dir->filePath(imageName);
        const QMap<int, QJsonObject> parts = sfdiskPartitions(image);
        EXPECT_EQ(parts.keys(), QList<int>({1, 2}));
        const auto name = [&image](int number) {
            const QString info = toolOutput(QStringLiteral("sgdisk"), {QStringLiteral("--info=%1").arg(number), image});
            return info.section(QStringLiteral("Partition name: '"), 1).section(QLatin1Char('\''), 0, 0);
        };
        const QString p = partitionPrefix(path);
        return {line(0, 0x80000001, p + "1", bytesOf(parts[1]), 0x83, 0, name(1)),
                line(0, 0x80000002, p + "2", bytesOf(parts[2]), 0xEF, 0, name(2))};
    }

    static QTemporaryDir* s_dir;
    static LoopDevice* s_mbr;
    static LoopDevice* s_gpt;
    static LoopDevice* s_cycle;
    static LoopDevice* s_hybrid;
};

QTemporaryDir* LoopDisksTest::s_dir = nullptr;
LoopDevice* LoopDisksTest::s_mbr = nullptr;
LoopDevice* LoopDisksTest::s_gpt = nullptr;
LoopDevice* LoopDisksTest::s_cycle = nullptr;
LoopDevice* LoopDisksTest::s_hybrid = nullptr;

// One disk per whole-disk link, aliases too; none for a partition link or a dangling one.
TEST_F(LoopDisksTest, ByIdLinksThroughTheDriver)
{
    const QString wwn = QStringLiteral("wwn-0x5000c500a1b2c3d4");
    link("/dev/disk/by-id/ata-MBR_DISK", s_mbr->path());
    link("/dev/disk/by-id/ata-MBR_DISK-part1", s_mbr->path());
    link("/dev/disk/by-id/" + wwn, s_mbr->path());
    link("/dev/disk/by-id/ata-GPT_DISK", s_gpt->path());
    link("/dev/disk/by-id/ata-GONE", "../../sdq");

    const SandboxResult result = runTool(QStringLiteral(HOSTINFO_DUMP),
                                         {"--root", m_root.path(), "--mask", "0x40", "--log-level", "2"});
    ASSERT_TRUE(result.ok()) << result;
    CHostHardwareInfo model;
    ASSERT_EQ(model.fromString(QString::fromUtf8(result.out)), ZLV_S_OK) << qPrintable(model.GetErrorMessage());

    const qint64 imageBytes = kImageBytes;
    QStringList disks;
    for (const CHwHardDisk* disk : model.hardDisks())
        disks << QStringLiteral("%1 [%2] %3").arg(disk->getDeviceId(), disk->getDeviceName()).arg(disk->getSize());
    EXPECT_EQ(disks, QStringList({QStringLiteral("/dev/disk/by-id/ata-GPT_DISK [%1] %2").arg(s_gpt->path()).arg(imageBytes),
                                  QStringLiteral("/dev/disk/by-id/ata-MBR_DISK [%1] %2").arg(s_mbr->path()).arg(imageBytes),
                                  QStringLiteral("/dev/disk/by-id/%1 [%2] %3").arg(wwn, s_mbr->path()).arg(imageBytes)}));
    ASSERT_EQ(model.hardDisks().size(), 3);
    EXPECT_EQ(describe(model.hardDisks()[0]->m_lstPartition), expectedGptTree("/dev/disk/by-id/ata-GPT_DISK"));
    EXPECT_EQ(describe(model.hardDisks()[1]->m_lstPartition), expectedMbrTree("/dev/disk/by-id/ata-MBR_DISK"));
    EXPECT_EQ(describe(model.hardDisks()[2]->m_lstPartition), expectedMbrTree("/dev/disk/by-id/" + wwn));

    // The dangling link: no name to resolve, no disk to open.
    EXPECT_TRUE(result.err.contains("Unable to open resolved disk name")) << result;
    EXPECT_TRUE(result.err.contains("Error opening disk /dev/disk/by-id/ata-GONE code 0x")) << result;
}

// Without /dev/disk/by-id: IDE disks from /proc/ide, then the "sd?" nodes.
TEST_F(LoopDisksTest, DeviceNodesWithoutById)
{
    useRoot();
    link("/dev/sdb", s_mbr->path());
    link("/dev/sdaa", s_gpt->path());
    link("/dev/sdc", s_cycle->path());
    link("/dev/sdd", s_hybrid->path());
    put("/proc/ide/hda/media", "disk\n");
    put("/proc/ide/hdb/media", "cdrom\n");
    put("/proc/ide/hdb/driver", "ide-cdrom version 4.61\n");
    put("/proc/ide/hdd/media", "\n");
    put("/proc/ide/hdd/driver", "ide-disk version 1.18\n");

    CDspHostInfo info;
    info.updateData(HIS_HARD_DISKS);
    QList<CHwHardDisk*>& disks = info.getHostHardwareInfo()->hardDisks();
    ASSERT_EQ(disks.size(), 2) << qPrintable(m_log.text());
    EXPECT_EQ(disks[0]->getDeviceId(), QStringLiteral("/dev/sdb"));
    EXPECT_EQ(disks[0]->getDeviceName(), QStringLiteral("/dev/sdb")) << "a loop device answers no INQUIRY";
    EXPECT_EQ(describe(disks[0]->m_lstPartition), expectedMbrTree("/dev/sdb"));
    // MBR-only partitions merged into the GPT list (0x80021065) make a complete map, no failure.
    EXPECT_EQ(disks[1]->getDeviceId(), QStringLiteral("/dev/sdd"));
    EXPECT_EQ(describe(disks[1]->m_lstPartition),
              QStringList{line(0, 4, "/dev/sdd4", 1000 * 512, 0x07, 0, "")} + expectedGptTree("/dev/sdd", "hybrid.img"));

    const QString log = m_log.text();
    EXPECT_TRUE(log.contains("Unable to resolve disk name 'hdb' to dev")) << qPrintable(log);
    for (const char* node : {"/dev/hda", "/dev/hdd"}) {
        EXPECT_TRUE(log.contains(QStringLiteral("Unable to open resolved disk name %1").arg(node))) << node;
        EXPECT_TRUE(log.contains(QStringLiteral("Error opening disk %1 code 0x").arg(node))) << node;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Error 0x%1 when enumerating partitions").arg(toZlvResult(DiskImageResult::MbrLoop), 0, 16)));
    EXPECT_FALSE(log.contains("sdaa")) << "\"sd?\" takes one character";

    // The steps of the scan: it recorded every disk it found, so nothing is dropped, and the
    // flags are reset: a disk the next scan does not see goes.
    CDspHostInfo scan;
    QList<CHwHardDisk*> found;
    scan.GetHddDevList(found);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(scan.DropUnprocessedHdd(found), 0);
    EXPECT_EQ(found.size(), 2);
    EXPECT_EQ(scan.DropUnprocessedHdd(found), 2);
    EXPECT_TRUE(found.isEmpty());
}

// The whole disks of /sys/block, each kind the kernel names, and the devices that are no disk.
TEST_F(LoopDisksTest, SysBlockListsEveryKindOfWholeDisk)
{
    useRoot();
    enum Image { Mbr, Gpt, Hybrid };
    const struct {
        const char* name;   // in /sys/block
        Image image;
        bool listed;
    } rows[] = {
        {"vda", Mbr, true},          // virtio
        {"nvme0n1", Gpt, true},      // NVMe namespace: partitions nvme0n1p1, ...
        {"xvda", Mbr, true},         // Xen
        {"mmcblk0", Gpt, true},      // MMC and SD cards
        {"sdb", Mbr, true},          // SCSI, SATA, USB
        {"sdaa", Gpt, true},         // the 27th SCSI disk
        {"cciss!c0d0", Mbr, true},   // a node in a folder: /dev/cciss/c0d0
        {"hdb", Hybrid, false},      // /proc/ide says it is an optical drive
        {"loop0", Mbr, false},
        {"ram0", Mbr, false},
        {"zram0", Mbr, false},
        {"dm-0", Mbr, false},
        {"sr0", Mbr, false},
        {"fd0", Mbr, false},
        {"mmcblk0boot0", Mbr, false},   // an eMMC boot area
        {"nvme0c0n1", Mbr, false},      // a hidden multipath NVMe path
    };
    put("/proc/ide/hdb/media", "cdrom\n");
    put("/sys/block/nvme0c0n1/hidden", "1\n");
    put("/sys/block/nvme0n1/hidden", "0\n");
    QStringList expected;
    for (const auto& row : rows) {
        const QString name = QLatin1String(row.name);
        const QString node = "/dev/" + QString(name).replace('!', '/');
        ASSERT_TRUE(QDir().mkpath(m_root.path() + "/sys/block/" + name));
        link(node, (row.image == Mbr ? s_mbr : row.image == Gpt ? s_gpt : s_hybrid)->path());
        if (row.listed)
            expected << node;
    }
    std::sort(expected.begin(), expected.end());

    CDspHostInfo info;
    info.updateData(HIS_HARD_DISKS);
    const QList<CHwHardDisk*>& disks = info.getHostHardwareInfo()->hardDisks();
    QStringList ids;
    for (const CHwHardDisk* disk : disks)
        ids << disk->getDeviceId();
    EXPECT_EQ(ids, expected) << qPrintable(m_log.text());
    for (const CHwHardDisk* disk : disks) {
        const QString id = disk->getDeviceId();
        SCOPED_TRACE(id.toStdString());
        const bool gpt = id.contains("nvme") || id.contains("mmcblk") || id.endsWith("sdaa");
        EXPECT_EQ(disk->getSize(), kImageBytes);
        EXPECT_EQ(describe(disk->m_lstPartition), gpt ? expectedGptTree(id) : expectedMbrTree(id));
    }
}

// With by-id links, a disk that has none (a virtio disk without a serial number) comes from
// /sys/block; one that has a link is listed once, by its link.
TEST_F(LoopDisksTest, SysBlockAddsDisksWithoutById)
{
    link("/dev/disk/by-id/virtio-SERIAL1", s_mbr->path());
    link("/dev/disk/by-id/virtio-SERIAL1-part1", s_mbr->path());
    for (const char* name : {"vda", "vdb", "loop0"})
        ASSERT_TRUE(QDir().mkpath(m_root.path() + "/sys/block/" + name));
    link("/dev/vda", s_mbr->path());
    link("/dev/vdb", s_gpt->path());
    link("/dev/loop0", s_cycle->path());

    const SandboxResult result =
        runTool(QStringLiteral(HOSTINFO_DUMP), {"--root", m_root.path(), "--mask", "0x40", "--log-level", "2"});
    ASSERT_TRUE(result.ok()) << result;
    CHostHardwareInfo model;
    ASSERT_EQ(model.fromString(QString::fromUtf8(result.out)), ZLV_S_OK) << qPrintable(model.GetErrorMessage());
    QStringList ids;
    for (const CHwHardDisk* disk : model.hardDisks())
        ids << disk->getDeviceId();
    EXPECT_EQ(ids, QStringList({"/dev/disk/by-id/virtio-SERIAL1", "/dev/vdb"})) << result;
    ASSERT_EQ(model.hardDisks().size(), 2);
    EXPECT_EQ(describe(model.hardDisks()[1]->m_lstPartition), expectedGptTree("/dev/vdb"));
}

} // namespace
