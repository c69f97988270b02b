// The live backend against the project's agent server (zlv-netwatch) in a private network
// namespace, where it takes the agent side's fixed address 127.0.0.1:1622, plain, with logins
// required: this test's own user (root) gets in by local credentials.

#include "platform/zragent/tests/LiveClient.h"
#include "platform/zragent/zragent.h"

#include "testsupport/EventLog.h"
#include "testsupport/LinuxDiskImage.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/peers/AgentServerPeer.h"
#include "testsupport/peers/IocClientPeer.h"

#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs client and agent together over loopback and holds what the library reports against what
// system tools or the image's known layout say about the same disk. The fixture raises loopback,
// opens the client and prepares a blank disk; a test then starts the agent, creates and connects
// the computer, and asks for steps. A step's call only starts it, and its result comes as a log
// line of a number and a status, so tests wait for a line such as "5 0x8000000" before they read
// the data behind it. Handles that getters return are released by the test.
const QString kOk = QStringLiteral("0x8000000");

// T cannot be deduced and is named by the caller, as in valueOf<ZLV_UINT64>(...). A failing getter
// marks the test as failed but does not stop it, and the value is then still zero unless the
// getter stored one.
template <typename T, typename Getter>
T valueOf(Getter get, ZRV_HANDLE h)
{
    T value{};
    EXPECT_GE(get(h, &value), 0);
    return value;
}

template <typename Getter>
std::string textOf(Getter get, ZRV_HANDLE h)
{
    // The first call only asks for the size. A size of 0 or a failed second call gives an empty
    // string, which then fails the caller's comparison.
    ZLV_UINT32 size = 0;
    get(h, nullptr, &size);
    std::string text(size, '\0');
    if (size == 0 || get(h, &text[0], &size) < 0)
        return std::string();
    // Cuts the text at its first NUL: if the size for "root" is reported as 5, with the
    // terminator, 4 characters remain.
    text.resize(strlen(text.c_str()));
    return text;
}

// Item `index` of a list that a getter of `owner` hands out; the list is released.
template <typename Getter>
ZRV_HANDLE itemOf(Getter getList, ZRV_HANDLE owner, ZLV_UINT32 index, ZLV_UINT32* count = nullptr)
{
    ZRV_HANDLE list = 0, item = 0;
    EXPECT_GE(getList(owner, &list), 0);
    // Callers assert this count right after the call, which is how an index beyond the list's end
    // is noticed.
    if (count)
        ZlvZRVHndlList_GetItemsCount(list, count);
    ZlvZRVHndlList_GetItem(list, index, &item);
    // The item is used after its list is gone, and passes to the caller, which frees it.
    ZlvZRVHandle_Free(list);
    return item;
}

class ZrAgentLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        // The namespace was made when the fixture was constructed, and this is the first place
        // where its failure can be reported.
        ASSERT_TRUE(m_netns.error().isEmpty()) << qPrintable(m_netns.error());
        ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
        ASSERT_NO_FATAL_FAILURE(m_client.open());
        // The agent's disk API sees a blank disk, not this machine's, unless a test says otherwise.
        m_disks = m_dir.filePath(QStringLiteral("blank.img"));
        QFile image(m_disks);
        // 8 << 20 is 8 MiB.
        ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(8 << 20));
        image.close();
        // The single line of input gives the image an empty DOS partition table, so the agent
        // finds a disk with a table and no partitions.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), m_disks}, "label: dos\n"));
    }
    void TearDown() override
    {
        // The client lets go before the agent stops, so the teardown does not look to it like a
        // lost agent.
        m_client.close();
        stopAgent();
    }

    // The agent server as the wizard's agent side runs it.
    bool startAgent()
    {
        QProcessEnvironment env;
        // m_disks is read at this moment, so a test that wants another disk has to set it before
        // it starts the agent.
        env.insert(QStringLiteral("ZLV_KESTRUNE_DISKS"), m_disks);
        return m_server.start(env);
    }
    bool waitAgentLine(const QString& line) { return m_server.waitLine(line); }
    void stopAgent() { m_server.stop(); }
    bool connected()
    {
        // Starts as true, so the tests that expect false need the call to store it. A failing call
        // counts as not connected.
        ZLV_BOOL value = ZLV_TRUE;
        return ZlvZRVMigration_IsComputerConnected(m_migration, &value) >= 0 && value == ZLV_TRUE;
    }
    bool connectAndLogIn()
    {
        // The order is fixed: connecting without a computer is refused. Event 1 reports the
        // connection and event 3 the login, so both are needed before the steps that follow.
        return ZlvZRVMigration_CreateComputer(m_migration) >= 0 && ZlvZRVMigration_ConnectComputer(m_migration) >= 0 &&
               notes.waitFor("1 " + kOk, 1, 30000) && notes.waitFor("3 " + kOk, 1, 30000);
    }

    // The agent on `disks`, and the computer connected, logged in and initialised.
    void initializeComputerOn(const QString& disks)
    {
        // Set before startAgent, which hands the path to the agent. The assertions below return
        // only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        m_disks = disks;
        ASSERT_TRUE(startAgent()) << qPrintable(m_server.report());
        ASSERT_TRUE(connectAndLogIn()) << qPrintable(notes.lines().join('\n'));
        ASSERT_GE(ZlvZRVMigration_InitializeComputer(m_migration), 0);
        ASSERT_TRUE(notes.waitFor("5 " + kOk)) << qPrintable(notes.lines().join('\n'));
    }

    // Declared first, and therefore constructed before the server and client objects that are to
    // work inside the namespace.
    PrivateNetns m_netns;
    QTemporaryDir m_dir;
    QString m_disks;
    AgentServerPeer m_server{QStringLiteral(ZLV_NETWATCH)};
    LiveClient m_client;
    // These references are bound to members of m_client, which has to be declared above them. They
    // are bound before open() runs and show the handles it stores later.
    EventLog& notes = m_client.notes;
    const ZRV_HANDLE& m_agent = m_client.agent;
    const ZRV_HANDLE& m_migration = m_client.migration;
};

TEST_F(ZrAgentLiveTest, LogsInWithLocalCredentialsAndServesTheSteps)
{
    ASSERT_TRUE(startAgent()) << qPrintable(m_server.report());
    // ss lists listening TCP sockets with numeric addresses, so the fixed address and port can be
    // searched as text.
    EXPECT_TRUE(toolOutput(QStringLiteral("ss"), {"-ltnH"}).contains(QStringLiteral("127.0.0.1:1622")));

    ASSERT_TRUE(connectAndLogIn()) << qPrintable(notes.lines().join('\n'));
    EXPECT_TRUE(connected());
    // The first handshake asks for the check file, the second is accepted.
    EXPECT_TRUE(waitAgentLine(QStringLiteral("note 21 0x8000000"))) << qPrintable(m_server.report());
    EXPECT_EQ(m_server.lines().filter(QStringLiteral("note 21 ")),
              (QStringList{"note 21 0x8B2200F", "note 21 0x8000000"}));

    ASSERT_GE(ZlvZRVMigration_InitializeComputer(m_migration), 0);
    EXPECT_TRUE(notes.waitFor("5 " + kOk));
    ASSERT_GE(ZlvZRVMigration_CheckBattery(m_migration), 0);
    ASSERT_GE(ZlvZRVMigration_CollectDocItemsTree(m_migration), 0);
    // Five lines are expected: 1 for the connection, 3 for the login, 5 for the initialisation,
    // then 20 and 19 for the two steps just started. The indexes 3 and 4 below rest on that order,
    // with the battery check's result ahead of the document tree's.
    ASSERT_TRUE(notes.waitForSize(5)) << qPrintable(notes.lines().join('\n'));
    const QStringList lines = notes.lines();
    EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("20 "))) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines.at(4).startsWith(QStringLiteral("19 "))) << qPrintable(lines.join('\n'));

    // This agent offers neither automatic logon nor documents, and a blank disk holds no system
    // to boot.
    ZRV_HANDLE info = 0;
    ASSERT_GE(ZlvZRVMigration_GetCompatibilityInfo(m_migration, &info), 0);
    // Both start as the opposite of what is expected, so a getter that stores nothing fails the
    // test.
    ZLV_BOOL autologon = ZLV_TRUE, battery = ZLV_FALSE;
    ZlvZRVCompatibilityInfo_IsAutologonSupported(info, &autologon);
    ZlvZRVCompatibilityInfo_IsBatteryCheckSupported(info, &battery);
    ZlvZRVHandle_Free(info);
    EXPECT_EQ(autologon, ZLV_FALSE);
    EXPECT_EQ(battery, ZLV_TRUE);
    ZLV_INT32 vmOs = 0;
    ASSERT_GE(ZlvZRVMigration_ValidateVmOs(m_migration, &vmOs), 0);
    // The same value comes out when a disk has systems but none of its volumes is selected, as the
    // configuration test shows.
    EXPECT_EQ(vmOs, 1);

    ASSERT_GE(ZlvZRVMigration_CloseComputer(m_migration), 0);
    // Closing is reported with the same line as the loss of the agent.
    EXPECT_TRUE(notes.waitFor(QStringLiteral("2 0x8B15001")));
    EXPECT_FALSE(connected());
    // A second close succeeds but adds no second line. The pause gives such a line time to appear
    // before the count.
    ASSERT_GE(ZlvZRVMigration_CloseComputer(m_migration), 0);
    QThread::msleep(300);
    EXPECT_EQ(notes.count(QStringLiteral("2 0x8B15001")), 1);
}

