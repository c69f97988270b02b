#pragma once
// The remote-disk-image listen server: unlike the agent's one-client server, it serves several
// connections at once, each named by a handle, and carries service 1 (remote disk images) only.
// Connections run on one I/O thread; the signals are emitted, in the order things happened, on a
// thread of their own, so a slot may block on a send while the I/O goes on.

#include "platform/communication/IOPackage.h"
#include "platform/communication/Link.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace Relocor {
namespace IOChannel {
class IoThread;
}
} // namespace Relocor

namespace IOService {

namespace IOSender {
// A connection of the server: a UUID text given when it is accepted.
typedef QString Handle;
enum State : quint32 {
    Disconnected = 0,
    Connected = 1,   // a server listens; a client is connected
};
enum Type : quint32 {
    RemoteDiskImageServer = 6,
};
} // namespace IOSender

namespace IOSendJob {
// A package handed to a connection; see Relocor::IOChannel::SendJob.
typedef std::shared_ptr<Relocor::IOChannel::SendJob> Handle;
struct Response {
    AgentStatus status = AgentStatus::Success;
    QList<SmartPtr<IOPackage>> responsePackages;
};
} // namespace IOSendJob

// Certificate and key of a server of its own. The agent presents its own identity: these stay empty.
struct IOCredentials {
    QByteArray certificate;
    QByteArray privateKey;
    QList<QByteArray> caCertificates;
    bool isEmpty() const { return certificate.isEmpty() && privateKey.isEmpty() && caCertificates.isEmpty(); }
};

// How a server is reached: the stream's security level and the one peer address admitted (any
// when null); a connection from another address is dropped when it is accepted.
struct IORoutingTable {
    _ZLV_SECURITY_LEVEL securityLevel = ZLV_SECURITY_LEVEL_PLAIN;
    QHostAddress allowedPeer;
};

namespace IORoutingTableHelper {
IORoutingTable GetServerRoutingTable(_ZLV_SECURITY_LEVEL securityLevel);
} // namespace IORoutingTableHelper

class IOServerInterface : public QObject {
    Q_OBJECT
public:
    // Listens; Connected on success, else Disconnected (the reason is logged).
    virtual IOSender::State listen() = 0;
    // Closes the listener and every connection, ending their sends and waits, and returns once
    // the disconnection signals have been emitted (at once when called from a slot).
    virtual void stopListening() = 0;
    // Asks to drop the connection; false when the server has no such client. The disconnection
    // signal follows.
    virtual bool disconnectClient(const IOSender::Handle& client) = 0;
    // Queues the package to the client. A package that answers another (makeDirectResponse) is
    // sent alone; any other is a request whose job also receives the client's answer.
    virtual AgentStatus sendPackage(const IOSender::Handle& client, const SmartPtr<IOPackage>& package,
                                    IOSendJob::Handle* job) = 0;
    // The bound port while listening (the system's choice for port 0), else 0.
    virtual quint16 listenPort() const = 0;

signals:
    void onClientConnected(IOSender::Handle);
    void onClientDisconnected(IOSender::Handle);
    // A package that answers no waiting request.
    void onPackageReceived(IOSender::Handle, const SmartPtr<IOPackage>);
    // A package marked as an answer that nobody waits for (any more).
    void onResponsePackageReceived(IOSender::Handle, IOSendJob::Handle, const SmartPtr<IOPackage>);
    void onServerStateChanged(IOSender::State);
    void onClientStateChanged(IOSender::Handle, IOSender::State);
};

class IOServer : public IOServerInterface {
    Q_OBJECT
public:
    static constexpr int kMaxHandshakes = 8;
    static constexpr int kMaxClients = 64;
    // Bytes of received packages whose signals are not emitted yet, per connection; a client that
    // sends faster than its packages are handled is dropped.
    static constexpr qint64 kMaxUndelivered = 2 * qint64(Relocor::IOChannel::Wire::kMaxFrame);

    // `host` is an address in text ("" or "0.0.0.0": every address), `port` at most 65535.
    // `reserved` selects nothing here; the credentials must be empty.
    IOServer(const IORoutingTable& routing, IOSender::Type type, const QString& host, quint32 port, bool reserved,
             const IOCredentials& credentials);
    ~IOServer() override;

    IOSender::State listen() override;
    void stopListening() override;
    bool disconnectClient(const IOSender::Handle& client) override;
    AgentStatus sendPackage(const IOSender::Handle& client, const SmartPtr<IOPackage>& package,
                            IOSendJob::Handle* job) override;
    quint16 listenPort() const override { return m_boundPort.load(); }

private:
    class Worker;

    // Runs `emitter` on the signal thread unless the server is going away.
    void Emit(std::function<void()> emitter);
    void WaitForSignals();
    std::shared_ptr<Relocor::IOChannel::Link> LinkOf(const IOSender::Handle& client) const;

    const IORoutingTable m_routing;
    const QString m_host;
    const quint32 m_port;
    const bool m_credentialsGiven;
    std::unique_ptr<Relocor::IOChannel::IoThread> m_io;
    std::unique_ptr<Relocor::IOChannel::IoThread> m_signals;
    Worker* m_worker = nullptr;   // lives on the I/O thread
    mutable std::mutex m_mutex;
    std::map<IOSender::Handle, std::shared_ptr<Relocor::IOChannel::Link>> m_links;   // connected clients
    std::atomic<quint16> m_boundPort{0};
    std::atomic<bool> m_dying{false};
};

} // namespace IOService

Q_DECLARE_METATYPE(IOService::IOSender::State)
