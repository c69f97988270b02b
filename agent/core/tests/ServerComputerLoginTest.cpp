// The login gate of the server computer's connections, through its XML command server. Not run
// under the thread sanitizer: received commands cross threads as Qt's implicitly shared strings,
// whose counts it cannot follow into the uninstrumented Qt library.
#include "agent/core/tests/ServerComputerHarness.h"
#include "platform/communication/PreLoginLineLog.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

using namespace ServerComputerTesting;

// Before its login a client may send no more than a handshake or a version probe: a migration
// start is dropped with its connection and raises nothing.
TEST_F(ServerComputerTest, PacketsBeforeTheLoginDropTheConnection)
{
    ASSERT_TRUE(m_computer->isClientLoginRequired());
    ASSERT_TRUE(listen());
    ClientHarness client;
    ASSERT_EQ(client.client.Connect(QHostAddress::LocalHost, m_computer->getBoundListenPort(), 10000),
              Global::ErrorSuccess);
    ASSERT_EQ(client.xml->SendCommand(QStringLiteral("<P2VPacket version=\"9\" type=\"33\" submit=\"1\" notification=\"0\" number=\"1\">"
                                                     "<Error code=\"0x8000000\" module=\"\" description=\"\"/></P2VPacket>")),
              Global::ErrorSuccess);
    ASSERT_TRUE(spinUntil([&] { return !client.client.IsConnected(); }));
    EXPECT_EQ(notes.count(QStringLiteral("15 0x0")), 0);
    EXPECT_EQ(notes.count(QStringLiteral("54 0x8000000")), 0) << "it never was the client";
    EXPECT_TRUE(m_log.contains(QStringLiteral("before the client logged in: the connection is dropped")));

    // Without required logins (a listener started so) the same packet reaches the packet handling.
    m_computer->stopListen(IOChannel::ModeNetwork);
    ASSERT_TRUE(waitFor(QStringLiteral("52 0x8000000")));
    m_computer->setAuthRequired(IOChannel::ModeNetwork, false);
    m_computer->startListen(IOChannel::ModeNetwork);
    ASSERT_TRUE(waitFor(QStringLiteral("50 0x8000000"), 2));
    ClientHarness trusted;
    ASSERT_EQ(trusted.client.Connect(QHostAddress::LocalHost, m_computer->getBoundListenPort(), 10000),
              Global::ErrorSuccess);
    ASSERT_TRUE(waitFor(QStringLiteral("54 0x8000000")));
    ASSERT_EQ(trusted.xml->SendCommand(QStringLiteral("<P2VPacket version=\"9\" type=\"33\" submit=\"1\" notification=\"0\" number=\"1\">"
                                                      "<Error code=\"0x8000000\" module=\"\" description=\"\"/></P2VPacket>")),
              Global::ErrorSuccess);
    EXPECT_TRUE(waitFor(QStringLiteral("15 0x0")));
}

// Strangers who never log in and probe the version as fast as they are answered, with a wrong
// version and a long error text: the log takes a few of their lines a minute, cut short, and
// says how many it summarised; every line they caused is shown or counted.
TEST_F(ServerComputerTest, ProbesBeforeTheLoginAreSummarisedInTheLog)
{
    ASSERT_TRUE(listen());
    const quint16 port = m_computer->getBoundListenPort();
    const qint64 logBefore = QFileInfo(m_log.path()).size();
    m_log.mark();
    P2VXML probe;
    probe.setPacketVersion(QStringLiteral("1"));
    probe.setPacketType(P2V::PT_VERSION_PROBE_1);
    probe.setErrorCode(Global::ErrHandshakeVersion);
    probe.setErrorModule(QStringLiteral("probe"));
    probe.setErrorDescription(QString(480, QLatin1Char('d')));
    const QString text = probe.xmlDocumentString();

    constexpr int kBatch = 16;
    std::unique_ptr<ClientHarness> clients[2];
    int answered = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        for (auto& client : clients) {
            if (!client || !client->client.IsConnected()) {
                client = std::make_unique<ClientHarness>();
                ASSERT_EQ(client->client.Connect(QHostAddress::LocalHost, port, 10000), Global::ErrorSuccess);
            }
            for (int n = 0; n < kBatch; ++n)
                ASSERT_EQ(client->xml->SendCommand(text), Global::ErrorSuccess);
        }
        for (auto& client : clients) {
            ASSERT_TRUE(spinUntil([&] { return client->commands.lines().size() >= kBatch; }));
            answered += kBatch;
            client->commands.clear();
        }
    }
    m_computer.reset();  // its last summaries go out with it

    EXPECT_LT(QFileInfo(m_log.path()).size() - logBefore, 5 * 1024 * 1024);
    const QStringList lines = m_log.text().split(QLatin1Char('\n'));
    int shown = 0;
    int summarised = 0;
    const QRegularExpression summary(QStringLiteral(
        "(\\d+) lines about connections from 127\\.0\\.0\\.1 before their login were summarised in the last minute$"));
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("package version 1")) || line.contains(QLatin1String("AG00005.03:")) ||
            line.contains(QLatin1String("AG00005.08:"))) {
            ++shown;
            EXPECT_FALSE(line.contains(QString(65, QLatin1Char('d')))) << "the peer's text is cut";
        }
        const QRegularExpressionMatch m = summary.match(line);
        if (m.hasMatch())
            summarised += m.captured(1).toInt();
    }
    EXPECT_GT(summarised, 0);
    // One minute's few lines, two where the run took longer.
    EXPECT_LE(shown, 2 * Relocor::IOChannel::PreLoginLineLog::kLinesPerSource);
    EXPECT_EQ(shown + summarised, 3 * answered) << "each probe: its version, its error and the refusal";
}

