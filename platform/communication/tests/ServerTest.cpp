// The listen server: where it listens, what it reports, what it drops, and its client end.
#include "platform/communication/IOChannelClient.h"
#include "platform/communication/TlsIdentity.h"
#include "platform/communication/tests/MalformedStreams.h"
#include "platform/communication/tests/ServerHarness.h"

#include "platform/communication/PreLoginAdmission.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/PeerProcess.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace IocTest;

// Local addresses that `ss` lists as listening on `port`.
QStringList listeningOn(quint16 port)
{
    QStringList found;
    const QString out = toolOutput(QStringLiteral("ss"), {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(port)});
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        found << line.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(3);
    return found;
}

// A port nothing listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_config.path()));
    }
    TraceLogCapture m_log;
    QTemporaryDir m_config;
    EnvGuard m_env;
};

TEST_F(ServerTest, ListensWhereAskedAndReportsStartAndStop)
{
    struct Row {
        QHostAddress address;
        QString listed;
    };
    for (const Row& row : {Row{QHostAddress(), QStringLiteral("*")}, Row{QHostAddress::LocalHost, QStringLiteral("127.0.0.1")}}) {
        SCOPED_TRACE(qPrintable(row.listed));
        ServerHarness h(row.address, ZLV_SECURITY_LEVEL_PLAIN);
        EXPECT_EQ(h.server.GetMode(), ::IOChannel::ModeNetwork);
        EXPECT_FALSE(h.server.StopListen());
        ASSERT_TRUE(h.listen());
        EXPECT_FALSE(h.server.StartListen());
        EXPECT_EQ(listeningOn(h.port()), QStringList{QStringLiteral("%1:%2").arg(row.listed).arg(h.port())});
        const quint16 port = h.port();
        ASSERT_TRUE(h.server.StopListen());
        ASSERT_TRUE(h.events.waitFor(QStringLiteral("stopped 0")));
        EXPECT_TRUE(listeningOn(port).isEmpty());
        EXPECT_EQ(h.events.lines(), (QStringList{QStringLiteral("started 0 0x8000000"), QStringLiteral("stopped 0")}));
    }
}

TEST_F(ServerTest, PortHeldByAnotherProgramIsReported)
{
    const quint16 port = freePort();
    QProcess socat;
    StartTiedToTest(socat, QStringLiteral("socat"),
                    {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port), QStringLiteral("SYSTEM:true")});
    ASSERT_TRUE(socat.waitForStarted(10000));
    ASSERT_TRUE(WaitForLoopbackPort(socat, port, 10000));

    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN, port);
    ASSERT_TRUE(h.server.StartListen());
    ASSERT_TRUE(h.events.waitForSize(1));
    EXPECT_EQ(h.events.lines(), QStringList{QStringLiteral("started 0 %1").arg(statusText(Global::ErrListenAddressInUse))});
    EXPECT_TRUE(m_log.contains(QStringLiteral("Listen on 127.0.0.1 port %1 failed").arg(port)));
    // The refusal ends the request: asking again is accepted.
    StopPeerProcess(socat, 5000);
    EXPECT_TRUE(h.server.StartListen());
    EXPECT_TRUE(h.events.waitFor(QStringLiteral("started 0 0x8000000")));
}

TEST_F(ServerTest, TlsKeyIsKeptAcrossRestartsAndAnUnsafeOneStopsTheListen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the key file must belong to root";
    QByteArray first;
    for (int run = 0; run < 2; ++run) {
        ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_TLS_HIGH);
        ASSERT_TRUE(h.listen());
        if (run == 0)
            first = h.server.GetFingerprint();
        EXPECT_EQ(h.server.GetFingerprint(), first);
    }
    EXPECT_EQ(m_log.count(QStringLiteral("TLS certificate fingerprint (SHA-256) %1").arg(FingerprintText(first))), 2);

    const QByteArray key = QFile::encodeName(m_config.filePath(QLatin1String(TlsIdentity::kFileName)));
    ASSERT_EQ(chmod(key.constData(), 0660), 0);
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_TLS_HIGH);
    ASSERT_TRUE(h.server.StartListen());
    ASSERT_TRUE(h.events.waitForSize(1));
    EXPECT_EQ(h.events.lines().first(), QStringLiteral("started 0 %1").arg(statusText(Global::ErrTlsIdentity)));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Listen failed: TLS key and certificate")));
    EXPECT_EQ(h.port(), 0);
}