// Another local user cannot prove to be an administrator: its login is refused, and the next
// request closes its connection unanswered.
TEST_F(ZrAgentLiveTest, AnotherLocalUserIsRefused)
{
    ASSERT_TRUE(startAgent()) << qPrintable(m_server.report());
    // The login names user 65534, the same identity the script runs under, so the refusal is not
    // owed to a false claim. Its answer is the message of type 55 with number 1.
    const QString login =
        R"({"type": 54, "number": 1, "await": 1, "body": {"HandShake": {"Version": "9"}, "AuthInfo": {"AuthType": "2", "UserId": "65534"}}})";
    const QString battery = R"({"type": 96, "number": 2})";
    // The script comes on standard input: the intruder need not reach the source tree.
    const SandboxResult r = runTool(QStringLiteral("setpriv"),
                                    {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-", "127.0.0.1",
                                     "1622", "exchange", "--wait", "20", login, battery},
                                    readFile(IocClientPeer::scriptPath()));
    ASSERT_TRUE(r.ok()) << r;
    const QString out = QString::fromUtf8(r.out);
    // Not an administrator, and no check file named.
    EXPECT_TRUE(out.contains(QStringLiteral("\"type\": 55, \"submit\": 2, \"notification\": 0, \"number\": 1, "
                                            "\"version\": \"9\", \"error\": \"0x8B1A004\"")))
        << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("\"CheckFilePath\": \"\""))) << qPrintable(out);
    // Type 97 would be the answer to the battery request of type 96.
    EXPECT_FALSE(out.contains(QStringLiteral("\"type\": 97"))) << qPrintable(out);
    // The exchange has to end because the agent closed it, not because the 20 seconds ran out.
    EXPECT_TRUE(out.contains(QStringLiteral("\"end\": \"closed\""))) << qPrintable(out);

    // The wizard's own client is let in afterwards.
    ASSERT_TRUE(connectAndLogIn()) << qPrintable(notes.lines().join('\n'));
}

