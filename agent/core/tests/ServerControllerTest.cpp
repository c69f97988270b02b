// The server controller over a real server computer and hardware monitor: its state machine,
// the connection table it keeps from the computer's notifications, and how it follows network
// changes made with ip(8) in private network namespaces (the re-announcement heard by the python
// discovery peer behind a veth pair).
#include "agent/core/ServerController.h"
#include "agent/core/tests/XmlServerHarness.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/EventLog.h"
#include "testsupport/NetnsLink.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/UdpPeer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using Relocor::ServerController;
using XmlServerTest::spinUntil;

constexpr quint32 kOk = Global::ErrorSuccess;
// A result other than success. The tests send the same value with 50 and with 51, so it stands for
// a failed listen in either mode.
constexpr quint32 kFailed = Global::ErrUsbModeNotServed;

// Runs the event loop for `ms`.
void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    // The condition itself ends the wait. The limit passed to spinUntil is a second longer, so it
    // does not cut the wait short.
    spinUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

// Each test gets its controller from make() in its own body, not from SetUp, so a test can first
// enter a network namespace. The controller's signals go to `events` as text lines, and the tests
// compare their order.
class ServerControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_config.path()));
        m_savedLevel = GetLogLevel();
        SetLogLevel(2);
    }
    void TearDown() override
    {
        // The connected lambdas write to `events`, which is declared after m_server and so would
        // be destroyed before it. Resetting here ends the controller while that log still exists.
        m_server.reset();
        SetLogLevel(m_savedLevel);
    }

    // A controller on a port of the system's choice, its signals recorded as "state 0",
    // "hw 0 2", "cn 0 1" and "note 50 0x8000000".
    ServerController& make(bool udp)
    {
        m_server.reset(new ServerController);
        m_server->SetListenAddress(QHostAddress(QString()), 0);
        m_server->SetSecurityLevel(ZLV_SECURITY_LEVEL_PLAIN);
        m_server->SetUdpAgentEnabled(udp);
        m_server->SetPeerModes(1);
        // Connected before the caller can call Start, so the log begins with the first "state 0".
        QObject::connect(m_server.get(), &ServerController::sStateChanged,
                         [this](ServerController::State s) { events.add(QStringLiteral("state %1").arg(s)); });
        QObject::connect(m_server.get(), &ServerController::sIOChnlHwChanged, [this](IOChannel::StateDesc d) {
            events.add(QStringLiteral("hw %1 %2").arg(d.mode).arg(d.hardwareState));
        });
        QObject::connect(m_server.get(), &ServerController::sIOChnlCnChanged, [this](IOChannel::StateDesc d) {
            events.add(QStringLiteral("cn %1 %2").arg(d.mode).arg(d.connectionState));
        });
        QObject::connect(m_server.get(), &ServerController::sNotification, [this](NOTIFICATION_WORKING n, quint32 r) {
            // Only the digits are put in upper case, so success reads 0x8000000 with a small x.
            events.add(QStringLiteral("note %1 0x%2").arg(n).arg(QString::number(r, 16).toUpper()));
        });
        return *m_server;
    }
    bool waitFor(const QString& line, int count = 1)
    {
        // Counts from the start of the log, not from this call: a line already recorded satisfies
        // the wait at once. To wait for a repeat, pass the higher count.
        return spinUntil([&] { return events.count(line) >= count; });
    }
    // Stop, and the first tick of the stop check after it.
    void stopAndWait()
    {
        ASSERT_TRUE(m_server->Stop());
        ASSERT_TRUE(waitFor(QStringLiteral("state 2")));
    }

    TraceLogCapture m_log;
    QTemporaryDir m_config;
    EnvGuard m_env;
    int m_savedLevel = 0;
    std::unique_ptr<ServerController> m_server;
    EventLog events;
};

