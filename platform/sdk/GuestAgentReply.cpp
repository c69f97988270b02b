/*
 * Cuts the byte stream of a guest agent into JSON replies and checks what they hold. Bytes go in
 * through GuestAgentReader::add and come out of next as one object per line, while dropToDelimiter
 * makes the reader discard input up to a 0xFF. The parse functions then take the return value or
 * the error out of a reply and check types and ranges before anything is converted. The length of
 * a line, and of the input dropped in search of a 0xFF, is bounded by kMaxGuestReplyBytes.
 */
#include "platform/sdk/GuestAgentReply.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <cstring>

namespace sdk {

namespace {

// This byte does not occur in UTF-8 text, so it cannot be part of a reply.
const char kDelimiter = '\xff';
// Exit codes are ints (a Windows guest's may be negative), signal numbers below 128; a process
// id is a positive int.
const double kMinExitCode = -2147483648.0;
const double kMaxExitCode = 2147483647.0;
const double kMaxSignal = 127;
const double kMaxPid = 2147483647.0;

// An integral JSON number within [low, high].
bool integerIn(const QJsonValue& value, double low, double high, qint64* out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Written as a negated test so that a NaN is refused too. The bounds in use fit a double
    // exactly, so the conversion to qint64 loses nothing. 5.0 passes and 5.5 does not.
    if (!(number >= low && number <= high) || std::floor(number) != number)
        return false;
    *out = qint64(number);
    return true;
}

// A missing member means the command wrote nothing there and counts as success. Text that is not
// strict base64 is refused as a whole, not decoded in part.
bool decodeOutput(const QJsonObject& status, const char* name, QByteArray* out, QString* why)
{
    const QJsonValue value = status.value(QLatin1String(name));
    if (value.isUndefined()) {
        out->clear();
        return true;
    }
    if (!value.isString()) {
        *why = QStringLiteral("%1 is no text").arg(QLatin1String(name));
        return false;
    }
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        *why = QStringLiteral("%1 is no base64").arg(QLatin1String(name));
        return false;
    }
    *out = decoded.decoded;
    return true;
}

} // namespace

void GuestAgentReader::dropToDelimiter()
{
    // The delimiter may be among the bytes read already.
    const int at = m_pending.indexOf(kDelimiter);
    // Offsets into m_pending change in both branches, so the search for a line end has to start
    // over.
    m_scanned = 0;
    if (at < 0) {
        // The discarded bytes count towards the limit that add applies to the rest of the search.
        m_dropped = m_pending.size();
        m_pending.clear();
        m_openLength = 0;
        m_dropping = true;
        return;
    }
    m_dropped = at + 1;
    m_pending.remove(0, at + 1);
    // The length of the unfinished line at the end. With "cd", a line end and "ef" left over, that
    // is 5 - 3 = 2; without any line end it is the full size, as lastIndexOf gives -1.
    m_openLength = m_pending.size() - (m_pending.lastIndexOf('\n') + 1);
    m_dropping = false;
}

// Takes bytes in pieces of any size. False means that a limit was passed, and Connection::receive
// then gives up on the connection.
bool GuestAgentReader::add(const char* data, int size)
{
    if (size <= 0)
        return true;
    if (m_dropping) {
        const void* found = memchr(data, kDelimiter, size_t(size));
        if (!found) {
            m_dropped += size;
            return m_dropped <= kMaxGuestReplyBytes;
        }
        // Counts the delimiter itself, so a 0xFF at offset 2 skips 3 bytes and the reply starts
        // with the next one.
        const int skipped = int(static_cast<const char*>(found) - data) + 1;
        m_dropped += skipped;
        m_dropping = false;
        data += skipped;
        size -= skipped;
        if (m_dropped > kMaxGuestReplyBytes)
            return false;
    }
    m_pending.append(data, size);
    // Only the new bytes are looked at: every line they end, and the one left open, must stay
    // within the bound.
    for (const char* end = data + size; data < end;) {
        const char* lineEnd = static_cast<const char*>(memchr(data, '\n', size_t(end - data)));
        if (!lineEnd) {
            m_openLength += end - data;
            break;
        }
        // A line may have begun in earlier calls. With 10 bytes open, "abc", a line end and "de"
        // make a line of 13, which is checked, and leave 2 open.
        m_openLength += lineEnd - data;
        if (m_openLength > kMaxGuestReplyBytes)
            return false;
        m_openLength = 0;
        data = lineEnd + 1;
    }
    return m_openLength <= kMaxGuestReplyBytes;
}

