#pragma once
// The UDP endpoint framework (docs/ioc-protocol.md, section 9): one IPv4 datagram socket, the
// plug-ins that speak over it, and the broadcast to every interface.
//
// A service lives on the thread that made it: datagrams are read there and handed to the plug-ins
// there; Start and Stop are called there. Sending (SendTo, Broadcast) may come from any thread.

#include "platform/communication/UdpDatagram.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

class QSocketNotifier;

namespace Relocor {
namespace UDP {

// What the endpoint's owner (the server computer) tells about itself; asked for every datagram
// that goes out, so it is always current.
struct HostInfo {
    QString hostName;
    bool busy = false;               // a client is connected
    quint32 modes = 0;               // connection modes served
    quint32 protocolVersion = 0;     // handshake version spoken
    QByteArray fingerprint;          // SHA-256 of the TLS certificate; empty without TLS
    QHostAddress listenAddress;      // the TCP server; null or any: every address
    quint16 listenPort = 0;
};

class IHost {
public:
    virtual ~IHost() = default;
    virtual HostInfo GetHostInfo() const = 0;
};

// The listen pair of the datagram header for a host's TCP server.
AddrPair ListenPair(const HostInfo& host);

// The sender of a received datagram: what its header says, and where it came from.
struct SenderInfo {
    Endpoint::Info endpoint;
    AddrPair reply;     // as the sender wrote it
    AddrPair listen;    // as the sender wrote it
    AddrPair source;    // the datagram's source address and port
};

namespace Endpoint {
class Service;
}

// A plug-in: one plug-in id of the datagrams, served by one service.
class IPlugin {
public:
    virtual ~IPlugin() = default;

    virtual quint8 GetId() const = 0;
    // Asked by RegPlugin; a plug-in serves one service.
    virtual bool CanConnectToService(const Endpoint::Service* service) const { return m_service == nullptr && service; }
    virtual void onStarted() {}
    // Still able to send.
    virtual void onAboutToStop() {}
    virtual void onStopped() {}
    // A datagram of this plug-in's id, parsed.
    virtual void onPacketReceived(const Wire::Datagram& datagram, const SenderInfo& sender) {}
    // Raw entry from the service: the datagram and where it came from.
    virtual void onDatagramReceived(const Wire::Datagram& datagram, const AddrPair& source);

    Endpoint::Service* GetService() const { return m_service; }

private:
    friend class Endpoint::Service;
    Endpoint::Service* m_service = nullptr;
};

namespace Service {

// The address and port to answer a sender at: the reply pair it wrote, its zeros filled from the
// datagram's source. False when that gives no unicast address or no port.
bool GetBackAddr(const AddrPair& reply, const AddrPair& source, QHostAddress& address, quint16& port);

} // namespace Service

namespace Endpoint {

class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(const Info& info, QObject* parent = nullptr);
    ~Service() override;

    const Info& GetInfo() const { return m_info; }
    void SetBrcPortList(const QList<quint16>& ports);
    QList<quint16> GetBrcPortList() const;
    // False when a plug-in with its id is registered already or it serves another service.
    bool RegPlugin(const SmartPtr<IPlugin>& plugin);

    // Binds the address (IPv4 only; any address, Qt's dual-stack Any included, is 0.0.0.0) and
    // port, then starts the plug-ins. False when the bind fails or it runs already.
    bool Start(const QHostAddress& address, quint16 port);
    void Stop();
    bool IsStarted() const;
    // The bound port while started (the system's choice for port 0), else 0.
    quint16 GetPort() const;

    // The service fills in the sender and the reply pair (0.0.0.0 and the bound port). False when
    // the datagram cannot be sent (not started, too large, the system refused).
    bool SendTo(const Wire::Datagram& datagram, const QHostAddress& address, quint16 port);
    // To every broadcast address, on every port of the list; true when at least one went out.
    bool Broadcast(const Wire::Datagram& datagram);

private:
    void onReadable();
    QByteArray encode(Wire::Datagram datagram) const;
    bool send(const QByteArray& bytes, quint32 address, quint16 port);

    const Info m_info;
    QList<SmartPtr<IPlugin>> m_plugins;
    QList<quint16> m_brcPorts;
    QSocketNotifier* m_notifier = nullptr;
    mutable std::mutex m_mutex;    // guards the two below; sends come from any thread
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace Endpoint
} // namespace UDP
} // namespace Relocor
