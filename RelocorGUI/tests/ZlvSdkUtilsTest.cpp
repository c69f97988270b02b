// The reconfiguration of a VM and the wait for its guest tools, against libvirt's test driver: a
// node file per test, written here, holds the domains, whose guest agent channel leads to the real
// qemu-ga when a test starts it; the final domain XML is read with xmllint.

#include "RelocorGUI/ZlvSdkUtils.h"

#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/GuestAgentPeer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

// Time that only moves when the code under test pauses; a test may look at the VM at each pause.
class FakeClock : public SdkUtilsClock {
public:
    uint64_t ticks() override { return now; }
    uint64_t ticksPerSecond() override { return 1000; }
    void pause(unsigned microseconds) override
    {
        now += microseconds / 1000;
        if (onPause)
            onPause();
    }
    uint64_t now = 0;
    std::function<void()> onPause;
};

// Shut off, with the guest agent's channel on socket; `lifecycle` goes after the OS section.
QString domain(const QString& name, const QString& devices, const QString& socket,
               const QString& lifecycle = QString())
{
    return QStringLiteral("<domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'>"
                          "<name>%1</name><memory>1048576</memory><os><type>hvm</type></os>%4"
                          "<devices>%2%3</devices><test:runstate>5</test:runstate></domain>")
        .arg(name, devices, GuestAgentPeer::channelXml(socket), lifecycle);
}

QString hardDisk(const QString& image, int bootOrder)
{
    return QStringLiteral("<disk type='file' device='disk'><source file='%1'/><target dev='hda' bus='ide'/>"
                          "<boot order='%2'/></disk>")
        .arg(image)
        .arg(bootOrder);
}

QString cdrom(const QString& target, int bootOrder)
{
    return QStringLiteral("<disk type='file' device='cdrom'><target dev='%1' bus='ide'/><readonly/>"
                          "<boot order='%2'/></disk>")
        .arg(target)
        .arg(bootOrder);
}

QString adapter(const QString& mac, int bootOrder)
{
    return QStringLiteral("<interface type='network'><mac address='%1'/><source network='default'/>"
                          "<boot order='%2'/></interface>")
        .arg(mac)
        .arg(bootOrder);
}

const char kOldLog[] = "/var/log/old-port.log";

class SdkVmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath(QStringLiteral("vms/one"));
        ASSERT_TRUE(QDir().mkpath(home));
        rcfgIso = dir.filePath(QStringLiteral("reconfiguration.iso"));
        toolsIso = dir.filePath(QStringLiteral("tools.iso"));
        agentSocket = dir.filePath(QStringLiteral("agent/qga.sock"));
        // Without a serial port or a CD-ROM drive; a disk and two adapters boot in that order.
        const QString plain = domain(QStringLiteral("plain"),
                                     hardDisk(home + QStringLiteral("/hd.img"), 1)
                                         + adapter(QStringLiteral("52:54:00:00:00:01"), 2)
                                         + adapter(QStringLiteral("52:54:00:00:00:02"), 3),
                                     agentSocket);
        // A serial port to an old log; two CD-ROM drives, the second booting last.
        const QString ported = domain(
            QStringLiteral("ported"),
            hardDisk(home + QStringLiteral("/hd.img"), 1) + adapter(QStringLiteral("52:54:00:00:00:03"), 2)
                + cdrom(QStringLiteral("hdc"), 3) + cdrom(QStringLiteral("hdd"), 4)
                + QStringLiteral("<serial type='file'><source path='%1'/><target port='0'/></serial>").arg(QLatin1String(kOldLog)),
            agentSocket);
        // A guest that restarts when asked to shut down.
        const QString stubborn = domain(QStringLiteral("stubborn"), hardDisk(home + QStringLiteral("/hd.img"), 1),
                                        agentSocket, QStringLiteral("<on_poweroff>restart</on_poweroff>"));
        nodeFile = dir.filePath(QStringLiteral("node.xml"));
        QFile node(nodeFile);
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        node.write(QStringLiteral("<node>%1%2%3</node>").arg(plain, ported, stubborn).toUtf8());
        node.close();
        uri = QStringLiteral("test://") + nodeFile;
        ZlvSdk_SetConnectionUri(uri.toUtf8().constData());
        ZlvSdkUtils::setClock(&clock);
    }

    void TearDown() override
    {
        ZlvSdkUtils::setClock(nullptr);
        for (ZLV_HANDLE vm : vms)
            ZlvHandle_Free(vm);
    }

    ZLV_HANDLE find(const char* name)
    {
        ZLV_HANDLE vm = 0;
        EXPECT_EQ(ZlvVm_Find(name, &vm), ZLV_S_OK);
        vms.append(vm);
        return vm;
    }

    static QString persistentXml(ZLV_HANDLE vm)
    {
        void* text = nullptr;
        if (ZlvSdk::WaitJob(ZlvVm_RefreshConfig(vm), "update VM configuration") != SdkResult::Ok
            || ZlvVm_ToString(vm, &text) != ZLV_S_OK)
            return QString();
        const QString xml = QString::fromUtf8(static_cast<const char*>(text));
        ZlvBuffer_Free(text);
        return xml;
    }

    static unsigned state(ZLV_HANDLE vm)
    {
        ZLV_HANDLE config = 0;
        ZLV_HANDLE info = 0;
        unsigned value = 0;
        // A refresh that fails shows in the reads below.
        static_cast<void>(ZlvSdk::WaitJob(ZlvVm_RefreshConfig(vm), "update VM configuration"));
        EXPECT_EQ(ZlvVm_GetConfig(vm, &config), ZLV_S_OK);
        EXPECT_EQ(ZlvVmCfg_GetVmInfo(config, &info), ZLV_S_OK);
        EXPECT_EQ(ZlvVmInfo_GetState(info, &value), ZLV_S_OK);
        ZlvHandle_Free(info);
        ZlvHandle_Free(config);
        return value;
    }

    // xmllint's answer to an XPath expression over the XML text.
    QString xpath(const QString& xml, const QString& expression)
    {
        const QString file = dir.filePath(QStringLiteral("query.xml"));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(xml.toUtf8());
        out.close();
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
        EXPECT_TRUE(lint.waitForFinished(30000));
        return QString::fromUtf8(lint.readAllStandardOutput()).trimmed();
    }

    // Starts the guest agent of both domains; false (and the test skips) when it cannot run here.
    bool startAgent()
    {
        agent = std::make_unique<GuestAgentPeer>(dir.path());
        return agent->error().isEmpty();
    }
    // Keeps the XML of the watched VM at each pause of the run.
    void watch(ZLV_HANDLE vm)
    {
        clock.onPause = [this, vm] { xmlDuringRun = persistentXml(vm); };
    }

    QTemporaryDir dir;
    QString home;
    QString rcfgIso;
    QString toolsIso;
    QString nodeFile;
    QString uri;
    FakeClock clock;
    TraceLogCapture log;
    QList<ZLV_HANDLE> vms;
    QString agentSocket;
    std::unique_ptr<GuestAgentPeer> agent;
    QString xmlDuringRun;
};

#define START_AGENT_OR_SKIP()                                 \
    if (!startAgent())                                        \
    GTEST_SKIP() << agent->error().toStdString()

// Runs the test tool; its first line is the status, the rest the final domain XML; its trace log
// comes on standard error.
struct ToolRun {
    QString status;
    QString xml;
    QString log;
};

ToolRun runTool(const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZLV_CONSOLE_LOG"), QStringLiteral("1"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(SDKVM_TOOL), arguments);
    EXPECT_TRUE(tool.waitForFinished(60000));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    const int lineEnd = out.indexOf(QLatin1Char('\n'));
    return {out.left(lineEnd), out.mid(lineEnd + 1), QString::fromUtf8(tool.readAllStandardError())};
}

