// The agent's UDP endpoint in a private network namespace, against the python peer written from
// the protocol document in a second namespace behind a veth pair, with tshark on the link.
#include "agent/core/CNetServerComputer.h"
#include "agent/core/PasscodeAgent.h"
#include "agent/core/UdpServerAgent.h"
#include "agent/core/tests/TestComputer.h"
#include "platform/communication/PasscodeCrypto.h"
#include "platform/communication/Spake2.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/NetnsLink.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/PacketCapture.h"
#include "testsupport/peers/UdpPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using namespace Relocor;
using UDP::Endpoint::Plugin::Passcode;

// An upper bound, not a delay: each wait ends as soon as its condition holds, so only a failing
// test takes the whole 30 seconds.
constexpr int kPeerMs = 30000;

// Runs the event loop of the test's thread while it waits, so the agent's sockets and timers are
// served meanwhile. A condition that already holds returns at once, and one that comes true in the
// last pass still counts because it is asked again at the end. Given a condition that never holds,
// it is a fixed pause with events still handled.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// What the agent signalled.
struct Signals {
    // The lambdas have no context object, so they run directly inside the emit: when a call such
    // as AffectCounter returns, its signals are already recorded here. They are bound to this
    // object's address, so a copy would receive nothing.
    explicit Signals(PasscodeAgent* agent)
    {
        QObject::connect(agent, &PasscodeAgent::sSeePasscode, [this](bool seen) { seePasscode.append(seen); });
        QObject::connect(agent, &PasscodeAgent::sPermitPasscodeTimeout, [this] { ++timeouts; });
        QObject::connect(agent, &PasscodeAgent::sBlockPasscode, [this] { ++blocks; });
    }
    // Keeps each value in order rather than the last one, so a test can compare the whole sequence
    // and notice a repeated signal.
    QList<bool> seePasscode;
    int timeouts = 0;
    int blocks = 0;
};

// A have-the that no passcode backs: a real point as the share, random nonce and confirmation.
QByteArray forgedAnswer()
{
    // Each call makes a new sender UUID, so repeated answers look like different endpoints. The
    // nonce is the 16 bytes of one UUID, the confirmation the 32 bytes of two. The share comes
    // from "999999", which none of the tests permits.
    UDP::Wire::Datagram d;
    d.plugin = UDP::Wire::PluginPasscode;
    d.type = UDP::Wire::MsgHaveThe;
    d.sender = UDP::Endpoint::Info{QUuid::createUuid(), 0, 1};
    d.items.insert(UDP::Wire::ItemNonce, QUuid::createUuid().toRfc4122());
    d.items.insert(UDP::Wire::ItemConfirmation, QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122());
    d.items.insert(UDP::Wire::ItemShare, ::Passcode::Spake2::Create(::Passcode::Spake2::RoleB, ::Passcode::Spake2::DeriveW("999999"),
                                                                    {}, {}, {})->Share());
    return UDP::Wire::Encode(d);
}

// An agent endpoint on its computer, with what its passcode agent signalled.
struct AgentUnderTest {
    // The order of the members matters: the endpoint takes the computer's address, the passcode
    // agent is fetched from the endpoint, and the signals are connected to that passcode agent.
    // Initialisation follows declaration order.
    TestComputer computer;
    UDP::ServerAgent agent{&computer};
    PasscodeAgent* const passcode = agent.GetPasscodeAgent();
    Signals seen{passcode};
};

class UdpAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the link is made, so a run that is skipped here leaves m_link null, which
        // TearDown checks.
        ZLV_SKIP_UNLESS_SANDBOX();
        m_link = std::make_unique<NetnsLink>();
        ASSERT_TRUE(m_link->error().isEmpty()) << qPrintable(m_link->error());
        // The log level is global to the process, so it is saved before the tests raise it to see
        // the debug lines they look for.
        m_nSavedLevel = GetLogLevel();
        SetLogLevel(3);
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp was skipped or failed. Without a link the
        // level was never touched, and there is nothing to put back.
        if (m_link)
            SetLogLevel(m_nSavedLevel);
    }

    // The python client in the far namespace, broadcasting on the link.
    void startClient(UdpPeer& peer, const QStringList& options)
    {
        peer.start(QStringList{QStringLiteral("client"), QStringLiteral("--broadcast"), NetnsLink::broadcastAddress().toString(),
                               QStringLiteral("--timeout"), QStringLiteral("60")}
                       + options,
                   m_link->farPrefix());
        // Waiting for "ready" makes sure the peer is up before the test lets the agent broadcast,
        // since a datagram sent earlier would be lost. A failed assertion here leaves only this
        // helper, not the test that called it.
        ASSERT_FALSE(peer.waitFor(QStringLiteral("ready"), kPeerMs).isEmpty()) << peer.errors().constData();
    }

    void startCapture(PacketCapture& capture)
    {
        if (!PacketCapture::unavailable().isEmpty())
            GTEST_SKIP() << qPrintable(PacketCapture::unavailable());
        // Listens on the agent's end of the pair, so datagrams of both directions are recorded.
        // What tests send over loopback does not appear.
        ASSERT_TRUE(capture.start(NetnsLink::nearInterface(), QStringLiteral("udp"), m_dir.filePath(QStringLiteral("link.pcap"))))
            << qPrintable(capture.error());
    }

    // A socket of the near namespace that sends to the agent as a foreign endpoint would.
    void sendToAgent(QUdpSocket& socket, const QByteArray& bytes)
    {
        // Goes over loopback to the agent's own port. The calling tests bind their socket first,
        // so that it has a port to which an answer could come back.
        ASSERT_EQ(socket.writeDatagram(bytes, QHostAddress::LocalHost, UDP::ServerAgent::kPort), bytes.size());
    }

    std::unique_ptr<NetnsLink> m_link;
    TraceLogCapture m_log;
    QTemporaryDir m_dir;
    // Also the level TearDown sets when SetUp stopped at the link's error, before the current one
    // was read.
    int m_nSavedLevel = 2;
};

