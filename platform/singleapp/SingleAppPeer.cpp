/*
 * Elects one primary among a user's instances by a lock file and carries messages to it over a
 * local socket. The constructor prepares the folder and tries for the lock; the winner listens,
 * and the others retry the lock whenever they ask whether another instance runs. A sender
 * connects, checks the peer's user, writes one frame and waits for the acknowledgement. The
 * primary checks the user as well, gathers the frame across reads, acknowledges it, and then emits
 * the message.
 */
#include "platform/singleapp/SingleAppPeer.h"

#include "common/Logger.h"
#include "platform/singleapp/SingleAppFrame.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kCategory[] = "SingleApp";
// A client that has not sent its message by then is dropped.
const int kReadTimeoutMs = 5000;
const int kConnectRetryMs = 50;

// The kernel supplies these credentials, so the other side cannot choose them. Used at both ends
// of a connection; an unreadable peer counts as a stranger.
bool peerIsSameUser(QLocalSocket* socket)
{
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        ZLV_LOG(L_WARN, kCategory, "Cannot read the peer of the single-instance socket: %s", strerror(errno));
        return false;
    }
    return credentials.uid == geteuid();
}

// Creates the folder, or accepts an existing one only when it is a real folder of this user that
// nobody else can enter.
bool preparePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) == 0) {
        // The umask may have taken bits away from the mode given to mkdir, so it is set again.
        if (chmod(native.constData(), 0700) != 0)
            return false;
    } else if (errno != EEXIST) {
        ZLV_LOG(L_WARN, kCategory, "Cannot create the folder '%s': %s", native.constData(), strerror(errno));
        return false;
    }
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test. The
    // mask 077 rejects rights for group and others: 0700 passes, 0750 does not.
    struct stat st {};
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        ZLV_LOG(L_FATAL, kCategory, "The folder '%s' is not a private folder of this user; single-instance "
                "checks are off", native.constData());
        return false;
    }
    return true;
}

} // namespace

SingleAppPeer::SingleAppPeer(const QString& id, QObject* parent) : QObject(parent), m_id(id)
{
    // Hashing makes a file name of fixed length from an id of any length or characters: 16 hex
    // digits, the first 64 bits of the hash.
    m_name = QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    m_folderUsable = preparePrivateFolder(folderPath());
    if (!m_folderUsable)
        return;
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Only a dead holder makes the lock stale, never its age.
    m_lock->setStaleLockTime(0);
    becomePrimary();
}

// The body runs before m_lock is destroyed, so the server is closed while the lock still keeps a
// new primary out.
SingleAppPeer::~SingleAppPeer()
{
    if (m_server)
        m_server->close();
}

QString SingleAppPeer::folderPath()
{
    return QDir::tempPath() + QStringLiteral("/zlv-singleapp-%1").arg(geteuid());
}

QString SingleAppPeer::socketPath() const
{
    return folderPath() + QLatin1Char('/') + m_name;
}

QString SingleAppPeer::lockPath() const
{
    return socketPath() + QStringLiteral(".lock");
}

// Returns true when this instance holds the lock, newly or from before. Needs m_lock, which exists
// only when the folder is usable.
bool SingleAppPeer::becomePrimary()
{
    if (m_server)
        return true;
    // A wait of 0 makes this a single attempt, so asking does not block while another instance
    // holds the lock.
    if (!m_lock->tryLock(0))
        return false;
    // Under the lock a socket file can only be a leftover of a primary that was killed.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    if (!m_server->listen(socketPath())) {
        ZLV_LOG(L_FATAL, kCategory, "Cannot listen on '%s': %s", qPrintable(socketPath()),
                qPrintable(m_server->errorString()));
        // The lock alone decides who is primary, so the answer is true even though no messages can
        // arrive.
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleAppPeer::acceptConnection);
    return true;
}

bool SingleAppPeer::isOtherInstanceRunning()
{
    // The folder test must come first, since without a usable folder there is no lock to try. The
    // instance then counts as alone.
    return m_folderUsable && !becomePrimary();
}

bool SingleAppPeer::sendMessage(const QString& message, int timeoutMs)
{
    if (!isOtherInstanceRunning())
        return false;
    const QByteArray frame = SingleAppFrame::encode(message);
    // Only a text that is too long gives an empty frame; an empty message still has its four count
    // bytes.
    if (frame.isEmpty())
        return false;

    QElapsedTimer clock;
    clock.start();
    // One time budget covers connecting, writing and the answer: after 1200 of 5000 ms, 3800 are
    // left. It stops at 0 because Qt takes a negative timeout as no limit.
    auto remaining = [&] { return qMax(0, timeoutMs - int(clock.elapsed())); };

    // The primary may still be on its way to listening.
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(remaining()))
            break;
        if (remaining() == 0)
            return false;
        QThread::msleep(kConnectRetryMs);
    }
    if (!peerIsSameUser(&socket)) {
        ZLV_LOG(L_FATAL, kCategory, "The single-instance socket '%s' belongs to another user; ignored",
                qPrintable(socketPath()));
        return false;
    }
    socket.write(frame);
    if (!socket.waitForBytesWritten(remaining()))
        return false;
    QByteArray answer;
    const QByteArray ack = SingleAppFrame::acknowledgement();
    // The answer may arrive in pieces. Bytes already buffered are read first, since waiting would
    // only look for new ones.
    while (answer.size() < ack.size()) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(remaining()))
            return false;
        answer += socket.read(ack.size() - answer.size());
    }
    return answer == ack;
}

void SingleAppPeer::acceptConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            ZLV_LOG(L_WARN, kCategory, "Dropped a single-instance message from another user");
            socket->abort();
            continue;
        }
        // With the socket as its context, the timer does nothing once the socket has been deleted.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it.
        readMessage(socket);
    }
}

void SingleAppPeer::readMessage(QLocalSocket* socket)
{
    // The bytes of an unfinished frame are kept on the socket itself, so connections do not mix
    // and the remainder goes away with its socket.
    QByteArray buffer = socket->property("zlvPending").toByteArray() + socket->readAll();
    QString message;
    switch (SingleAppFrame::decode(buffer, &message)) {
    case SingleAppFrame::Status::Incomplete:
        socket->setProperty("zlvPending", buffer);
        return;
    case SingleAppFrame::Status::Invalid:
        ZLV_LOG(L_WARN, kCategory, "Dropped a malformed single-instance message");
        socket->abort();
        return;
    case SingleAppFrame::Status::Complete:
        break;
    }
    socket->setProperty("zlvPending", QVariant());
    // One connection carries one message: later bytes are no longer read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(SingleAppFrame::acknowledgement());
    socket->flush();
    socket->disconnectFromServer();
    // Emitted last, so that a slow receiver does not hold up the acknowledgement the sender is
    // waiting for.
    emit messageReceived(message);
}
