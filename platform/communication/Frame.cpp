/*
 * Turns packages into wire bytes and a byte stream back into packages. A sender gets the length
 * from FrameLength, passes it to EncodeFrameHead and then writes the buffers themselves. On the
 * receiving side, FrameReader moves from preamble to header, descriptors and buffers, then back to
 * the header for the next frame. The caller writes at WantData, at most WantSize bytes, and
 * reports them to Advance, which runs the check for a finished stage. Any failed check is final:
 * the reader then wants nothing and stays malformed.
 */
#include "platform/communication/Frame.h"

#include <QtEndian>

#include <cstring>

namespace Relocor {
namespace IOChannel {

namespace {
const char kPreambleMagic[4] = {'Z', 'I', 'O', 'C'};
const char kFrameMagic[4] = {'Z', 'P', 'K', 'T'};
constexpr quint32 kHeadSize = sizeof(Wire::FrameHeader);
} // namespace

// Services without a case of their own, ServiceRmdi and unknown numbers alike, get kMaxFrame, so
// this is no test of whether a service exists; CheckHeader does that separately.
quint32 Wire::FrameLimit(quint16 service)
{
    switch (service) {
    case ServiceXmlCmd:
        return kMaxXmlCmdFrame;
    case ServiceControl:
        return kMaxControlFrame;
    default:
        return kMaxFrame;
    }
}

QByteArray EncodePreamble(Wire::Role role)
{
    Wire::Preamble p;
    memcpy(p.magic, kPreambleMagic, sizeof(p.magic));
    p.version = qToLittleEndian(Wire::kVersion);
    p.role = qToLittleEndian(quint16(role));
    p.reserved = 0;
    return QByteArray(reinterpret_cast<const char*>(&p), sizeof(p));
}

AgentStatus FrameLength(const Package& package, quint32* length)
{
    if (quint32(package.buffers.size()) > Wire::kMaxBuffers)
        return agentStatus(Global::ErrPackageTooLarge);
    // Summed in 64 bits so that large buffers can't wrap below the limit. Two buffers of 10 and 5
    // bytes give 32 + 16 + 15 = 63. `length` is written only on success.
    quint64 total = kHeadSize + sizeof(Wire::BufferDesc) * quint64(package.buffers.size());
    for (const QByteArray& b : package.buffers)
        total += quint64(b.size());
    if (total > Wire::FrameLimit(package.service))
        return agentStatus(Global::ErrPackageTooLarge);
    *length = quint32(total);
    return AgentStatus::Success;
}

// `length` goes into the header unchecked, so it must come from FrameLength for this same package:
// the reader refuses a frame whose length differs from the sum of its parts.
QByteArray EncodeFrameHead(const Package& package, quint32 length)
{
    const int count = package.buffers.size();
    QByteArray head(int(kHeadSize + sizeof(Wire::BufferDesc) * count), Qt::Uninitialized);
    Wire::FrameHeader h;
    memcpy(h.magic, kFrameMagic, sizeof(h.magic));
    h.length = qToLittleEndian(length);
    h.service = qToLittleEndian(package.service);
    h.flags = qToLittleEndian(package.flags);
    h.bufferCount = qToLittleEndian(quint32(count));
    h.packageId = qToLittleEndian(package.id);
    h.responseTo = qToLittleEndian(package.responseTo);
    memcpy(head.data(), &h, sizeof(h));
    for (int i = 0; i < count; ++i) {
        const Wire::BufferDesc d{0, qToLittleEndian(quint32(package.buffers[i].size()))};
        memcpy(head.data() + kHeadSize + i * sizeof(d), &d, sizeof(d));
    }
    return head;
}

FrameReader::FrameReader(Wire::Role peerRole) : m_peerRole(peerRole) {}

// The pointer holds only until the next Advance or TakePackage, since either may change the stage
// or the buffer being filled.
char* FrameReader::WantData()
{
    if (m_state == StateBuffer)
        return m_package.buffers[m_buffer].data() + m_filled;
    return m_fixed + m_filled;
}

qint64 FrameReader::WantSize() const
{
    if (m_state == StateFailed)
        return 0;
    if (m_state == StateBuffer)
        return m_package.buffers[m_buffer].size() - m_filled;
    return m_fixedWanted - m_filled;
}

FrameReader::Step FrameReader::Advance(qint64 count)
{
    if (m_state == StateFailed)
        return Malformed;
    // `count` must not exceed the last WantSize, because the bytes are already in place and
    // nothing here checks for an overrun.
    m_filled += count;
    // A wrong preamble shows in its first bytes: a TLS hello to a plain server is refused at once.
    if (m_state == StatePreamble && memcmp(m_fixed, kPreambleMagic, size_t(qMin<qint64>(m_filled, 4))) != 0)
        return Fail(QStringLiteral("bad preamble magic"));
    if (m_filled < (m_state == StateBuffer ? m_package.buffers[m_buffer].size() : m_fixedWanted))
        return NeedMore;
    // Reset before the stage checks, since each of them may set up the next stage, which fills its
    // destination from the start.
    m_filled = 0;
    switch (m_state) {
    case StatePreamble:
        return CheckPreamble();
    case StateHeader:
        return CheckHeader();
    case StateDescriptors:
        return CheckDescriptors();
    case StateBuffer:
        ++m_buffer;
        return NextBuffer();
    case StateFailed:
        break;
    }
    return Malformed;
}

Package FrameReader::TakePackage()
{
    Package p = std::move(m_package);
    // Leaves a fresh package behind the move, so no buffers of the delivered one are counted by
    // HeldBytes or seen by NextBuffer.
    m_package = Package();
    return p;
}

FrameReader::Step FrameReader::Fail(const QString& why)
{
    m_state = StateFailed;
    m_error = why;
    return Malformed;
}

FrameReader::Step FrameReader::CheckPreamble()
{
    Wire::Preamble p;
    memcpy(&p, m_fixed, sizeof(p));
    if (qFromLittleEndian(p.version) != Wire::kVersion)
        return Fail(QStringLiteral("preamble version %1 not supported").arg(qFromLittleEndian(p.version)));
    if (qFromLittleEndian(p.role) != m_peerRole)
        return Fail(QStringLiteral("preamble role %1, expected %2").arg(qFromLittleEndian(p.role)).arg(m_peerRole));
    if (p.reserved != 0)
        return Fail(QStringLiteral("preamble reserved field not 0"));
    m_state = StateHeader;
    m_fixedWanted = kHeadSize;
    return NeedMore;
}

FrameReader::Step FrameReader::CheckHeader()
{
    memcpy(&m_header, m_fixed, sizeof(m_header));
    if (memcmp(m_header.magic, kFrameMagic, sizeof(kFrameMagic)) != 0)
        return Fail(QStringLiteral("bad frame magic"));
    const quint16 service = qFromLittleEndian(m_header.service);
    const quint32 length = qFromLittleEndian(m_header.length);
    const quint32 count = qFromLittleEndian(m_header.bufferCount);
    if (service != Wire::ServiceXmlCmd && service != Wire::ServiceRmdi && service != Wire::ServiceControl)
        return Fail(QStringLiteral("unknown service %1").arg(service));
    if (length > Wire::FrameLimit(service))
        return Fail(QStringLiteral("frame length %1 above the limit %2 of service %3")
                        .arg(length).arg(Wire::FrameLimit(service)).arg(service));
    // The cap can only tighten the service limit, as both tests must pass; 0 turns it off.
    if (m_cap != 0 && length > m_cap)
        return Fail(QStringLiteral("frame length %1 above the connection's limit %2").arg(length).arg(m_cap));
    // Also keeps the descriptors inside m_fixed, which has room for exactly kMaxBuffers of them:
    // 16 * 8 = 128 bytes.
    if (count > Wire::kMaxBuffers)
        return Fail(QStringLiteral("buffer count %1 above %2").arg(count).arg(Wire::kMaxBuffers));
    if (length < kHeadSize + sizeof(Wire::BufferDesc) * count)
        return Fail(QStringLiteral("frame length %1 shorter than its header").arg(length));

    m_package.service = service;
    m_package.flags = qFromLittleEndian(m_header.flags);
    m_package.id = qFromLittleEndian(m_header.packageId);
    m_package.responseTo = qFromLittleEndian(m_header.responseTo);
    // Without descriptors there is nothing more to wait for, and waiting for 0 bytes would stall
    // the reader. The length check still runs, so such a frame must be exactly 32 bytes long.
    if (count == 0)
        return CheckDescriptors();
    m_state = StateDescriptors;
    m_fixedWanted = qint64(sizeof(Wire::BufferDesc)) * count;
    return NeedMore;
}

FrameReader::Step FrameReader::CheckDescriptors()
{
    const quint32 count = qFromLittleEndian(m_header.bufferCount);
    const quint32 length = qFromLittleEndian(m_header.length);
    quint64 total = kHeadSize + sizeof(Wire::BufferDesc) * quint64(count);
    for (quint32 i = 0; i < count; ++i) {
        Wire::BufferDesc d;
        memcpy(&d, m_fixed + i * sizeof(d), sizeof(d));
        if (qFromLittleEndian(d.encoding) != 0)
            return Fail(QStringLiteral("buffer %1 encoding %2 unknown").arg(i).arg(qFromLittleEndian(d.encoding)));
        total += qFromLittleEndian(d.size);
    }
    // Must be an exact match: a smaller or larger sum would put the start of the next frame in the
    // wrong place. With two buffers of 10 and 5 bytes, only a length of 63 passes.
    if (total != length)
        return Fail(QStringLiteral("frame length %1 does not match its buffers (%2)").arg(length).arg(total));
    // Sizes are bounded by the frame length checked above, so these allocations are too.
    m_package.buffers.resize(int(count));
    for (quint32 i = 0; i < count; ++i) {
        Wire::BufferDesc d;
        memcpy(&d, m_fixed + i * sizeof(d), sizeof(d));
        m_package.buffers[int(i)] = QByteArray(int(qFromLittleEndian(d.size)), Qt::Uninitialized);
    }
    m_buffer = 0;
    return NextBuffer();
}

// Counts the buffers at full size, however little of them has arrived, because CheckDescriptors
// allocates them whole.
qint64 FrameReader::HeldBytes() const
{
    qint64 held = 0;
    for (const QByteArray& buffer : m_package.buffers)
        held += buffer.size();
    return held;
}

FrameReader::Step FrameReader::NextBuffer()
{
    // Empty buffers are stepped over because they would make WantSize 0, which Feed takes for
    // failure. They stay in the package, so sizes 0, 5, 0 still deliver three buffers.
    while (m_buffer < m_package.buffers.size() && m_package.buffers[m_buffer].isEmpty())
        ++m_buffer;
    if (m_buffer < m_package.buffers.size()) {
        m_state = StateBuffer;
        return NeedMore;
    }
    // The next header is awaited before the finished package is taken. TakePackage must therefore
    // come before further input, or that header would overwrite the package's fields.
    m_state = StateHeader;
    m_fixedWanted = kHeadSize;
    return PackageReady;
}

bool FrameReader::Feed(const char* data, qint64 size, QVector<Package>* out)
{
    while (size > 0) {
        // One call may carry several frames or a fragment of one; each round copies no more than
        // the current stage lacks, and a partial stage resumes on the next call.
        const qint64 n = qMin(size, WantSize());
        if (n <= 0)
            return false;
        memcpy(WantData(), data, size_t(n));
        data += n;
        size -= n;
        const Step step = Advance(n);
        // Packages completed earlier in the same input remain in `out` even though the result is
        // false.
        if (step == Malformed)
            return false;
        if (step == PackageReady)
            out->append(TakePackage());
    }
    return m_state != StateFailed;
}

} // namespace IOChannel
} // namespace Relocor