// The numbers in the log and the signals are the states: 0 Started, 1 Stopping, 2 Stopped.
TEST_F(ServerControllerTest, StartsAndStopsOnlyFromTheirStates)
{
    ServerController& server = make(false);
    EXPECT_EQ(server.GetState(), ServerController::Stopped);
    EXPECT_FALSE(server.Stop());
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Unable to stop agent server in state 2.")));

    // With no modes given, neither the network nor the USB cable is followed, so the event list
    // below holds state changes only.
    ASSERT_TRUE(server.Start({}));
    EXPECT_EQ(server.GetState(), ServerController::Started);
    EXPECT_FALSE(server.Start({}));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Unable to start agent server in state 0.")));

    // Nothing listens: Stopped comes with the first tick, not within the call.
    QElapsedTimer stopping;
    stopping.start();
    ASSERT_TRUE(server.Stop());
    EXPECT_EQ(server.GetState(), ServerController::Stopping);
    // 53 while stopping leaves the USB check alone.
    server.onNotification(53, kOk);
    ASSERT_TRUE(waitFor(QStringLiteral("state 2")));
    // The 5 ms leave room for a tick slightly ahead of its interval, which Qt timers may deliver.
    EXPECT_GE(stopping.elapsed(), ServerController::kStopCheckMs - 5);
    EXPECT_EQ(m_log.count(QStringLiteral("Usb cable check is started")), 0);
    // An exact list: the refused Stop and Start emit nothing, and the 53 passed straight to
    // onNotification leaves no "note" line.
    EXPECT_EQ(events.lines(), (QStringList{"state 0", "state 1", "state 2"}));
    EXPECT_EQ(server.GetComputer()->getBoundListenPort(), 0);
    // A late network report finds the server stopped: it does not listen again.
    server.onIOChnlHwChanged(IOChannel::ModeNetwork);
    EXPECT_FALSE(m_log.contains(QStringLiteral("Starting listening on network")));

    // A stopped controller starts again.
    EXPECT_TRUE(server.Start({}));
}

// The computer's notifications, forwarded unchanged, set the connection table.
TEST_F(ServerControllerTest, NotificationsSetTheConnectionTable)
{
    ServerController& server = make(false);
    ASSERT_TRUE(server.Start({}));
    struct Step {
        NOTIFICATION_WORKING type;
        quint32 result;
        const char* change;   // the table's signal, or nothing
    };
    // The order matters, since each row starts from the state the rows before it left. In "cn 0 2"
    // the first number is the mode and the second the connection state: 0 no listener, 1
    // listening, 2 a client. A failed 50 at state 0 changes nothing and gives no signal, while the
    // failed 51 near the end takes USB from 1 to 0.
    const Step steps[] = {
        {50, kFailed, nullptr}, {50, kOk, "cn 0 1"}, {54, kOk, "cn 0 2"},  {56, kOk, "cn 0 1"},
        {52, kOk, "cn 0 0"},    {51, kOk, "cn 1 1"}, {55, kOk, "cn 1 2"},  {57, kOk, "cn 1 1"},
        {51, kFailed, "cn 1 0"}, {21, kOk, nullptr}, {53, kOk, nullptr},
    };
    for (const Step& step : steps) {
        const int before = events.lines().size();
        // Emits the computer's own signal, so the controller reacts as it would to a real listener
        // or client, though neither exists here.
        server.GetComputer()->sNotification(step.type, step.result);
        const QString note = QStringLiteral("note %1 0x%2").arg(step.type).arg(QString::number(step.result, 16).toUpper());
        // The count is read after the emit but before the event loop runs. The note is delivered
        // by the loop, so it is not yet counted: with 0 recorded, this waits for 1. Delivery
        // within the emit would make it wait for a second note.
        ASSERT_TRUE(waitFor(note, events.count(note) + 1)) << qPrintable(note);
        // Gives a surplus signal time to show up before the exact comparison.
        spinFor(20);
        QStringList expected{note};
        // The table changes before the notification is passed on, so a listener to the note
        // already finds the new state.
        if (step.change)
            expected.prepend(QString::fromLatin1(step.change));
        EXPECT_EQ(events.lines().mid(before), expected) << qPrintable(note);
    }
    EXPECT_EQ(server.GetStateDesc(IOChannel::ModeNetwork).connectionState, 0u);
    EXPECT_EQ(server.GetStateDesc(IOChannel::ModeUsbCable).connectionState, 0u);
}

