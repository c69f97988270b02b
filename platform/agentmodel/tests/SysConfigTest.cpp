// The agent's description of its computer (request 120): the texts it reads on the way, and the
// answer for a disk image made by sfdisk and mkfs.ext4, checked against what sfdisk -J and
// dumpe2fs -h say and against the packet schema; a description held up by a disk whose reads
// crawl, stopped.

#include "platform/agentmodel/CBaseXmlParser.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/CSysConfig.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/agentmodel/SysConfigBuilder.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/LinuxDiskImage.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/ReadThrottle.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Settle.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(SysConfigTexts, OsReleaseNames)
{
    const struct {
        const char* text;
        const char* name;
    } rows[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME='Tiny Linux'\nVERSION=\"3.1\"\n", "Tiny Linux 3.1"},
        {"NAME=Plain\n", "Plain"},
        {"PRETTY_NAME=\"A \\\"quoted\\\" name\"\n", "A \"quoted\" name"},
        {"# PRETTY_NAME=commented\nVERSION=1\n", ""},
        {"garbage without equals\n=\n", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SysConfig::OsReleaseName(row.text), QString::fromUtf8(row.name)) << row.text;
}

TEST(SysConfigTexts, MountInfoKeepsTheFirstMountOfADevice)
{
    const QByteArray text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "40 22 8:2 / /mnt/my\\040disk rw - ext4 /dev/sda2 rw\n"
                            "41 22 8:1 / /again rw - ext4 /dev/sda1 rw\n"
                            "short line\n";
    const SysConfig::MountTable table = SysConfig::ParseMountInfo(text);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(QStringLiteral("8:1")), QStringLiteral("/"));
    EXPECT_EQ(table.at(QStringLiteral("8:2")), QStringLiteral("/mnt/my disk"));
}

TEST(SysConfigTexts, PartitionDevices)
{
    EXPECT_EQ(SysConfig::PartitionDevice(QStringLiteral("/dev/sda"), 1), QStringLiteral("/dev/sda1"));
    EXPECT_EQ(SysConfig::PartitionDevice(QStringLiteral("/dev/loop3"), 5), QStringLiteral("/dev/loop3p5"));
    EXPECT_EQ(SysConfig::PartitionDevice(QStringLiteral("/dev/nvme0n1"), 2), QStringLiteral("/dev/nvme0n1p2"));
    EXPECT_EQ(SysConfig::PartitionDevice(QStringLiteral("/tmp/disk.img"), 1), QString());
    // The file system of a disk without a table is on the disk's own node.
    EXPECT_EQ(SysConfig::PartitionDevice(QStringLiteral("/dev/sdb"), 0), QStringLiteral("/dev/sdb"));
}

// The answer to one request 120 of a computer whose disk API opens `disks`.
P2VXML askSystemConfig(const QByteArray& disks)
{
    EnvGuard env;
    env.set("ZLV_KESTRUNE_DISKS", disks);
    CNetComputer computer;
    auto request = std::make_shared<P2VXML>();
    request->setPacketType(P2V::PT_SYSTEM_CONFIG);
    request->setPacketNumber(7);
    CBaseXmlParser parser(&computer, P2V::Incoming{request, Relocor::IOChannel::LinkRef(), nullptr});
    parser.answer(computer.describeSystem());
    P2VXML reply;
    EXPECT_TRUE(reply.loadXML(parser.reply().xmlDocumentString()));
    return reply;
}

class SysConfigAnswer : public ::testing::Test {
protected:
    void SetUp() override { CLocalComputer::StartDaApi(); }
    void TearDown() override { CLocalComputer::StopDaApi(); }
};