// Two clients tell the two ways of sending apart: the listener on the broadcast port hears what
// the agent announces by itself, and the asker on a port of the system's choice can get its answer
// only if the agent replies to the port the lookup came from.
TEST_F(UdpAgentTest, LookupIsAnsweredInFullAndAnnouncementsGoToTheBroadcastAddress)
{
    PacketCapture capture;
    startCapture(capture);
    UdpPeer listener;   // on 1620 before the agent starts
    startClient(listener, {});
    TestComputer computer;
    UDP::ServerAgent agent(&computer);
    ASSERT_TRUE(agent.Start());
    // Type 0 is the announcement, so the default is -1: with a plain toInt() an i-am that never
    // came would also read as 0.
    EXPECT_EQ(listener.waitFor(QStringLiteral("iam"), kPeerMs).value(QStringLiteral("type")).toInt(-1), 0);
    EXPECT_FALSE(listener.waitFor(QStringLiteral("ask-who-has"), kPeerMs).isEmpty());

    UdpPeer asker;   // any port: the answer goes to the one it asked from
    startClient(asker, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--lookup")});
    const QJsonObject answer = asker.waitFor(QStringLiteral("iam"), kPeerMs);
    ASSERT_FALSE(answer.isEmpty()) << asker.errors().constData();
    // Type 2 marks an answer to a lookup, as opposed to the announcement's 0.
    EXPECT_EQ(answer.value(QStringLiteral("type")).toInt(), 2);
    EXPECT_EQ(answer.value(QStringLiteral("uuid")).toString(), QString::fromLatin1(agent.GetInfo().uuid.toRfc4122().toHex()));
    EXPECT_EQ(answer.value(QStringLiteral("endpoint_type")).toInt(), 9);
    EXPECT_EQ(answer.value(QStringLiteral("host")).toString(), QStringLiteral("source-pc"));
    EXPECT_FALSE(answer.value(QStringLiteral("busy")).toBool());
    EXPECT_EQ(answer.value(QStringLiteral("modes")).toInt(), 1);
    EXPECT_EQ(answer.value(QStringLiteral("version")).toInt(), 9);
    EXPECT_EQ(answer.value(QStringLiteral("fingerprint")).toString(), QStringLiteral("ab").repeated(32));
    // The listening port is the 1622 that TestComputer reports, joined to the agent's address on
    // the link. The datagram itself comes from the endpoint's own port, 1621.
    EXPECT_EQ(answer.value(QStringLiteral("listen")).toString(), QStringLiteral("10.213.0.1:1622"));
    EXPECT_EQ(answer.value(QStringLiteral("from")).toString(), QStringLiteral("10.213.0.1:1621"));

    // Changed after the start: the next announcement must carry the new state, so the host's facts
    // have to be read when it is sent and not kept from Start().
    computer.setBusy(true);
    ASSERT_TRUE(agent.GetWhoIsHere()->SendMyInfo());
    const QJsonObject announced = listener.waitFor(QStringLiteral("iam"), kPeerMs);
    EXPECT_EQ(announced.value(QStringLiteral("type")).toInt(), 0);
    EXPECT_TRUE(announced.value(QStringLiteral("busy")).toBool());

    // The endpoint stops before the capture does, as the bye is sent on stopping and is counted
    // below.
    agent.Stop();
    EXPECT_FALSE(listener.waitFor(QStringLiteral("bye"), kPeerMs).isEmpty());
    capture.stop();
    // Counts the captured payloads that begin with a hex prefix, with any colons between the bytes
    // removed first. The prefixes start with ZUDP (5a554450), and their last two bytes are the
    // message type, low byte first: 0000 is i-am, 0100 bye and 0200 the answer.
    const auto count = [&](const QString& filter, const char* prefix) {
        const QStringList payloads = capture.fields(filter, {QStringLiteral("udp.payload")});
        return std::count_if(payloads.begin(), payloads.end(),
                             [&](const QString& p) { return QString(p).remove(QLatin1Char(':')).startsWith(QLatin1String(prefix)); });
    };
    const QString broadcast = QStringLiteral("ip.dst == 10.213.0.255 && udp.dstport == 1620 && udp.srcport == 1621");
    EXPECT_GE(count(broadcast, "5a5544500100" "0000"), 1);   // i-am of SendMyInfo (the capture may miss the first)
    EXPECT_EQ(count(broadcast, "5a5544500100" "0100"), 1);   // bye
    EXPECT_EQ(count(QStringLiteral("ip.dst == 10.213.0.2 && udp.srcport == 1621 && udp.dstport != 1620"), "5a5544500100" "0200"), 1);
}

// The whole pairing: the peer's offer is noticed, a permission makes the agent ask who has the
// passcode, the peer's answer is confirmed, and connect-me leaves the peer with two strings that
// open the computer's key. The capture then shows that none of the secrets crossed the link in the
// clear.
TEST_F(UdpAgentTest, PairingLeavesAOneTimeKeyThatOnlyThePeersStringsOpen)
{
    PacketCapture capture;
    startCapture(capture);
    AgentUnderTest a;
    ASSERT_TRUE(a.agent.Start());

    UdpPeer peer;
    startClient(peer, {QStringLiteral("--passcode"), QStringLiteral("123456")});
    // Its offer began with a have broadcast: the agent sees a passcode on the network.
    ASSERT_TRUE(waitUntil([&] { return !a.seen.seePasscode.isEmpty(); }, kPeerMs));
    // Exactly one signal, however many broadcasts the peer has sent by now.
    EXPECT_EQ(a.seen.seePasscode, QList<bool>{true});

    ASSERT_TRUE(a.passcode->PermitPasscode("123456", 15));
    const QJsonObject connect = peer.waitFor(QStringLiteral("connect-me"), kPeerMs);
    ASSERT_FALSE(connect.isEmpty()) << peer.errors().constData();
    EXPECT_EQ(connect.value(QStringLiteral("from")).toString(), QStringLiteral("10.213.0.1:1621"));
    EXPECT_EQ(connect.value(QStringLiteral("listen")).toString(), QStringLiteral("10.213.0.1:1622"));
    EXPECT_EQ(QByteArray::fromHex(connect.value(QStringLiteral("fingerprint")).toString().toLatin1()), QByteArray(32, '\xAB'));
    EXPECT_TRUE(a.computer.key.IsSet());

    const QString first = connect.value(QStringLiteral("auth1")).toString();
    const QString second = connect.value(QStringLiteral("auth2")).toString();
    // The same strings twice: the first success uses the key up, so the second try is a mismatch.
    EXPECT_EQ(a.computer.key.ValidatePasscodeAuth(authInfo(first, second)), Global::ErrorSuccess);
    EXPECT_EQ(a.computer.key.ValidatePasscodeAuth(authInfo(first, second)), Global::ErrPasscodeMismatch);

    // The second call finds nothing left to block and must not signal again, hence the single
    // count.
    a.passcode->BlockPasscode();
    a.passcode->BlockPasscode();
    EXPECT_EQ(a.seen.blocks, 1);
    EXPECT_TRUE(a.passcode->PermitPasscode("123456", 15));   // blocked: a new permission may start

    const QByteArray wire = capture.stop();
    // Guards the checks below: in an empty capture no secret would be found either, and they would
    // pass without proving anything.
    ASSERT_TRUE(wire.contains("ZUDP"));
    QByteArray mac, salt;
    // The strings are Base64, so their decoded bytes are searched for as well; sent raw, they
    // would not match the text.
    ASSERT_TRUE(::Passcode::Crypto::FromBase64String(first, mac));
    ASSERT_TRUE(::Passcode::Crypto::FromBase64String(second, salt));
    const QByteArray secrets[] = {QByteArray::fromHex(connect.value(QStringLiteral("ke")).toString().toLatin1()), "123456",
                                  first.toLatin1(), second.toLatin1(), mac, salt};
    // An empty entry fails too, because contains() is true for an empty array. A value missing
    // from the peer's report therefore cannot slip through.
    for (const QByteArray& secret : secrets)
        EXPECT_FALSE(wire.contains(secret)) << secret.toHex().constData();
    // connect-me went to the address the client answered from.
    EXPECT_EQ(capture.fields(QStringLiteral("ip.src == 10.213.0.1 && udp.srcport == 1621 && ip.dst == 10.213.0.2 && udp.dstport == 1620 "
                                            "&& udp.payload[0:8] == 5a:55:44:50:01:01:06:00"),
                             {QStringLiteral("frame.number")})
                  .size(),
              1);
}

// The server computer's own key store: the strings of the paired client open one login.
TEST_F(UdpAgentTest, PairedClientLogsInOnceWithItsStrings)
{
    EnvGuard env;
    // Set before the computer is constructed, so that its configuration and keys live in the
    // test's directory and not in the machine's own.
    env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_dir.path()));
    CNetServerComputer computer;
    // Leaves port 1621 to the endpoint the test starts itself, since two endpoints cannot both
    // have it.
    computer.setUdpAgentEnabled(false);
    UDP::ServerAgent agent{&computer};
    ASSERT_TRUE(agent.Start());

    UdpPeer peer;
    startClient(peer, {QStringLiteral("--passcode"), QStringLiteral("123456")});
    ASSERT_TRUE(agent.GetPasscodeAgent()->PermitPasscode("123456", 15));
    const QJsonObject connect = peer.waitFor(QStringLiteral("connect-me"), kPeerMs);
    ASSERT_FALSE(connect.isEmpty()) << peer.errors().constData();

    CAuthInfo strings = authInfo(connect.value(QStringLiteral("auth1")).toString(),
                                 connect.value(QStringLiteral("auth2")).toString());
    // Replaces the type 4 that authInfo() sets, so the login has to recognise a passcode login
    // without being given its type.
    strings.setAuthType(0);   // told by its strings
    EXPECT_EQ(computer.login().validate(strings, true), Global::ErrorSuccess);
    EXPECT_EQ(computer.login().validate(strings, true), Global::ErrPasscodeMismatch);
}