TEST_F(SdkVmTest, ToolReconfiguresAVmWithoutSerialPortOrDrive)
{
    START_AGENT_OR_SKIP();
    const ToolRun run = runTool({QStringLiteral("--uri"), uri, QStringLiteral("--vm"), QStringLiteral("plain"),
                                 QStringLiteral("reconfigure"), QStringLiteral("/bin/true"), rcfgIso, toolsIso});
    EXPECT_EQ(run.status, QStringLiteral("status 0x00000000 ZLV_S_OK")) << qPrintable(run.log);
    EXPECT_TRUE(run.log.contains(QStringLiteral("reconfiguration return 0")));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("count(//devices/serial)")), QStringLiteral("0"));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//disk[@device='cdrom']/source/@file)")), toolsIso);
    // The new drive boots first; the others follow in the order they had.
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//disk[@device='cdrom']/boot/@order)")), QStringLiteral("1"));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//disk[@device='disk']/boot/@order)")), QStringLiteral("2"));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//interface[mac/@address='52:54:00:00:00:01']/boot/@order)")),
              QStringLiteral("3"));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//interface[mac/@address='52:54:00:00:00:02']/boot/@order)")),
              QStringLiteral("4"));
    // The agent's channel stays as it was.
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//channel/source/@path)")), agentSocket);
}

TEST_F(SdkVmTest, ToolReportsAFailedCommandAndDisconnectsTheDrive)
{
    START_AGENT_OR_SKIP();
    const ToolRun run = runTool({QStringLiteral("--uri"), uri, QStringLiteral("--vm"), QStringLiteral("ported"),
                                 QStringLiteral("reconfigure"), QStringLiteral("/bin/false"), rcfgIso, toolsIso});
    EXPECT_EQ(run.status, QStringLiteral("status 0x80000009 ZLV_E_RECONFIGURE_FAILED"));
    EXPECT_TRUE(run.log.contains(QStringLiteral("reconfiguration return 1"))) << qPrintable(run.log);
    EXPECT_TRUE(run.log.contains(QStringLiteral("Failed to configure")));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("count(//disk[@device='cdrom']/source)")), QStringLiteral("0"));
    // The port still writes the run's log: a failed run does not put it back.
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//serial/@type)")), QStringLiteral("file"));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//serial/source/@path)")), home + QStringLiteral("/reconfiguration.log"));
    // The first drive boots first; the second is numbered like every other device.
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//disk[target/@dev='hdc']/boot/@order)")), QStringLiteral("1"));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//disk[@device='disk']/boot/@order)")), QStringLiteral("2"));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//interface/boot/@order)")), QStringLiteral("3"));
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//disk[target/@dev='hdd']/boot/@order)")), QStringLiteral("4"));
}

TEST_F(SdkVmTest, ToolWaitsForTheGuestTools)
{
    START_AGENT_OR_SKIP();
    const ToolRun run = runTool({QStringLiteral("--uri"), uri, QStringLiteral("--vm"), QStringLiteral("plain"),
                                 QStringLiteral("wait-tools"), toolsIso});
    EXPECT_EQ(run.status, QStringLiteral("status 0x00000000 ZLV_S_OK")) << qPrintable(run.log);
    EXPECT_EQ(xpath(run.xml, QStringLiteral("string(//disk[@device='cdrom']/source/@file)")), toolsIso);
}