// The configuration lists what sfdisk -J, lsblk and dumpe2fs -h see on the agent's loop disk;
// what is selected decides the system check and the space a migration needs.
TEST_F(ZrAgentLiveTest, ConfigurationOfTheAgentsDisk)
{
    const LinuxDiskImage image(m_dir.path());
    ASSERT_TRUE(image.error().isEmpty()) << qPrintable(image.error());
    // Read-only, so that inspecting the disk cannot change the image whose figures are compared
    // below.
    const LoopDevice loop(image.path(), LoopDevice::ReadOnly);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    ASSERT_NO_FATAL_FAILURE(initializeComputerOn(loop.path()));

    // A second opinion on the size, in bytes and for the disk alone without its partitions.
    // toVariant copes with a size given as a JSON number or as a string.
    const QJsonArray devices = QJsonDocument::fromJson(toolOutput(QStringLiteral("lsblk"), {"-b", "-J", "-d", "-o", "SIZE", loop.path()}).toUtf8())
                                   .object()
                                   .value(QStringLiteral("blockdevices"))
                                   .toArray();
    ASSERT_EQ(devices.size(), 1);
    const quint64 diskSize = devices.at(0).toObject().value(QStringLiteral("size")).toVariant().toULongLong();
    EXPECT_EQ(diskSize, LinuxDiskImage::kSize);

    ZRV_HANDLE sysCfg = 0;
    ASSERT_GE(ZlvZRAgent_GetSysCfg(m_agent, &sysCfg), 0);
    ZLV_UINT32 disks = 0, layouts = 0;
    const ZRV_HANDLE disk = itemOf(ZlvZRVSysCfg_GetDiskList, sysCfg, 0, &disks);
    ASSERT_EQ(disks, 1u);
    EXPECT_EQ(valueOf<ZLV_UINT64>(ZlvZRVSysCfgDisk_GetSize, disk), diskSize);
    EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgDisk_GetNumber, disk), 1u);
    EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgDisk_GetType, disk), 1u);
    EXPECT_EQ(textOf(ZlvZRVSysCfgDisk_GetDevName, disk), loop.path().toStdString());

    // Both arrays run in step with the image's partitions: index 0 is the root system, index 1 the
    // data partition.
    const char* const labels[] = {"root", "data"};
    const char* const systems[] = {LinuxDiskImage::kRootSystem, LinuxDiskImage::kDataSystem};
    // Kept beyond the loop, because the selection checks further down work on these same volumes.
    ZRV_HANDLE layout[2] = {};
    for (ZLV_UINT32 i = 0; i < 2; ++i) {
        const LinuxDiskImage::Partition& truth = image.partitions().at(int(i));
        SCOPED_TRACE(truth.number);
        layout[i] = itemOf(ZlvZRVSysCfgDisk_GetVolumeList, disk, i, &layouts);
        ASSERT_EQ(layouts, 2u);
        EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgVolume_GetPartitionNumber, layout[i]), truth.number);
        // In a DOS table the numbers 1 to 4 belong to the table itself and logical partitions
        // start at 5, so partition 1 has type 1 and partition 5 type 2. The extended partition
        // around the logical one is not among the two volumes.
        EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgVolume_GetType, layout[i]), truth.number < 5 ? 1u : 2u);
        EXPECT_EQ(valueOf<ZLV_UINT64>(ZlvZRVSysCfgVolume_GetSize, layout[i]), truth.size);
        EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgVolume_GetFsType, layout[i]), 13u);   // EXT4FS
        // 0x83 is the partition type of Linux file systems in a DOS table.
        EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgVolume_GetPartitionType, layout[i]), 0x83u);
        EXPECT_EQ(textOf(ZlvZRVSysCfgVolume_GetFsLabel, layout[i]), labels[i]);
        // Partitions of a loop device have a "p" before the number: partition 5 of /dev/loop0 is
        // /dev/loop0p5.
        EXPECT_EQ(textOf(ZlvZRVSysCfgVolume_GetDevName, layout[i]),
                  QStringLiteral("%1p%2").arg(loop.path()).arg(truth.number).toStdString());
        ZLV_UINT64 total = 0, free = 0, used = 0;
        ASSERT_GE(ZlvZRVSysCfgVolume_GetFsSpace(layout[i], &total, &free, &used), 0);
        EXPECT_EQ(total, truth.fsTotal);
        EXPECT_EQ(free, truth.fsFree);
        EXPECT_EQ(used, truth.fsUsed());
        ZLV_UINT32 systemCount = 0;
        const ZRV_HANDLE os = itemOf(ZlvZRVSysCfgVolume_GetOsInfoList, layout[i], 0, &systemCount);
        ASSERT_EQ(systemCount, 1u);
        EXPECT_EQ(valueOf<ZLV_INT32>(ZlvZRVSysCfgOsInfo_GetOsType, os), 9);
        // Only the part above the low byte is compared, so any value from 0x900 to 0x9FF passes.
        EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgOsInfo_GetZlvOsVersion, os) >> 8, 9u);
        EXPECT_EQ(textOf(ZlvZRVSysCfgOsInfo_GetFullName, os), systems[i]);
        EXPECT_EQ(valueOf<ZLV_BOOL>(ZlvZRVSysCfgOsInfo_IsReconfigDataPresent, os), ZLV_TRUE);
        // Both partitions hold a system, but only the one on the root partition counts as the
        // active one.
        EXPECT_EQ(valueOf<ZLV_BOOL>(ZlvZRVSysCfgOsInfo_IsActiveOs, os), i == 0 ? ZLV_TRUE : ZLV_FALSE);
        ZlvZRVHandle_Free(os);
    }
    // A copy of data disks is named after the computer, as its agent knows it.
    EXPECT_EQ(textOf(ZlvZRVMigration_GetComputerName, m_migration), QHostInfo::localHostName().toStdString());
    ZRV_HANDLE vmOs = 0;
    ASSERT_GE(ZlvZRVSysCfg_GetVmOs(sysCfg, &vmOs), 0);
    EXPECT_EQ(valueOf<ZLV_INT32>(ZlvZRVSysCfgOsInfo_GetOsType, vmOs), 9);
    EXPECT_EQ(valueOf<ZLV_BOOL>(ZlvZRVSysCfgOsInfo_IsReconfigDataPresent, vmOs), ZLV_TRUE);
    EXPECT_EQ(textOf(ZlvZRVSysCfgOsInfo_GetFullName, vmOs), LinuxDiskImage::kRootSystem);
    ZlvZRVHandle_Free(vmOs);

    // The partition tables: the MBR and one EBR.
    const quint64 used1 = image.partitions().at(0).fsUsed(), used5 = image.partitions().at(1).fsUsed();
    // With both selected the space is the used blocks of both plus 1024 bytes, two tables of one
    // 512-byte sector each. With the logical one alone the tables still count in full, but the
    // check gives 10, since the active system is left out. With nothing selected no tables are
    // counted either, and the space is 0.
    const struct {
        bool first, logical;
        ZLV_INT32 vmOsCheck;
        quint64 bytes;
    } rows[] = {{true, true, 2, used1 + used5 + 1024}, {false, true, 10, used5 + 1024}, {false, false, 1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.vmOsCheck);
        ASSERT_GE(ZlvZRVSysCfgItem_SetSelected(layout[0], row.first ? ZLV_TRUE : ZLV_FALSE), 0);
        ASSERT_GE(ZlvZRVSysCfgItem_SetSelected(layout[1], row.logical ? ZLV_TRUE : ZLV_FALSE), 0);
        EXPECT_EQ(valueOf<ZLV_INT32>(ZlvZRVMigration_ValidateVmOs, m_migration), row.vmOsCheck);
        EXPECT_EQ(valueOf<ZLV_UINT64>(ZlvZRVMigration_GetDiskSpaceRequired, m_migration), row.bytes);
    }
    // The old configuration's handles go before the reset, and sysCfg is then filled anew.
    for (ZRV_HANDLE h : {layout[0], layout[1], disk, sysCfg})
        ZlvZRVHandle_Free(h);

    // A new session forgets the configuration of the old one.
    ASSERT_GE(ZlvZRAgent_ResetSession(m_agent), 0);
    ASSERT_GE(ZlvZRAgent_GetSysCfg(m_agent, &sysCfg), 0);
    ZRV_HANDLE list = 0;
    ASSERT_GE(ZlvZRVSysCfg_GetDiskList(sysCfg, &list), 0);
    // The configuration and its list can still be fetched after the reset. The list is just empty.
    EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVHndlList_GetItemsCount, list), 0u);
    ZlvZRVHandle_Free(list);
    ZlvZRVHandle_Free(sysCfg);
}

