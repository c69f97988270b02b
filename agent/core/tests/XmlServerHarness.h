#pragma once
// The XML command server of a test computer behind a real listen server on 127.0.0.1. The test
// computer's handlers, set into the server's table, record what reaches them ("handshake worker", "rsm 80", "process 33", "event 8194"); a
// migration step (84 or 111) waits at a latch until a cancel (87 or 114), release() or a terminate
// lets it go; the power check fails with an exception and operation 29 with its error record. Notifications are recorded
// as "15 0x0".

#include "agent/core/P2VCFGServer.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/communication/tests/ServerHarness.h"
#include "testsupport/EventLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace XmlServerTest {

using namespace Relocor::IOChannel;
using IocTest::statusText;

// Runs the event loop until `done` holds or the time is up.
template <class Pred>
bool spinUntil(Pred done, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

class TestComputer : public CNetComputer {
public:
    TestComputer() : xml(new XmlCmd::Service), m_manager(new Service::Manager)
    {
        m_manager->RegService(SmartPtr<Service::Base>(xml));
        m_manager->RegService(SmartPtr<Service::Base>(new Relocor::IOChannel::Rmdi::Service));
        connect(this, &CBaseComputer::signalTerminate, this, [this](bool) { m_latch.notify_all(); },
                Qt::DirectConnection);
    }
    ~TestComputer() override
    {
        delete xmlServer();
        m_manager->ResetChannel();
    }

    SmartPtr<Service::Manager> getServiceManager() const override { return m_manager; }
    bool isClientLoginRequired() const override { return loginRequired; }

    P2V::Reply handShake(const P2V::Incoming& request)
    {
        calls.add(QThread::currentThread() == qApp->thread() ? QStringLiteral("handshake main")
                                                             : QStringLiteral("handshake worker"));
        // As the login does: an accepted handshake opens its connection's gate.
        request.from.SetAuthenticated(true);
        return P2V::Reply(55, Global::ErrorSuccess);
    }
    P2V::Reply migration(const P2V::Incoming& request)
    {
        const PACKET_TYPE type = request.type();
        calls.add(QStringLiteral("rsm %1").arg(type));
        PACKET_TYPE reply = 0;
        if (type == 84 || type == 111) {
            std::unique_lock<std::mutex> lock(m_latchMutex);
            ++m_blocked;
            m_latch.notify_all();
            m_latch.wait(lock, [this] { return m_released || isTerminated(); });
            --m_blocked;
            reply = type + 1;
        } else if (type == 87 || type == 114) {
            release();
            reply = type + 1;
        }
        calls.add(QStringLiteral("rsm %1 done").arg(type));
        return P2V::Reply(reply, Global::ErrorSuccess);
    }
    P2V::Reply batteryCheck(const P2V::Incoming&)
    {
        calls.add(QStringLiteral("battery"));
        throw std::runtime_error("no power supply class");
    }
    ErrorRecord operation(PACKET_TYPE operation)
    {
        calls.add(QStringLiteral("process %1").arg(operation));
        if (operation == 29)
            return {Global::ErrXenComputerCreate, QStringLiteral("Xen"), QStringLiteral("no such VM")};
        return {};
    }
    void customEvent(QEvent* event) override { calls.add(QStringLiteral("event %1").arg(int(event->type()))); }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_latchMutex);
        m_released = true;
        m_latch.notify_all();
    }
    // Waits until `count` steps wait at the latch.
    bool waitBlocked(int count, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(m_latchMutex);
        return m_latch.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_blocked >= count; });
    }

    std::atomic<bool> loginRequired{false};
    EventLog calls;
    XmlCmd::Service* xml;   // owned by the manager

private:
    SmartPtr<Service::Manager> m_manager;
    std::mutex m_latchMutex;
    std::condition_variable m_latch;
    int m_blocked = 0;
    bool m_released = false;
};

// The server under test with the test computer's handlers in its table, recording the packets
// handed to receive() ("request 54 1") and those that pass onPacketNotify ("out 55").
class RecordingServer : public P2VCFGServer {
public:
    explicit RecordingServer(TestComputer* computer) : P2VCFGServer(computer)
    {
        PacketHandlerTable& table = handlers();
        table.setRequest(P2V::PT_HANDSHAKE, [computer](const P2V::Incoming& request) { return computer->handShake(request); });
        table.setRequest(P2V::PT_BATTERY_CHECK,
                         [computer](const P2V::Incoming& request) { return computer->batteryCheck(request); });
        for (const P2V::PacketTypeRange& range : P2V::kMigrationTypes) {
            for (PACKET_TYPE type = range.first; type <= range.last; ++type)
                table.setRequest(type, [computer](const P2V::Incoming& request) { return computer->migration(request); });
        }
        for (PACKET_TYPE type : {P2V::PT_ABORT, P2V::PT_XEN_SOURCE, P2V::PT_MIGRATION_START})
            table.setOperation(type, [computer, type](const P2V::Incoming&) { return computer->operation(type); });
        connect(this, &BaseP2VCFG::sNotification, this,
                [this](NOTIFICATION_WORKING n, quint32 value) { notifications.add(QStringLiteral("%1 %2").arg(n).arg(statusText(value))); },
                Qt::DirectConnection);
    }
    // Before the overrides go: the workers may be in them.
    ~RecordingServer() override { terminateRunningPackets(); }
    void receive(const P2V::Incoming& packet) override
    {
        requests.add(QStringLiteral("request %1 %2").arg(packet.type()).arg(packet.packet->packetSubmit()));
        P2VCFGServer::receive(packet);
    }
    void onPacketNotify(const P2V::Outgoing& packet) override
    {
        outgoing.add(QStringLiteral("out %1").arg(packet.packet.packetType()));
        P2VCFGServer::onPacketNotify(packet);
    }
    // A packet given as text, on its way out to the current client.
    void sendOut(const QString& text)
    {
        P2V::Outgoing packet;
        EXPECT_TRUE(packet.packet.loadXML(text)) << qPrintable(text);
        onPacketNotify(packet);
    }

    EventLog notifications;
    EventLog requests;
    EventLog outgoing;
};

// A test computer with its XML server, listening on 127.0.0.1 at a port of the system's choice.
struct XmlServerHarness {
    XmlServerHarness() : server(QHostAddress::LocalHost, 0, ZLV_SECURITY_LEVEL_PLAIN)
    {
        xml = new RecordingServer(&computer);
        QObject::connect(&server, &Server::sStarted, [this](IOChannel::Mode, err_status_t status) {
            events.add(QStringLiteral("started %1").arg(statusText(status)));
        });
        QObject::connect(&server, &Server::sClientConnected, [this](IOChannel::Mode) {
            computer.getServiceManager()->SetChannel(&server);
            events.add(QStringLiteral("connected"));
        });
        QObject::connect(&server, &Server::sClientDisconnected, [this](IOChannel::Mode) {
            computer.getServiceManager()->ResetChannel();
            events.add(QStringLiteral("disconnected"));
        });
    }
    ~XmlServerHarness() { computer.getServiceManager()->ResetChannel(); }

    bool listen() { return server.StartListen() && events.waitFor(QStringLiteral("started 0x8000000")); }
    quint16 port() const { return server.GetListenPort(); }

    EventLog events;
    TestComputer computer;
    RecordingServer* xml;   // owned by the computer
    Server server;          // last: it goes first
};

} // namespace XmlServerTest
