/*
 * Parses an HTTP/1.x answer incrementally from pieces of any size, as a state machine that moves
 * from the head to a body delimited by length, by chunks or by the close. feed and feedHead both
 * run read, which collects lines in m_pending and passes body bytes to takeBody, which hands them
 * to the sink or keeps them in m_body. A caller that wants a sink calls feedHead first, sets the
 * sink once the head is in, then feeds the bytes that were not taken. At the end of the
 * connection, closed decides whether the answer was whole. A failure is final: later calls return
 * the same status.
 */
#include "http/HttpResponseReader.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int kMaxChunkLine = 1024;
// A chunk size of more hex digits than this cannot be honest: the body bound rejects it anyway.
constexpr int kMaxChunkSizeDigits = 15;

bool isTokenChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    // Control characters, space, bytes from 0x7f up and the 17 listed separators are refused in a
    // field name.
    return u > 0x20 && u < 0x7f && !QByteArray::fromRawData("()<>@,;:\\\"/[]?={}", 17).contains(c);
}

// Decimal digits only, the whole value; -1 otherwise.
qint64 parseLength(const QByteArray& text)
{
    // Eighteen digits always fit in a qint64, so the loop below cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

HttpResponseReader::HttpResponseReader(qint64 maxBody, bool headRequest)
    : m_nMaxBody(maxBody), m_bHeadRequest(headRequest)
{
}

HttpResponseReader::Status HttpResponseReader::fail(Status status)
{
    // With the phase at Done, read skips its loop and closed returns at once, so the first error
    // is the one that stays.
    m_status = status;
    m_phase = Phase::Done;
    m_pending.clear();
    return status;
}

// Takes the head without its final empty line, and sets m_header only when every line has parsed,
// so a refused head leaves no half-filled header behind.
bool HttpResponseReader::parseHead(const QByteArray& head)
{
    // Every line ends in CRLF: the split leaves one empty piece after the last.
    QList<QByteArray> lines = head.split('\n');
    lines.removeLast();
    QByteArray status = lines.first();
    if (!status.endsWith('\r'))
        return false;
    status.chop(1);
    // "HTTP/1.x NNN reason"
    if (status.size() < 12 || !status.startsWith("HTTP/1.") || status[8] != ' ' || status[7] < '0' || status[7] > '9')
        return false;
    int code = 0;
    for (int i = 9; i < 12; ++i) {
        if (status[i] < '0' || status[i] > '9')
            return false;
        code = code * 10 + (status[i] - '0');
    }
    // "099" is refused here, and so is a fourth digit as in "2000", because a space must follow
    // the code if anything does.
    if (code < 100 || (status.size() > 12 && status[12] != ' '))
        return false;
    CHttpResponseHeader header(code, QString::fromLatin1(status.mid(13)), 1, status[7] - '0');

    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r'))
            return false;
        line.chop(1);
        const int colon = line.indexOf(':');
        // A folded line or a name with spaces could be read two ways: no such answer is ours.
        if (colon <= 0)
            return false;
        const QByteArray name = line.left(colon);
        for (char c : name) {
            if (!isTokenChar(c))
                return false;
        }
        header.addValue(QString::fromLatin1(name), QString::fromLatin1(line.mid(colon + 1).trimmed()));
    }
    m_header = header;
    return true;
}

HttpResponseReader::Status HttpResponseReader::feed(const char* data, qint64 length)
{
    qint64 taken = 0;
    return read(data, length, false, &taken);
}

// Stops after the final head. `taken` then tells how many bytes were used, and the rest, the start
// of the body, must be given again to feed.
HttpResponseReader::Status HttpResponseReader::feedHead(const char* data, qint64 length, qint64* taken)
{
    return read(data, length, true, taken);
}

