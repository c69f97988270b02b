#include "platform/communication/Connection.h"

#include "platform/communication/Listener.h"

#include "common/Logger.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Relocor {
namespace IOChannel {

namespace {

constexpr qint64 kWriteChunk = 1 << 20;
constexpr qint64 kReadBufferSize = 4 << 20;
// Bytes read over TLS in one turn of the loop, so that writes and timers get theirs.
constexpr qint64 kTlsReadTurn = 4 << 20;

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
    // The notifiers go before the descriptor they watch.
    delete m_tlsReadable;
    delete m_tlsWritable;
    m_tls.reset();
}

void Connection::Start()
{
    m_link->BindToCurrentThread();
    m_socket->setReadBufferSize(kReadBufferSize);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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
    if (m_loginLimits.deadlineMs > 0) {
        m_loginTimer.setSingleShot(true);
        connect(&m_loginTimer, &QTimer::timeout, this, &Connection::OnLoginDeadline);
        m_loginTimer.start(m_loginLimits.deadlineMs);
    }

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
    StartTls();
}

void Connection::StartTls()
{
    // The channel works on its own duplicate of the descriptor; the socket object lets go of it
    // with what it read already (a client's hello that came while the connection waited).
    const int fd = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        Drop(QStringLiteral("socket error: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    const QByteArray early = m_socket->readAll();
    m_socket->disconnect(this);
    m_socket->abort();   // closes its descriptor only: the duplicate holds the connection
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    QString error;
    m_tls = TlsChannel::Create(fd, early, m_ownRole == Wire::RoleServer ? &m_security.identity : nullptr, &error);
    if (!m_tls) {
        Drop(QStringLiteral("TLS: %1").arg(error), Global::ErrTlsIdentity);
        return;
    }
    m_tlsReadable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_tlsReadable, &QSocketNotifier::activated, this, &Connection::OnTlsActivity);
    m_tlsWritable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_tlsWritable->setEnabled(false);
    connect(m_tlsWritable, &QSocketNotifier::activated, this, &Connection::OnTlsActivity);
    DriveHandshake();
}

void Connection::DriveHandshake()
{
    const TlsChannel::Status status = m_tls->Handshake();
    if (status == TlsChannel::Done)
        OnEncrypted();
    else
        TlsStalled(status, false);
}

void Connection::OnTlsActivity()
{
    if (m_closed)
        return;
    m_tlsWritable->setEnabled(false);
    if (!m_secured) {
        DriveHandshake();
        return;
    }
    OnReadyRead();
    if (!m_closed)
        Pump();
}

void Connection::TlsStalled(TlsChannel::Status status, bool writing)
{
    const QLatin1String what(writing ? "write failed" : "socket error");
    switch (status) {
    case TlsChannel::Done:
    case TlsChannel::WantRead:   // the read notifier stays on
        return;
    case TlsChannel::WantWrite:
        m_tlsWritable->setEnabled(true);
        return;
    case TlsChannel::PeerEnded:
        // A write only stops: reading what is left tells an orderly end from a drop.
        if (writing)
            m_tlsWriteEnded = true;
        else
            PeerEnded();
        return;
    case TlsChannel::Failed:
        Drop(QStringLiteral("%1: %2").arg(what, m_tls->ErrorText()));
        return;
    }
}

void Connection::WriteControl(const QByteArray& bytes)
{
    if (!m_tls) {
        m_socket->write(bytes);
        return;
    }
    m_tlsControl += bytes;
    FlushTls();
}

bool Connection::FlushTls()
{
    while (!m_tlsControl.isEmpty()) {
        if (m_tlsWriteEnded)
            return false;
        TlsChannel::Status status;
        const qint64 n = m_tls->Write(m_tlsControl.constData(), m_tlsControl.size(), &status);
        if (n <= 0) {
            TlsStalled(status, true);
            return false;
        }
        m_tlsControl.remove(0, int(n));
    }
    return true;
}

void Connection::OnEncrypted()
{
    m_peerFingerprint = m_tls->PeerFingerprint();
    if (m_ownRole == Wire::RoleClient && !m_security.pin.isEmpty() && m_peerFingerprint != m_security.pin) {
        Drop(QStringLiteral("server certificate %1 is not the pinned one").arg(FingerprintText(m_peerFingerprint)),
             Global::ErrFingerprintMismatch);
        return;
    }
    m_secured = true;
    WriteControl(EncodePreamble(m_ownRole));
    OnReadyRead();
}

void Connection::OnReadyRead()
{
    if (!m_secured || m_closed)
        return;
    m_lastRead.restart();
    if (m_tls) {
        ReadTls();
        return;
    }
    for (;;) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            return;
        const qint64 n = m_socket->read(m_reader.WantData(), qMin(available, m_reader.WantSize()));
        if (n <= 0 || !Advance(n))
            return;
    }
}

void Connection::ReadTls()
{
    for (qint64 turn = 0; turn < kTlsReadTurn;) {
        TlsChannel::Status status;
        const qint64 n = m_tls->Read(m_reader.WantData(), m_reader.WantSize(), &status);
        if (n <= 0) {
            TlsStalled(status, false);
            return;
        }
        if (!Advance(n))
            return;
        turn += n;
    }
    // What the channel holds already raises no notifier: read it on the next turn.
    if (m_tls->HasPending())
        QMetaObject::invokeMethod(this, &Connection::OnTlsActivity, Qt::QueuedConnection);
}

bool Connection::Advance(qint64 n)
{
    // Looked at again for every frame: the login that lifts the bound may have been accepted since.
    if (m_loginLimits.frameLimit != 0)
        m_reader.SetFrameCap(m_link->IsAuthenticated() ? 0 : m_loginLimits.frameLimit);
    const FrameReader::Step step = m_reader.Advance(n);
    if (step == FrameReader::Malformed) {
        Drop(m_reader.Error());
        return false;
    }
    if (!m_established && m_reader.PreambleDone()) {
        m_established = true;
        m_handshakeTimer.stop();
        m_pingTimer.start(kPingMs);
        m_silenceTimer.start(kSilenceMs);
        if (m_handlers.established)
            m_handlers.established(this);
        if (m_closed)
            return false;
        Pump();
    }
    if (step == FrameReader::PackageReady) {
        Package package = m_reader.TakePackage();
        if (package.service != Wire::ServiceControl && m_handlers.package)
            m_handlers.package(this, std::move(package));
        if (m_closed)
            return false;
    }
    return true;
}

void Connection::OnDisconnected()
{
    if (m_closed)
        return;
    OnReadyRead();
    if (m_closed)
        return;
    PeerEnded();
}

void Connection::PeerEnded()
{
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

void Connection::OnLoginDeadline()
{
    if (!m_link->IsAuthenticated())
        Drop(QStringLiteral("not logged in within %1 s").arg(m_loginLimits.deadlineMs / 1000.0));
}

qint64 Connection::SocketPending() const
{
    // The channel writes into the kernel directly: only control bytes wait here.
    return m_tls ? m_tlsControl.size() : m_socket->bytesToWrite();
}

void Connection::Pump()
{
    if (!m_established || m_closed)
        return;
    static const QByteArray ping = pingFrame();
    qint64 turn = 0;   // bytes the TLS channel took in this call
    while (SocketPending() < kSocketBufferLimit) {
        if (m_tls && !FlushTls())
            return;
        if (m_tls && turn >= kSocketBufferLimit) {
            // A socket that never fills would keep the thread here: go on once the loop came round.
            m_tlsWritable->setEnabled(true);
            return;
        }
        if (m_frame.pieces.isEmpty()) {
            // Between two frames: the only place a ping may go.
            if (m_pingDue) {
                m_pingDue = false;
                WriteControl(ping);
                continue;
            }
            if (!m_link->TakeFrame(&m_frame))
                return;
            m_piece = 0;
            m_offset = 0;
        }
        const QByteArray& piece = m_frame.pieces.at(m_piece);
        const qint64 n = qMin<qint64>(piece.size() - m_offset, kWriteChunk);
        qint64 written = 0;
        if (n > 0 && m_tls) {
            // Straight from the sender's buffer into TLS records in the socket.
            TlsChannel::Status status = TlsChannel::Done;
            written = m_tlsWriteEnded ? 0 : m_tls->Write(piece.constData() + m_offset, n, &status);
            if (written <= 0) {
                if (!m_tlsWriteEnded)
                    TlsStalled(status, true);
                return;
            }
            turn += written;
        } else if (n > 0) {
            written = m_socket->write(piece.constData() + m_offset, n);
        }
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
        // The socket (or the kernel) holds its own copy now: let go of the sender's memory before saying so.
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
    m_loginTimer.stop();
    m_frame = Link::Frame();
    m_link->Close();
    if (m_wake)
        m_wake->setEnabled(false);
    m_socket->disconnect(this);
    // What was handed to the socket (a last answer before a drop) goes to the kernel first: abort()
    // discards the socket's own buffer.
    m_socket->flush();
    m_socket->abort();
    if (m_tls) {
        FlushTls();
        m_tlsReadable->setEnabled(false);
        m_tlsWritable->setEnabled(false);
        m_tls->CloseFd();
    }
    if (m_handlers.closed)
        m_handlers.closed(this, status);
}

} // namespace IOChannel
} // namespace Relocor
