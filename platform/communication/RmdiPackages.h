#pragma once
// Remote disk image packages (docs/ioc-protocol.md, section 6): the control header in buffer 0 of a
// package, read and written field by field in little-endian order, the identification a client
// opens its connection with, and the two send calls of the acceptor side.

#include "platform/communication/IOServer.h"

#include "common/AgentStatus.h"
#include "common/Uuid.h"

#include <QUuid>

namespace Rmdi {

enum RequestCode : quint32 {
    RequestIdentify = 1,
    RequestCreate = 2,
    RequestOpen = 3,
    RequestRead = 4,
    RequestWrite = 5,
    RequestGetParams = 6,
    RequestFlush = 7,
    RequestClose = 8,
};

enum ReplyCode : quint32 {
    ReplyIdentify = 1,
    ReplyCreate = 2,   // not 3
    ReplyOpen = 4,
    ReplyRead = 5,
    ReplyWrite = 6,
    ReplyGetParams = 7,
    ReplyFlush = 8,
    ReplyClose = 9,
};

enum ClientType : quint32 {
    ClientReader = 1,    // serves an image to be read
    ClientBuilder = 2,   // builds an image to be written
};

// The data buffer of a write request and of a read reply.
constexpr quint32 kDataBuffer = 1;
constexpr quint32 kRequestCodeSize = 4;
constexpr quint32 kReplyHeaderSize = 9;          // code u32, failed u8, error u32
constexpr quint32 kIdentificationSize = 24;      // code u32, client type u32, client UUID
constexpr quint32 kUuidSize = 16;
// Sending the identification reply may take this long before the client is given up.
constexpr int kReplySendMs = 10000;
// What the transport made of a request: sent (and answered, where the call waits for the answer),
// or not, with the transport's status. Being sent is no agent status: the reply's checks make one.
class [[nodiscard]] Sent {
public:
    constexpr Sent() = default;
    // Sent when the transport reports success, else not sent for `transport`.
    static constexpr Sent Of(AgentStatus transport) { return Sent(transport); }
    constexpr bool IsSent() const { return m_transport == Global::ErrorSuccess; }
    // Why the request was not sent or not answered; ErrorSuccess once it was.
    constexpr AgentStatus Transport() const { return m_transport; }
    constexpr bool operator==(Sent other) const { return codeValue(m_transport) == codeValue(other.m_transport); }
    constexpr bool operator!=(Sent other) const { return !(*this == other); }

private:
    constexpr explicit Sent(AgentStatus transport) : m_transport(transport) {}
    AgentStatus m_transport = AgentStatus::Success;
};
// A request sent, and answered where it waits for the answer.
inline constexpr Sent kSent{};

// A view of buffer 0 of a package from a given offset on; reads are bounded by the buffer and
// fail past its end. Writes append to (or patch) buffer 0 of a package made here. The view keeps
// its package alive. Null when the package or the header is missing.
class Hdr {
public:
    explicit operator bool() const { return m_package.isValid(); }
    // Bytes from the header's start to the end of buffer 0.
    quint32 size() const;

    bool readU8(quint32 offset, quint8& value) const;
    bool readU16(quint32 offset, quint16& value) const;
    bool readU32(quint32 offset, quint32& value) const;
    bool readU64(quint32 offset, uint64_t& value) const;
    // Four fields in QUuid order, each little-endian: u32, u16, u16, then 8 bytes.
    bool readUuid(quint32 offset, QUuid& value) const;

    bool appendU8(quint8 value);
    bool appendU32(quint32 value);
    bool appendU64(uint64_t value);
    bool appendUuid(const QUuid& value);
    bool writeU32(quint32 offset, quint32 value);
    bool writeU8(quint32 offset, quint8 value);

protected:
    Hdr() = default;
    Hdr(const SmartPtr<IOService::IOPackage>& package, quint32 base) : m_package(package), m_base(base) {}
    const char* bytes(quint32 offset, quint32 count) const;
    bool append(const char* data, int count);

    SmartPtr<IOService::IOPackage> m_package;
    quint32 m_base = 0;
};

// Buffer 0 as a whole.
class CtrlHdr : public Hdr {
public:
    CtrlHdr() = default;
    explicit CtrlHdr(const SmartPtr<IOService::IOPackage>& package) : Hdr(package, 0) {}
    const SmartPtr<IOService::IOPackage>& package() const { return m_package; }
};

// Request: code u32 @0, then its payload.
class RqsHdr : public Hdr {
public:
    RqsHdr() = default;
    explicit RqsHdr(const CtrlHdr& ctrl) : Hdr(ctrl.package(), 0) {}
    quint32 code() const;
    void setCode(quint32 code) { writeU32(0, code); }
};

// Reply: code u32 @0, failed u8 @4, error u32 @5, payload @9.
class RplHdr : public Hdr {
public:
    RplHdr() = default;
    explicit RplHdr(const CtrlHdr& ctrl) : Hdr(ctrl.package(), 0) {}
    quint32 code() const;
    bool failed() const;
    quint32 error() const;
    void setCode(quint32 code) { writeU32(0, code); }
    void setFailed(bool failed) { writeU8(4, failed ? 1 : 0); }
    void setError(quint32 error) { writeU32(5, error); }
    // The payload's bytes start here.
    static constexpr quint32 kPayload = kReplyHeaderSize;
};

// A new request package with buffer 0 and `dataBuffers` data buffers, its header holding a zero
// code to be set; null when no package can be made.
RqsHdr CreateRqstPkg(quint32 dataBuffers, SmartPtr<IOService::IOPackage>& package);
// A new reply package: code 0, not failed, error 0, no payload yet.
RplHdr CreateRplPkg(quint32 dataBuffers, SmartPtr<IOService::IOPackage>& package);
// Buffer 0 of the package; null without a package or buffer 0.
CtrlHdr GetCtrlHdr(const SmartPtr<IOService::IOPackage>& package);
// Null when buffer 0 is too short for the header's fixed fields.
RqsHdr GetRqsHdr(const CtrlHdr& ctrl);
RplHdr GetRplHdr(const CtrlHdr& ctrl);

// The first package of an acceptor connection, checked in this order.
struct Identification {
    enum Result {
        Valid,
        NoHeader,       // no request header, shorter than the identification, or another code
        BuffersCount,   // more than the control buffer
        NullUuid,
        UnknownType,
    };
    quint32 buffersCount = 0;
    quint32 clientType = 0;
    QUuid clientUuid;
};
Identification::Result ParseIdentification(const SmartPtr<IOService::IOPackage>& package, Identification* out);

// Sends the request to the client and waits, without a time-out, for its answer: kSent with the
// reply, or the transport's status. Returns only once nothing refers to the request's buffers.
Sent SendPkgWaitResponsePkg(const SmartPtr<IOService::IOServerInterface>& listener,
                            const IOService::IOSender::Handle& client, const SmartPtr<IOService::IOPackage>& request,
                            SmartPtr<IOService::IOPackage>& reply, IOService::IOSendJob::Response& response);
// Sends a package (a reply) and waits until it is sent, at most kReplySendMs: kSent when sent.
Sent SendPkgAndWaitRes(const SmartPtr<IOService::IOServerInterface>& listener, const IOService::IOSender::Handle& client,
                       const SmartPtr<IOService::IOPackage>& package, IOService::IOSendJob::Handle& job);
// Waits, without a time-out, for the answer of a posted request and its settling: kSent with the
// reply, or the transport's status.
Sent WaitResponsePkg(const IOService::IOSendJob::Handle& job, SmartPtr<IOService::IOPackage>& reply);

} // namespace Rmdi
