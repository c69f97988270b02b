#pragma once
// An IOChannel server under test with its services, recording its signals and the commands it
// receives. Signals are taken by direct connections on the I/O thread and recorded behind a
// std::mutex, so the tests run the same under the thread sanitizer.

#include "platform/communication/IOChannelServer.h"
#include "platform/communication/RmdiService.h"
#include "platform/communication/XmlCmdService.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace IocTest {

using namespace Relocor::IOChannel;

// Lines such as "started 0 0x8000000", "connected 0", in the order they happened.
class EventLog {
public:
    void add(const QString& line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.append(line);
        }
        m_cv.notify_all();
    }
    // Waits until `line` has been recorded `count` times.
    bool waitFor(const QString& line, int count = 1, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lines.count(line) >= count; });
    }
    bool waitForSize(int size, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lines.size() >= size; });
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    QStringList m_lines;
};

inline QString statusText(err_status_t status)
{
    return QStringLiteral("0x") + QString::number(status, 16).toUpper();
}

struct ServerHarness {
    ServerHarness(const QHostAddress& address, _ZLV_SECURITY_LEVEL level, quint16 port = 0)
        : xml(new XmlCmd::Service), rmdi(new Rmdi::Service), server(address, port, level)
    {
        services.RegService(SmartPtr<Service::Base>(xml));
        services.RegService(SmartPtr<Service::Base>(rmdi));
        // As the agent does: services follow the client directly on the server's thread.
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
            services.ResetChannel();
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
    Rmdi::Service* rmdi;     // owned by `services`
    Server server;           // last: it goes first, before what its signals reach
};

} // namespace IocTest
