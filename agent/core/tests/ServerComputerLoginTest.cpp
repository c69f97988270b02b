// The login gate of the server computer's connections, through its XML command server. Not run
// under the thread sanitizer: received commands cross threads as Qt's implicitly shared strings,
// whose counts it cannot follow into the uninstrumented Qt library.
#include "agent/core/tests/ServerComputerHarness.h"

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

} // namespace