// An answer whose reply pair names another host: connect-me goes to the answer's own source and
// nothing reaches the host it named.
TEST_F(UdpAgentTest, ConnectMeGoesToTheAnswersSourceNotToTheAddressItNames)
{
    AgentUnderTest a;
    ASSERT_TRUE(a.agent.Start());
    // Stands for the uninvolved host: bound to a port of the system's choice, which the peer is
    // then told to name as its reply address.
    QUdpSocket third;
    ASSERT_TRUE(third.bind(NetnsLink::nearAddress(), 0));
    UdpPeer peer;
    startClient(peer, {QStringLiteral("--passcode"), QStringLiteral("123456"), QStringLiteral("--reply-to"),
                       QStringLiteral("%1:%2").arg(NetnsLink::nearAddress().toString()).arg(third.localPort())});
    ASSERT_TRUE(a.passcode->PermitPasscode("123456", 15));
    const QJsonObject connect = peer.waitFor(QStringLiteral("connect-me"), kPeerMs);
    ASSERT_FALSE(connect.isEmpty()) << peer.errors().constData();
    // Shows that the pairing was really completed and not merely that some connect-me arrived.
    EXPECT_EQ(a.computer.key.ValidatePasscodeAuth(
                  authInfo(connect.value(QStringLiteral("auth1")).toString(), connect.value(QStringLiteral("auth2")).toString())),
              Global::ErrorSuccess);
    // A plain half-second pause, giving a stray datagram time to arrive before its absence is
    // checked.
    waitUntil([] { return false; }, 500);
    EXPECT_FALSE(third.hasPendingDatagrams());
}

