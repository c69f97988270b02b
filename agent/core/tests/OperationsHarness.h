#pragma once
// A server computer of the handler tests with a small disk for the disk API, whose simple requests
// are answered as the packet workers ask them (OperationsTest), and the same computer listening
// on 127.0.0.1 with an IOChannel client connected to it (ConnectedTest).

#include "agent/core/tests/HandlerHarness.h"
#include "agent/core/tests/ServerComputerHarness.h"

#include "common/HostRoot.h"
#include "platform/agentmodel/CRsmMigrationInfo.h"
#include "testsupport/TestFiles.h"

#include <QTcpServer>

namespace HandlerTesting {

using ServerComputerTesting::ClientHarness;
using XmlServerTest::spinUntil;

class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_config.path()));
        // The disk API's computer of this host: one small disk of the test.
        const QString disk = m_config.filePath(QStringLiteral("disk.img"));
        QByteArray sectors(1 << 20, '\0');
        sectors[510] = char(0x55);   // an empty MBR
        sectors[511] = char(0xAA);
        ASSERT_TRUE(writeFile(disk, sectors));
        m_env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(disk));
        computer.reset(new TestServerComputer);
    }
    void TearDown() override
    {
        computer.reset();
        setHostRoot(QString());
    }
    QString answer(PACKET_TYPE type)
    {
        const CHandShake handshake(computer->handshakeVersion(), QUuid());
        CBaseXmlParser parser = type == 54 ? request(*computer, type, {&handshake}) : request(*computer, type);
        serve(*computer, parser);
        m_lastText = parser.replyText();
        return QStringLiteral("%1 %2").arg(parser.replyType()).arg(statusText(parser.replyStatus()));
    }

    TraceLogCapture m_log;
    QTemporaryDir m_config;
    EnvGuard m_env;
    std::unique_ptr<TestServerComputer> computer;
    QString m_lastText;
};

class ConnectedTest : public OperationsTest {
protected:
    void SetUp() override
    {
        OperationsTest::SetUp();
        computer->setAuthRequired(IOChannel::ModeNetwork, false);
        computer->setListenAddress(QHostAddress::LocalHost);
        computer->setListenPort(0);
        computer->startListen(IOChannel::ModeNetwork);
        ASSERT_TRUE(spinUntil([&] { return computer->notes.count(QStringLiteral("50 0x8000000")) > 0; }));
        ASSERT_EQ(client.client.Connect(QHostAddress::LocalHost, computer->getBoundListenPort(), 10000),
                  Global::ErrorSuccess);
        ASSERT_TRUE(spinUntil([&] { return computer->notes.count(QStringLiteral("54 0x8000000")) > 0; }));
    }

    // Sends a handshake (with what the client supports, when given) and waits for its reply; the
    // reply's packet.
    P2VXML handshake(quint32 version, const QUuid& session, const CompatibilityInfo* supported = nullptr)
    {
        P2VXML packet;
        packet.setPacketVersion(QString::number(version));
        packet.setPacketType(54);
        packet.setPacketSubmit(PACKET_SUBMIT_REQUEST);
        packet.setPacketNumber(++m_number);
        packet.setBodyDocument(CHandShake(version, session));
        if (supported)
            packet.setBodyDocument(*supported);
        EXPECT_EQ(client.xml->SendCommand(packet.xmlDocumentString()), Global::ErrorSuccess);
        return waitForPacket(55);
    }
    // Sends a request of that type, numbered after the last, with `document` as its body when given.
    bool ask(PACKET_TYPE type, const CBaseNode* document = nullptr)
    {
        P2VXML packet;
        packet.setPacketVersion(QStringLiteral("9"));
        packet.setPacketType(type);
        packet.setPacketSubmit(PACKET_SUBMIT_REQUEST);
        packet.setPacketNumber(++m_number);
        if (document)
            packet.setBodyDocument(*document);
        return client.xml->SendCommand(packet.xmlDocumentString()) == Global::ErrorSuccess;
    }
    // A migration begun (75) with `step` as its one item, which then runs (84): false when it did
    // not start.
    bool startStep(const std::shared_ptr<LatchItem>& step)
    {
        computer->items = {step};
        if (!ask(75))
            return false;
        const P2VXML begun = waitForPacket(76);
        CRsmMigrationInfo info;
        QDomElement element = begun.bodyElement(QStringLiteral("RsmMigrationInfo"));
        if (begun.errorCode() != Global::ErrorSuccess || element.isNull() ||
            info.readXml(&element, QString(), false) != ZLV_S_OK || !ask(84, &info))
            return false;
        // The packets arrive through this thread's event loop: it runs while the test waits.
        return spinUntil([&] { return step->waitStarted(1, 0); });
    }
    // Sends a request of that type without documents.
    bool send(PACKET_TYPE type, quint32 number)
    {
        P2VXML packet;
        packet.setPacketVersion(QStringLiteral("9"));
        packet.setPacketType(type);
        packet.setPacketSubmit(PACKET_SUBMIT_REQUEST);
        packet.setPacketNumber(number);
        return client.xml->SendCommand(packet.xmlDocumentString()) == Global::ErrorSuccess;
    }
    // The next packet of that type from the agent; a packet of type 0 after 15 s.
    P2VXML waitForPacket(PACKET_TYPE type, int timeoutMs = 15000)
    {
        P2VXML found;
        spinUntil([&] {
            const QStringList lines = client.commands.lines();
            for (; m_read < lines.size(); ++m_read) {
                P2VXML packet;
                if (packet.loadXML(lines.at(m_read)) && packet.packetType() == type) {
                    found = packet;
                    ++m_read;
                    return true;
                }
            }
            return false;
        }, timeoutMs);
        return found;
    }
    static QUuid sessionOf(const P2VXML& reply)
    {
        QDomElement element = reply.bodyElement(QStringLiteral("HandShake"));
        CHandShake handshake;
        if (!element.isNull())
            handshake.readXml(&element, QString(), false);
        return handshake.getSessionId();
    }
    // A free loopback port of the system's choice.
    static quint16 freePort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }

    ClientHarness client;
    quint32 m_number = 0;
    int m_read = 0;
};

} // namespace HandlerTesting
