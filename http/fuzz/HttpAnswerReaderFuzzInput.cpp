/*
 * Feeds one fuzz input to HttpResponseReader in pieces, then reports the close, and aborts the
 * process when the result breaks a bound or the body's byte counts disagree. When streaming,
 * feedHead() is used until the head is complete, so that the sink is in place before the first
 * body byte; feed() takes the rest.
 */
#include "http/fuzz/HttpAnswerReaderFuzzInput.h"

#include "http/HttpResponseReader.h"

#include <cstdlib>

namespace {

constexpr qint64 kMaxBody = 4096;

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

// The first byte: bit 0 a HEAD request, bit 1 the body streamed to a sink once the head is read
// (as a download reads it), the rest the size of the pieces fed (0: all at once).
void fuzzHttpAnswerReaderInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const bool head = data[0] & 1;
    const bool stream = data[0] & 2;
    const size_t piece = data[0] >> 2;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    qint64 left = qint64(size - 1);

    HttpResponseReader reader(kMaxBody, head);
    qint64 streamed = 0;
    HttpResponseReader::Status status = HttpResponseReader::Status::NeedMore;
    while (left > 0 && status == HttpResponseReader::Status::NeedMore) {
        qint64 n = piece == 0 ? left : qMin<qint64>(left, qint64(piece));
        if (stream && !reader.hasHeader()) {
            qint64 taken = 0;
            status = reader.feedHead(bytes, n, &taken);
            check(taken >= 0 && taken <= n);
            if (reader.hasHeader())
                reader.setSink([&streamed](const char*, qint64 length) { streamed += length; });
            // feedHead() may stop inside the piece, at the end of the head. Only the bytes it took
            // are skipped, so the remainder goes to feed() as body in the next round.
            n = status == HttpResponseReader::Status::NeedMore ? taken : n;
        } else {
            status = reader.feed(bytes, n);
        }
        bytes += n;
        left -= n;
    }
    if (status == HttpResponseReader::Status::NeedMore)
        status = reader.closed(data[0] & 4);
    check(status != HttpResponseReader::Status::NeedMore);
    check(reader.body().size() <= kMaxBody);
    // A streamed body must reach the sink alone and in full; otherwise body() holds exactly the
    // bytes counted.
    check(stream ? reader.body().isEmpty() && streamed == reader.bodyDone() : reader.bodyDone() == reader.body().size());
    if (status == HttpResponseReader::Status::Complete) {
        check(reader.hasHeader() && reader.header().statusCode() >= 200);
        check(!head || reader.bodyDone() == 0);
        // A negative length means there is none to compare with, and a HEAD answer may announce a
        // length without sending a body.
        check(reader.bodyLength() < 0 || reader.bodyDone() == reader.bodyLength() || head);
    }
}