TEST_F(SysConfigAnswer, DescribesTheDiskAsTheToolsSeeIt)
{
    QTemporaryDir dir;
    const LinuxDiskImage disk(dir.path());
    ASSERT_TRUE(disk.error().isEmpty()) << qPrintable(disk.error());
    const P2VXML reply = askSystemConfig(QFile::encodeName(disk.path()));
    ASSERT_EQ(reply.packetType(), quint32(P2V::PT_SYSTEM_CONFIG_REPLY));
    EXPECT_EQ(reply.packetNumber(), 7u);
    ASSERT_EQ(reply.errorCode(), Global::ErrorSuccess);

    const QString packet = dir.filePath(QStringLiteral("reply.xml"));
    ASSERT_TRUE(writeFile(packet, reply.xmlDocumentString().toUtf8()));
    EXPECT_TRUE(toolSucceeds(QStringLiteral("xmllint"),
                             {"--noout", "--schema", ZLV_SOURCE_DIR "/docs/p2v-packet.xsd", packet}));

    QDomElement body = reply.bodyElement(QStringLiteral("SysConfig"));
    CSysConfig config;
    ASSERT_EQ(config.readXml(&body, QString(), false), ZLV_S_OK);
    ASSERT_EQ(config.m_lstSysDisk.size(), 1);
    const CSysDisk* d = config.m_lstSysDisk.first();
    EXPECT_EQ(d->getNumber(), 1u);
    EXPECT_EQ(d->getType(), quint32(CSysDisk::TypeMbr));
    EXPECT_EQ(d->getSize(), LinuxDiskImage::kSize);
    EXPECT_EQ(d->getDevName(), disk.path());
    EXPECT_EQ(d->getTablesSize(), 2u * 512);   // the MBR and the one EBR
    EXPECT_TRUE(config.m_lstSysVolume.isEmpty());

    ASSERT_EQ(d->m_lstSysVolume.size(), 2);
    const char* labels[] = {"root", "data"};
    for (int i = 0; i < 2; ++i) {
        const LinuxDiskImage::Partition& truth = disk.partitions().at(i);
        const CSysVolume* v = d->m_lstSysVolume.at(i);
        SCOPED_TRACE(truth.number);
        EXPECT_EQ(v->getId(), QStringLiteral("disk1/%1").arg(truth.number));
        EXPECT_EQ(v->getKind(), quint32(CSysVolume::KindPartition));
        EXPECT_EQ(v->getNumber(), truth.number);
        EXPECT_EQ(v->getPartitionType(), 0x83u);
        EXPECT_EQ(v->isActive(), truth.number == 1);
        EXPECT_EQ(v->getSize(), truth.size);
        EXPECT_EQ(v->getFsName(), QStringLiteral("ext4"));
        EXPECT_EQ(v->getFsLabel(), QString::fromLatin1(labels[i]));
        EXPECT_EQ(v->getFsTotal(), truth.fsTotal);
        EXPECT_EQ(v->getFsFree(), truth.fsFree);
        EXPECT_EQ(v->getFsUsed(), truth.fsUsed());
        EXPECT_TRUE(v->getDevName().isEmpty());   // an image file has no partition nodes
        EXPECT_TRUE(v->getMountPoint().isEmpty());
    }

    ASSERT_EQ(config.m_lstSystem.size(), 2);
    const struct {
        const char* name;
        const char* version;
        const char* volume;
        bool active, x64, bootLoader;
        quint32 flags;
    } systems[] = {{LinuxDiskImage::kRootSystem, "12", "disk1/1", true, true, true, CSystem::kLayoutRoot | CSystem::kLayoutBoot},
                   {LinuxDiskImage::kDataSystem, "", "disk1/5", false, false, false, CSystem::kLayoutRoot}};
    for (int i = 0; i < 2; ++i) {
        const CSystem* s = config.m_lstSystem.at(i);
        SCOPED_TRACE(systems[i].name);
        EXPECT_EQ(s->getName(), QString::fromUtf8(systems[i].name));
        // None runs here: the first found is the one to boot.
        EXPECT_EQ(s->isActive(), systems[i].active);
        ASSERT_NE(s->getOsInfo(), nullptr);
        EXPECT_EQ(s->getOsInfo()->getOsVersion() >> 8, 9u);
        EXPECT_EQ(s->getOsInfo()->getVersion(), QString::fromUtf8(systems[i].version));
        EXPECT_EQ(s->getOsInfo()->isX64(), systems[i].x64);
        EXPECT_EQ(s->getOsInfo()->isBootLoader(), systems[i].bootLoader);
        ASSERT_EQ(s->m_lstLayout.size(), 1);
        EXPECT_EQ(s->m_lstLayout.first()->getVolumeId(), QString::fromUtf8(systems[i].volume));
        EXPECT_EQ(s->m_lstLayout.first()->getFlags(), systems[i].flags);
    }
}

