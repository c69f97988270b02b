#include "platform/communication/Connection.h"

#include "platform/communication/Listener.h"

#include "common/Logger.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace Relocor {
namespace IOChannel {

namespace {

constexpr qint64 kWriteChunk = 1 << 20;
// Bytes read in one turn of the loop, so that writes and timers get theirs.
constexpr qint64 kReadTurn = 4 << 20;

QByteArray pingFrame()
{
    Package ping;
    ping.service = Wire::ServiceControl;
    ping.buffers.append(QByteArray(4, Qt::Uninitialized));
    qToLittleEndian(quint32(Wire::ControlPing), ping.buffers[0].data());
    quint32 length = 0;
    // A ping is one four-byte buffer: always within the limits.
    static_cast<void>(FrameLength(ping, &length));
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
    m_channel.reset();
}

void Connection::Start()
{
    m_link->BindToCurrentThread();
    // Requests and their answers are small frames that must not wait for the peer's delayed
    // acknowledgement of the bytes before them.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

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
        m_loginTimer.start(qMax(1, m_loginLimits.deadlineMs - m_loginLimits.spentMs));
    }

    m_wake = new QSocketNotifier(m_link->WakeFd(), QSocketNotifier::Read, this);
    connect(m_wake, &QSocketNotifier::activated, this, [this] {
        m_link->ClearWake();
        bool whenSent = false;
        const QString dropped = m_link->DropReason(&whenSent);
        if (!dropped.isEmpty() && !whenSent) {
            Drop(dropped, agentStatus(Global::ErrMigrationDisconnected));
            return;
        }
        Pump();
    });

