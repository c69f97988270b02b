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

void fuzzHttpAnswerReaderInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const bool head = data[0] & 1;
    const size_t piece = data[0] >> 1;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    qint64 left = qint64(size - 1);

    HttpResponseReader reader(kMaxBody, head);
    HttpResponseReader::Status status = HttpResponseReader::Status::NeedMore;
    while (left > 0 && status == HttpResponseReader::Status::NeedMore) {
        const qint64 n = piece == 0 ? left : qMin<qint64>(left, qint64(piece));
        status = reader.feed(bytes, n);
        bytes += n;
        left -= n;
    }
    if (status == HttpResponseReader::Status::NeedMore)
        status = reader.closed();
    check(status != HttpResponseReader::Status::NeedMore);
    check(reader.body().size() <= kMaxBody);
    if (status == HttpResponseReader::Status::Complete) {
        check(reader.hasHeader() && reader.header().statusCode() >= 200);
        check(!head || reader.body().isEmpty());
    }
}