TEST_F(ServerTest, MalformedInputDropsOnlyThatConnection)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    ASSERT_TRUE(h.listen());
    for (const MalformedStream& row : malformedStreams()) {
        SCOPED_TRACE(row.name);
        m_log.mark();
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, h.port());
        ASSERT_TRUE(peer.waitForConnected(10000));
        peer.write(row.bytes);
        ASSERT_TRUE(peer.waitForBytesWritten(10000));
        if (row.endsEarly)
            peer.disconnectFromHost();
        if (peer.state() != QAbstractSocket::UnconnectedState) {
            EXPECT_TRUE(peer.waitForDisconnected(10000));
        }
        // The drop is logged once, with its reason.
        QElapsedTimer t;
        t.start();
        while (!m_log.contains(QStringLiteral("dropped: ")) && t.elapsed() < 10000)
            QThread::msleep(20);
        EXPECT_EQ(m_log.count(QStringLiteral("dropped: ")), 1);
        EXPECT_TRUE(m_log.contains(row.reason)) << qPrintable(m_log.text());
    }

    // The listener serves on, and a second connection beside a client is closed once it has waited
    // for that client in vain.
    const int connected = h.events.lines().count(QStringLiteral("connected 0"));
    Client client(ZLV_SECURITY_LEVEL_PLAIN);
    ASSERT_EQ(client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0"), connected + 1));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, h.port());
    ASSERT_TRUE(second.waitForConnected(10000));
    EXPECT_TRUE(second.waitForDisconnected(10000));
    EXPECT_TRUE(m_log.contains(QStringLiteral("refused: a client is connected")));
    EXPECT_TRUE(client.IsConnected());

    ASSERT_TRUE(h.server.DisconnectClient());
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0"), connected + 1));
    EXPECT_FALSE(h.server.DisconnectClient());
}

// The login gate lives on the connection: a new one starts closed whatever the last one had, a
// command names the connection it came on, and any thread may drop that connection.
TEST_F(ServerTest, EachConnectionHasItsOwnGateAndCanBeDroppedFromAnyThread)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    std::mutex mutex;
    QVector<LinkRef> from;
    EventLog arrived;
    QObject::connect(h.xml, &XmlCmd::Service::sCommandReceived, [&](const QString& text, const LinkRef& link) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            from.append(link);
        }
        arrived.add(text);
    });
    ASSERT_TRUE(h.listen());

    LinkRef first;
    {
        ClientHarness c;
        ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
        ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0")));
        ASSERT_EQ(c.xml->SendCommand(QStringLiteral("<a/>")), Global::ErrorSuccess);
        ASSERT_TRUE(arrived.waitForSize(1));
        {
            std::lock_guard<std::mutex> lock(mutex);
            first = from.value(0);
        }
        EXPECT_EQ(first, h.xml->CurrentConnection());
        EXPECT_FALSE(first.IsAuthenticated());
        first.SetAuthenticated(true);
        EXPECT_TRUE(first.IsAuthenticated());
        ASSERT_EQ(h.xml->SendCommand(QStringLiteral("<to-first/>"), first), Global::ErrorSuccess);
        ASSERT_TRUE(c.commands.waitFor(QStringLiteral("<to-first/>")));
    }
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0")));
    EXPECT_TRUE(first.Ended());
    EXPECT_FALSE(first.IsAuthenticated());
    EXPECT_EQ(h.xml->SendCommand(QStringLiteral("<late/>"), first), Global::ErrMigrationDisconnected);

    ClientHarness second;
    ASSERT_EQ(second.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0"), 2));
    const LinkRef current = h.xml->CurrentConnection();
    EXPECT_NE(current, first);
    EXPECT_FALSE(current.IsAuthenticated());

    std::thread([current] { current.Drop(QStringLiteral("a test drops it")); }).join();
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0"), 2));
    EXPECT_TRUE(m_log.contains(QStringLiteral("dropped: a test drops it")));
    EXPECT_TRUE(current.Ended());
    EXPECT_FALSE(LinkRef().Ended());
}

