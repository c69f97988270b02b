/*
 * Runs one IPv4 UDP socket and shares it among plug-ins. Start binds the socket and hooks a
 * notifier to onReadable, which parses each datagram, drops the endpoint's own, and passes the
 * rest to the plug-in whose id the header names. Outgoing datagrams go through encode, which
 * stamps sender and reply port, and then through send. m_mutex guards the descriptor, port,
 * notifier and broadcast ports; it is not recursive, so plug-ins are called without it. The
 * plug-in list has no lock, so registering, starting, stopping and reading belong on one thread.
 */
#include "platform/communication/UdpEndpoint.h"

#include "common/Logger.h"

#include <QNetworkInterface>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Relocor {
namespace UDP {

namespace {

const char kLog[] = "UdpEndpoint";
// Datagrams read per wake-up, so that a flood cannot hold the thread.
constexpr int kReadsPerWake = 64;

QString addressText(quint32 address, quint16 port)
{
    return QStringLiteral("%1:%2").arg(QHostAddress(address).toString()).arg(port);
}

bool isUnicast(quint32 address)
{
    return address != 0 && address != 0xFFFFFFFFu && (address >> 28) != 0xE;   // not any, broadcast, multicast
}

// Broadcast addresses of the IPv4 interfaces that are up and can broadcast.
QList<quint32> broadcastAddresses()
{
    QList<quint32> found;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || !(flags & QNetworkInterface::CanBroadcast) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.broadcast().isNull())
                continue;
            const quint32 address = entry.broadcast().toIPv4Address();
            // Two interfaces on one subnet share a broadcast address; without this test each
            // datagram would go there twice.
            if (!found.contains(address))
                found.append(address);
        }
    }
    return found;
}

} // namespace

// An address of 0 tells the receiver to use the datagram's source address, which suits a server
// listening on all interfaces or on something other than IPv4.
AddrPair ListenPair(const HostInfo& host)
{
    const bool one = host.listenAddress.protocol() == QAbstractSocket::IPv4Protocol && host.listenAddress != QHostAddress::AnyIPv4;
    return AddrPair{one ? host.listenAddress.toIPv4Address() : 0, host.listenPort};
}

void IPlugin::onDatagramReceived(const Wire::Datagram& datagram, const AddrPair& source)
{
    onPacketReceived(datagram, SenderInfo{datagram.sender, datagram.reply, datagram.listen, source});
}

bool Service::GetBackAddr(const AddrPair& reply, const AddrPair& source, QHostAddress& address, quint16& port)
{
    const quint32 ip = reply.address ? reply.address : source.address;
    const quint16 p = reply.port ? reply.port : source.port;
    if (!isUnicast(ip) || p == 0)
        return false;
    address = QHostAddress(ip);
    port = p;
    return true;
}

namespace Endpoint {

Service::Service(const Info& info, QObject* parent) : QObject(parent), m_info(info) {}

// Stop comes first because the plug-ins' stop calls may still use m_service. Clearing it
// afterwards keeps a plug-in that is held elsewhere from pointing to a destroyed service.
Service::~Service()
{
    Stop();
    for (const SmartPtr<IPlugin>& plugin : qAsConst(m_plugins))
        plugin->m_service = nullptr;
}

void Service::SetBrcPortList(const QList<quint16>& ports)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_brcPorts = ports;
}

QList<quint16> Service::GetBrcPortList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_brcPorts;
}

// Ids must be unique because onReadable stops at the first match. Register before Start: a plug-in
// added later gets no onStarted call from here.
bool Service::RegPlugin(const SmartPtr<IPlugin>& plugin)
{
    if (!plugin || !plugin->CanConnectToService(this))
        return false;
    for (const SmartPtr<IPlugin>& known : qAsConst(m_plugins)) {
        if (known->GetId() == plugin->GetId())
            return false;
    }
    plugin->m_service = this;
    m_plugins.append(plugin);
    return true;
}

bool Service::Start(const QHostAddress& address, quint16 port)
{
    quint32 ip = 0;
    // A null address or either "any" address leaves `ip` at 0, which binds to all interfaces; a
    // specific address must be IPv4.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address != QHostAddress::AnyIPv4)
        ip = address.toIPv4Address();
    else if (!address.isNull() && address != QHostAddress::Any && address != QHostAddress::AnyIPv4) {
        ZLV_LOG(0, kLog, "UDP endpoint not started: %s is no IPv4 address", qUtf8Printable(address.toString()));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd >= 0) {
            ZLV_LOG(1, kLog, "UDP endpoint runs already on port %u", unsigned(m_port));
            return false;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(ip);
        sa.sin_port = htons(port);
        socklen_t length = sizeof(sa);
        // The chain stops at the first failing call, so errno belongs to that call. getsockname
        // writes the bound address back into `sa`; with port 0 this is how the port chosen by the
        // kernel becomes known.
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0
            || ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
            // Saved at once, since close may overwrite errno.
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            ZLV_LOG(0, kLog, "UDP endpoint not started on %s: %s", qUtf8Printable(addressText(ip, port)), strerror(error));
            return false;
        }
        m_fd = fd;
        m_port = ntohs(sa.sin_port);
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    }
    connect(m_notifier, &QSocketNotifier::activated, this, &Service::onReadable);
    ZLV_LOG(2, kLog, "UDP endpoint %s listening on %s", qUtf8Printable(m_info.uuid.toString()),
            qUtf8Printable(addressText(ip, GetPort())));
    // The lock is released by now, so a plug-in may send or ask for the port from onStarted
    // without deadlock.
    for (const SmartPtr<IPlugin>& plugin : qAsConst(m_plugins))
        plugin->onStarted();
    return true;
}