// A data disk that is one file system without a partition table: the wizard lists it as the disk's
// one layout, selected, on the disk's own device, and counts its used blocks.
TEST_F(ZrAgentLiveTest, AFileSystemOnTheWholeDiskIsALayout)
{
    const QString path = m_dir.filePath(QStringLiteral("data.img"));
    ASSERT_TRUE(makeExt4Disk(path, 32 << 20, QStringLiteral("data")));
    const QString header = toolOutput(QStringLiteral("dumpe2fs"), {"-h", path});
    // Takes the text after "name:" up to the end of that line: "Block size: 4096" gives 4096. A
    // field that is not there gives 0.
    const auto field = [&header](const char* name) {
        return header.section(QLatin1String(name) + ':', 1).section('\n', 0, 0).trimmed().toULongLong();
    };
    // With 8192 blocks of 4096 bytes and, say, 7000 of them free, 1192 are used, which makes
    // 4882432 bytes.
    const quint64 used = (field("Block count") - field("Free blocks")) * field("Block size");
    // Guards against fields that could not be read: they would all be 0 and the expected space
    // with them.
    ASSERT_GT(used, 0u);
    const LoopDevice loop(path, LoopDevice::ReadOnly);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    ASSERT_NO_FATAL_FAILURE(initializeComputerOn(loop.path()));

    ZRV_HANDLE sysCfg = 0;
    ASSERT_GE(ZlvZRAgent_GetSysCfg(m_agent, &sysCfg), 0);
    ZLV_UINT32 disks = 0, layouts = 0;
    const ZRV_HANDLE disk = itemOf(ZlvZRVSysCfg_GetDiskList, sysCfg, 0, &disks);
    ASSERT_EQ(disks, 1u);
    const ZRV_HANDLE layout = itemOf(ZlvZRVSysCfgDisk_GetVolumeList, disk, 0, &layouts);
    ASSERT_EQ(layouts, 1u);
    // Without a partition table there is no number to report, so it is 0, while the type is that
    // of a primary partition.
    EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgVolume_GetPartitionNumber, layout), 0u);
    EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgVolume_GetType, layout), 1u);
    EXPECT_EQ(valueOf<ZLV_UINT64>(ZlvZRVSysCfgVolume_GetSize, layout), quint64(32 << 20));
    EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgVolume_GetFsType, layout), 13u);   // EXT4FS
    EXPECT_EQ(textOf(ZlvZRVSysCfgVolume_GetFsLabel, layout), "data");
    EXPECT_EQ(textOf(ZlvZRVSysCfgVolume_GetDevName, layout), loop.path().toStdString());
    // Nothing in this test selected the volume, so this is the state it starts in, and the space
    // below counts it.
    EXPECT_EQ(valueOf<ZLV_UINT32>(ZlvZRVSysCfgItem_GetSelection, layout), ZLV_UINT32(ZLV_TERNARY_TRUE));
    // Its used blocks, and no table.
    EXPECT_EQ(valueOf<ZLV_UINT64>(ZlvZRVMigration_GetDiskSpaceRequired, m_migration), used);
    for (ZRV_HANDLE h : {layout, disk, sysCfg})
        ZlvZRVHandle_Free(h);
}

