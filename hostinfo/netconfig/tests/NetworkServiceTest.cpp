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
    // If the path went through a shell, the $(...) or the backquotes would create pwned or pwned2,
    // which pwned() looks for afterwards.
    NetworkServiceTest() : daemonDir(m_tmp.path() + QStringLiteral("/d a $(touch pwned) `touch pwned2`; x"))
    {
        EXPECT_TRUE(QDir().mkpath(daemonDir));
        QFile script(daemonDir + QStringLiteral("/zlv_naptd"));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // Both %1 become the temporary folder, so the log and the exit code lie outside the oddly
        // named one. The arguments are logged before the code is read, so a run that kills itself
        // is recorded as well. kill -9 $$ ends the shell by a signal, which gives the parent no
        // ordinary exit code.
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1/calls'\ncode=$(cat '%1/exit')\n"
                                    "[ \"$code\" = kill ] && kill -9 $$\nexit $code\n")
                         .arg(m_tmp.path())
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Truncating matters because one test sets several codes in turn, and "1" written over "kill"
    // would otherwise leave "1ill".
    void setExit(const char* code)
    {
        QFile f(m_tmp.path() + QStringLiteral("/exit"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(code);
    }
    // The script creates the file on its first run, so a file that can't be opened reads as no
    // calls at all.
    QByteArray calls() const
    {
        QFile f(m_tmp.path() + QStringLiteral("/calls"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A relative touch lands in the working directory of whichever shell ran it, so the temporary
    // folder, the daemon's folder and the test's own current directory are all searched.
    bool pwned() const
    {
        return !QDir(m_tmp.path()).entryList({QStringLiteral("pwned*")}).isEmpty() ||
               !QDir(daemonDir).entryList({QStringLiteral("pwned*")}).isEmpty() ||
               !QDir().entryList({QStringLiteral("pwned*")}).isEmpty();
    }

    // Has to stay declared before daemonDir: members are initialized in the order of declaration,
    // and daemonDir is built from m_tmp.path().
    QTemporaryDir m_tmp;
    const QString daemonDir;
    TraceLogCapture log;
};

TEST_F(NetworkServiceTest, DaemonExitCodes)
{
    // The row for 0 has no line to look for. The 137 of the last row is 128 + 9, the usual shell
    // notation for a process ended by signal 9.
    const struct {
        const char* exit;
        NetResult expected;
        const char* line;
    } rows[] = {
        {"0", NetResult::Ok, nullptr},
        {"1", NetResult::DaemonFailed, "[startZlvNetService] child process returned 1"},
        {"2", NetResult::NotFound, "[startZlvNetService] child process returned 2"},
        {"3", NetResult::System, "[startZlvNetService] child process returned 3"},
        // Killed before it could do its work: no success.
        {"kill", NetResult::System, "[startZlvNetService] child process returned 137"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.exit);
        setExit(row.exit);
        // Starting and notifying each run the daemon once with the argument readconf, so five rows
        // give the ten lines compared after the loop.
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
    // The script still exits with 1 for both stops. The plain service call reports that, while
    // stopNetworking turns the same failure into Ok; the two stop lines in the log show that both
    // really ran the daemon.
    EXPECT_EQ(startZlvNetService(daemonDir, SrvAction::Stop), NetResult::DaemonFailed);
    EXPECT_EQ(stopNetworking(daemonDir), NetResult::Ok) << "stopping never fails";
    EXPECT_TRUE(calls().endsWith("readconf\nstop\nstop\n"));
}

TEST_F(NetworkServiceTest, RefusedRuns)
{
    // The cast makes an action outside the known ones, which has to be refused before any process
    // is started.
    EXPECT_EQ(startZlvNetService(daemonDir, SrvAction::Action(7)), NetResult::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("[startZlvNetService] Unknown control code 7")));
    EXPECT_EQ(calls(), QByteArray()) << "an unknown action runs nothing";

    // A daemon that can't be executed gives System, as exit code 3 does, so only the log line
    // tells the two cases apart.
    EXPECT_EQ(startZlvNetService(m_tmp.path() + QStringLiteral("/nowhere"), SrvAction::Start), NetResult::System);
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
    // The adapter number is 1 in both calls, once with a high bit set and once without. Equal
    // results show that this bit doesn't change the range.
    EXPECT_EQ(getDefaultDhcpParams(0x10000001, start, end, mask), NetResult::Ok);
    GetDefaultDhcpParams(1, start2, end2, mask2);
    EXPECT_EQ(start, start2);
    EXPECT_EQ(end, end2);
    EXPECT_EQ(mask, mask2);
    // Without this check the test would also pass if both calls left their zeros untouched.
    EXPECT_NE(start, 0u);
}

// This platform has no container network library: each operation says so after its own lines.
TEST(ContainerNetworks, WithoutTheLibrary)
{
    // Must exist before qx, whose constructor already writes the lines about loading the library.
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
    // The calls run in the order written, as the elements of a braced list are evaluated from left
    // to right.
    const NetResult results[] = {
        qx.AddVirtualNetwork(&network),
        qx.UpdateVirtualNetwork(&network, &network),
        qx.GetVirtualNetworkBridgeAdapter(QStringLiteral("Bridged"), bridge),
        qx.GetVirtualNetworkList({&network}, xml),
        qx.GetIPAddrs(101, adapters),
        qx.AddVmdevToVirtualNetwork(QStringLiteral("Bridged"), QStringLiteral("vme1")),
        qx.DetachVmdev(QStringLiteral("vme1")),
        qx.GetQxNetworks(&list),
    };
    for (NetResult rc : results)
        EXPECT_EQ(rc, NetResult::NoEntryPoint);
    // Each of the eight calls has to log exactly one such line, so deleting, which names its
    // function in a line of its own, is kept out of the array.
    EXPECT_EQ(log.count(QStringLiteral("Failed to find necessary QXNET function")), int(std::size(results)));
    EXPECT_EQ(qx.DeleteVirtualNetwork(QStringLiteral("Bridged")), NetResult::NoEntryPoint);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to find function qxnet_br_del")));
    // Nothing to attach or detach: done without the library.
    EXPECT_EQ(qx.AddVmdevToVirtualNetwork(QStringLiteral("Bridged"), QString()), NetResult::Ok);
    // A missing network id is an error only when there is a device to attach; the call above, with
    // an id but no device, succeeds.
    EXPECT_EQ(qx.AddVmdevToVirtualNetwork(QString(), QStringLiteral("vme1")), NetResult::InvalidArg);
    EXPECT_EQ(qx.DetachVmdev(QString()), NetResult::Ok);
    EXPECT_TRUE(adapters.isEmpty());
    EXPECT_TRUE(xml.isEmpty());

    // Codes 1, 2, 3 and 5 have distinct results here, while 4 comes out as the general System.
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(1), NetResult::AlreadyExists);
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(2), NetResult::QxNotFound);
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(3), NetResult::InvalidArg);
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(5), NetResult::QxBusy);
    EXPECT_EQ(CQxVirtualNetwork::ZlvError(4), NetResult::System);
}

} // namespace