// A disk without a partition table is listed without partitions and says why, in words that do not
// call it unreadable: nothing failed to read.
TEST_F(SysConfigAnswer, ADiskWithoutATableSaysWhy)
{
    QTemporaryDir dir;
    QFile blank(dir.filePath(QStringLiteral("blank.img")));
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly) && blank.resize(4 << 20));
    blank.close();
    const P2VXML reply = askSystemConfig(QFile::encodeName(blank.fileName()));
    ASSERT_EQ(reply.errorCode(), Global::ErrorSuccess);
    const QString packet = dir.filePath(QStringLiteral("reply.xml"));
    ASSERT_TRUE(writeFile(packet, reply.xmlDocumentString().toUtf8()));
    EXPECT_TRUE(toolSucceeds(QStringLiteral("xmllint"),
                             {"--noout", "--schema", ZLV_SOURCE_DIR "/docs/p2v-packet.xsd", packet}));
    QDomElement body = reply.bodyElement(QStringLiteral("SysConfig"));
    CSysConfig config;
    ASSERT_EQ(config.readXml(&body, QString(), false), ZLV_S_OK);
    ASSERT_EQ(config.m_lstSysDisk.size(), 1);
    const CSysDisk* d = config.m_lstSysDisk.first();
    EXPECT_EQ(d->getType(), quint32(CSysDisk::TypeUnreadable));
    EXPECT_EQ(d->getWhy(), QStringLiteral("has no partition table"));
    EXPECT_TRUE(d->m_lstSysVolume.isEmpty());
}

// A file system on the whole disk, without a table, is the disk's one volume, as a partition is.
TEST_F(SysConfigAnswer, AFileSystemOnTheWholeDiskIsListedAsItsVolume)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.img"));
    ASSERT_TRUE(makeExt4Disk(path, 16 << 20, QStringLiteral("data")));
    const P2VXML reply = askSystemConfig(QFile::encodeName(path));
    ASSERT_EQ(reply.errorCode(), Global::ErrorSuccess);
    QDomElement body = reply.bodyElement(QStringLiteral("SysConfig"));
    CSysConfig config;
    ASSERT_EQ(config.readXml(&body, QString(), false), ZLV_S_OK);
    ASSERT_EQ(config.m_lstSysDisk.size(), 1);
    const CSysDisk* d = config.m_lstSysDisk.first();
    EXPECT_EQ(d->getType(), quint32(CSysDisk::TypeMbr));
    EXPECT_TRUE(d->getWhy().isEmpty());
    EXPECT_EQ(d->getTablesSize(), 0u);
    ASSERT_EQ(d->m_lstSysVolume.size(), 1);
    const CSysVolume* v = d->m_lstSysVolume.first();
    EXPECT_EQ(v->getId(), QStringLiteral("disk1/0"));
    EXPECT_EQ(v->getKind(), quint32(CSysVolume::KindPartition));
    EXPECT_EQ(v->getNumber(), 0u);
    EXPECT_EQ(v->getPartitionType(), 0u);
    EXPECT_EQ(v->getSize(), quint64(16 << 20));
    EXPECT_EQ(v->getFsName(), QStringLiteral("ext4"));
    EXPECT_EQ(v->getFsLabel(), QStringLiteral("data"));
    EXPECT_GT(v->getFsUsed(), 0u);
    EXPECT_LT(v->getFsUsed(), v->getFsTotal());
    EXPECT_FALSE(v->isFsUsedUnknown());
}

// A file of 64 MiB at `path`, sparse, for the tools to lay out; its path.
QString sizedDisk(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(64 << 20));
    return path;
}