TEST_F(ZrAgentLiveTest, ReportsTheLossOfTheAgent)
{
    ASSERT_TRUE(startAgent()) << qPrintable(m_server.report());
    ASSERT_TRUE(connectAndLogIn()) << qPrintable(notes.lines().join('\n'));
    // The agent goes away with the session still open, so the client has to notice the loss by
    // itself.
    stopAgent();
    EXPECT_TRUE(notes.waitFor(QStringLiteral("2 0x8B15001"), 1, 30000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_FALSE(connected());
    // Steps need the connection: they end with its failure.
    ASSERT_GE(ZlvZRVMigration_CheckBattery(m_migration), 0);
    EXPECT_TRUE(notes.waitFor(QStringLiteral("20 0x8B15001")));
    EXPECT_EQ(ZlvZRVMigration_InitializeComputer(m_migration), ZRV_E_WRONG_STATE);
}

TEST_F(ZrAgentLiveTest, ConnectionRefusedEndsTheStepWithoutHandshake)
{
    EXPECT_EQ(ZlvZRVMigration_ConnectComputer(m_migration), ZRV_E_WRONG_STATE);   // no computer yet
    ASSERT_GE(ZlvZRVMigration_CreateComputer(m_migration), 0);
    ASSERT_GE(ZlvZRVMigration_ConnectComputer(m_migration), 0);
    // No agent was started, so the first line is the failed connection. The pause after it gives a
    // handshake line, which must not follow, time to appear.
    ASSERT_TRUE(notes.waitForSize(1, 30000));
    QThread::msleep(300);
    const QStringList lines = notes.lines();
    ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join('\n'));
    // The exact code is left open: it only has to be a connection result that is not success.
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("1 0x")));
    EXPECT_NE(lines.at(0), "1 " + kOk);
    EXPECT_FALSE(connected());
}

} // namespace
