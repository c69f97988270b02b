/*
 * Runs one command in a guest and brings back its exit code and output. runGuestCommand opens a
 * Connection, syncs it, sends guest-exec and then asks guest-exec-status until the command has
 * ended. Connection owns the socket and a GuestAgentReader: received bytes go into the reader,
 * which hands back one JSON reply at a time. The sync must come before the first call, because
 * later replies carry no id and are matched to requests only by their turn. Failures return false
 * with the reason in why.
 */
#include "platform/sdk/GuestAgent.h"

#include "platform/sdk/GuestAgentReply.h"

#include "common/Logger.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sdk {

namespace {

const char kLog[] = "ZlvSdk";

// An agent that is up answers a sync at once; one that does not within this time is not ready.
const int kSyncTimeoutMs = 10000;
// Each request of a started command; the command itself may run as long as it takes.
const int kRequestTimeoutMs = 30000;
// Status polls of a running command: from this pause, doubled up to the longest.
const int kFirstPollMs = 20;
const int kLongestPollMs = 1000;
// Size of the receive buffer, which lives on the stack of the calling thread.
const int kReadChunk = 64 * 1024;
// Lines other than the sync's own reply passed over before the agent counts as confused.
const int kMaxStaleReplies = 16;

class Connection {
public:
    // Closes the socket on every way out of runGuestCommand, also after a connect that failed.
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // To be called once per object, as a second call would overwrite the descriptor without
    // closing it.
    bool open(const QByteArray& path, QString* why)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // A path as long as sun_path is refused too, which leaves room for the terminating zero
        // that the cleared structure supplies.
        if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
            *why = QStringLiteral("the socket path is empty or too long");
            return false;
        }
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Non-blocking, so that send and recv return at once and all waiting happens in wait,
        // under the deadline. Connecting does not wait either: a listener with a full queue counts
        // as a failure.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            *why = QStringLiteral("connect: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        return true;
    }

    // A 0xFF first resets the agent's parser, whatever a client before left in it.
    bool sync(QString* why)
    {
        // A random id from 1 to 0x7ffffffe tells our reply from one that an earlier client left
        // unread.
        const qint64 id = QRandomGenerator::global()->bounded(1, 0x7fffffff);
        const QJsonObject request{{"execute", "guest-sync-delimited"}, {"arguments", QJsonObject{{"id", id}}}};
        // One clock covers the sending and all the replies, so stale replies cannot stretch the
        // sync past kSyncTimeoutMs.
        QElapsedTimer clock;
        clock.start();
        if (!send(QByteArray(1, '\xff') + QJsonDocument(request).toJson(QJsonDocument::Compact), clock, kSyncTimeoutMs, why))
            return false;
        for (int stale = 0; stale <= kMaxStaleReplies; ++stale) {
            // The agent puts a 0xFF before its reply to this command, so whatever comes ahead of
            // it is left over from earlier. After a reply with another id, the search goes on to
            // the next 0xFF.
            m_reader.dropToDelimiter();
            QJsonObject reply;
            if (!receive(clock, kSyncTimeoutMs, &reply, why))
                return false;
            if (isGuestSyncReply(reply, id))
                return true;
        }
        *why = QStringLiteral("no reply to the sync among %1").arg(kMaxStaleReplies + 1);
        return false;
    }

    // Sends one request and takes the next reply as its answer. After a failure the connection
    // must not be used again, since a late reply would be taken for the answer to the next
    // request.
    bool call(const QJsonObject& request, QJsonObject* reply, QString* why)
    {
        QElapsedTimer clock;
        clock.start();
        return send(QJsonDocument(request).toJson(QJsonDocument::Compact), clock, kRequestTimeoutMs, why)
            && receive(clock, kRequestTimeoutMs, reply, why);
    }

