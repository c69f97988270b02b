#pragma once
// Streams a client might send that the protocol refuses, each with the reason the reader gives.

#include "platform/communication/Frame.h"

#include <QtEndian>

#include <vector>

namespace IocTest {

using namespace Relocor::IOChannel;

struct MalformedStream {
    const char* name;
    QByteArray bytes;
    QString reason;          // part of the logged reason
    bool endsEarly = false;  // well formed so far; the fault is the end of the connection
};

// One XML command frame, valid, from a client.
inline QByteArray validFrame(const QByteArray& text = QByteArray("<x/>"))
{
    Package p;
    p.id = 1;
    p.buffers = {text};
    quint32 length = 0;
    if (FrameLength(p, &length) != Global::ErrorSuccess)
        return QByteArray();
    return EncodeFrameHead(p, length) + text;
}

// `frame` with a little-endian field of `width` bytes at `offset` replaced.
inline QByteArray patched(QByteArray frame, int offset, quint64 value, int width)
{
    uchar le[8];
    qToLittleEndian(value, le);
    frame.replace(offset, width, reinterpret_cast<const char*>(le), width);
    return frame;
}

inline std::vector<MalformedStream> malformedStreams()
{
    const QByteArray preamble = EncodePreamble(Wire::RoleClient);
    const QByteArray frame = validFrame();
    // Header offsets: magic 0, length 4, service 8, flags 10, count 12, id 16, response 24, descriptors 32.
    QByteArray seventeen = patched(frame, 12, 17, 4);
    QByteArray tlsHello = QByteArray::fromHex("16030100f8010000f40303");
    return {
        {"tls hello", tlsHello, QStringLiteral("bad preamble magic")},
        {"preamble magic", QByteArray("ZIOX") + preamble.mid(4), QStringLiteral("bad preamble magic")},
        {"preamble version", patched(preamble, 4, 2, 2), QStringLiteral("preamble version 2")},
        {"preamble role", EncodePreamble(Wire::RoleServer), QStringLiteral("preamble role 2")},
        {"preamble reserved", patched(preamble, 8, 1, 4), QStringLiteral("reserved")},
        {"frame magic", preamble + QByteArray("ZPKX") + frame.mid(4), QStringLiteral("bad frame magic")},
        {"xml command over 16 MiB", preamble + patched(frame, 4, Wire::kMaxXmlCmdFrame + 1, 4),
         QStringLiteral("above the limit")},
        {"frame over 64 MiB", preamble + patched(patched(frame, 8, Wire::ServiceRmdi, 2), 4, Wire::kMaxFrame + 1, 4),
         QStringLiteral("above the limit")},
        {"17 buffers", preamble + seventeen, QStringLiteral("buffer count 17")},
        {"sizes not adding up", preamble + patched(frame, 36, 3, 4), QStringLiteral("does not match its buffers")},
        {"sizes past the length", preamble + patched(frame, 36, 0x7FFFFFFF, 4), QStringLiteral("does not match its buffers")},
        {"buffer encoding", preamble + patched(frame, 32, 5, 4), QStringLiteral("encoding 5")},
        {"unknown service", preamble + patched(frame, 8, 7, 2), QStringLiteral("unknown service 7")},
        {"length below header", preamble + patched(frame, 4, 20, 4), QStringLiteral("shorter than its header")},
        {"cut frame", preamble + frame.left(frame.size() - 2), QStringLiteral("ended inside a frame"), true},
        {"cut preamble", preamble.left(6), QStringLiteral("ended inside the preamble"), true},
    };
}

} // namespace IocTest