TEST_F(SdkVmTest, SerialPortWritesBesideTheVmDuringTheRunAndIsPutBack)
{
    START_AGENT_OR_SKIP();
    // The command leaves a mark, so that it is known to have run in the guest.
    const QString command = agent->folder() + QStringLiteral("/reconfigure");
    const QString mark = agent->folder() + QStringLiteral("/reconfigured");
    QFile script(command);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho done > '%1'\n").arg(mark).toUtf8());
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    const ZLV_HANDLE vm = find("ported");
    watch(vm);
    EXPECT_EQ(ReconfigureVm(vm, command, rcfgIso, toolsIso), ZLV_S_OK) << qPrintable(log.text());
    EXPECT_TRUE(QFile::exists(mark));

    EXPECT_EQ(xpath(xmlDuringRun, QStringLiteral("string(//serial/source/@path)")), home + QStringLiteral("/reconfiguration.log"));
    EXPECT_EQ(xpath(xmlDuringRun, QStringLiteral("string(//disk[target/@dev='hdc']/source/@file)")), rcfgIso);

    const QString after = persistentXml(vm);
    EXPECT_EQ(xpath(after, QStringLiteral("string(//serial/@type)")), QStringLiteral("file"));
    EXPECT_EQ(xpath(after, QStringLiteral("string(//serial/source/@path)")), QLatin1String(kOldLog));
    EXPECT_EQ(xpath(after, QStringLiteral("string(//disk[target/@dev='hdc']/source/@file)")), toolsIso);
    EXPECT_EQ(state(vm), unsigned(ZVS_STOPPED));
    EXPECT_TRUE(log.contains(QStringLiteral(" Serial ports count 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("reconfiguration return 0")));
    EXPECT_TRUE(log.contains(QStringLiteral("Reconnect CD-ROM with tools")));
}

// No agent listens on the channel: the guest's tools never answer.
TEST_F(SdkVmTest, ToolsThatNeverStartEndTheRunAfterFiveMinutes)
{
    const ZLV_HANDLE vm = find("plain");
    EXPECT_EQ(ReconfigureVm(vm, QStringLiteral("/bin/true"), rcfgIso, toolsIso), ZLV_ERR_GUEST_TOOLS_NOT_READY);
    EXPECT_GE(clock.now, 300000u);
    EXPECT_LT(clock.now, 302000u);
    EXPECT_TRUE(log.contains(QStringLiteral("Timeout of wait start guest tools, please look at screen")));
    const QString after = persistentXml(vm);
    EXPECT_EQ(xpath(after, QStringLiteral("count(//disk[@device='cdrom'])")), QStringLiteral("1"));
    EXPECT_EQ(xpath(after, QStringLiteral("count(//disk[@device='cdrom']/source)")), QStringLiteral("0"));
}

TEST_F(SdkVmTest, WaitForGuestToolsRunsAHarmlessCommandAndRestoresTheAdapters)
{
    START_AGENT_OR_SKIP();
    const ZLV_HANDLE vm = find("plain");
    const QString adaptersBefore = xpath(persistentXml(vm), QStringLiteral("//devices/interface"));
    watch(vm);
    EXPECT_EQ(WaitForGuestTools(vm, toolsIso), ZLV_S_OK) << qPrintable(log.text());
    // While the guest runs, the adapters do not apply the host's settings.
    EXPECT_EQ(xpath(xmlDuringRun, QStringLiteral("count(//*[local-name()='device'][@kind='8'][@zlv-auto-apply='0'])")),
              QStringLiteral("2"));
    const QString after = persistentXml(vm);
    EXPECT_EQ(xpath(after, QStringLiteral("//devices/interface")), adaptersBefore);
    EXPECT_EQ(xpath(after, QStringLiteral("count(//*[local-name()='device'])")), QStringLiteral("0"));
    EXPECT_EQ(xpath(after, QStringLiteral("string(//disk[@device='cdrom']/source/@file)")), toolsIso);
    EXPECT_EQ(state(vm), unsigned(ZVS_STOPPED));
}

// An adapter that goes away during the wait cannot be put back: the tools answered, but the VM is
// not as it was, and the run says so.
TEST_F(SdkVmTest, WaitForGuestToolsReportsAdaptersItCouldNotPutBack)
{
    START_AGENT_OR_SKIP();
    const ZLV_HANDLE vm = find("plain");
    bool removed = false;
    clock.onPause = [&] {
        if (std::exchange(removed, true))
            return;
        ZLV_HANDLE config = 0;
        ZLV_HANDLE adapter = 0;
        void* text = nullptr;
        ASSERT_EQ(ZlvSdk::WaitJob(ZlvVm_RefreshConfig(vm), "update VM configuration"), SdkResult::Ok);
        ASSERT_EQ(ZlvVm_GetConfig(vm, &config), ZLV_S_OK);
        EXPECT_EQ(ZlvVmCfg_GetNetAdapter(config, 1, &adapter), ZLV_S_OK);
        EXPECT_EQ(ZlvVmDev_Remove(adapter), ZLV_S_OK);
        EXPECT_EQ(ZlvVm_ToString(config, &text), ZLV_S_OK);
        EXPECT_EQ(ZlvSdk::WaitJob(ZlvVm_BeginEdit(vm), "edit VM"), SdkResult::Ok);
        EXPECT_EQ(ZlvVm_FromString(vm, static_cast<const char*>(text)), ZLV_S_OK);
        EXPECT_EQ(ZlvSdk::WaitJob(ZlvVm_Commit(vm), "commit VM"), SdkResult::Ok);
        ZlvBuffer_Free(text);
        ZlvHandle_Free(adapter);
        ZlvHandle_Free(config);
    };
    EXPECT_EQ(WaitForGuestTools(vm, toolsIso), ZLV_ERR_SDK_OUT_OF_RANGE) << qPrintable(log.text());
    EXPECT_TRUE(removed);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to get network adapter")));
    EXPECT_EQ(xpath(persistentXml(vm), QStringLiteral("count(//devices/interface)")), QStringLiteral("1"));
    EXPECT_EQ(state(vm), unsigned(ZVS_STOPPED));
}

// The command ran, but the guest does not stop when asked: the run ends a minute later, with the
// reconfiguration's serial port and image left in place.
TEST_F(SdkVmTest, AGuestThatDoesNotShutDownEndsTheRunAfterAMinute)
{
    START_AGENT_OR_SKIP();
    const ZLV_HANDLE vm = find("stubborn");
    EXPECT_EQ(ReconfigureVm(vm, QStringLiteral("/bin/true"), rcfgIso, toolsIso), ZlvSdkUtils::toZlvResult(ZlvSdkUtils::Result::Failed));
    EXPECT_EQ(log.count(QStringLiteral("Timeout waiting for VM shutdown")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("reconfiguration return 0")));
    EXPECT_FALSE(log.contains(QStringLiteral("Reconnect CD-ROM with tools")));
    EXPECT_GE(clock.now, 60000u);
    EXPECT_LT(clock.now, 65000u);
    EXPECT_EQ(state(vm), unsigned(ZVS_RUNNING));
    EXPECT_EQ(xpath(persistentXml(vm), QStringLiteral("string(//disk[@device='cdrom']/source/@file)")), rcfgIso);
}

TEST_F(SdkVmTest, FailuresEndTheRunAndTextsAreCutToFit)
{
    EXPECT_EQ(ReconfigureVm(0, QStringLiteral("/reconfigure"), rcfgIso, toolsIso), ZLV_ERR_SDK_INVALID_HANDLE);
    EXPECT_TRUE(log.contains(QStringLiteral("update VM configuration")));
    // The VM's folder is read through a length query and a buffer cut to fit.
    ZLV_HANDLE vm = find("plain");
    ZLV_HANDLE config = 0;
    ASSERT_EQ(ZlvSdk::WaitJob(ZlvVm_RefreshConfig(vm), "update VM configuration"), SdkResult::Ok);
    ASSERT_EQ(ZlvVm_GetConfig(vm, &config), ZLV_S_OK);
    unsigned length = 0;
    ASSERT_EQ(ZlvVmCfg_GetHomePath(config, nullptr, &length), ZLV_S_OK);
    EXPECT_EQ(length, unsigned(home.toUtf8().size() + strlen("/hd.img") + 1));
    char cut[4];
    length = sizeof(cut);
    EXPECT_EQ(ZlvVmCfg_GetHomePath(config, cut, &length), ZLV_ERR_SDK_BUFFER_OVERRUN);
    EXPECT_EQ(QByteArray(cut), home.toUtf8().left(3));
    ZlvHandle_Free(config);
}

} // namespace
