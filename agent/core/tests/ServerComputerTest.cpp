// The server computer in process: its listener and client slot through the notifications it
// raises, against a real listen server on 127.0.0.1 and the IOChannel client end.
#include "agent/core/tests/ServerComputerHarness.h"

#include "platform/agentmodel/P2VXML.h"
#include "platform/agentmodel/PacketTypes.h"
#include "testsupport/NetnsLink.h"
#include "testsupport/Sandbox.h"

#include <QTcpServer>
#include <QUdpSocket>

#include <atomic>
#include <thread>

namespace {

using namespace ServerComputerTesting;

TEST_F(ServerComputerTest, OneNetworkListenerAtATimeAndNoneForTheUsbCable)
{
    EXPECT_EQ(m_computer->typeCode(), 5u);
    EXPECT_EQ(m_computer->peerInfo().getNetType(), 2u);
    EXPECT_TRUE(m_computer->isAuthRequired(IOChannel::ModeNetwork));
    EXPECT_TRUE(m_computer->isAuthRequired(IOChannel::ModeUsbCable));

    m_computer->startListen(IOChannel::ModeUsbCable);
    EXPECT_EQ(notes.lines(), QStringList{QStringLiteral("51 0x8B01065")});

    ASSERT_TRUE(listen());
    const quint16 port = m_computer->getBoundListenPort();
    m_computer->startListen(IOChannel::ModeNetwork);
    ASSERT_TRUE(waitFor(QStringLiteral("50 0x8B01007")));
    EXPECT_EQ(m_computer->getBoundListenPort(), port) << "the first listener stays";
    EXPECT_TRUE(m_log.contains(QStringLiteral("Created Server object to listen IP = 127.0.0.1 Port = 0")));

    m_computer->stopListen(IOChannel::ModeNetwork);
    ASSERT_TRUE(waitFor(QStringLiteral("52 0x8000000")));
    EXPECT_EQ(m_computer->getBoundListenPort(), 0);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Server side : Listen stopped, IOChannel mode 0")));
}

TEST_F(ServerComputerTest, AFailedListenReleasesItsListenerSoTheNextOneIsNew)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    m_computer->setListenPort(holder.serverPort());
    m_computer->startListen(IOChannel::ModeNetwork);
    ASSERT_TRUE(waitFor(QStringLiteral("50 %1").arg(statusText(Global::ErrListenAddressInUse))));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Server side : Listen started, IOChannel mode 0, res 0x8B01010")));

    m_computer->setListenPort(0);
    ASSERT_TRUE(listen());
    EXPECT_EQ(notes.count(QStringLiteral("50 0x8B01007")), 0);
}