    StartChannel();
}

void Connection::StartChannel()
{
    // The channel works on its own duplicate of the descriptor; the socket object lets go of it
    // with what it read already (a client's hello that came while the connection waited).
    m_socket->disconnect(this);
    QByteArray early;
    const int fd = SocketChannel::TakeOver(m_socket, &early);
    if (fd < 0) {
        Drop(QStringLiteral("socket error: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    // Nothing is left of it but its memory.
    m_socket->deleteLater();
    m_socket = nullptr;
    m_lean = m_loginLimits.any() && !m_link->IsAuthenticated();
    // A server end that has to log in makes its TLS session only once the peer sends something:
    // until then a silent connection costs its socket alone.
    if (m_security.tls && m_lean && m_ownRole == Wire::RoleServer && early.isEmpty()) {
        m_channel = SocketChannel::Plain(fd, QByteArray());
        m_tlsDeferred = true;
        m_channel->Watch(this, [this] { OnChannelActivity(); });
        return;
    }
    MakeChannel(fd, early);
}

void Connection::MakeChannel(int fd, const QByteArray& early)
{
    if (m_security.tls) {
        SocketChannel::TlsSetup setup;
        setup.server = m_ownRole == Wire::RoleServer;
        if (setup.server) {
            setup.key = m_security.identity.key;
            setup.certificate = m_security.identity.certificate;
        }
        QString error;
        m_channel = SocketChannel::Tls(fd, early, setup, &error);
        if (!m_channel) {
            Drop(QStringLiteral("TLS: %1").arg(error), agentStatus(Global::ErrTlsIdentity));
            return;
        }
    } else {
        m_channel = SocketChannel::Plain(fd, early);
    }
    // A connection that has to log in costs little until it has.
    m_channel->SetLean(m_lean);
    m_channel->Watch(this, [this] { OnChannelActivity(); });
    DriveHandshake();
}

void Connection::DriveHandshake()
{
    const SocketChannel::Status status = m_channel->Handshake();
    if (status == SocketChannel::Done)
        OnSecured();
    else
        ChannelStalled(status, false);
}

void Connection::OnChannelActivity()
{
    if (m_closed)
        return;
    if (m_tlsDeferred) {
        m_tlsDeferred = false;
        QByteArray unread;
        const int fd = m_channel->ReleaseFd(&unread);
        m_channel.reset();
        MakeChannel(fd, unread);
        return;
    }
    m_channel->WatchWrites(false);
    if (!m_secured) {
        DriveHandshake();
        return;
    }
    OnReadyRead();
    if (!m_closed)
        Pump();
}

void Connection::ChannelStalled(SocketChannel::Status status, bool writing)
{
    const QLatin1String what(writing ? "write failed" : "socket error");
    switch (status) {
    case SocketChannel::Done:
    case SocketChannel::WantRead:   // the read notifier stays on
        return;
    case SocketChannel::WantWrite:
        m_channel->WatchWrites(true);
        return;
    case SocketChannel::PeerEnded:
        // A write only stops: reading what is left tells an orderly end from a drop.
        if (writing)
            m_writeEnded = true;
        else
            PeerEnded();
        return;
    case SocketChannel::Failed:
        Drop(QStringLiteral("%1: %2").arg(what, m_channel->ErrorText()));
        return;
    }
}

void Connection::WriteControl(const QByteArray& bytes)
{
    m_control += bytes;
    FlushControl();
}

bool Connection::FlushControl()
{
    while (!m_control.isEmpty()) {
        if (m_writeEnded)
            return false;
        SocketChannel::Status status;
        const qint64 n = m_channel->Write(m_control.constData(), m_control.size(), &status);
        if (n <= 0) {
            ChannelStalled(status, true);
            return false;
        }
        m_control.remove(0, int(n));
    }
    return true;
}

void Connection::OnSecured()
{
    if (m_channel->IsTls()) {
        m_peerFingerprint = m_channel->PeerFingerprint();
        if (m_ownRole == Wire::RoleClient && !m_security.pin.isEmpty() && m_peerFingerprint != m_security.pin) {
            Drop(QStringLiteral("server certificate %1 is not the pinned one").arg(FingerprintText(m_peerFingerprint)),
                 agentStatus(Global::ErrFingerprintMismatch));
            return;
        }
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
    const SocketChannel::Batch batch(*m_channel);
    for (qint64 turn = 0; turn < kReadTurn;) {
        SocketChannel::Status status;
        const qint64 n = m_channel->Read(m_reader.WantData(), m_reader.WantSize(), &status);
        if (n <= 0) {
            ChannelStalled(status, false);
            return;
        }
        if (!Advance(n))
            return;
        turn += n;
    }
    // What the channel holds already raises no notifier: read it on the next turn.
    if (m_channel->HasPending())
        QMetaObject::invokeMethod(this, &Connection::OnChannelActivity, Qt::QueuedConnection);
}

bool Connection::Advance(qint64 n)
{
    // Looked at again for every frame: the login that lifts the bound may have been accepted since.
    if (m_loginLimits.frameLimit != 0)
        m_reader.SetFrameCap(m_link->IsAuthenticated() ? 0 : m_loginLimits.frameLimit);
    if (m_lean && m_link->IsAuthenticated()) {
        m_lean = false;
        m_channel->SetLean(false);
    }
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
        if (package.service != Wire::ServiceControl && m_handlers.package && !m_link->IsMuted()) {
            ++m_delivered;
            m_handlers.package(this, std::move(package));
        }
        if (m_closed)
            return false;
    }
    return true;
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
        Close(AgentStatus::Success, QStringLiteral("peer closed the connection"));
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

void Connection::Pump()
{
    if (!m_established || m_closed)
        return;
    static const QByteArray ping = pingFrame();
    const SocketChannel::Batch batch(*m_channel);
    qint64 turn = 0;   // bytes the channel took in this call
    for (;;) {
        if (!FlushControl())
            return;
        if (turn >= kSocketBufferLimit) {
            // A socket that never fills would keep the thread here: go on once the loop came round.
            m_channel->WatchWrites(true);
            return;
        }
        if (m_frame.pieces.isEmpty()) {
            // Between two frames: the only place a ping may go.
            if (m_pingDue) {
                m_pingDue = false;
                WriteControl(ping);
                continue;
            }
            if (!m_link->TakeFrame(&m_frame)) {
                DropIfSent();
                return;
            }
            m_piece = 0;
            m_offset = 0;
        }
        const QByteArray& piece = m_frame.pieces.at(m_piece);
        const qint64 n = qMin<qint64>(piece.size() - m_offset, kWriteChunk);
        if (n > 0) {
            // Straight from the sender's buffer into the socket (as TLS records under TLS).
            SocketChannel::Status status = SocketChannel::Done;
            const qint64 written = m_writeEnded ? 0 : m_channel->Write(piece.constData() + m_offset, n, &status);
            if (written <= 0) {
                if (!m_writeEnded)
                    ChannelStalled(status, true);
                return;
            }
            turn += written;
            m_offset += written;
            m_link->Release(written);
            if (m_offset < piece.size())
                continue;
        }
        m_offset = 0;
        if (++m_piece < m_frame.pieces.size())
            continue;
        // The kernel holds its own copy now: let go of the sender's memory before saying so.
        m_frame = Link::Frame();
        m_link->FrameWritten();
    }
}

void Connection::DropIfSent()
{
    bool whenSent = false;
    const QString reason = m_link->DropReason(&whenSent);
    if (whenSent && !reason.isEmpty() && m_control.isEmpty())
        Drop(reason, agentStatus(Global::ErrMigrationDisconnected));
}

quint64 Connection::unanswered() const
{
    const quint64 posted = m_link->Posted();
    return m_delivered > posted ? m_delivered - posted : 0;
}

void Connection::Drop(const QString& reason, AgentStatus status)
{
    Close(status, reason);
}

void Connection::Close(AgentStatus status, const QString& reason)
{
    if (m_closed)
        return;
    m_closed = true;
    m_closeReason = reason;
    if (!reason.isEmpty() && m_closeLogged) {
        PeerLineScope lines(m_closeGate);
        if (status == Global::ErrorSuccess)
            ZLV_PEER_LOG(PeerLineKind::Plain, 2, "IOChannel", "Connection %s closed: %s", qUtf8Printable(m_peer),
                         qUtf8Printable(reason));
        else
            ZLV_PEER_LOG(PeerLineKind::Plain, 0, "IOChannel", "Connection %s dropped: %s", qUtf8Printable(m_peer),
                         qUtf8Printable(reason));
    }
    m_handshakeTimer.stop();
    m_pingTimer.stop();
    m_silenceTimer.stop();
    m_loginTimer.stop();
    m_frame = Link::Frame();
    m_link->Close();
    if (m_wake)
        m_wake->setEnabled(false);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    if (m_channel) {
        // A last answer before a drop goes to the kernel first.
        FlushControl();
        m_channel->CloseFd();
    }
    if (m_handlers.closed)
        m_handlers.closed(this, status);
}

} // namespace IOChannel
} // namespace Relocor