private:
    bool wait(short events, const QElapsedTimer& clock, int timeoutMs, QString* why)
    {
        for (;;) {
            // Worked out anew in each round, so a signal that interrupts poll does not extend the
            // deadline. If 400 of 30000 ms have passed, poll gets 29600.
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0) {
                *why = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
                return false;
            }
            pollfd entry = {m_fd, events, 0};
            const int ready = ::poll(&entry, 1, int(left));
            // Also true when the peer hung up or the socket failed; the send or recv that follows
            // then reports it.
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR) {
                *why = QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
        }
    }

    bool send(const QByteArray& bytes, const QElapsedTimer& clock, int timeoutMs, QString* why)
    {
        for (int sent = 0; sent < bytes.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
            // would by default end the whole process.
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += int(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait(POLLOUT, clock, timeoutMs, why))
                    return false;
                continue;
            }
            *why = QStringLiteral("send: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        return true;
    }

    bool receive(const QElapsedTimer& clock, int timeoutMs, QJsonObject* reply, QString* why)
    {
        for (;;) {
            // The reader is asked before the socket: one recv may bring several replies, and
            // waiting for more bytes while one is already buffered would run into the timeout.
            switch (m_reader.next(reply, why)) {
            case GuestAgentReader::Reply: return true;
            case GuestAgentReader::Bad: return false;
            case GuestAgentReader::NeedMore: break;
            }
            if (!wait(POLLIN, clock, timeoutMs, why))
                return false;
            char chunk[kReadChunk];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n == 0) {
                *why = QStringLiteral("the agent closed the connection");
                return false;
            }
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                *why = QStringLiteral("recv: %1").arg(QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
            if (!m_reader.add(chunk, int(n))) {
                *why = QStringLiteral("a reply is longer than %1 bytes").arg(kMaxGuestReplyBytes);
                return false;
            }
        }
    }

    int m_fd = -1;
    GuestAgentReader m_reader;
};

} // namespace

// Blocks the calling thread until the command ends. The time limits apply to the single requests,
// not to the command. On a failure result stays at its default values.
SdkResult runGuestCommand(const QByteArray& socketPath, const QStringList& arguments, GuestCommandResult* result)
{
    *result = GuestCommandResult();
    if (arguments.isEmpty())
        return SdkResult::InvalidArgs;
    Connection agent;
    QString why;
    if (!agent.open(socketPath, &why) || !agent.sync(&why)) {
        ZLV_LOG(3, kLog, "The guest agent at '%s' is not ready: %s", socketPath.constData(), qUtf8Printable(why));
        return SdkResult::GuestToolsNotReady;
    }

    QJsonArray args;
    // Starts at 1, because the program itself goes into path and not into arg.
    for (int i = 1; i < arguments.size(); ++i)
        args.append(arguments.at(i));
    const QJsonObject exec{{"execute", "guest-exec"},
                           {"arguments", QJsonObject{{"path", arguments.first()}, {"arg", args}, {"capture-output", true}}}};
    QJsonObject reply;
    qint64 pid = 0;
    if (!agent.call(exec, &reply, &why) || !parseGuestExecReply(reply, &pid, &why)) {
        ZLV_LOG(0, kLog, "The guest agent did not run '%s': %s", qUtf8Printable(arguments.first()), qUtf8Printable(why));
        return SdkResult::GuestCommandFailed;
    }

    // The request is the same for each poll, so it is built once.
    const QJsonObject status{{"execute", "guest-exec-status"}, {"arguments", QJsonObject{{"pid", pid}}}};
    int pauseMs = kFirstPollMs;
    for (;;) {
        GuestExecStatus state;
        if (!agent.call(status, &reply, &why) || !parseGuestExecStatus(reply, &state, &why)) {
            ZLV_LOG(0, kLog, "The guest agent lost command %lld: %s", pid, qUtf8Printable(why));
            // Only the contact is lost here; nothing stops the command, which may still be running
            // in the guest.
            return SdkResult::GuestCommandFailed;
        }
        if (state.exited) {
            result->exitCode = state.exitCode;
            result->out = state.out;
            result->err = state.err;
            return SdkResult::Ok;
        }
        // The first status request goes out without a pause. After that the pauses are 20, 40, 80,
        // 160, 320, 640 and then 1000 ms, so short commands return quickly and long ones cost
        // little.
        usleep(useconds_t(pauseMs) * 1000);
        pauseMs = qMin(pauseMs * 2, kLongestPollMs);
    }
}

} // namespace sdk