// The USB check reports at once; the controller records the cable and stops the check, which a
// failed USB listen (or its end) starts again.
TEST_F(ServerControllerTest, AUsbCableEventStopsItsCheckUntilTheListenFails)
{
    ServerController& server = make(false);
    ASSERT_TRUE(server.Start({IOChannel::ModeUsbCable}));
    ASSERT_TRUE(spinUntil([&] { return m_log.count(QStringLiteral("Usb cable check is stopped")) == 1; }));
    // The report ends the check even though the recorded hardware state is still 0.
    EXPECT_EQ(server.GetStateDesc(IOChannel::ModeUsbCable).hardwareState, 0u);

    server.onNotification(51, kFailed);
    // One start from Start and one from the failed listen. The count is read without running the
    // event loop, so the restart happens within onNotification.
    EXPECT_EQ(m_log.count(QStringLiteral("Usb cable check is started")), 2);
    ASSERT_TRUE(spinUntil([&] { return m_log.count(QStringLiteral("Usb cable check is stopped")) == 2; }));
    // The controller is Started here, so 53 restarts the check; while stopping, the same
    // notification leaves it alone.
    server.onNotification(53, kOk);
    EXPECT_EQ(m_log.count(QStringLiteral("Usb cable check is started")), 3);
    ASSERT_TRUE(spinUntil([&] { return m_log.count(QStringLiteral("Usb cable check is stopped")) == 3; }));
    stopAndWait();
}

// fresh namespace: no address (0); loopback only: nothing a client could use (1); an Ethernet
// address: usable (2). The first report starts the one listener.
TEST_F(ServerControllerTest, FollowsTheNetworkItListensOn)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    // Made before the controller, because a socket stays in the network namespace it was opened
    // in.
    PrivateNetns netns;
    ASSERT_TRUE(netns.error().isEmpty()) << qPrintable(netns.error());
    ServerController& server = make(false);
    ASSERT_TRUE(server.Start({IOChannel::ModeNetwork}));
    // The listener starts on the first report even though that report says there is no address.
    ASSERT_TRUE(waitFor(QStringLiteral("cn 0 1")));
    EXPECT_EQ(server.GetStateDesc(IOChannel::ModeNetwork).hardwareState, 0u);
    EXPECT_NE(server.GetComputer()->getBoundListenPort(), 0);

    // Bringing lo up makes the kernel give it the loopback address, which moves the state from 0
    // to 1.
    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
    ASSERT_TRUE(waitFor(QStringLiteral("hw 0 1")));
    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "add", "eth9", "type", "veth", "peer", "name", "p0"}));
    // eth9 is never set up; gaining an address is enough for state 2.
    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"addr", "add", "192.0.2.10/24", "dev", "eth9"}));
    ASSERT_TRUE(waitFor(QStringLiteral("hw 0 2")));
    spinFor(300);
    // Two more reports have come since the first, and neither opened a second listener.
    EXPECT_EQ(events.count(QStringLiteral("note 50 0x8000000")), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("Starting listening on network")), 1);

    stopAndWait();
    // With a listener open, its end is recorded first, then the state becomes Stopped, and the
    // forwarded 52 comes last. stopAndWait returns on "state 2", so the note must be in the log by
    // then.
    EXPECT_EQ(events.lines().mid(events.lines().indexOf(QStringLiteral("state 1"))),
              (QStringList{"state 1", "cn 0 0", "state 2", "note 52 0x8000000"}));
}

// Adds a veth link whose far end runs the discovery peer, so a test can count the announcements
// that really cross the network.
class ServerControllerLinkTest : public ServerControllerTest {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        ServerControllerTest::SetUp();
        m_link = std::make_unique<NetnsLink>();
        ASSERT_TRUE(m_link->error().isEmpty()) << qPrintable(m_link->error());
        // Listens for announcements on 1620 of the far end.
        m_peer.start({"client", "--broadcast", NetnsLink::broadcastAddress().toString(), "--timeout", "60"}, m_link->farPrefix());
        // A datagram sent before the peer listens is lost, so the test body must not start the
        // controller until the peer is ready.
        ASSERT_FALSE(m_peer.waitFor(QStringLiteral("ready"), 30000).isEmpty()) << m_peer.errors().constData();
    }
    void TearDown() override
    {
        // The controller goes first, while the link it listens on still exists.
        ServerControllerTest::TearDown();
        m_link.reset();
    }
    // A running total since the peer started. To see a new announcement, compare with a count
    // taken earlier.
    int announcements()
    {
        int n = 0;
        for (const QJsonObject& e : m_peer.events())
            n += e.value(QStringLiteral("event")).toString() == QLatin1String("iam");
        return n;
    }

    std::unique_ptr<NetnsLink> m_link;
    UdpPeer m_peer;
};

