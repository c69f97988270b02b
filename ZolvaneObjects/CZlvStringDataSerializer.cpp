/*
 * Writes a string to a stream and reads it back by way of UTF-8 bytes. Reading gathers the bytes
 * in a local buffer and assigns the bound string only when all of them have arrived.
 */
#include "ZolvaneObjects/CZlvStringDataSerializer.h"

#include "common/Logger.h"

#include <QByteArray>
#include <QDataStream>

#include <string.h>

namespace {
// A damaged count can announce up to 2 GiB: grow the buffer only as the stream delivers.
constexpr int kChunk = 64 * 1024;
}

CZlvStringDataSerializer::CZlvStringDataSerializer(QString& value) : m_value(value) {}

void CZlvStringDataSerializer::serialize(QDataStream& out)
{
    const QByteArray utf8 = m_value.toUtf8();
    // The count is in bytes and not in characters: a single é counts as 2.
    const qint32 n = utf8.size();
    out << n;
    if (n == 0)
        return;
    const int written = out.writeRawData(utf8.constData(), n);
    if (written != n)
        ZLV_LOG(0, "zlv_data_serializer",
                "Fatal error on string serialization: attempted to write %u bytes but just %u were written",
                unsigned(n), unsigned(written < 0 ? 0 : written));
}

void CZlvStringDataSerializer::deserialize(QDataStream& in)
{
    qint32 n = 0;
    in >> n;
    if (n == 0)
        return;
    QByteArray buf;
    int got = 0;
    while (n > 0 && got < n) {
        const int want = qMin(kChunk, n - got);
        // With n at 70000 the first pass asks for 65536 bytes and the second for 4464.
        buf.resize(got + want);
        const int r = in.readRawData(buf.data() + got, want);
        if (r <= 0)
            break;
        got += r;
        if (r < want)
            break;
    }
    // A negative count skips the loop and ends up here too, with 0 bytes read.
    if (n < 0 || got != n) {
        ZLV_LOG(0, "zlv_data_serializer", "Fatal error on string deserialization: expected %u bytes but just %u were read",
                unsigned(n), unsigned(got));
        return;
    }
    // The text ends at the first NUL byte.
    m_value = QString::fromUtf8(buf.constData(), int(strnlen(buf.constData(), size_t(n))));
}
