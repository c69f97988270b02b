#pragma once
// IOChannel wire format (docs/ioc-protocol.md): the preamble, frames and the incremental reader.
// All fields are little-endian; the structs below are the layouts on the wire.

#include "common/AgentStatus.h"
#include "platform/communication/IOChannelTypes.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

namespace Relocor {
namespace IOChannel {

namespace Wire {

enum Role : quint16 {
    RoleClient = 1,
    RoleServer = 2,
};

enum Service : quint16 {
    ServiceXmlCmd = 0,
    ServiceRmdi = 1,
    ServiceControl = 0xFFFF,
};

enum ControlCode : quint32 {
    ControlPing = 1,
};

constexpr quint16 kVersion = 1;
constexpr quint32 kMaxBuffers = 16;
constexpr quint32 kMaxXmlCmdFrame = 16u << 20;
constexpr quint32 kMaxControlFrame = 4096;
constexpr quint32 kMaxFrame = 64u << 20;

struct __attribute__((packed)) Preamble {
    char magic[4];        // "ZIOC"
    quint16 version;      // kVersion
    quint16 role;         // Role of the sender
    quint32 reserved;     // 0
};
static_assert(sizeof(Preamble) == 12, "preamble layout");

struct __attribute__((packed)) FrameHeader {
    char magic[4];        // "ZPKT"
    quint32 length;       // whole frame: header, descriptors and buffers
    quint16 service;      // Service
    quint16 flags;        // 0; unknown bits are ignored
    quint32 bufferCount;  // at most kMaxBuffers
    quint64 packageId;    // sender's running number, 0 in control frames
    quint64 responseTo;   // id of the peer's package this answers, 0 when none
};
static_assert(sizeof(FrameHeader) == 32, "frame header layout");

struct __attribute__((packed)) BufferDesc {
    quint32 encoding;     // 0: raw bytes, the only encoding
    quint32 size;
};
static_assert(sizeof(BufferDesc) == 8, "buffer descriptor layout");

// Largest frame a service may send or receive.
quint32 FrameLimit(quint16 service);

} // namespace Wire

// One package: what a frame carries, without the framing.
struct Package {
    quint16 service = Wire::ServiceXmlCmd;
    quint16 flags = 0;
    quint64 id = 0;
    quint64 responseTo = 0;
    QVector<QByteArray> buffers;
    // Sending only, not on the wire. `borrowed`: some buffers refer to the sender's memory
    // (QByteArray::fromRawData), which must stay until the frame is settled. `storage`: what the
    // buffers point into, kept by the link until then.
    bool borrowed = false;
    std::shared_ptr<const void> storage;
};

QByteArray EncodePreamble(Wire::Role role);

// Whole frame length of the package; fails with ErrPackageTooLarge above the limits of its service or
// with more than kMaxBuffers buffers.
AgentStatus FrameLength(const Package& package, quint32* length);

// The frame header and buffer descriptors; the buffers follow on the wire as they are.
QByteArray EncodeFrameHead(const Package& package, quint32 length);

// Reads the peer's preamble and then its frames from a byte stream. Bytes are written straight into
// their destination: Want() gives where the next ones go, Advance() says how many arrived.
class FrameReader {
public:
    enum Step { NeedMore, PackageReady, Malformed };

    explicit FrameReader(Wire::Role peerRole);

    // Where the next bytes go and how many are wanted at most (> 0 unless malformed).
    char* WantData();
    qint64 WantSize() const;
    // `count` bytes were written at WantData(). After PackageReady, take the package before going on.
    Step Advance(qint64 count);
    Package TakePackage();

    // A bound below the service limits for the frames that follow (0: the service limits alone),
    // checked on each frame's header before any of its payload is taken in.
    void SetFrameCap(quint32 cap) { m_cap = cap; }

    bool PreambleDone() const { return m_state > StatePreamble; }
    // True while part of a preamble or a frame has arrived.
    bool InsideUnit() const { return m_filled > 0 || m_state > StateHeader; }
    const QString& Error() const { return m_error; }
    // Bytes held for the frame being read: its buffers are made whole when its header arrives.
    qint64 HeldBytes() const;

    // Copies `size` bytes through the reader, appending complete packages to `out`; false once the
    // input is malformed.
    bool Feed(const char* data, qint64 size, QVector<Package>* out);

private:
    enum State { StatePreamble, StateHeader, StateDescriptors, StateBuffer, StateFailed };

    Step Fail(const QString& why);
    Step CheckPreamble();
    Step CheckHeader();
    Step CheckDescriptors();
    Step NextBuffer();

    Wire::Role m_peerRole;
    State m_state = StatePreamble;
    char m_fixed[sizeof(Wire::FrameHeader) > sizeof(Wire::BufferDesc) * Wire::kMaxBuffers
                     ? sizeof(Wire::FrameHeader)
                     : sizeof(Wire::BufferDesc) * Wire::kMaxBuffers];
    qint64 m_fixedWanted = sizeof(Wire::Preamble);
    qint64 m_filled = 0;
    Wire::FrameHeader m_header{};
    Package m_package;
    int m_buffer = 0;
    quint32 m_cap = 0;
    QString m_error;
};

} // namespace IOChannel
} // namespace Relocor