TEST_F(ServerComputerTest, OneClientIsServedAndItsDisconnectFreesTheSlot)
{
    ASSERT_TRUE(listen());
    const quint16 port = m_computer->getBoundListenPort();
    IOChannel::Mode mode = IOChannel::ModeUsbCable;
    EXPECT_FALSE(m_computer->getClientMode(mode));

    // A connection is the client once it has logged in.
    auto first = std::make_unique<ClientHarness>();
    ASSERT_EQ(first->client.Connect(QHostAddress::LocalHost, port, 10000), Global::ErrorSuccess);
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(notes.count(QStringLiteral("54 0x8000000")), 0);
    EXPECT_FALSE(m_computer->isBusy());
    ASSERT_TRUE(logIn(*first));
    EXPECT_TRUE(m_computer->isBusy());
    ASSERT_TRUE(m_computer->getClientMode(mode));
    EXPECT_EQ(mode, IOChannel::ModeNetwork);
    // The services talk to the client: a command comes back through the XML command service.
    auto* xml = dynamic_cast<Relocor::IOChannel::XmlCmd::Service*>(
        m_computer->getServiceManager()->GetService(Relocor::IOChannel::XmlCmd::Service::kId).get());
    ASSERT_NE(xml, nullptr);
    ASSERT_EQ(xml->SendCommand(QStringLiteral("<hello/>")), Global::ErrorSuccess);
    ASSERT_TRUE(first->commands.waitFor(QStringLiteral("<hello/>")));

    // Beside the logged-in client a second one is turned away without a notification; the first
    // keeps its connection.
    ClientHarness second;
    // Whether its connection completes before it is turned away does not matter here.
    static_cast<void>(second.client.Connect(QHostAddress::LocalHost, port, 10000));
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(notes.count(QStringLiteral("54 0x8000000")), 1);
    EXPECT_TRUE(first->client.IsConnected());

    // A disconnect reported for the other mode keeps the client and its session.
    const std::shared_ptr<P2V::Session> admitted = m_computer->clientSession();
    ASSERT_NE(admitted, nullptr);
    m_computer->OnClientDisconnected(IOChannel::ModeUsbCable);
    EXPECT_TRUE(m_computer->isBusy());
    EXPECT_EQ(m_computer->clientSession(), admitted);
    EXPECT_EQ(notes.count(QStringLiteral("57 0x8000000")), 0);

    first.reset();
    ASSERT_TRUE(waitFor(QStringLiteral("56 0x8000000")));
    EXPECT_FALSE(m_computer->isBusy());
    EXPECT_EQ(m_computer->clientSession(), nullptr) << "the gone client's session goes with it";
    EXPECT_FALSE(m_computer->getClientMode(mode));
    EXPECT_EQ(xml->SendCommand(QStringLiteral("<gone/>")), Global::ErrMigrationDisconnected);

    ClientHarness third;
    ASSERT_EQ(third.client.Connect(QHostAddress::LocalHost, port, 10000), Global::ErrorSuccess);
    ASSERT_TRUE(logIn(third));
    EXPECT_EQ(notes.count(QStringLiteral("54 0x8000000")), 2);
}

// A client that logs in, goes and comes back at once, over and over, is answered every time,
// though the agent may not have taken in its leaving when it is back.
TEST_F(ServerComputerTest, AClientThatReconnectsAtOnceIsAnsweredEveryTime)
{
    m_computer->setAuthRequired(IOChannel::ModeNetwork, false);
    ASSERT_TRUE(listen());
    const quint16 port = m_computer->getBoundListenPort();
    constexpr int kRounds = 50;
    for (int round = 1; round <= kRounds; ++round) {
        ClientHarness c;
        ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, port, 10000), Global::ErrorSuccess) << "round " << round;
        P2VXML handshake;
        handshake.setPacketVersion(QString::number(m_computer->handshakeVersion()));
        handshake.setPacketType(P2V::PT_HANDSHAKE);
        handshake.setPacketNumber(quint32(round));
        handshake.setBodyDocument(CHandShake(m_computer->handshakeVersion(), QUuid()));
        ASSERT_EQ(c.xml->SendCommand(handshake.xmlDocumentString()), Global::ErrorSuccess);
        P2VXML reply;
        ASSERT_TRUE(spinUntil([&] {
            for (const QString& line : c.commands.lines())
                if (reply.loadXML(line) && reply.packetType() == P2V::PT_HANDSHAKE_REPLY)
                    return true;
            return false;
        })) << "round " << round << " unanswered";
        EXPECT_EQ(statusText(reply.errorCode()), statusText(Global::ErrorSuccess)) << "round " << round;
    }
    EXPECT_TRUE(waitFor(QStringLiteral("56 0x8000000"), kRounds));
    EXPECT_EQ(notes.count(QStringLiteral("54 0x8000000")), kRounds);
}

TEST_F(ServerComputerTest, StoppingTheListenerEndsTheClientFirst)
{
    ASSERT_TRUE(listen());
    ClientHarness client;
    ASSERT_EQ(client.client.Connect(QHostAddress::LocalHost, m_computer->getBoundListenPort(), 10000),
              Global::ErrorSuccess);
    ASSERT_TRUE(logIn(client));

    m_computer->stopListen(IOChannel::ModeNetwork);
    ASSERT_TRUE(waitFor(QStringLiteral("52 0x8000000")));
    const QStringList lines = notes.lines();
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("56 0x8000000"), QStringLiteral("52 0x8000000")}));
    EXPECT_FALSE(m_computer->isBusy());
    // A stop without a listener only logs.
    m_computer->stopListen(IOChannel::ModeNetwork);
    EXPECT_EQ(notes.count(QStringLiteral("52 0x8000000")), 1);
}