// The first invalid reply comes from a real peer with another passcode, the second to the fifth
// are forged. All of them count towards the same permission, whoever sent them.
TEST_F(UdpAgentTest, WrongPasscodesAreIgnoredUntilTheFifthEndsThePermission)
{
    AgentUnderTest a;
    ASSERT_TRUE(a.agent.Start());
    UdpPeer peer;
    startClient(peer, {QStringLiteral("--passcode"), QStringLiteral("654321")});
    const QString invalid = QStringLiteral("Error : Invalid 'who has the passcode' reply, ignoring.");

    ASSERT_TRUE(a.passcode->PermitPasscode("123456", 30));
    ASSERT_TRUE(peer.waitFor(QStringLiteral("ask-who-has-the"), kPeerMs).value(QStringLiteral("answered")).toBool());
    ASSERT_TRUE(waitUntil([&] { return m_log.count(invalid) == 1; }, kPeerMs));
    EXPECT_TRUE(m_log.contains(QStringLiteral(" D /AgentCore:")));   // level 3
    EXPECT_FALSE(a.passcode->PermitPasscode("123456", 30));             // still permitted
    EXPECT_FALSE(a.computer.key.IsSet());

    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // Each reply is waited for in the log before the next one is sent, so the count is known at
    // every step: after replies 2, 3 and 4 there is no signal, after reply 5 there is one. Ending
    // a permission this way raises the same signal as its time running out.
    for (int i = 2; i <= PasscodeAgent::kMaxInvalidReplies; ++i) {
        sendToAgent(socket, forgedAnswer());
        ASSERT_TRUE(waitUntil([&] { return m_log.count(invalid) == i; }, kPeerMs)) << i;
        EXPECT_EQ(a.seen.timeouts, i == PasscodeAgent::kMaxInvalidReplies ? 1 : 0) << i;
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral("Passcode permit ended after 5 invalid replies")));
    EXPECT_TRUE(a.passcode->PermitPasscode("123456", 30));
}

TEST_F(UdpAgentTest, AnswersWithoutPermissionOrAfterPairingAreIgnoredSilently)
{
    AgentUnderTest a;
    ASSERT_TRUE(a.agent.Start());
    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // Sends one forged answer and reports whether it had no effect to be seen. The mark leaves
    // earlier log lines out, so only what this datagram caused can break the silence, be it a line
    // of the agent's or a reply to the socket.
    const auto quietFor = [&](int ms) {
        m_log.mark();
        sendToAgent(socket, forgedAnswer());
        waitUntil([] { return false; }, ms);
        return !m_log.text().contains(QStringLiteral("AgentCore")) && !socket.hasPendingDatagrams();
    };
    EXPECT_TRUE(quietFor(300));

    UdpPeer peer;
    startClient(peer, {QStringLiteral("--passcode"), QStringLiteral("123456")});
    ASSERT_TRUE(a.passcode->PermitPasscode("123456", 30));
    const QJsonObject connect = peer.waitFor(QStringLiteral("connect-me"), kPeerMs);
    ASSERT_FALSE(connect.isEmpty()) << peer.errors().constData();
    // The pairing has used the permission up, so a late answer is treated as if none had been
    // given. The login below shows that it did not disturb the key either.
    EXPECT_TRUE(quietFor(300));
    EXPECT_EQ(a.computer.key.ValidatePasscodeAuth(
                  authInfo(connect.value(QStringLiteral("auth1")).toString(), connect.value(QStringLiteral("auth2")).toString())),
              Global::ErrorSuccess);
}