HttpResponseReader::Status HttpResponseReader::read(const char* data, qint64 length, bool stopAfterHead,
                                                    qint64* taken)
{
    const qint64 given = length;
    *taken = 0;
    // The head is already done, so nothing is taken and the body bytes stay with the caller.
    if (stopAfterHead && m_phase != Phase::Head)
        return m_status;
    // A length announced beyond what the caller keeps fails at once, once the caller could set a sink.
    if (!stopAfterHead && m_phase == Phase::Body && !m_sink && m_nBodyLength > m_nMaxBody)
        return fail(Status::TooLarge);
    // Tells startBody to let an oversized length pass for now, since the caller may still set a
    // sink. The check above makes up for it on the next feed.
    m_bPausing = stopAfterHead;
    while (length > 0 && m_phase != Phase::Done) {
        if (m_phase == Phase::Body || m_phase == Phase::ChunkData) {
            qint64 n = length;
            // A negative remainder means the body runs until the close, so the whole piece belongs
            // to it. Otherwise bytes past the body or chunk are left for the next phase.
            if (m_nRemaining >= 0)
                n = qMin(n, m_nRemaining);
            if (!takeBody(data, n))
                return fail(Status::TooLarge);
            data += n;
            length -= n;
            if (m_nRemaining >= 0) {
                m_nRemaining -= n;
                if (m_nRemaining == 0) {
                    if (m_phase == Phase::Body) {
                        m_phase = Phase::Done;
                        m_status = Status::Complete;
                    } else {
                        // The data of a chunk is followed by a CRLF of its own, which must be read
                        // before the next size line.
                        m_phase = Phase::ChunkEnd;
                    }
                }
            }
            continue;
        }

        // Line-based phases take one line at a time, so that what follows stays in the stream.
        const char* newline = static_cast<const char*>(memchr(data, '\n', size_t(length)));
        const qint64 n = newline ? newline - data + 1 : length;
        const int limit = m_phase == Phase::ChunkSize || m_phase == Phase::ChunkEnd ? kMaxChunkLine : kMaxHeadSize;
        // Checked before appending, so a peer that sends no newline cannot make m_pending grow
        // without limit. In the head the bound covers all lines together, as they are collected
        // until the empty line.
        if (m_pending.size() + n > limit + 4)
            return fail(Status::Malformed);
        m_pending.append(data, int(n));
        data += n;
        length -= n;
        // The line is incomplete: its beginning waits in m_pending for the next call.
        if (!newline)
            break;
        if (m_phase == Phase::Head) {
            // The head ends at an empty line with CRLF endings; until then its lines pile up in
            // m_pending.
            if (!m_pending.endsWith("\r\n\r\n"))
                continue;
            if (!parseHead(m_pending.left(m_pending.size() - 2)))
                return fail(Status::Malformed);
            m_pending.clear();
            if (!startBody())
                return m_status;
            // After an interim answer startBody has reset m_header to an invalid one, so the loop
            // goes on to the next head instead of stopping here.
            if (stopAfterHead && m_header.isValid())
                break;
            continue;
        }
        if (!m_pending.endsWith("\r\n"))
            return fail(Status::Malformed);
        const QByteArray line = m_pending.left(m_pending.size() - 2);
        m_pending.clear();
        if (m_phase == Phase::ChunkEnd) {
            if (!line.isEmpty())
                return fail(Status::Malformed);
            m_phase = Phase::ChunkSize;
        } else if (m_phase == Phase::ChunkSize) {
            const int extension = line.indexOf(';');
            // Chunk extensions are ignored: "1a;name=x" gives the digits "1a", a chunk of 26
            // bytes.
            const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
            bool ok = !digits.isEmpty() && digits.size() <= kMaxChunkSizeDigits;
            // toLongLong in base 16 would also accept a sign or a "0x" prefix; this check keeps
            // both out. The cast is needed because isxdigit is undefined for negative values.
            for (char c : digits)
                ok = ok && isxdigit(static_cast<unsigned char>(c));
            const qint64 size = ok ? digits.toLongLong(&ok, 16) : -1;
            if (!ok || size < 0)
                return fail(Status::Malformed);
            // An oversized chunk is refused from its size line, before its data is read.
            if (!m_sink && m_body.size() + size > m_nMaxBody)
                return fail(Status::TooLarge);
            m_nRemaining = size;
            // A chunk of size 0 is the last one. Trailer lines after it are read and dropped up to
            // the empty line.
            m_phase = size == 0 ? Phase::Trailer : Phase::ChunkData;
        } else if (line.isEmpty()) { // the end of the trailer
            m_phase = Phase::Done;
            m_status = Status::Complete;
        }
    }
    *taken = given - length;
    return m_status;
}

// Chooses the phase that follows the head. It returns false only after fail has set the status.
bool HttpResponseReader::startBody()
{
    const int code = m_header.statusCode();
    if (code < 200) {
        // An interim answer; the real one follows. A switch of protocol was never asked for.
        if (code == 101) {
            fail(Status::Malformed);
            return false;
        }
        // The phase stays at Head, so the next line starts a new head.
        m_header = CHttpResponseHeader();
        return true;
    }
    m_nBodyLength = 0;
    const bool chunked =
        m_header.value(QStringLiteral("transfer-encoding")).contains(QLatin1String("chunked"), Qt::CaseInsensitive);
    const bool hasBody = !m_bHeadRequest && code != 204 && code != 304;
    QStringList lengths;
    for (const auto& field : m_header.values()) {
        if (field.first.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0)
            lengths.append(field.second);
    }
    if (!hasBody) {
        m_phase = Phase::Done;
        m_status = Status::Complete;
    } else if (chunked) {
        // -1 stands for a length not known in advance. Chunked coding is tested before
        // Content-Length, so the collected lengths play no part here.
        m_nBodyLength = -1;
        m_phase = Phase::ChunkSize;
    } else if (!lengths.isEmpty()) {
        const qint64 announced = parseLength(lengths.first().toLatin1());
        // Differing lengths could frame the answer two ways.
        if (announced < 0 || lengths.count(lengths.first()) != lengths.size()) {
            fail(Status::Malformed);
            return false;
        }
        if (announced > m_nMaxBody && !m_sink && !m_bPausing) {
            fail(Status::TooLarge);
            return false;
        }
        m_nBodyLength = announced;
        m_nRemaining = announced;
        // A length of 0 is complete at once, since the body branch of read needs at least one byte
        // to finish.
        m_phase = announced == 0 ? Phase::Done : Phase::Body;
        if (announced == 0)
            m_status = Status::Complete;
    } else {
        m_nBodyLength = -1;
        m_nRemaining = -1;
        m_phase = Phase::Body;
    }
    return true;
}

bool HttpResponseReader::takeBody(const char* data, qint64 length)
{
    // With a sink nothing is kept in m_body and m_nMaxBody does not apply. The count already
    // includes the piece when the sink runs.
    if (m_sink) {
        m_nBodyDone += length;
        m_sink(data, length);
        return true;
    }
    // A piece that would exceed the bound is refused whole; m_body keeps what came before.
    if (m_body.size() + length > m_nMaxBody)
        return false;
    m_body.append(data, int(length));
    m_nBodyDone += length;
    return true;
}

HttpResponseReader::Status HttpResponseReader::closed(bool clean)
{
    if (m_phase == Phase::Done)
        return m_status;
    // Only a body without length or chunks may end with the close, and only with a clean one, as
    // an abrupt end could have cut it short. A close within the head, a counted body or the chunks
    // is an error.
    if (m_phase == Phase::Body && m_nRemaining < 0 && clean) {
        m_phase = Phase::Done;
        m_status = Status::Complete;
        return m_status;
    }
    return fail(Status::Malformed);
}