// The GUI changes the peer info while the agent's handshake replies and its discovery read it:
// each reader sees one whole value that was set.
TEST_F(ServerComputerTest, PeerInfoChangedWhileTheAgentReadsIt)
{
    std::atomic<bool> written{false};
    std::thread gui([&] {
        for (quint32 i = 0; i < 2000; ++i) {
            PeerInfo peer = m_computer->peerInfo();
            peer.setModes(1 + i % 2);
            peer.setProductType(1 + i % 2);   // set together with the modes: a torn read shows
            m_computer->setPeerInfo(peer);
        }
        written = true;
    });
    int reads = 0;
    while (!written || reads < 10) {
        const quint32 announced = m_computer->GetHostInfo().modes;
        EXPECT_TRUE(announced == 1 || announced == 2 || announced == 0) << announced;
        const auto body = m_computer->handshakeReplyBody(CHandShake(), CAuthInfo());
        const auto* peer = dynamic_cast<const PeerInfo*>(body.back().get());
        ASSERT_NE(peer, nullptr);
        EXPECT_TRUE(peer->getModes() == peer->getProductType() || peer->getModes() == 0) << peer->getModes();
        ++reads;
    }
    gui.join();
    EXPECT_EQ(m_computer->peerInfo().getNetType(), 2u);
}

TEST_F(ServerComputerTest, CloneAbortIsNotifiedOncePerCapture)
{
    m_computer->slotNotifyCloneAbort();
    m_computer->slotNotifyCloneAbort();
    EXPECT_EQ(notes.lines(), QStringList{QStringLiteral("24 0x0")});
}

TEST_F(ServerComputerTest, UdpEndpointFollowsTheNetworkListenerAndAnnouncesClients)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    NetnsLink link;
    ASSERT_TRUE(link.error().isEmpty()) << qPrintable(link.error());
    // The agent's broadcasts reach this namespace's own sockets too.
    QUdpSocket announcements;
    ASSERT_TRUE(announcements.bind(QHostAddress(QHostAddress::AnyIPv4), Relocor::UDP::ServerAgent::kBroadcastPort));
    // The busy flag of the next i-am, or -1 when none comes.
    const auto nextBusy = [&]() {
        namespace Wire = Relocor::UDP::Wire;
        int busy = -1;
        spinUntil([&] {
            while (busy < 0 && announcements.hasPendingDatagrams()) {
                QByteArray bytes(2048, '\0');
                bytes.resize(int(announcements.readDatagram(bytes.data(), bytes.size())));
                Wire::Datagram d;
                const char* reason = nullptr;
                if (Wire::Parse(bytes.constData(), bytes.size(), &d, &reason) && d.plugin == Wire::PluginWhoIsHere
                    && d.type == Wire::MsgIAm)
                    busy = d.items.value(Wire::ItemBusy).at(0);
            }
            return busy >= 0;
        });
        return busy;
    };

    m_computer->setUdpAgentEnabled(true);
    ASSERT_TRUE(listen());
    EXPECT_TRUE(m_computer->getUdpAgent()->IsStarted());
    EXPECT_EQ(nextBusy(), 0);
    auto client = std::make_unique<ClientHarness>();
    ASSERT_EQ(client->client.Connect(QHostAddress::LocalHost, m_computer->getBoundListenPort(), 10000), Global::ErrorSuccess);
    ASSERT_TRUE(logIn(*client));
    EXPECT_EQ(nextBusy(), 1);
    client.reset();
    ASSERT_TRUE(waitFor(QStringLiteral("56 0x8000000")));
    EXPECT_EQ(nextBusy(), 0);
    m_computer->stopListen(IOChannel::ModeNetwork);
    ASSERT_TRUE(waitFor(QStringLiteral("52 0x8000000")));
    EXPECT_FALSE(m_computer->getUdpAgent()->IsStarted());

    // Disabled, the next listener starts alone.
    m_computer->setUdpAgentEnabled(false);
    m_computer->startListen(IOChannel::ModeNetwork);
    ASSERT_TRUE(waitFor(QStringLiteral("50 0x8000000"), 2));
    EXPECT_FALSE(m_computer->getUdpAgent()->IsStarted());
}

} // namespace