TEST_F(ServerControllerLinkTest, AChangeWhileListeningAnnouncesTheComputerAgain)
{
    ServerController& server = make(true);
    ASSERT_TRUE(server.Start({IOChannel::ModeNetwork}));
    ASSERT_TRUE(waitFor(QStringLiteral("cn 0 1")));
    // The link already has a usable address, so the first report gives state 2, and it is recorded
    // by the time the listener is up.
    EXPECT_TRUE(events.lines().contains(QStringLiteral("hw 0 2")));
    ASSERT_TRUE(spinUntil([&] { return announcements() >= 1; }));
    // Lets the announcements of the start itself arrive, so that they fall into `before` and not
    // into the count after the change.
    spinFor(500);
    const int before = announcements();

    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"addr", "add", "10.213.0.9/24", "dev", NetnsLink::nearInterface()}));
    ASSERT_TRUE(spinUntil([&] { return announcements() > before; }));
    spinFor(1000);
    // Waiting on after the first new announcement shows that one address change gives exactly one.
    EXPECT_EQ(announcements(), before + 1);
    EXPECT_EQ(events.count(QStringLiteral("note 50 0x8000000")), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("Starting listening on network")), 1);
    stopAndWait();
}

// The first report arrives after Stop: recorded, but no listener and no announcement.
TEST_F(ServerControllerLinkTest, AChangeWhileStoppingIsOnlyRecorded)
{
    ServerController& server = make(true);
    ASSERT_TRUE(server.Start({IOChannel::ModeNetwork}));
    // Called before the event loop has run, so the first network report finds the controller
    // already stopping.
    ASSERT_TRUE(server.Stop());
    ASSERT_TRUE(waitFor(QStringLiteral("hw 0 2")));
    ASSERT_TRUE(waitFor(QStringLiteral("state 2")));
    // Absence can only be checked after a wait: a late listen or announcement would show up in
    // this second.
    spinFor(1000);
    EXPECT_FALSE(m_log.contains(QStringLiteral("Starting listening on network")));
    EXPECT_EQ(events.count(QStringLiteral("note 50 0x8000000")), 0);
    EXPECT_EQ(server.GetComputer()->getBoundListenPort(), 0);
    EXPECT_EQ(announcements(), 0);
}

// The test tool as the agent's main window sets the server up: TLS, every address, UDP on.
TEST_F(ServerControllerLinkTest, NetwatchListensUntilTerminated)
{
    const QString port = QStringLiteral("34622");
    QProcess tool;
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(QStringLiteral(ZLV_NETWATCH), {"--port", port});
    ASSERT_TRUE(tool.waitForStarted(10000));
    QStringList lines;
    // Takes complete lines only; a partly written one stays buffered for the next call. Lines
    // gather in `lines`, so one read while waiting for another is still found later.
    const auto seen = [&](const QString& line) {
        while (tool.canReadLine())
            lines << QString::fromUtf8(tool.readLine()).trimmed();
        return lines.contains(line);
    };
    const auto waitLine = [&](const QString& line) {
        QElapsedTimer t;
        t.start();
        // Waits in short slices because seen() has to read between them, and gives up early when
        // the tool has ended.
        while (!seen(line) && t.elapsed() < 30000 && tool.state() == QProcess::Running)
            tool.waitForReadyRead(100);
        // Reads once more for output that arrived just before the tool exited or the time ran out.
        return seen(line);
    };
    ASSERT_TRUE(waitLine(QStringLiteral("note 50 0x8000000"))) << qPrintable(lines.join('\n')) << tool.readAllStandardError().constData();
    // Both modes are printed with hardware and connection state 0 before the first change.
    EXPECT_EQ(lines.mid(0, 4), (QStringList{"hw 0 0", "cn 0 0", "hw 1 0", "cn 1 0"}));
    EXPECT_TRUE(lines.contains(QStringLiteral("state 0")));
    EXPECT_TRUE(lines.contains(QStringLiteral("hw 0 2")));
    EXPECT_TRUE(lines.contains(QStringLiteral("cn 0 1")));
    // ss shows a socket bound to all addresses of both IP families as "*", so this also checks
    // that the tool is not limited to one address.
    const QString listening = QStringLiteral("*:") + port;
    EXPECT_TRUE(toolOutput(QStringLiteral("ss"), {"-ltnH"}).contains(listening));

    ::kill(pid_t(tool.processId()), SIGTERM);
    EXPECT_TRUE(waitLine(QStringLiteral("state 2"))) << qPrintable(lines.join('\n'));
    ASSERT_TRUE(tool.waitForFinished(10000));
    // SIGTERM's default action would be reported as CrashExit; a normal exit with code 0 shows
    // that the tool handled the signal and stopped its server first.
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_FALSE(toolOutput(QStringLiteral("ss"), {"-ltnH"}).contains(listening));
}

} // namespace
