#include "platform/communication/Connection.h"

#include "platform/communication/Listener.h"

#include "common/Logger.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtEndian>

namespace Relocor {
namespace IOChannel {

namespace {

constexpr qint64 kWriteChunk = 1 << 20;
constexpr qint64 kReadBufferSize = 4 << 20;

QByteArray pingFrame()
{
    Package ping;
    ping.service = Wire::ServiceControl;
    ping.buffers.append(QByteArray(4, Qt::Uninitialized));
    qToLittleEndian(quint32(Wire::ControlPing), ping.buffers[0].data());
    quint32 length = 0;
    FrameLength(ping, &length);
    return EncodeFrameHead(ping, length) + ping.buffers[0];
}

} // namespace

Connection::Connection(QTcpSocket* socket, Wire::Role ownRole, Security security, Handlers handlers)
    : m_socket(socket),
      m_ownRole(ownRole),
      m_security(std::move(security)),
      m_handlers(std::move(handlers)),
      m_link(Link::Create()),
      m_reader(ownRole == Wire::RoleServer ? Wire::RoleClient : Wire::RoleServer)
{
    m_socket->setParent(this);
    m_peer = PeerText(m_socket);
    m_link->SetPeerAddress(m_socket->peerAddress());
}

Connection::~Connection()
{
    m_frame = Link::Frame();
    m_link->Close();
}

void Connection::Start()
{
    m_link->BindToCurrentThread();
    m_socket->setReadBufferSize(kReadBufferSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::OnReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::OnDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &Connection::OnSocketError);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::Pump);

    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        Drop(m_security.tls ? QStringLiteral("no TLS handshake and preamble within %1 s").arg(kHandshakeMs / 1000)
                            : QStringLiteral("no preamble within %1 s").arg(kHandshakeMs / 1000));
    });
    connect(&m_pingTimer, &QTimer::timeout, this, &Connection::OnPingTimer);
    m_silenceTimer.setSingleShot(true);
    connect(&m_silenceTimer, &QTimer::timeout, this, &Connection::OnSilenceTimer);
    m_handshakeTimer.start(kHandshakeMs);

    m_wake = new QSocketNotifier(m_link->WakeFd(), QSocketNotifier::Read, this);
    connect(m_wake, &QSocketNotifier::activated, this, [this] {
        m_link->ClearWake();
        const QString dropped = m_link->DropReason();
        if (!dropped.isEmpty()) {
            Drop(dropped, Global::ErrMigrationDisconnected);
            return;
        }
        Pump();
    });

    if (!m_security.tls) {
        m_secured = true;
        m_socket->write(EncodePreamble(m_ownRole));
        OnReadyRead();
        return;
    }
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    if (!ssl) {
        Drop(QStringLiteral("no TLS socket"), Global::ErrTlsIdentity);
        return;
    }
    connect(ssl, &QSslSocket::encrypted, this, &Connection::OnEncrypted);
    connect(ssl, &QSslSocket::encryptedBytesWritten, this, &Connection::Pump);
    QSslConfiguration config = ssl->sslConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // The peer is identified by the pinned fingerprint, not by a chain or a host name.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (m_ownRole == Wire::RoleServer) {
        config.setLocalCertificate(m_security.identity.certificate);
        config.setPrivateKey(m_security.identity.key);
    }
    ssl->setSslConfiguration(config);
    if (m_ownRole == Wire::RoleServer)
        ssl->startServerEncryption();
    else
        ssl->startClientEncryption();
}

void Connection::OnEncrypted()
{
    auto* ssl = static_cast<QSslSocket*>(m_socket);
    m_peerFingerprint = ssl->peerCertificate().digest(QCryptographicHash::Sha256);
    if (m_ownRole == Wire::RoleClient && !m_security.pin.isEmpty() && m_peerFingerprint != m_security.pin) {
        Drop(QStringLiteral("server certificate %1 is not the pinned one").arg(FingerprintText(m_peerFingerprint)),
             Global::ErrFingerprintMismatch);
        return;
    }
    m_secured = true;
    m_socket->write(EncodePreamble(m_ownRole));
    OnReadyRead();
}

