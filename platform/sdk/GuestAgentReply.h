#pragma once
// The replies of the QEMU guest agent as they come off its socket. The agent writes one JSON
// object per reply, ended by a line feed; after a delimited sync it writes 0xFF before the sync's
// reply, and what came before that byte is left over from earlier talk. Every size read from the
// socket is bounded here: a reply line, the bytes dropped before a delimiter, the numbers and the
// base64 outputs inside a reply.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace sdk {

// The longest reply line: a command status with both outputs at the agent's 16 MiB capture cap,
// in base64, and room for the rest of the object.
constexpr int kMaxGuestReplyBytes = 48 << 20;

class GuestAgentReader {
public:
    enum Result { NeedMore, Reply, Bad };

    // Drops what comes up to and including the next 0xFF (after a delimited sync was sent).
    void dropToDelimiter();
    bool dropping() const { return m_dropping; }
    // Takes bytes read from the socket; false when they make a reply longer than the bound, or
    // more than that many bytes were dropped while waiting for the delimiter.
    bool add(const char* data, int size);
    // The next whole reply, parsed: Reply, NeedMore until a line is whole, or Bad with the
    // reason (not JSON, not an object). Empty lines are passed over.
    Result next(QJsonObject* reply, QString* why);

private:
    QByteArray m_pending;
    int m_scanned = 0;         // bytes of m_pending known to hold no line feed
    qint64 m_openLength = 0;   // bytes after the last line feed added
    bool m_dropping = false;
    qint64 m_dropped = 0;
};

// The "return" value of a reply: false with the agent's error text for an error reply, or with
// the reason why the object is no reply.
bool guestReplyValue(const QJsonObject& reply, QJsonValue* value, QString* why);

// The reply to guest-sync or guest-sync-delimited with this id.
bool isGuestSyncReply(const QJsonObject& reply, qint64 id);

// The process id from the reply to guest-exec.
bool parseGuestExecReply(const QJsonObject& reply, qint64* pid, QString* why);

struct GuestExecStatus {
    bool exited = false;
    int exitCode = 0;   // a process ended by a signal gets 128 and the signal's number
    QByteArray out;
    QByteArray err;
};

// The reply to guest-exec-status; the outputs decoded.
bool parseGuestExecStatus(const QJsonObject& reply, GuestExecStatus* status, QString* why);

} // namespace sdk