// A client that closes and connects again at once is the client every time, at both kinds of
// security: its new connection may come before the server has read the old one's end, and then
// waits for the slot instead of being refused.
TEST_F(ServerTest, AClientThatReconnectsAtOnceIsServedEveryTime)
{
    for (const _ZLV_SECURITY_LEVEL level : {ZLV_SECURITY_LEVEL_PLAIN, ZLV_SECURITY_LEVEL_TLS_HIGH}) {
        SCOPED_TRACE(int(level));
        ServerHarness h(QHostAddress::LocalHost, level);
        ASSERT_TRUE(h.listen());
        for (int round = 1; round <= 50; ++round) {
            ClientHarness c(level);
            ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess) << "round " << round;
            ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0"), round)) << "round " << round;
            const QString hello = QStringLiteral("<round n=\"%1\"/>").arg(round);
            ASSERT_EQ(h.xml->SendCommand(hello), Global::ErrorSuccess);
            ASSERT_TRUE(c.commands.waitFor(hello)) << "round " << round;
        }
        EXPECT_FALSE(m_log.contains(QStringLiteral("refused"))) << qPrintable(m_log.text());
    }
}

TEST_F(ServerTest, HandshakesAreBoundedAndTheFirstToFinishIsTheClient)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    ASSERT_TRUE(h.listen());
    // Connections that never finish their handshake.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < Server::kMaxHandshakes; ++i) {
        idle.emplace_back(new QTcpSocket);
        idle.back()->connectToHost(QHostAddress::LocalHost, h.port());
        ASSERT_TRUE(idle.back()->waitForConnected(10000));
    }
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, h.port());
    ASSERT_TRUE(extra.waitForConnected(10000));
    EXPECT_TRUE(extra.waitForDisconnected(10000));
    EXPECT_TRUE(m_log.contains(QStringLiteral("refused: too many connections in their handshake")));

    // One of them finishes: it is the client, and the others are closed.
    idle.front()->write(EncodePreamble(Wire::RoleClient));
    ASSERT_TRUE(idle.front()->waitForBytesWritten(10000));
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0")));
    for (size_t i = 1; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->state() == QAbstractSocket::UnconnectedState || idle[i]->waitForDisconnected(10000));
    EXPECT_EQ(m_log.count(QStringLiteral("dropped: another connection became the client")), Server::kMaxHandshakes - 1);
    EXPECT_EQ(idle.front()->state(), QAbstractSocket::ConnectedState);
}

// A raw connection from `source` that has sent the preamble.
std::unique_ptr<QTcpSocket> rawClient(const char* source, quint16 port, const QHostAddress& to = QHostAddress(QHostAddress::LocalHost))
{
    std::unique_ptr<QTcpSocket> socket(new QTcpSocket);
    socket->bind(QHostAddress(QString::fromLatin1(source)));
    socket->connectToHost(to, port);
    if (!socket->waitForConnected(10000))
        return nullptr;
    socket->write(EncodePreamble(Wire::RoleClient));
    socket->waitForBytesWritten(10000);
    return socket;
}

bool goneWithin(QTcpSocket& socket, int ms)
{
    return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(ms);
}

// A command frame of the XML service holding `text`.
QByteArray commandFrame(const QByteArray& text)
{
    Package p;
    p.service = Wire::ServiceXmlCmd;
    p.id = 1;
    p.buffers = {text};
    return EncodeFrameHead(p, quint32(32 + 8 + text.size())) + text;
}

// The connections that sent commands, by the command's text.
struct Senders {
    explicit Senders(XmlCmd::Service* xml)
    {
        QObject::connect(xml, &XmlCmd::Service::sCommandReceived, [this](const QString& text, const LinkRef& from) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                links.insert(text, from);
            }
            log.add(text);
        });
    }
    LinkRef of(const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return links.value(text);
    }
    std::mutex mutex;
    QHash<QString, LinkRef> links;
    EventLog log;
};