TEST_F(UdpAgentTest, PermitRefusalsComeInTheirOrderAndTheTimeOutClears)
{
    AgentUnderTest a;
    // The mark comes before the call, so the expected line must stem from this very refusal and
    // not from an earlier one with the same text.
    const auto refused = [&](const QByteArray& pin, int seconds, const QString& line) {
        m_log.mark();
        return !a.passcode->PermitPasscode(pin, seconds) && m_log.contains(line);
    };
    const QString prefix = QStringLiteral("Error : Unable to permit passcode, ");
    EXPECT_TRUE(refused("123456", 15, prefix + QStringLiteral("passcode lookup request send failed.")));   // not started
    ASSERT_TRUE(a.agent.Start());
    // Both arguments are bad here and the passcode is the one reported, so it is checked before
    // the timeout. That no permission is said to be set shows that the failed send above left none
    // behind.
    EXPECT_TRUE(refused("", 0, prefix + QStringLiteral("empty passcode is not allowed.")));
    EXPECT_TRUE(refused("123456", 0, prefix + QStringLiteral("invalid timeout 0 specified.")));
    EXPECT_TRUE(refused("123456", -5, prefix + QStringLiteral("invalid timeout -5 specified.")));

    UdpPeer peer;
    startClient(peer, {});
    ASSERT_TRUE(a.passcode->PermitPasscode("123456", 1));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Passcode was permitted, timeout set to 1.")));
    EXPECT_FALSE(peer.waitFor(QStringLiteral("ask-who-has-the"), kPeerMs).isEmpty());
    EXPECT_TRUE(refused("123456", 15, prefix + QStringLiteral("one already set at the moment.")));
    // The same bad arguments as before now give another reason: a running permission is checked
    // before either of them.
    EXPECT_TRUE(refused("", 0, prefix + QStringLiteral("one already set at the moment.")));
    ASSERT_TRUE(waitUntil([&] { return a.seen.timeouts == 1; }, kPeerMs));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Passcode permit timeout, emitting signal ...")));
    EXPECT_TRUE(a.passcode->PermitPasscode("123456", 15));
    // True when there was a permission to clear; the second call finds none and returns false.
    EXPECT_TRUE(a.passcode->ClearPasscode());
    EXPECT_FALSE(a.passcode->ClearPasscode());
}

TEST_F(UdpAgentTest, TwoEndpointsHaveTheirOwnUuidsAndOnlyOneGetsThePort)
{
    TestComputer computer;
    UDP::ServerAgent first(&computer);
    UDP::ServerAgent second(&computer);
    EXPECT_NE(first.GetInfo().uuid, second.GetInfo().uuid);
    EXPECT_EQ(first.GetInfo().type, 9u);
    EXPECT_EQ(first.GetInfo().netType, 2u);
    // The port that broadcasts are sent to, not the one the endpoint listens on, which is 1621.
    EXPECT_EQ(second.GetBrcPortList(), QList<quint16>{1620});
    ASSERT_TRUE(first.Start());
    EXPECT_EQ(first.GetPort(), 1621);
    EXPECT_FALSE(second.Start());
    EXPECT_FALSE(second.IsStarted());
    first.Stop();
    // The failed start left the endpoint usable: once the port is free, the same object starts.
    EXPECT_TRUE(second.Start());
}

