/*
 * Builds and reads the control header in buffer 0 of a package, and carries packages to a client
 * and back. A new package starts with its fixed header zeroed; the setters patch those bytes in
 * place, and the append calls add the payload behind them. For a received package, GetCtrlHdr
 * followed by GetRqsHdr or GetRplHdr establishes that the fixed fields are present before the
 * bounded readers fetch them. The send and wait functions turn transport statuses into Sent values
 * and hand over a reply only when an answer arrived.
 */
#include "platform/communication/RmdiPackages.h"

#include <QtEndian>

#include <cstring>

namespace Rmdi {

using IOService::IOPackage;
using IOService::IOSendJob::Handle;

namespace {

constexpr quint32 kControlBuffer = 0;

// Buffer 0's bytes, or null and 0.
const char* controlBytes(const SmartPtr<IOPackage>& package, quint32& size)
{
    quint32 encoding = 0;
    SmartPtr<char> data;
    size = 0;
    if (!package || !package->getBuffer(kControlBuffer, encoding, data, size))
        return nullptr;
    return data.get();
}

} // namespace

quint32 Hdr::size() const
{
    quint32 size = 0;
    controlBytes(m_package, size);
    // A buffer shorter than the base counts as empty; the plain unsigned subtraction would wrap to
    // a huge size.
    return size > m_base ? size - m_base : 0;
}

const char* Hdr::bytes(quint32 offset, quint32 count) const
{
    quint32 size = 0;
    const char* data = controlBytes(m_package, size);
    // The sum is taken in 64 bits so that a large offset cannot wrap past the check: offset
    // 0xFFFFFFFC with count 8 would come out as 4 in 32 bits.
    if (!data || quint64(m_base) + offset + count > size)
        return nullptr;
    return data + m_base + offset;
}

bool Hdr::readU8(quint32 offset, quint8& value) const
{
    const char* p = bytes(offset, 1);
    // When the bytes are missing, `value` keeps what the caller put there, which is why code(),
    // failed() and error() start from 0.
    if (p)
        value = quint8(*p);
    return p != nullptr;
}

bool Hdr::readU16(quint32 offset, quint16& value) const
{
    const char* p = bytes(offset, 2);
    if (p)
        value = qFromLittleEndian<quint16>(p);
    return p != nullptr;
}

bool Hdr::readU32(quint32 offset, quint32& value) const
{
    const char* p = bytes(offset, 4);
    if (p)
        value = qFromLittleEndian<quint32>(p);
    return p != nullptr;
}

bool Hdr::readU64(quint32 offset, uint64_t& value) const
{
    const char* p = bytes(offset, 8);
    if (p)
        value = qFromLittleEndian<quint64>(p);
    return p != nullptr;
}

bool Hdr::readUuid(quint32 offset, QUuid& value) const
{
    quint32 data1 = 0;
    quint16 data2 = 0, data3 = 0;
    const char* data4 = bytes(offset + 8, 8);
    // All four parts must be present before `value` is assigned, so a truncated UUID never leaves
    // it half filled.
    if (!readU32(offset, data1) || !readU16(offset + 4, data2) || !readU16(offset + 6, data3) || !data4)
        return false;
    const auto* b = reinterpret_cast<const uchar*>(data4);
    value = QUuid(data1, data2, data3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    return true;
}

// Bytes go to the end of buffer 0 whatever the view's base, so payload fields must be appended in
// the order the receiver expects them.
bool Hdr::append(const char* data, int count)
{
    QByteArray* buffer = m_package ? m_package->ownedBuffer(kControlBuffer) : nullptr;
    if (!buffer)
        return false;
    buffer->append(data, count);
    return true;
}

bool Hdr::appendU8(quint8 value)
{
    const char c = char(value);
    return append(&c, 1);
}

bool Hdr::appendU32(quint32 value)
{
    char b[4];
    qToLittleEndian(value, b);
    return append(b, sizeof(b));
}

bool Hdr::appendU64(uint64_t value)
{
    char b[8];
    qToLittleEndian(quint64(value), b);
    return append(b, sizeof(b));
}

// Mirrors readUuid: 4 + 2 + 2 bytes of little-endian integers, then the last 8 bytes copied
// unchanged, 16 in all.
bool Hdr::appendUuid(const QUuid& value)
{
    char b[kUuidSize];
    qToLittleEndian(quint32(value.data1), b);
    qToLittleEndian(quint16(value.data2), b + 4);
    qToLittleEndian(quint16(value.data3), b + 6);
    memcpy(b + 8, value.data4, 8);
    return append(b, sizeof(b));
}

bool Hdr::writeU32(quint32 offset, quint32 value)
{
    QByteArray* buffer = m_package ? m_package->ownedBuffer(kControlBuffer) : nullptr;
    // Patching never grows the buffer: the four bytes must already exist, as the zeroed header of
    // a new package provides.
    if (!buffer || quint64(m_base) + offset + 4 > quint64(buffer->size()))
        return false;
    qToLittleEndian(value, buffer->data() + m_base + offset);
    return true;
}

bool Hdr::writeU8(quint32 offset, quint8 value)
{
    QByteArray* buffer = m_package ? m_package->ownedBuffer(kControlBuffer) : nullptr;
    if (!buffer || quint64(m_base) + offset + 1 > quint64(buffer->size()))
        return false;
    (*buffer)[int(m_base + offset)] = char(value);
    return true;
}

// Gives 0 when the field cannot be read, which matches no RequestCode.
quint32 RqsHdr::code() const
{
    quint32 value = 0;
    readU32(0, value);
    return value;
}

quint32 RplHdr::code() const
{
    quint32 value = 0;
    readU32(0, value);
    return value;
}

// A missing flag reads as not failed, so the answer means something only on a header that
// GetRplHdr accepted.
bool RplHdr::failed() const
{
    quint8 value = 0;
    readU8(4, value);
    return value != 0;
}

quint32 RplHdr::error() const
{
    quint32 value = 0;
    readU32(5, value);
    return value;
}

namespace {

// A package of buffer 0 holding `headerSize` zero bytes and `dataBuffers` empty data buffers.
CtrlHdr createPackage(quint32 dataBuffers, quint32 headerSize, SmartPtr<IOPackage>& package)
{
    package = dataBuffers < Relocor::IOChannel::Wire::kMaxBuffers
                  ? IOPackage::createInstance(dataBuffers + 1)
                  : SmartPtr<IOPackage>();
    // Null also when the data buffers plus the control buffer would exceed kMaxBuffers; the
    // comparison comes before the + 1, so the count cannot wrap to 0.
    if (!package)
        return CtrlHdr();
    package->setBuffer(kControlBuffer, IOPackage::RawEncoding, QByteArray(int(headerSize), '\0'));
    return CtrlHdr(package);
}

} // namespace

RqsHdr CreateRqstPkg(quint32 dataBuffers, SmartPtr<IOPackage>& package)
{
    return GetRqsHdr(createPackage(dataBuffers, kRequestCodeSize, package));
}

RplHdr CreateRplPkg(quint32 dataBuffers, SmartPtr<IOPackage>& package)
{
    // The nine zero bytes cover code at 0 to 3, the flag at 4 and the error at 5 to 8, so the
    // first appended byte lands at kPayload.
    return GetRplHdr(createPackage(dataBuffers, kReplyHeaderSize, package));
}

CtrlHdr GetCtrlHdr(const SmartPtr<IOPackage>& package)
{
    if (!package || package->buffersCount() == 0)
        return CtrlHdr();
    return CtrlHdr(package);
}

RqsHdr GetRqsHdr(const CtrlHdr& ctrl)
{
    return ctrl && ctrl.size() >= kRequestCodeSize ? RqsHdr(ctrl) : RqsHdr();
}

RplHdr GetRplHdr(const CtrlHdr& ctrl)
{
    return ctrl && ctrl.size() >= kReplyHeaderSize ? RplHdr(ctrl) : RplHdr();
}

// `out` is reset first and filled as far as the checks get, so after BuffersCount it holds the
// count but no type or UUID.
Identification::Result ParseIdentification(const SmartPtr<IOPackage>& package, Identification* out)
{
    *out = Identification();
    const RqsHdr header = GetRqsHdr(GetCtrlHdr(package));
    // Requiring 24 bytes here lets the reads at offsets 4 and 8 below go unchecked; longer headers
    // are accepted.
    if (!header || header.size() < kIdentificationSize || header.code() != RequestIdentify)
        return Identification::NoHeader;
    out->buffersCount = package->buffersCount();
    if (out->buffersCount > 1)
        return Identification::BuffersCount;
    header.readU32(4, out->clientType);
    header.readUuid(8, out->clientUuid);
    if (out->clientUuid.isNull())
        return Identification::NullUuid;
    if (out->clientType != ClientReader && out->clientType != ClientBuilder)
        return Identification::UnknownType;
    return Identification::Valid;
}

Sent WaitResponsePkg(const Handle& job, SmartPtr<IOPackage>& reply)
{
    Relocor::IOChannel::Package answer;
    // -1 waits without limit. On failure `reply` is left untouched, so callers must look at the
    // result first.
    const Sent answered = Sent::Of(job->WaitAnswer(-1, &answer));
    if (answered.IsSent())
        reply = IOPackage::fromWire(std::move(answer));
    return answered;
}

Sent SendPkgWaitResponsePkg(const SmartPtr<IOService::IOServerInterface>& listener,
                            const IOService::IOSender::Handle& client, const SmartPtr<IOPackage>& request,
                            SmartPtr<IOPackage>& reply, IOService::IOSendJob::Response& response)
{
    Handle job;
    Sent sent = Sent::Of(listener->sendPackage(client, request, &job));
    if (sent.IsSent())
        sent = WaitResponsePkg(job, reply);
    // The status is recorded for a failed send as well as a failed wait, while a package is
    // appended only after an answer.
    response.status = sent.Transport();
    if (sent.IsSent())
        response.responsePackages.append(reply);
    return sent;
}

Sent SendPkgAndWaitRes(const SmartPtr<IOService::IOServerInterface>& listener, const IOService::IOSender::Handle& client,
                       const SmartPtr<IOPackage>& package, Handle& job)
{
    const Sent queued = Sent::Of(listener->sendPackage(client, package, &job));
    // A package that could not be queued is reported at once, without waiting on its job.
    return queued.IsSent() ? Sent::Of(job->WaitSent(kReplySendMs)) : queued;
}

} // namespace Rmdi