// The disk's volumes of one answer: its SysVolume list (the test fails without one disk).
QList<CSysVolume*> volumesOfTheDisk(const QByteArray& disks, CSysConfig& config)
{
    const P2VXML reply = askSystemConfig(disks);
    EXPECT_EQ(reply.errorCode(), Global::ErrorSuccess);
    QDomElement body = reply.bodyElement(QStringLiteral("SysConfig"));
    EXPECT_EQ(config.readXml(&body, QString(), false), ZLV_S_OK);
    EXPECT_EQ(config.m_lstSysDisk.size(), 1);
    return config.m_lstSysDisk.isEmpty() ? QList<CSysVolume*>() : config.m_lstSysDisk.first()->m_lstSysVolume;
}

// A GPT entry's type goes to the client as the MBR type byte that stands for its GUID, so that a
// client tells an LVM physical volume from a data partition as on an MBR disk.
TEST_F(SysConfigAnswer, AGptEntryHasTheMbrTypeOfItsGuid)
{
    QTemporaryDir dir;
    const QString path = sizedDisk(dir.filePath(QStringLiteral("gpt.img")));
    const struct {
        const char* code;   // sgdisk's
        quint32 type;
    } rows[] = {{"ef00", 0xEF}, {"8e00", 0x8E}, {"8300", 0x83}, {"8200", 0x82}, {"0700", 0x07}, {"fd00", 0xFD},
                {"a501", 0}};   // a type without an MBR byte
    QStringList arguments{QStringLiteral("-o")};
    for (size_t i = 0; i < sizeof rows / sizeof *rows; ++i)
        arguments << QStringLiteral("-n") << QStringLiteral("%1:0:+4M").arg(i + 1) << QStringLiteral("-t")
                  << QStringLiteral("%1:%2").arg(i + 1).arg(QLatin1String(rows[i].code));
    ASSERT_TRUE(toolSucceeds(QStringLiteral("sgdisk"), arguments << path));
    CSysConfig config;
    const QList<CSysVolume*> volumes = volumesOfTheDisk(QFile::encodeName(path), config);
    ASSERT_EQ(size_t(volumes.size()), sizeof rows / sizeof *rows);
    for (int i = 0; i < volumes.size(); ++i)
        EXPECT_EQ(volumes[i]->getPartitionType(), rows[i].type) << rows[i].code;
}

// A file system that is copied whole and whose own space the agent does not read (xfs on a whole
// data disk) is said to have unknown used space, not to be full; what its copy takes stays the
// whole volume.
TEST_F(SysConfigAnswer, AnXfsDiskHasUnknownUsedSpace)
{
    QTemporaryDir dir;
    const QString path = sizedDisk(dir.filePath(QStringLiteral("xfs.img")));
    // mkfs.xfs refuses file systems this small unless told that it makes one for tests.
    const SandboxResult mkfs = Sandbox(0).env("TEST_DEV", "1").env("TEST_DIR", "1").env("QA_CHECK_FS", "1")
                                   .exec({QStringLiteral("mkfs.xfs"), QStringLiteral("-q"), path});
    ASSERT_TRUE(mkfs.ok()) << mkfs;
    CSysConfig config;
    const QList<CSysVolume*> volumes = volumesOfTheDisk(QFile::encodeName(path), config);
    ASSERT_EQ(volumes.size(), 1);
    EXPECT_EQ(volumes[0]->getFsName(), QStringLiteral("xfs"));
    EXPECT_TRUE(volumes[0]->isFsUsedUnknown());
    EXPECT_EQ(volumes[0]->getFsUsed(), quint64(64 << 20)) << "its copy takes the whole disk";
}