// Hands out the oldest complete line as an object. The line is taken out of the buffer before it
// is parsed, so it is gone even when the result is Bad.
GuestAgentReader::Result GuestAgentReader::next(QJsonObject* reply, QString* why)
{
    for (;;) {
        if (m_dropping)
            return NeedMore;
        const int lineEnd = m_pending.indexOf('\n', m_scanned);
        if (lineEnd < 0) {
            // The bytes up to here hold no line end. Remembering that saves searching a long reply
            // again from its start with each piece that arrives.
            m_scanned = m_pending.size();
            return NeedMore;
        }
        const QByteArray line = m_pending.left(lineEnd).trimmed();
        m_pending.remove(0, lineEnd + 1);
        // Removing the line moved the remaining bytes to the front. m_openLength stays right, as
        // it counts only what follows the last line end.
        m_scanned = 0;
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError) {
            *why = QStringLiteral("a reply is no JSON: %1").arg(error.errorString());
            return Bad;
        }
        if (!doc.isObject()) {
            *why = QStringLiteral("a reply is no object");
            return Bad;
        }
        *reply = doc.object();
        return Reply;
    }
}

bool guestReplyValue(const QJsonObject& reply, QJsonValue* value, QString* why)
{
    // Tests for presence and not for content, because an empty return value is still a success.
    if (reply.contains(QLatin1String("return"))) {
        *value = reply.value(QLatin1String("return"));
        return true;
    }
    const QJsonValue error = reply.value(QLatin1String("error"));
    if (error.isObject()) {
        const QJsonObject details = error.toObject();
        *why = QStringLiteral("%1: %2").arg(details.value(QLatin1String("class")).toString(),
                                            details.value(QLatin1String("desc")).toString());
    } else {
        *why = QStringLiteral("a reply holds neither a value nor an error");
    }
    return false;
}

bool isGuestSyncReply(const QJsonObject& reply, qint64 id)
{
    QJsonValue value;
    QString why;
    qint64 echoed = 0;
    // An error reply or a value of another type counts as not ours, and sync goes on looking. The
    // range up to kMaxPid covers the ids that sync draws.
    return guestReplyValue(reply, &value, &why) && integerIn(value, 0, kMaxPid, &echoed) && echoed == id;
}

bool parseGuestExecReply(const QJsonObject& reply, qint64* pid, QString* why)
{
    QJsonValue value;
    if (!guestReplyValue(reply, &value, why))
        return false;
    // A return value that is no object becomes an empty one here, so it fails as a missing pid
    // does.
    if (!integerIn(value.toObject().value(QLatin1String("pid")), 1, kMaxPid, pid)) {
        *why = QStringLiteral("the command's reply holds no process id");
        return false;
    }
    return true;
}

bool parseGuestExecStatus(const QJsonObject& reply, GuestExecStatus* status, QString* why)
{
    QJsonValue value;
    if (!guestReplyValue(reply, &value, why))
        return false;
    const QJsonObject object = value.toObject();
    const QJsonValue exited = object.value(QLatin1String("exited"));
    if (!exited.isBool()) {
        *why = QStringLiteral("the status tells not whether the command ended");
        return false;
    }
    *status = GuestExecStatus();
    status->exited = exited.toBool();
    // For a running command only exited is set, and the caller asks again.
    if (!status->exited)
        return true;
    qint64 number = 0;
    // The exit code has precedence. A command ended by a signal gets 128 plus its number, as in a
    // shell: signal 9 gives 137, and kMaxSignal keeps the sum at 255 or below.
    if (integerIn(object.value(QLatin1String("exitcode")), kMinExitCode, kMaxExitCode, &number)) {
        status->exitCode = int(number);
    } else if (integerIn(object.value(QLatin1String("signal")), 1, kMaxSignal, &number)) {
        status->exitCode = 128 + int(number);
    } else {
        *why = QStringLiteral("an ended command has neither an exit code nor a signal");
        return false;
    }
    return decodeOutput(object, "out-data", &status->out, why) && decodeOutput(object, "err-data", &status->err, why);
}

} // namespace sdk