// Sends a handshake of `version` with a passcode proof and returns the agent's reply (type 0 when
// none came).
P2VXML handshakeReply(ClientHarness& client, quint32 version, const CAuthInfo& auth)
{
    const int seen = client.commands.lines().size();
    P2VXML handshake;
    handshake.setPacketVersion(QString::number(version));
    handshake.setPacketType(P2V::PT_HANDSHAKE);
    handshake.setPacketNumber(quint32(seen + 1));
    handshake.setBodyDocument(CHandShake(version, QUuid()));
    handshake.setBodyDocument(auth);
    EXPECT_EQ(client.xml->SendCommand(handshake.xmlDocumentString()), Global::ErrorSuccess);
    P2VXML reply;
    spinUntil([&] {
        for (const QString& text : client.commands.lines().mid(seen)) {
            if (reply.loadXML(text) && reply.packetType() == P2V::PT_HANDSHAKE_REPLY)
                return true;
        }
        return false;
    });
    return reply;
}

// What a connection says in its handshake is its own: a stranger that speaks the older version and
// never logs in, and an older client that is refused, leave the version of every later client as
// it was, and all that the agent sends its admitted client is in that client's version.
TEST_F(ServerComputerTest, AConnectionsVersionIsItsOwn)
{
    ASSERT_TRUE(listen());
    const quint16 port = m_computer->getBoundListenPort();
    const CAuthInfo wrong = authInfo(QStringLiteral("not"), QStringLiteral("the key"));
    {
        ClientHarness stranger;
        ASSERT_EQ(stranger.client.Connect(QHostAddress::LocalHost, port, 10000), Global::ErrorSuccess);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const P2VXML refused = handshakeReply(stranger, 8, wrong);
            EXPECT_EQ(refused.errorCode(), Global::ErrPasscodeMismatch);
            EXPECT_EQ(refused.packetVersion(), QStringLiteral("8")) << "answered in its own version";
        }
    }
    EXPECT_EQ(m_computer->clientSession(), nullptr);

    const auto versionsOf = [](const QStringList& texts) {
        QStringList versions;
        for (const QString& text : texts) {
            P2VXML packet;
            if (packet.loadXML(text))
                versions << packet.packetVersion();
        }
        return versions;
    };
    auto admin = std::make_unique<ClientHarness>();
    ASSERT_EQ(admin->client.Connect(QHostAddress::LocalHost, port, 10000), Global::ErrorSuccess);
    ASSERT_TRUE(logIn(*admin)) << "a version-9 login after the stranger's";
    ASSERT_NE(m_computer->clientSession(), nullptr);
    EXPECT_EQ(m_computer->clientSession()->version(), 9u);
    // A request of the client and a packet of the agent's own.
    P2VXML query;
    query.setPacketVersion(QStringLiteral("9"));
    query.setPacketType(P2V::PT_RSM_QUERY);
    query.setPacketNumber(7);
    ASSERT_EQ(admin->xml->SendCommand(query.xmlDocumentString()), Global::ErrorSuccess);
    m_computer->getXmlServer()->progressNotify(15, 1, 1, 5, 10);
    ASSERT_TRUE(spinUntil([&] { return admin->commands.lines().size() >= 3; }));
    EXPECT_EQ(versionsOf(admin->commands.lines()), QStringList({QStringLiteral("9"), QStringLiteral("9"), QStringLiteral("9")}));
    admin.reset();
    ASSERT_TRUE(waitFor(QStringLiteral("56 0x8000000")));

    // An older client refused, then a client of this version.
    ClientHarness older;
    ASSERT_EQ(older.client.Connect(QHostAddress::LocalHost, port, 10000), Global::ErrorSuccess);
    EXPECT_EQ(handshakeReply(older, 8, wrong).packetVersion(), QStringLiteral("8"));
    ClientHarness next;
    ASSERT_EQ(next.client.Connect(QHostAddress::LocalHost, port, 10000), Global::ErrorSuccess);
    ASSERT_TRUE(logIn(next));
    EXPECT_EQ(versionsOf(next.commands.lines()), QStringList{QStringLiteral("9")});
    EXPECT_FALSE(m_log.contains(QStringLiteral("current version 8"))) << "no packet was measured against the older version";
}

} // namespace
