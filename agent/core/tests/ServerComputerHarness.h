#pragma once
// A server computer listening on 127.0.0.1 (plain TCP, a port of the system's choice), its
// notifications recorded as "50 0x8000000", and the IOChannel client end to reach it.
#include "agent/core/CNetServerComputer.h"
#include "agent/core/tests/TestComputer.h"
#include "agent/core/tests/XmlServerHarness.h"
#include "platform/agentmodel/P2VXML.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/communication/PasscodeCrypto.h"
#include "platform/communication/tests/ServerHarness.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/TraceLogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ServerComputerTesting {

using IocTest::ClientHarness;
using IocTest::statusText;
using XmlServerTest::spinUntil;

// Logs the client in with the proof of a passcode key that the computer keeps for good (no PAM
// needed); true once the handshake is accepted (in `notes`) and the client is the computer's.
inline bool logIn(CNetServerComputer& computer, ClientHarness& client, EventLog& notes)
{
    const QByteArray key = QByteArray(16, 'k') + QByteArray(32, '\xAB');
    computer.getPasscodeAuthKey().Set(key, false);
    QString first, second;
    if (!Passcode::Crypto::MakePasscodeAuth(key, first, second))
        return false;
    const QString accepted = QStringLiteral("54 0x8000000");
    const int before = notes.count(accepted);
    const int received = client.commands.lines().size();
    // The client is admitted before its handshake is through: a real client waits for the answer
    // before its next request, and so does the test.
    const auto answered = [&] {
        for (const QString& text : client.commands.lines().mid(received)) {
            P2VXML reply;
            if (reply.loadXML(text) && reply.packetType() == P2V::PT_HANDSHAKE_REPLY)
                return true;
        }
        return false;
    };
    P2VXML handshake;
    handshake.setPacketVersion(QString::number(computer.handshakeVersion()));
    handshake.setPacketType(P2V::PT_HANDSHAKE);
    handshake.setPacketNumber(1);
    handshake.setBodyDocument(CHandShake(computer.handshakeVersion(), QUuid()));
    handshake.setBodyDocument(authInfo(first, second));
    return client.xml->SendCommand(handshake.xmlDocumentString()) == Global::ErrorSuccess
           && spinUntil([&] { return notes.count(accepted) > before && answered(); });
}

class ServerComputerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_config.path()));
        m_computer.reset(new CNetServerComputer);
        m_computer->setListenAddress(QHostAddress::LocalHost);
        m_computer->setListenPort(0);
        m_computer->setSecurityLevel(ZLV_SECURITY_LEVEL_PLAIN);
        // The UDP endpoint takes the agent's fixed port and broadcasts: only inside a private
        // network namespace (its own test).
        m_computer->setUdpAgentEnabled(false);
        QObject::connect(m_computer.get(), &CBaseComputer::sNotification,
                         [this](NOTIFICATION_WORKING n, quint32 value) { notes.add(QStringLiteral("%1 %2").arg(n).arg(statusText(value))); });
    }
    void TearDown() override { m_computer.reset(); }

    // Runs the event loop until `line` was raised `count` times.
    bool waitFor(const QString& line, int count = 1)
    {
        return spinUntil([&] { return notes.count(line) >= count; });
    }
    bool listen()
    {
        m_computer->startListen(IOChannel::ModeNetwork);
        return waitFor(QStringLiteral("50 0x8000000")) && m_computer->getBoundListenPort() != 0;
    }
    bool logIn(ClientHarness& client) { return ServerComputerTesting::logIn(*m_computer, client, notes); }

    TraceLogCapture m_log;
    QTemporaryDir m_config;
    EnvGuard m_env;
    std::unique_ptr<CNetServerComputer> m_computer;
    EventLog notes;
};

} // namespace ServerComputerTesting