// FAT and btrfs are copied whole too, and how full they are is not read either: their used space
// is unknown, what their copy takes the whole disk.
TEST_F(SysConfigAnswer, FatAndBtrfsDisksHaveUnknownUsedSpace)
{
    const struct {
        const char* name;
        QStringList mkfs;
    } rows[] = {{"vfat", {QStringLiteral("mkfs.vfat")}},
                // btrfs wants more room than this but for data and metadata in one.
                {"btrfs", {QStringLiteral("mkfs.btrfs"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("--mixed")}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = sizedDisk(dir.filePath(QStringLiteral("disk.img")));
        ASSERT_TRUE(toolSucceeds(row.mkfs.first(), row.mkfs.mid(1) << path));
        CSysConfig config;
        const QList<CSysVolume*> volumes = volumesOfTheDisk(QFile::encodeName(path), config);
        ASSERT_EQ(volumes.size(), 1);
        EXPECT_EQ(volumes[0]->getFsName(), QLatin1String(row.name));
        EXPECT_TRUE(volumes[0]->isFsUsedUnknown());
        EXPECT_EQ(volumes[0]->getFsUsed(), quint64(64 << 20)) << "its copy takes the whole disk";
    }
}

// The threads of this process that have `name`.
int threadsNamed(const QByteArray& name)
{
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += readFile(QStringLiteral("/proc/self/task/%1/comm").arg(task)).trimmed() == name;
    return count;
}

// A disk whose reads are held to 2 KiB a second would keep the description going for minutes:
// stopping it answers at once as cancelled and names the read under way, which ends by itself;
// the reading thread then reads nothing more and ends; later requests are answered at once.
TEST_F(SysConfigAnswer, ADescriptionHeldUpByASlowDiskIsStoppedAtOnce)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    TraceLogCapture log;
    QTemporaryDir dir;
    const LinuxDiskImage disk(dir.path());
    ASSERT_TRUE(disk.error().isEmpty()) << qPrintable(disk.error());
    const LoopDevice loop(disk.path(), LoopDevice::ReadOnly);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    const quint64 kBytesPerSecond = 2048;
    ReadThrottle slow(loop.path(), kBytesPerSecond);
    if (!slow.isValid())
        GTEST_SKIP() << qPrintable(slow.error());
    EnvGuard env;
    env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(loop.path()));

    {
        CNetComputer computer;
        AgentStatus status = AgentStatus::Success;
        qint64 answeredAt = -1;
        QElapsedTimer clock;
        clock.start();
        std::thread asker([&] {
            // The reading thread it starts is born in the slow group too.
            if (slow.addCurrentThread())
                status = computer.describeSystem().status;
            answeredAt = clock.elapsed();
        });
        const bool reading = pollUntil([&] { return slow.readsDone() > 0 && threadsNamed("disk collector") == 1; }, 60000);
        const qint64 stoppedAt = clock.elapsed();
        const quint64 readBeforeStop = slow.bytesRead();
        const QStringList left = computer.stopCollecting();
        asker.join();
        ASSERT_TRUE(reading) << "the disk was never read";
        EXPECT_EQ(status, agentStatus(Global::ErrCancelled));
        EXPECT_GE(answeredAt, stoppedAt);
        EXPECT_LT(answeredAt - stoppedAt, 10000) << "answered only when the disk let it";
        // What was read by then is far from what the description needs.
        EXPECT_LT(readBeforeStop, quint64(64 << 10));
        for (const QString& device : left)
            EXPECT_EQ(device, loop.path());
        if (!left.isEmpty()) {
            EXPECT_TRUE(log.text().contains("a read of " + loop.path() + " that had begun is left to end by itself"))
                << qPrintable(log.text());
        }
        EXPECT_TRUE(computer.stopCollecting().isEmpty()) << "told once";

        // Asked again, the stopped computer answers at once.
        QElapsedTimer again;
        again.start();
        EXPECT_EQ(computer.describeSystem().status, agentStatus(Global::ErrCancelled));
        EXPECT_LT(again.elapsed(), 5000);
    }
    // The computer is gone, the reading thread not yet: it ends with the read it had begun.
    EXPECT_TRUE(pollUntil([] { return threadsNamed("disk collector") == 0; }, 120000));
    EXPECT_FALSE(log.text().contains("System configuration:")) << qPrintable(log.text());
}

TEST_F(SysConfigAnswer, DisksThatDoNotOpenAreAnsweredWithoutABody)
{
    QTemporaryDir dir;
    const P2VXML reply = askSystemConfig(QFile::encodeName(dir.filePath(QStringLiteral("missing"))));
    EXPECT_EQ(reply.packetType(), quint32(P2V::PT_SYSTEM_CONFIG_REPLY));
    EXPECT_EQ(reply.errorCode(), Global::ErrSysDataNoDiskAccess);
    EXPECT_TRUE(reply.bodyElement(QStringLiteral("SysConfig")).isNull());
}

} // namespace
