// The daemon runs of the network service (exit codes, argument vector) and the container network
// library's absence. Starting and stopping a running daemon is the namespace test's part.
#include "hostinfo/netconfig/CQxVirtualNetwork.h"
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/NetworkService.h"
#include "hostinfo/netconfig/tests/NetworkSamples.h"
#include "testsupport/TraceLogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace ZlvNet;

// A stand-in daemon in a folder whose name a shell would act on; it appends its arguments to
// "calls" and exits with the code in "exit" (killing itself for "kill").
class NetworkServiceTest : public ::testing::Test {
protected:
    NetworkServiceTest() : daemonDir(m_tmp.path() + QStringLiteral("/d a $(touch pwned) `touch pwned2`; x"))
    {
        EXPECT_TRUE(QDir().mkpath(daemonDir));
        QFile script(daemonDir + QStringLiteral("/zlv_naptd"));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1/calls'\ncode=$(cat '%1/exit')\n"
                                    "[ \"$code\" = kill ] && kill -9 $$\nexit $code\n")
                         .arg(m_tmp.path())
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void setExit(const char* code)
    {
        QFile f(m_tmp.path() + QStringLiteral("/exit"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(code);
    }
    QByteArray calls() const
    {
        QFile f(m_tmp.path() + QStringLiteral("/calls"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool pwned() const
    {
        return !QDir(m_tmp.path()).entryList({QStringLiteral("pwned*")}).isEmpty() ||
               !QDir(daemonDir).entryList({QStringLiteral("pwned*")}).isEmpty() ||
               !QDir().entryList({QStringLiteral("pwned*")}).isEmpty();
    }

    QTemporaryDir m_tmp;
    const QString daemonDir;
    TraceLogCapture log;
};

TEST_F(NetworkServiceTest, DaemonExitCodes)
{
    const struct {
        const char* exit;
        ZLV_RESULT expected;
        const char* line;
    } rows[] = {
        {"0", 0, nullptr},
        {"1", 0x80000005u, "[startZlvNetService] child process returned 1"},
        {"2", 0x80000010u, "[startZlvNetService] child process returned 2"},
        {"3", 0x80004001u, "[startZlvNetService] child process returned 3"},
        // Killed before it could do its work: no success.
        {"kill", 0x80004001u, "[startZlvNetService] child process returned 137"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.exit);
        setExit(row.exit);
        EXPECT_EQ(startZlvNetService(daemonDir, SrvAction::Start), row.expected);
        EXPECT_EQ(notifyZlvNetService(daemonDir), row.expected);
        if (row.line) {
            EXPECT_TRUE(log.contains(QLatin1String(row.line))) << log.text().toStdString();
        }
    }
    EXPECT_EQ(calls(), QByteArray("readconf\n").repeated(10)) << "one argument, the directory taken as it is";
    EXPECT_FALSE(pwned());

    // A failed stop command ends at once, without the wait for the daemon to go.
    setExit("1");
    EXPECT_EQ(startZlvNetService(daemonDir, SrvAction::Stop), 0x80000005u);
    EXPECT_EQ(stopNetworking(daemonDir), 0u) << "stopping never fails";
    EXPECT_TRUE(calls().endsWith("readconf\nstop\nstop\n"));
}

TEST_F(NetworkServiceTest, RefusedRuns)
{
    EXPECT_EQ(startZlvNetService(daemonDir, SrvAction::Action(7)), 0x80000009u);
    EXPECT_TRUE(log.contains(QStringLiteral("[startZlvNetService] Unknown control code 7")));
    EXPECT_EQ(calls(), QByteArray()) << "an unknown action runs nothing";

    EXPECT_EQ(startZlvNetService(m_tmp.path() + QStringLiteral("/nowhere"), SrvAction::Start), 0x80004001u);
    EXPECT_TRUE(log.contains(QStringLiteral("[startZlvNetService] Failed to execute zlv_naptd")));

    QString path, name;
    ZlvNet_Private::getZlvNatdNames(QStringLiteral("/opt/a b"), path, name);
    EXPECT_EQ(path, QStringLiteral("/opt/a b/zlv_naptd"));
    EXPECT_EQ(name, QStringLiteral("zlv_naptd"));
}

TEST_F(NetworkServiceTest, DefaultDhcpParamsUseTheAdapterNumber)
{
    setMode(ZAM_ODUNA);
    unsigned start = 0, end = 0, mask = 0, start2 = 0, end2 = 0, mask2 = 0;
    EXPECT_EQ(getDefaultDhcpParams(0x10000001, start, end, mask), 0u);
    GetDefaultDhcpParams(1, start2, end2, mask2);
    EXPECT_EQ(start, start2);
    EXPECT_EQ(end, end2);
    EXPECT_EQ(mask, mask2);
    EXPECT_NE(start, 0u);
}

// This platform has no container network library: each operation says so after its own lines.
TEST(ContainerNetworks, WithoutTheLibrary)
{
    TraceLogCapture log;
    CQxVirtualNetwork qx;
    EXPECT_TRUE(log.contains(QStringLiteral("Initialize libqxnet_ct.so.3")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load libqxnet_ct.so.3: libqxnet_ct.so.3: cannot open")))
        << log.text().toStdString();

    CVirtualNetwork network;
    network.setNetworkID(QStringLiteral("Bridged"));
    QString bridge;
    QStringList xml;
    QList<CHwNetAdapter*> adapters;
    void* list = nullptr;
    const ZLV_RESULT results[] = {
        qx.AddVirtualNetwork(&network),
        qx.UpdateVirtualNetwork(&network, &network),
        qx.GetVirtualNetworkBridgeAdapter(QStringLiteral("Bridged"), bridge),
        qx.GetVirtualNetworkList({&network}, xml),
        qx.GetIPAddrs(101, adapters),
        qx.AddVmdevToVirtualNetwork(QStringLiteral("Bridged"), QStringLiteral("vme1")),
        qx.DetachVmdev(QStringLiteral("vme1")),
        qx.GetQxNetworks(&list),
    };
    for (ZLV_RESULT rc : results)
        EXPECT_EQ(rc, 0x80000012u);
    EXPECT_EQ(log.count(QStringLiteral("Failed to find necessary QXNET function")), int(std::size(results)));
    EXPECT_EQ(qx.DeleteVirtualNetwork(QStringLiteral("Bridged")), 0x80000012u);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to find function qxnet_br_del")));
    // Nothing to attach or detach: done without the library.
    EXPECT_EQ(qx.AddVmdevToVirtualNetwork(QStringLiteral("Bridged"), QString()), 0u);
    EXPECT_EQ(qx.AddVmdevToVirtualNetwork(QString(), QStringLiteral("vme1")), 0x80000003u);
    EXPECT_EQ(qx.DetachVmdev(QString()), 0u);
    EXPECT_TRUE(adapters.isEmpty());
    EXPECT_TRUE(xml.isEmpty());

    EXPECT_EQ(CQxVirtualNetwork::ZlvError(1), 0x80004024u);
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(2), 0x80004025u);
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(3), 0x80000003u);
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(5), 0x80004027u);
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(4), 0x80004001u);
}

} // namespace