// With login limits the connections of different addresses run side by side until one logs in:
// an idle one neither keeps another from logging in nor outlives its deadline, whatever it sends;
// the first admitted is the client and the others go; a newcomer beside it waits and is refused;
// an address holds one connection before its login; frames are bounded until the login.
TEST_F(ServerTest, BeforeTheLoginConnectionsRunSideBySide)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    Senders senders(h.xml);
    h.server.SetLoginLimits({1024, 3000});
    ASSERT_TRUE(h.listen());

    // Pings are no progress: it goes at its deadline, without ever being the client.
    auto idle = rawClient("127.0.0.2", h.port());
    ASSERT_TRUE(idle);
    Package ping;
    ping.service = Wire::ServiceControl;
    ping.buffers = {QByteArray("\1\0\0\0", 4)};
    const QByteArray pingFrame = EncodeFrameHead(ping, 44) + ping.buffers[0];
    QElapsedTimer t;
    t.start();
    while (idle->state() == QAbstractSocket::ConnectedState && t.elapsed() < 30000) {
        idle->write(pingFrame);
        idle->waitForDisconnected(200);
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral("dropped: not logged in within")));

    // Others before their login are heard meanwhile, none of them the client.
    auto other = rawClient("127.0.0.3", h.port());
    ASSERT_TRUE(other);
    auto admitted = rawClient("127.0.0.5", h.port());
    ASSERT_TRUE(admitted);
    other->write(commandFrame("<from-other/>"));
    other->waitForBytesWritten(10000);
    admitted->write(commandFrame("<login/>"));
    admitted->waitForBytesWritten(10000);
    ASSERT_TRUE(senders.log.waitFor(QStringLiteral("<from-other/>")));
    ASSERT_TRUE(senders.log.waitFor(QStringLiteral("<login/>")));
    EXPECT_EQ(h.events.count(QStringLiteral("connected 0")), 0) << "nobody has logged in";

    // The connection whose login is accepted becomes the client; the others take no further
    // request and go once what they asked is answered (which they get first).
    const LinkRef login = senders.of(QStringLiteral("<login/>"));
    ASSERT_FALSE(login.Ended()) << "logged in within its deadline";
    auto silent = rawClient("127.0.0.6", h.port());
    ASSERT_TRUE(silent);
    QElapsedTimer accepting;
    accepting.start();
    while (!m_log.contains(QStringLiteral("Connection 127.0.0.6:%1 accepted").arg(silent->localPort())) && accepting.elapsed() < 10000)
        QThread::msleep(20);
    login.SetAuthenticated(true);
    EXPECT_TRUE(h.server.Admit(login));
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0")));
    EXPECT_EQ(LinkRef(h.server.CurrentLink()), login);
    EXPECT_TRUE(goneWithin(*silent, 10000)) << "it asked nothing";
    other->write(commandFrame("<after-the-login/>"));
    EXPECT_FALSE(other->waitForDisconnected(1000)) << "its request is not answered yet";
    const LinkRef asked = senders.of(QStringLiteral("<from-other/>"));
    EXPECT_FALSE(h.server.Admit(asked)) << "another is the client";
    Package answer;
    answer.buffers = {QByteArray("<answer/>")};
    ASSERT_EQ(asked.Send(&answer), Global::ErrorSuccess);
    QByteArray got;
    while (other->state() == QAbstractSocket::ConnectedState && !got.contains("<answer/>") && other->waitForReadyRead(10000))
        got += other->readAll();
    got += other->readAll();
    EXPECT_TRUE(got.contains("<answer/>"));
    EXPECT_TRUE(goneWithin(*other, 10000));
    EXPECT_EQ(senders.log.count(QStringLiteral("<after-the-login/>")), 0) << "taken after another logged in";
    EXPECT_EQ(m_log.count(QStringLiteral("dropped: another connection logged in")), 2);
    EXPECT_TRUE(h.server.Admit(login)) << "the client itself";

    // Logged in, it stays past its deadline; beside it a newcomer, also from its address, waits
    // and is refused.
    EXPECT_FALSE(admitted->waitForDisconnected(3500));
    auto beside = rawClient("127.0.0.5", h.port());
    ASSERT_TRUE(beside);
    EXPECT_TRUE(goneWithin(*beside, 15000));
    EXPECT_TRUE(m_log.contains(QStringLiteral("refused: a client is connected")));
    EXPECT_EQ(admitted->state(), QAbstractSocket::ConnectedState);
    admitted->close();
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0"), 1));

    // An address holds four connections before their login, and a fifth is refused: the newer
    // ones close none of those it holds, so one whose login waits for its answer gets it.
    auto first = rawClient("127.0.0.4", h.port());
    ASSERT_TRUE(first);
    first->write(commandFrame("<first/>"));
    first->waitForBytesWritten(10000);
    ASSERT_TRUE(senders.log.waitFor(QStringLiteral("<first/>")));
    std::vector<std::unique_ptr<QTcpSocket>> more;
    for (int i = 0; i < 3; ++i) {
        more.push_back(rawClient("127.0.0.4", h.port()));
        ASSERT_TRUE(more.back());
    }
    auto fifth = rawClient("127.0.0.4", h.port());
    ASSERT_TRUE(fifth);
    EXPECT_TRUE(goneWithin(*fifth, 10000));
    EXPECT_TRUE(m_log.contains(QStringLiteral("refused: its address (IPv6: its /64 network) holds enough connections before their login")));
    Package reply;
    reply.buffers = {QByteArray("<first-answer/>")};
    ASSERT_EQ(senders.of(QStringLiteral("<first/>")).Send(&reply), Global::ErrorSuccess);
    QByteArray firstGot;
    while (!firstGot.contains("<first-answer/>") && first->waitForReadyRead(10000))
        firstGot += first->readAll();
    EXPECT_TRUE(firstGot.contains("<first-answer/>"));
    for (const auto& socket : more)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(m_log.contains(QStringLiteral("replaced")));
    // Its frames are bounded until it logs in: refused on the header.
    Package large;
    large.buffers = {QByteArray(2000, 'x')};
    more.front()->write(EncodeFrameHead(large, 32 + 8 + 2000));
    EXPECT_TRUE(goneWithin(*more.front(), 10000));
    EXPECT_TRUE(m_log.contains(QStringLiteral("dropped: frame length 2040 above the connection's limit 1024")));
}