TEST_F(UdpAgentTest, BadAndOwnDatagramsAreDroppedAndTheEndpointGoesOn)
{
    TestComputer computer;
    UDP::ServerAgent agent(&computer);
    ASSERT_TRUE(agent.Start());
    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));

    UDP::Wire::Datagram lookup;
    lookup.plugin = UDP::Wire::PluginWhoIsHere;
    lookup.type = UDP::Wire::MsgWhoIsHere;
    lookup.sender = UDP::Endpoint::Info{QUuid::createUuid(), 0, 1};
    const QByteArray good = UDP::Wire::Encode(lookup);
    // A valid lookup except that it carries the agent's own identity, as an echo of its own
    // broadcast would.
    UDP::Wire::Datagram own = lookup;
    own.sender = agent.GetInfo();
    QByteArray wrongMagic = good;
    wrongMagic[3] = 'Q';
    // The good lookup is 44 bytes, a header without items. The four added bytes are an item's
    // head: its type at 44, its length at 46 with the low byte first. The length is 1201 - 48 =
    // 1153, or 0x481, stored as 81 04. The datagram is thus well formed and only its size can be
    // the reason to drop it.
    QByteArray tooLong = good + QByteArray(4, '\0');
    tooLong[44] = 0x42;   // an unknown item that fills the datagram to 1201 bytes
    tooLong[46] = char((1201 - 48) & 0xFF);
    tooLong[47] = char((1201 - 48) >> 8);
    tooLong += QByteArray(1201 - 48, 'x');
    ASSERT_EQ(tooLong.size(), 1201);

    // One datagram for each reason to drop. The good one follows from the same socket, so its
    // answer shows that the endpoint outlived the bad ones.
    for (const QByteArray& bad : {good.left(30), tooLong, wrongMagic, UDP::Wire::Encode(own)})
        sendToAgent(socket, bad);
    sendToAgent(socket, good);
    ASSERT_TRUE(waitUntil([&] { return socket.hasPendingDatagrams(); }, kPeerMs));
    // Leaves time for further answers, so that the check for a single one means something.
    waitUntil([] { return false; }, 200);
    QByteArray answer(2000, '\0');
    answer.resize(int(socket.readDatagram(answer.data(), answer.size())));
    EXPECT_FALSE(socket.hasPendingDatagrams());   // one answer: to the good lookup alone
    UDP::Wire::Datagram parsed;
    const char* reason = nullptr;
    ASSERT_TRUE(UDP::Wire::Parse(answer.constData(), answer.size(), &parsed, &reason)) << reason;
    EXPECT_EQ(parsed.type, UDP::Wire::MsgIAmAnswer);
    // The agent's own datagram is not in this list: for that one the test checks only that it gets
    // no answer.
    for (const char* line : {"dropped: shorter than the header", "dropped: longer than 1200 bytes", "dropped: magic is not ZUDP"})
        EXPECT_EQ(m_log.count(QString::fromLatin1(line)), 1) << line;
}

// The counter needs no network: its asks go nowhere while the endpoint is stopped.
TEST(PasscodeCounterTest, SeePasscodeFollowsTheCountAndItsReEvaluation)
{
    TraceLogCapture log;
    TestComputer computer;
    PasscodeAgent agent(&computer);
    // The last step below waits for the re-evaluation, which the 50 keeps short.
    agent.SetTiming({60000, 50});
    Signals seen(&agent);
    // The count stops at zero. Had it gone to -1, the two additions would make it 1 and the later
    // subtraction 0, which would clear the flag; the test expects it to stay set, as the count
    // goes 0, 1, 2, 1.
    agent.AffectCounter(-1);
    EXPECT_TRUE(seen.seePasscode.isEmpty());
    agent.AffectCounter(1);
    agent.AffectCounter(1);
    EXPECT_EQ(seen.seePasscode, QList<bool>{true});
    agent.AffectCounter(-1);
    EXPECT_EQ(seen.seePasscode, QList<bool>{true});
    agent.onStopped();   // the count goes, the flag stays
    // Changes nothing in the count but compares it with the flag again: the count is 0 since the
    // stop, so the false that was held back is signalled now.
    agent.AffectCounter();
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(seen.seePasscode, (QList<bool>{true, false}));
    agent.AffectCounter(1);
    // The flag does not fall at once: the list below is still unchanged by the reset, and false
    // follows only when the evaluation time has passed without an answer.
    agent.ResetCounter();   // no answers within the evaluation time
    EXPECT_EQ(seen.seePasscode, (QList<bool>{true, false, true}));
    ASSERT_TRUE(waitUntil([&] { return seen.seePasscode.size() == 4; }, 30000));
    EXPECT_EQ(seen.seePasscode, (QList<bool>{true, false, true, false}));
}

} // namespace
