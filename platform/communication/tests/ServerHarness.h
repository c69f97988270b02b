#pragma once
// An IOChannel server under test with its services, recording its signals and the commands it
// receives. Signals are taken by direct connections on the I/O thread and recorded in an EventLog,
// so the tests run the same under the thread sanitizer.

#include "platform/communication/IOChannelClient.h"
#include "platform/communication/IOChannelServer.h"
#include "platform/communication/RmdiService.h"
#include "platform/communication/XmlCmdService.h"
#include "testsupport/EventLog.h"

namespace IocTest {

using namespace Relocor::IOChannel;

using ::EventLog;

inline QString statusText(err_status_t status)
{
    return QStringLiteral("0x") + QString::number(status, 16).toUpper();
}

struct ServerHarness {
    ServerHarness(const QHostAddress& address, _ZLV_SECURITY_LEVEL level, quint16 port = 0)
        : xml(new XmlCmd::Service), rmdi(new Relocor::IOChannel::Rmdi::Service), server(address, port, level)
    {
        services.RegService(SmartPtr<Service::Base>(xml));
        services.RegService(SmartPtr<Service::Base>(rmdi));
        // As the agent does: the services hear the listener's connections, logged in or not.
        services.SetChannel(&server);
        QObject::connect(&server, &Server::sStarted, [this](IOChannel::Mode mode, err_status_t status) {
            events.add(QStringLiteral("started %1 %2").arg(mode).arg(statusText(status)));
        });
        QObject::connect(&server, &Server::sStopped, [this](IOChannel::Mode mode) {
            events.add(QStringLiteral("stopped %1").arg(mode));
        });
        QObject::connect(&server, &Server::sClientConnected, [this](IOChannel::Mode mode) {
            services.SetChannel(&server);
            events.add(QStringLiteral("connected %1").arg(mode));
        });
        QObject::connect(&server, &Server::sClientDisconnected, [this](IOChannel::Mode mode) {
            events.add(QStringLiteral("disconnected %1").arg(mode));
        });
        QObject::connect(xml, &XmlCmd::Service::sCommandReceived, [this](const QString& text) { commands.add(text); });
    }
    ~ServerHarness() { services.ResetChannel(); }

    // Listens and waits for the outcome; true on success.
    bool listen()
    {
        return server.StartListen() && events.waitForSize(1) && events.lines().first().startsWith(QStringLiteral("started 0 0x8000000"));
    }
    quint16 port() const { return server.GetListenPort(); }

    EventLog events;
    EventLog commands;       // the texts received, in order
    Service::Manager services;
    XmlCmd::Service* xml;    // owned by `services`
    Relocor::IOChannel::Rmdi::Service* rmdi;     // owned by `services`
    Server server;           // last: it goes first, before what its signals reach
};

// A client end with its own services, as the migration client would have.
struct ClientHarness {
    explicit ClientHarness(_ZLV_SECURITY_LEVEL level = ZLV_SECURITY_LEVEL_PLAIN)
        : xml(new XmlCmd::Service), rmdi(new Relocor::IOChannel::Rmdi::Service), client(level)
    {
        services.RegService(SmartPtr<Service::Base>(xml));
        services.RegService(SmartPtr<Service::Base>(rmdi));
        QObject::connect(xml, &XmlCmd::Service::sCommandReceived, [this](const QString& text) { commands.add(text); });
        services.SetChannel(&client);
    }
    ~ClientHarness()
    {
        client.Disconnect();
        services.ResetChannel();
    }
    EventLog commands;
    Service::Manager services;
    XmlCmd::Service* xml;
    Relocor::IOChannel::Rmdi::Service* rmdi;
    Client client;
};

} // namespace IocTest