// Listens where the open-file limit leaves `places` places before the login: they are counted at
// the start of listening.
bool listenWithPlaces(ServerHarness& h, int places)
{
    rlimit saved{};
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return false;
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(PreLoginAdmission::kReservedDescriptors + PreLoginAdmission::kDescriptorsPerPlace * places);
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        return false;
    const bool listening = h.listen();
    setrlimit(RLIMIT_NOFILE, &saved);
    return listening;
}

// With every place before the login taken, a newcomer of an address that holds fewer comes in: the
// oldest idle connection of the fullest address gives way, not one being served. Places held by
// silence go at the idle deadline, which has shrunk meanwhile; those that asked stay.
TEST_F(ServerTest, WhenThePlacesRunShortAnIdleOneGivesWayAndWorkIsServed)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    Senders senders(h.xml);
    h.server.SetLoginLimits({1024, 60000});
    const int places = 12;
    ASSERT_TRUE(listenWithPlaces(h, places));

    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < places; ++i) {
        held.push_back(rawClient(qPrintable(QStringLiteral("127.0.1.%1").arg(1 + i / 4)), h.port()));
        ASSERT_TRUE(held.back());
    }
    held[0]->write(commandFrame("<oldest-asks/>"));
    held[0]->waitForBytesWritten(10000);
    ASSERT_TRUE(senders.log.waitFor(QStringLiteral("<oldest-asks/>")));
    auto newcomer = rawClient("127.0.2.1", h.port());
    ASSERT_TRUE(newcomer);
    newcomer->write(commandFrame("<newcomer/>"));
    newcomer->waitForBytesWritten(10000);
    ASSERT_TRUE(senders.log.waitFor(QStringLiteral("<newcomer/>")));
    EXPECT_TRUE(goneWithin(*held[1], 10000)) << "the oldest idle one of the fullest address";
    EXPECT_EQ(m_log.count(QStringLiteral("gave way to a newcomer")), 1);
    EXPECT_EQ(held[0]->state(), QAbstractSocket::ConnectedState) << "it asked";

    // Nobody gives way to an address that would then hold more than the one giving way.
    auto more = rawClient("127.0.1.1", h.port());
    ASSERT_TRUE(more);
    EXPECT_TRUE(goneWithin(*more, 10000));
    EXPECT_TRUE(m_log.contains(QStringLiteral("refused: every place before the login is taken")));
    EXPECT_EQ(m_log.count(QStringLiteral("gave way to a newcomer")), 1);

    const quint16 oldestIdle = held[2]->localPort();
    for (size_t i = 2; i < held.size(); ++i)
        EXPECT_TRUE(goneWithin(*held[i], 30000)) << i;
    EXPECT_TRUE(m_log.contains(QStringLiteral("127.0.1.1:%1 dropped: sent no request within 5 s").arg(oldestIdle)))
        << "the idle deadline shrank with every place taken";
    EXPECT_EQ(held[0]->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(newcomer->state(), QAbstractSocket::ConnectedState);
}