void Service::Stop()
{
    if (!IsStarted())
        return;
    // Called while the socket is still open, so that a plug-in can send its last datagrams;
    // onStopped comes after the close.
    for (const SmartPtr<IPlugin>& plugin : qAsConst(m_plugins))
        plugin->onAboutToStop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The notifier goes before the descriptor is closed; otherwise it would watch a number
        // that the system may hand to another file.
        delete m_notifier;
        m_notifier = nullptr;
        ::close(m_fd);
        m_fd = -1;
        m_port = 0;
    }
    ZLV_LOG(2, kLog, "UDP endpoint %s stopped", qUtf8Printable(m_info.uuid.toString()));
    for (const SmartPtr<IPlugin>& plugin : qAsConst(m_plugins))
        plugin->onStopped();
}

bool Service::IsStarted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0;
}

quint16 Service::GetPort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

// Works on its own copy and overwrites whatever sender and reply the caller set. Reply address 0
// makes receivers answer to the source address they see.
QByteArray Service::encode(Wire::Datagram datagram) const
{
    datagram.sender = m_info;
    datagram.reply = AddrPair{0, GetPort()};
    return Wire::Encode(datagram);
}

bool Service::send(const QByteArray& bytes, quint32 address, quint16 port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    // Held across sendto so that Stop, on another thread, cannot close the descriptor in between.
    // The socket is non-blocking, so a full send buffer fails the call instead of holding the
    // lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return false;
    ssize_t sent;
    do {
        sent = ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                        sizeof(sa));
    } while (sent < 0 && errno == EINTR);
    if (sent != bytes.size()) {
        ZLV_LOG(3, kLog, "Datagram to %s not sent: %s", qUtf8Printable(addressText(address, port)), strerror(errno));
        return false;
    }
    return true;
}

bool Service::SendTo(const Wire::Datagram& datagram, const QHostAddress& address, quint16 port)
{
    const QByteArray bytes = encode(datagram);
    if (bytes.isEmpty() || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return send(bytes, address.toIPv4Address(), port);
}

bool Service::Broadcast(const Wire::Datagram& datagram)
{
    const QByteArray bytes = encode(datagram);
    if (bytes.isEmpty() || !IsStarted())
        return false;
    const QList<quint32> addresses = broadcastAddresses();
    if (addresses.isEmpty())
        ZLV_LOG(3, kLog, "No interface to broadcast on");
    bool sent = false;
    // GetBrcPortList returns a copy and releases the lock, which send needs for each datagram.
    for (const quint16 port : GetBrcPortList()) {
        // send stands left of `||` so that it runs for every address; the other way round, the
        // first success would skip all later ones. The result is true when at least one datagram
        // went out.
        for (const quint32 address : addresses)
            sent = send(bytes, address, port) || sent;
    }
    return sent;
}

void Service::onReadable()
{
    // For a datagram of 3000 bytes, recvfrom returns 3000 but fills only these 1201; Parse is
    // given 1201 and refuses it as too long.
    char buffer[Wire::kMaxDatagram + 1];
    // Datagrams left after the last round are not lost: the notifier fires again while the socket
    // is readable. An interrupted call uses up a round.
    for (int i = 0; i < kReadsPerWake && IsStarted(); ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        int fd;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            fd = m_fd;
        }
        // MSG_TRUNC: the datagram's real size, also when it did not fit.
        const ssize_t size = ::recvfrom(fd, buffer, sizeof(buffer), MSG_TRUNC | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &length);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            // Normally EAGAIN, meaning the queue is empty.
            return;
        }
        const AddrPair source{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        Wire::Datagram datagram;
        const char* reason = nullptr;
        // A longer datagram was cut to the buffer: one byte more than the limit tells it apart.
        if (!Wire::Parse(buffer, qMin(qint64(size), qint64(sizeof(buffer))), &datagram, &reason)) {
            ZLV_LOG(3, kLog, "Datagram of %zd bytes from %s dropped: %s", size,
                    qUtf8Printable(addressText(source.address, source.port)), reason);
            continue;
        }
        // Compared by uuid, not by address, so two endpoints given the same uuid would not hear
        // each other.
        if (datagram.sender.uuid == m_info.uuid)
            continue;   // our own broadcast
        // When no registered plug-in has the id, the datagram is dropped without a log line.
        for (const SmartPtr<IPlugin>& plugin : qAsConst(m_plugins)) {
            if (plugin->GetId() == datagram.plugin) {
                plugin->onDatagramReceived(datagram, source);
                break;
            }
        }
    }
}

} // namespace Endpoint
} // namespace UDP
} // namespace Relocor