void Connection::OnReadyRead()
{
    if (!m_secured || m_closed)
        return;
    m_lastRead.restart();
    for (;;) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            return;
        const qint64 n = m_socket->read(m_reader.WantData(), qMin(available, m_reader.WantSize()));
        if (n <= 0)
            return;
        const FrameReader::Step step = m_reader.Advance(n);
        if (step == FrameReader::Malformed) {
            Drop(m_reader.Error());
            return;
        }
        if (!m_established && m_reader.PreambleDone()) {
            m_established = true;
            m_handshakeTimer.stop();
            m_pingTimer.start(kPingMs);
            m_silenceTimer.start(kSilenceMs);
            if (m_handlers.established)
                m_handlers.established(this);
            if (m_closed)
                return;
            Pump();
        }
        if (step == FrameReader::PackageReady) {
            Package package = m_reader.TakePackage();
            if (package.service != Wire::ServiceControl && m_handlers.package)
                m_handlers.package(this, std::move(package));
            if (m_closed)
                return;
        }
    }
}

void Connection::OnDisconnected()
{
    if (m_closed)
        return;
    OnReadyRead();
    if (m_closed)
        return;
    if (!m_established)
        Drop(m_reader.InsideUnit() ? QStringLiteral("connection ended inside the preamble")
                                   : QStringLiteral("connection ended before the preamble"));
    else if (m_reader.InsideUnit())
        Drop(QStringLiteral("connection ended inside a frame"));
    else
        Close(Global::ErrorSuccess, QStringLiteral("peer closed the connection"));
}

void Connection::OnSocketError()
{
    if (m_closed)
        return;
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        OnDisconnected();
        return;
    }
    Drop(QStringLiteral("socket error: %1").arg(m_socket->errorString()));
}

void Connection::OnPingTimer()
{
    m_pingDue = true;
    Pump();
}

void Connection::OnSilenceTimer()
{
    const qint64 quiet = m_lastRead.elapsed();
    if (quiet >= kSilenceMs)
        Drop(QStringLiteral("nothing received for %1 s").arg(kSilenceMs / 1000));
    else
        m_silenceTimer.start(int(kSilenceMs - quiet));
}

qint64 Connection::SocketPending() const
{
    qint64 pending = m_socket->bytesToWrite();
    if (m_security.tls)
        pending += static_cast<QSslSocket*>(m_socket)->encryptedBytesToWrite();
    return pending;
}

void Connection::Pump()
{
    if (!m_established || m_closed)
        return;
    static const QByteArray ping = pingFrame();
    while (SocketPending() < kSocketBufferLimit) {
        if (m_frame.pieces.isEmpty()) {
            // Between two frames: the only place a ping may go.
            if (m_pingDue) {
                m_pingDue = false;
                m_socket->write(ping);
                continue;
            }
            if (!m_link->TakeFrame(&m_frame))
                return;
            m_piece = 0;
            m_offset = 0;
        }
        const QByteArray& piece = m_frame.pieces.at(m_piece);
        const qint64 n = qMin<qint64>(piece.size() - m_offset, kWriteChunk);
        const qint64 written = n > 0 ? m_socket->write(piece.constData() + m_offset, n) : 0;
        if (written < 0) {
            Drop(QStringLiteral("write failed: %1").arg(m_socket->errorString()));
            return;
        }
        m_offset += written;
        m_link->Release(written);
        if (m_offset < piece.size())
            continue;
        m_offset = 0;
        if (++m_piece < m_frame.pieces.size())
            continue;
        // The socket holds its own copy now: let go of the sender's memory before saying so.
        m_frame = Link::Frame();
        m_link->FrameWritten();
    }
}

void Connection::Drop(const QString& reason, err_status_t status)
{
    Close(status, reason);
}

void Connection::Close(err_status_t status, const QString& reason)
{
    if (m_closed)
        return;
    m_closed = true;
    if (!reason.isEmpty()) {
        if (status == Global::ErrorSuccess)
            ZLV_LOG(2, "IOChannel", "Connection %s closed: %s", qUtf8Printable(m_peer), qUtf8Printable(reason));
        else
            ZLV_LOG(0, "IOChannel", "Connection %s dropped: %s", qUtf8Printable(m_peer), qUtf8Printable(reason));
    }
    m_handshakeTimer.stop();
    m_pingTimer.stop();
    m_silenceTimer.stop();
    m_frame = Link::Frame();
    m_link->Close();
    if (m_wake)
        m_wake->setEnabled(false);
    m_socket->disconnect(this);
    // What was handed to the socket (a last answer before a drop) goes to the kernel first: abort()
    // discards the socket's own buffer.
    m_socket->flush();
    m_socket->abort();
    if (m_handlers.closed)
        m_handlers.closed(this, status);
}

} // namespace IOChannel
} // namespace Relocor