// Whether the log shows `needle` within `ms`.
bool logShows(const TraceLogCapture& log, const QString& needle, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!log.contains(needle)) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A good login clears what its address had against it: an address that ended a connection without
// logging in and then logged in comes in where strangers who ended connections of their own hold
// every place, and sent requests; another whose only connection went because of that login does
// not, as that counts against it like any end without a login.
TEST_F(ServerTest, AGoodLoginClearsItsAddressesRecord)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    Senders senders(h.xml);
    h.server.SetLoginLimits({1024, 60000});
    const int places = PreLoginAdmission::kPerSource;
    ASSERT_TRUE(listenWithPlaces(h, places));

    // A connection from `source` that sends `text`; the server has taken the request.
    const auto asking = [&](const QString& source, const QString& text) {
        auto c = rawClient(qPrintable(source), h.port());
        if (c) {
            c->write(commandFrame(text.toUtf8()));
            c->waitForBytesWritten(10000);
            if (!senders.log.waitFor(text))
                c.reset();
        }
        return c;
    };
    const auto strangers = [](int i) { return QStringLiteral("127.0.4.%1").arg(i + 1); };
    const QString admin = QStringLiteral("127.0.5.1"), other = QStringLiteral("127.0.5.2");
    QStringList past{admin};
    for (int i = 0; i < places; ++i)
        past << strangers(i);
    for (const QString& source : past) {
        auto c = asking(source, QStringLiteral("<guess from='%1'/>").arg(source));
        ASSERT_TRUE(c) << qPrintable(source);
        const QString end = QStringLiteral("Connection %1:%2 closed").arg(source).arg(c->localPort());
        c->disconnectFromHost();
        ASSERT_TRUE(logShows(m_log, end, 15000)) << qPrintable(end);
    }
    {
        auto beside = asking(other, QStringLiteral("<beside/>"));
        ASSERT_TRUE(beside);
        auto c = asking(admin, QStringLiteral("<login/>"));
        ASSERT_TRUE(c);
        const LinkRef login = senders.of(QStringLiteral("<login/>"));
        login.SetAuthenticated(true);
        ASSERT_TRUE(h.server.Admit(login));
        EXPECT_TRUE(goneWithin(*beside, 15000));
        c->disconnectFromHost();
        ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0")));
    }

    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < places; ++i) {
        held.push_back(asking(strangers(i), QStringLiteral("<probe from='%1'/>").arg(strangers(i))));
        ASSERT_TRUE(held.back()) << i;
    }
    auto refused = rawClient(qPrintable(other), h.port());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(goneWithin(*refused, 10000));
    EXPECT_TRUE(m_log.contains(QStringLiteral("refused: every place before the login is taken")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("gave way to a newcomer")));
    auto back = asking(admin, QStringLiteral("<login again/>"));
    ASSERT_TRUE(back) << "refused as if its login had counted against it";
    EXPECT_EQ(m_log.count(QStringLiteral("gave way to a newcomer")), 1);
    // One stranger went for it, and only one.
    QElapsedTimer t;
    t.start();
    const auto gone = [&] { return std::count_if(held.begin(), held.end(), [](const auto& c) { return goneWithin(*c, 50); }); };
    while (gone() == 0 && t.elapsed() < 10000) {
    }
    EXPECT_EQ(gone(), 1);
}

// Frames begun before the login and never finished hold their buffers: past what those connections
// may hold together, the one holding most goes, and only as many as it takes.
TEST_F(ServerTest, WhenUnfinishedFramesHoldTooMuchTheLargestHolderGoesFirst)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    Senders senders(h.xml);
    h.server.SetLoginLimits({4 << 20, 60000});
    ASSERT_TRUE(h.listen());
    // 4.5 MiB in all; the largest comes second, so that neither order of arrival nor of the places
    // picks it.
    const int sizes[] = {1 << 20, 2 << 20, 3 << 19};
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(rawClient(qPrintable(QStringLiteral("127.0.3.%1").arg(i + 1)), h.port()));
        ASSERT_TRUE(held.back());
        Package p;
        p.service = Wire::ServiceXmlCmd;
        p.id = 1;
        p.buffers = {QByteArray(sizes[i], 'u')};
        held.back()->write(EncodeFrameHead(p, quint32(32 + 8 + sizes[i])) + "<unfinished");
        held.back()->waitForBytesWritten(10000);
    }
    const quint16 largest = held[1]->localPort();
    EXPECT_TRUE(goneWithin(*held[1], 10000));
    // The sweep that closed it is over once a later connection's request is heard.
    auto later = rawClient("127.0.3.9", h.port());
    ASSERT_TRUE(later);
    later->write(commandFrame("<later/>"));
    later->waitForBytesWritten(10000);
    ASSERT_TRUE(senders.log.waitFor(QStringLiteral("<later/>")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("127.0.3.2:%1 dropped: its unfinished request held too much").arg(largest)));
    EXPECT_EQ(m_log.count(QStringLiteral("its unfinished request held too much")), 1);
}

// An IPv6 /64 network is one source: it holds four connections before their login whichever of
// its addresses they come from; another network is not affected.
TEST_F(ServerTest, AnIpv6Slash64HoldsFourConnectionsBeforeTheLogin)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    PrivateNetns netns;
    ASSERT_TRUE(netns.error().isEmpty()) << qPrintable(netns.error());
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}), 0);
    for (const char* address : {"fd00:98:0:1::1", "fd00:98:0:1::2", "fd00:98:0:1::3", "fd00:98:0:1:ffff::4",
                                "fd00:98:0:1::5", "fd00:98:0:2::1"}) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"),
                                                          QString::fromLatin1(address) + QStringLiteral("/128"),
                                                          QStringLiteral("dev"), QStringLiteral("lo"), QStringLiteral("nodad")}),
                  0);
    }
    ServerHarness h(QHostAddress::LocalHostIPv6, ZLV_SECURITY_LEVEL_PLAIN);
    Senders senders(h.xml);
    h.server.SetLoginLimits({1024, 60000});
    ASSERT_TRUE(h.listen());
    const QHostAddress server(QHostAddress::LocalHostIPv6);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (const char* source : {"fd00:98:0:1::1", "fd00:98:0:1::2", "fd00:98:0:1::3", "fd00:98:0:1:ffff::4"}) {
        held.push_back(rawClient(source, h.port(), server));
        ASSERT_TRUE(held.back());
    }
    auto fifth = rawClient("fd00:98:0:1::5", h.port(), server);
    ASSERT_TRUE(fifth);
    EXPECT_TRUE(goneWithin(*fifth, 10000));
    auto neighbour = rawClient("fd00:98:0:2::1", h.port(), server);
    ASSERT_TRUE(neighbour);
    neighbour->write(commandFrame("<neighbour/>"));
    neighbour->waitForBytesWritten(10000);
    EXPECT_TRUE(senders.log.waitFor(QStringLiteral("<neighbour/>")));
    for (const auto& socket : held)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(m_log.count(QStringLiteral("refused: its address (IPv6: its /64 network) holds enough")), 1);
}

TEST_F(ServerTest, ConnectionWithoutTlsWithinTenSecondsIsDropped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the key file must belong to root";
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_TLS_HIGH);
    ASSERT_TRUE(h.listen());
    QTcpSocket idle;
    QElapsedTimer t;
    t.start();
    idle.connectToHost(QHostAddress::LocalHost, h.port());
    ASSERT_TRUE(idle.waitForConnected(10000));
    ASSERT_TRUE(idle.waitForDisconnected(30000));
    EXPECT_GE(t.elapsed(), 9000);
    EXPECT_TRUE(m_log.contains(QStringLiteral("dropped: no TLS handshake and preamble within 10 s")));
}

TEST_F(ServerTest, ClientEndPinsTheServerCertificate)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the key file must belong to root";
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_TLS_HIGH);
    ASSERT_TRUE(h.listen());

    Client firstUse(ZLV_SECURITY_LEVEL_TLS_HIGH);
    ASSERT_EQ(firstUse.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
    EXPECT_EQ(firstUse.GetPeerFingerprint(), h.server.GetFingerprint());
    firstUse.Disconnect();
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0")));

    Client wrong(ZLV_SECURITY_LEVEL_TLS_HIGH);
    QByteArray pin = h.server.GetFingerprint();
    pin[0] = char(pin[0] ^ 1);
    wrong.SetPinnedFingerprint(pin);
    EXPECT_EQ(wrong.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrFingerprintMismatch);
    EXPECT_TRUE(m_log.contains(QStringLiteral("is not the pinned one")));

    Client pinned(ZLV_SECURITY_LEVEL_TLS_HIGH);
    pinned.SetPinnedFingerprint(h.server.GetFingerprint());
    ASSERT_EQ(pinned.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0"), 2));
    // The refused client never became the server's client.
    EXPECT_EQ(h.events.lines().count(QStringLiteral("connected 0")), 2);
}

} // namespace
