/*
 * Speaks the remote disk image protocol from the requesting side: it builds requests, exchanges
 * them over a Route and checks each reply before using its data. ImageSession creates or opens the
 * image and holds an ImageIo while it is open. ImageIo turns sector ranges into requests, and
 * either waits for the reply or hands back a Job whose sending and reply are awaited separately.
 * Both reply checks start with CheckHeader, and Answered lets the route choose the status when the
 * transport failed.
 */
#include "platform/communication/RmdiImage.h"

#include "common/Logger.h"

#include <cstring>

namespace Rmdi {

using IOService::IOPackage;

namespace {

const char kLog[] = "Rmdi";

// Holds what differs between operations, so that one CheckReply can serve all but reads, whose
// data CheckReadReply handles.
struct OperationDesc {
    quint32 request;
    quint32 reply;
    const char* what;        // in the request-error and failed-reply lines
    const char* whatReply;   // in the header and buffer lines
    bool logFailed;          // a failed reply is logged with its error code
    bool params;             // a successful reply carries the parameters payload
};

const OperationDesc& Describe(Operation op)
{
    // Indexed by the operation's numeric value: the rows must stay in the order of the Operation
    // enum, and a new operation needs its row at the matching position.
    static const OperationDesc kOperations[] = {
        {RequestCreate, ReplyCreate, "create remote hard disk image", "create remote hard disk image", false, true},
        {RequestOpen, ReplyOpen, "open remote hard disk image", "open remote hard disk image", false, true},
        {RequestRead, ReplyRead, "read remote hard disk image", "read remote hard disk image", false, false},
        {RequestWrite, ReplyWrite, "write remote hard disk image", "write remote hard disk image", false, false},
        {RequestGetParams, ReplyGetParams, "get remote hard disk image parameters",
         "get remote hard disk image parameters", true, true},
        {RequestFlush, ReplyFlush, "flush remote hard disk image data", "flush remote hard disk image", true, false},
        {RequestClose, ReplyClose, "close remote hard disk image", "close remote hard disk image", true, false},
    };
    return kOperations[int(op)];
}

// A reply check's status, where a request that the transport left unanswered reports as its route says.
AgentStatus Answered(const Route& route, Sent sent, AgentStatus checked)
{
    // Both tests matter: a peer may itself report a code equal to ErrRmdiNoAnswer, and with the
    // exchange completed that status is passed on unchanged.
    if (!sent.IsSent() && checked == Global::ErrRmdiNoAnswer)
        return route.NoAnswerStatus(sent);
    return checked;
}

// Steps 1 and 2 of every check: the exchange and the reply header with the expected code.
RplHdr CheckHeader(const OperationDesc& d, Sent sent, const SmartPtr<IOPackage>& reply, Global::ErrorCode& status)
{
    // The transport result comes first, since without a completed exchange there is no reply to
    // look at. An empty header tells the caller to stop, with the reason in `status`.
    if (!sent.IsSent()) {
        log_release("", kLog, 0, "ERROR: Failed to %s, request error 0x%X!", d.what, toErrStatus(sent.Transport()));
        status = Global::ErrRmdiNoAnswer;
        return RplHdr();
    }
    const RplHdr header = GetRplHdr(GetCtrlHdr(reply));
    // The code must match the request, so a well-formed reply to another operation is refused too.
    if (!header || header.code() != d.reply) {
        log_release("", kLog, 0, "ERROR: Failed to %s, invalid reply header received!", d.whatReply);
        status = Global::ErrRmdiReplyHeader;
        return RplHdr();
    }
    status = Global::ErrorSuccess;
    return header;
}

Global::ErrorCode BuffersCountError(const OperationDesc& d, quint32 count)
{
    log_release("", kLog, 0, "ERROR: Failed to %s, reply has invalid buffers count %u!", d.whatReply, count);
    return Global::ErrRmdiReplyBuffers;
}

} // namespace

bool ReadParams(const RplHdr& reply, ImageParams* params)
{
    const quint32 p = RplHdr::kPayload;
    ImageParams read;
    // The fields are packed without padding, 38 bytes in all; the last one starts at offset 30, so
    // the payload cannot be copied over a struct. The assignment ends the && chain, so `params`
    // changes only when all reads succeeded.
    return reply.readU64(p + 0, read.disk.sizeInSectors) && reply.readU32(p + 8, read.disk.sectorSize)
        && reply.readU32(p + 12, read.disk.heads) && reply.readU64(p + 16, read.disk.cylinders)
        && reply.readU32(p + 24, read.disk.sectorsPerTrack) && reply.readU8(p + 28, read.bios.sector)
        && reply.readU8(p + 29, read.bios.head) && reply.readU64(p + 30, read.bios.cylinder)
        && (*params = read, true);
}

bool ParamsValid(const ImageParams& params)
{
    const uint32_t size = params.disk.sectorSize;
    // A zero sector size would be a divisor in BeginTransfer, and zero sectors would make the last
    // sector in SetParams wrap round.
    return (size == 512 || size == 1024 || size == 2048 || size == 4096) && params.disk.sizeInSectors >= 1;
}

AgentStatus CheckReply(Operation op, Sent sent, const SmartPtr<IOPackage>& reply, ImageParams* params)
{
    const OperationDesc& d = Describe(op);
    Global::ErrorCode status;
    const RplHdr header = CheckHeader(d, sent, reply, status);
    if (!header)
        return agentStatus(status);
    // Only a read's reply may bring a second buffer. Tested before the failed flag, so a malformed
    // failure reports the buffer error and not the peer's code.
    if (reply->buffersCount() >= 2)
        return agentStatus(BuffersCountError(d, reply->buffersCount()));
    if (header.failed()) {
        if (d.logFailed)
            log_release("", kLog, 0, "ERROR: Failed to %s, error code 0x%X!", d.what, header.error());
        return toAgentStatus(header.error());
    }
    // Write, flush and close end here, and `params` stays untouched.
    if (!d.params)
        return AgentStatus::Success;
    ImageParams read;
    if (!ReadParams(header, &read)) {
        log_release("", kLog, 0, "ERROR: Failed to %s, invalid reply header received!", d.whatReply);
        return agentStatus(Global::ErrRmdiReplyHeader);
    }
    // Transfers are sized by these: a peer's zero or odd sector size must not reach them.
    if (!ParamsValid(read)) {
        log_release("", kLog, 0, "ERROR: Failed to %s, reply has invalid parameters (sector size %u, %llu sectors)!",
                    d.whatReply, read.disk.sectorSize, (unsigned long long)read.disk.sizeInSectors);
        return agentStatus(Global::ErrRmdiReplyHeader);
    }
    // The parameters are checked even when the caller does not want them, so bad ones still fail
    // the operation.
    if (params)
        *params = read;
    return AgentStatus::Success;
}

AgentStatus CheckReadReply(Sent sent, const SmartPtr<IOPackage>& reply, quint64 bytes, void* out)
{
    const OperationDesc& d = Describe(Operation::Read);
    Global::ErrorCode status;
    const RplHdr header = CheckHeader(d, sent, reply, status);
    if (!header)
        return agentStatus(status);
    // Unlike in CheckReply, failure is tested before the buffer count: a failed read need not
    // carry data, and the peer's code is what the caller should see.
    if (header.failed())
        return toAgentStatus(header.error());
    if (reply->buffersCount() != 2)
        return agentStatus(BuffersCountError(d, reply->buffersCount()));
    quint32 encoding = 0, size = 0;
    SmartPtr<char> data;
    reply->getBuffer(kDataBuffer, encoding, data, size);
    // The bytes are copied out as they stand, with no decoding step, so only the raw encoding will
    // do.
    if (encoding != IOPackage::RawEncoding) {
        log_release("", kLog, 0, "ERROR: Failed to %s, reply has invalid buffer encoding 0x%X!", d.whatReply, encoding);
        return agentStatus(Global::ErrRmdiReplyBuffers);
    }
    // The copy takes `bytes` from the reply, so a shorter buffer would be read past its end and a
    // longer one would lose its tail. A partial read is therefore an error, not a short success.
    if (quint64(size) != bytes) {
        log_release("", kLog, 0, "ERROR: Failed to %s, reply has invalid buffer size %u!", d.whatReply, size);
        return agentStatus(Global::ErrRmdiReplyBuffers);
    }
    // An empty transfer may come with null pointers, which memcpy does not allow even for zero
    // bytes.
    if (bytes > 0)
        memcpy(out, data.get(), size_t(bytes));
    return AgentStatus::Success;
}

AgentStatus Route::NoAnswerStatus(Sent) const
{
    return agentStatus(Global::ErrRmdiNoAnswer);
}

Sent Route::Exchange(const SmartPtr<IOPackage>& request, SmartPtr<IOPackage>& reply) const
{
    IOService::IOSendJob::Handle job;
    const Sent posted = Post(request, job);
    // If posting failed there is no job to wait on, and the posting error is the result.
    return posted.IsSent() ? WaitResponsePkg(job, reply) : posted;
}

RqsHdr ClientRoute::Begin(quint32 code, quint32 dataBuffers, SmartPtr<IOPackage>& request) const
{
    RqsHdr header = CreateRqstPkg(dataBuffers, request);
    if (header)
        header.setCode(code);
    return header;
}

Sent ClientRoute::Post(const SmartPtr<IOPackage>& request, IOService::IOSendJob::Handle& job) const
{
    return Sent::Of(m_listener->sendPackage(m_client, request, &job));
}

Sent ClientRoute::Exchange(const SmartPtr<IOPackage>& request, SmartPtr<IOPackage>& reply) const
{
    // Needed by the helper's signature; its content is dropped, as callers work from `reply`.
    IOService::IOSendJob::Response response;
    return SendPkgWaitResponsePkg(m_listener, m_client, request, reply, response);
}

ImageIo::Job::~Job()
{
    // Dropping the last reference to a Job abandons its send, so a caller that wants the result
    // keeps the Job until WaitReply has returned.
    if (m_send)
        m_send->Abandon();
}

ImageIo::ImageIo(std::shared_ptr<const Route> route, const ImageParams& params) : m_route(std::move(route))
{
    SetParams(params);
}

void ImageIo::SetParams(const ImageParams& params)
{
    m_params = params;
    m_uiSectorSize = params.disk.sectorSize;
    // Needs at least one sector, which ParamsValid ensures for parameters from a reply: 2048
    // sectors give 2047, while 0 would wrap to the largest 64-bit value.
    m_ullLastSector = params.disk.sizeInSectors - 1;
    m_BiosMaxLocus = params.bios;
}

AgentStatus ImageIo::BeginTransfer(Operation op, uint64_t start, uint64_t count, const void* buffer,
                                   SmartPtr<IOPackage>& request, quint64& bytes)
{
    const OperationDesc& d = Describe(op);
    // One request moves the whole transfer, and its size travels in 32 bits.
    if (count > 0xFFFFFFFFull / m_uiSectorSize) {
        log_release("", kLog, 0, "ERROR: Failed to %s, transfer of %llu sectors of %u bytes exceeds 32 bits!",
                    d.what, (unsigned long long)count, m_uiSectorSize);
        return agentStatus(Global::ErrRmdiReplyBuffers);
    }
    bytes = count * m_uiSectorSize;
    const bool write = op == Operation::Write;
    RqsHdr header = m_route->Begin(d.request, write ? 1 : 0, request);
    // A request that could not be built is reported as unanswered. The callers return this status
    // as it is, without asking the route.
    if (!header || !header.appendU64(start) || !header.appendU64(count)) {
        log_release("", kLog, 0, "ERROR: Failed to %s, request error 0x%X!", d.what, Global::ErrorFailed);
        return agentStatus(Global::ErrRmdiNoAnswer);
    }
    // The request points at the caller's memory without owning it, so the caller still frees it,
    // and must not take the return of WriteAsync as the end of its use. The bound on `count` makes
    // the cast to 32 bits lossless.
    if (write)
        request->setBuffer(kDataBuffer, IOPackage::RawEncoding,
                           SmartPtr<char>::NonOwning(static_cast<char*>(const_cast<void*>(buffer))), quint32(bytes));
    return AgentStatus::Success;
}

AgentStatus ImageIo::Read(uint64_t start, void* buffer, uint64_t count)
{
    SmartPtr<IOPackage> request, reply;
    quint64 bytes = 0;
    const AgentStatus refused = BeginTransfer(Operation::Read, start, count, nullptr, request, bytes);
    if (refused != Global::ErrorSuccess)
        return refused;
    const Sent sent = m_route->Exchange(request, reply);
    // The size asked for goes into the check, and `buffer` is written only after all tests have
    // passed.
    return Answered(*m_route, sent, CheckReadReply(sent, reply, bytes, buffer));
}

AgentStatus ImageIo::Write(uint64_t start, const void* buffer, uint64_t count)
{
    SmartPtr<IOPackage> request, reply;
    quint64 bytes = 0;
    const AgentStatus refused = BeginTransfer(Operation::Write, start, count, buffer, request, bytes);
    if (refused != Global::ErrorSuccess)
        return refused;
    const Sent sent = m_route->Exchange(request, reply);
    // Success means the peer has replied to the write, not merely that the request was sent.
    return Answered(*m_route, sent, CheckReply(Operation::Write, sent, reply));
}

bool ImageIo::GetParams(DiskImageFile::DiskParameters& out)
{
    SmartPtr<IOPackage> request, reply;
    m_route->Begin(RequestGetParams, 0, request);
    ImageParams params;
    // The result is a plain bool, so the route's own status is not asked for; the reason for a
    // failure is left in the log.
    if (CheckReply(Operation::GetParams, m_route->Exchange(request, reply), reply, &params) != Global::ErrorSuccess)
        return false;
    // The object's own sizes follow the reply, so the next transfer is computed with the sector
    // size just reported.
    SetParams(params);
    out = params.disk;
    return true;
}

bool ImageIo::Flush()
{
    SmartPtr<IOPackage> request, reply;
    m_route->Begin(RequestFlush, 0, request);
    return CheckReply(Operation::Flush, m_route->Exchange(request, reply), reply) == Global::ErrorSuccess;
}

AgentStatus ImageIo::Post(Operation op, const SmartPtr<IOPackage>& request, SmartPtr<Job>& job)
{
    IOService::IOSendJob::Handle send;
    const Sent posted = m_route->Post(request, send);
    if (!posted.IsSent()) {
        log_release("", kLog, 0, "ERROR: Failed to %s, request error 0x%X!", Describe(op).what,
                    toErrStatus(posted.Transport()));
        // Without a posted request there is no reply to check, so the route is asked directly and
        // `job` stays as it was.
        return m_route->NoAnswerStatus(posted);
    }
    // The job remembers its operation, from which WaitSent takes its log text and WaitReply the
    // reply code to expect.
    job = SmartPtr<Job>(new Job(op, send));
    return AgentStatus::Success;
}

AgentStatus ImageIo::WriteAsync(uint64_t start, uint64_t count, const void* buffer, SmartPtr<Job>& job)
{
    SmartPtr<IOPackage> request;
    quint64 bytes = 0;
    const AgentStatus refused = BeginTransfer(Operation::Write, start, count, buffer, request, bytes);
    if (refused != Global::ErrorSuccess)
        return refused;
    return Post(Operation::Write, request, job);
}

AgentStatus ImageIo::FlushAsync(SmartPtr<Job>& job)
{
    SmartPtr<IOPackage> request;
    m_route->Begin(RequestFlush, 0, request);
    return Post(Operation::Flush, request, job);
}

AgentStatus ImageIo::WaitSent(const SmartPtr<Job>& job)
{
    const Sent sent = Sent::Of(job->m_send->WaitSent());
    // Success here says only that the request has gone out; whether the peer carried it out is
    // known from WaitReply.
    if (sent.IsSent())
        return AgentStatus::Success;
    log_release("", kLog, 0, "ERROR: Failed to %s, request error 0x%X!", Describe(job->m_op).what,
                toErrStatus(sent.Transport()));
    return m_route->NoAnswerStatus(sent);
}

AgentStatus ImageIo::WaitReply(const SmartPtr<Job>& job)
{
    SmartPtr<IOPackage> reply;
    const Sent sent = WaitResponsePkg(job->m_send, reply);
    // CheckReply is enough for the jobs made by WriteAsync and FlushAsync, as neither reply
    // carries data.
    return Answered(*m_route, sent, CheckReply(job->m_op, sent, reply));
}

SmartPtr<ImageIo> ImageSession::MakeIo(const ImageParams& params)
{
    // The new object shares the route, which therefore lives as long as the ImageIo does.
    return SmartPtr<ImageIo>(new ImageIo(m_route, params));
}

AgentStatus ImageSession::Start(Operation op, uint64_t size)
{
    const OperationDesc& d = Describe(op);
    // One image per session: a second start is refused before anything is sent, and the open image
    // stays in use.
    if (m_io) {
        log_release("", kLog, 0, "ERROR: Failed to %s, disk is already opened!", d.what);
        return agentStatus(Global::ErrRmdiImageOpened);
    }
    SmartPtr<IOPackage> request, reply;
    RqsHdr header = m_route->Begin(d.request, 0, request);
    // Only a create request carries a size; the 0 that OpenImage passes is not sent.
    if (op == Operation::Create)
        header.appendU64(size);
    ImageParams params;
    const Sent sent = m_route->Exchange(request, reply);
    const AgentStatus status = Answered(*m_route, sent, CheckReply(op, sent, reply, &params));
    if (status != Global::ErrorSuccess)
        return status;
    // Set last, so a failed start leaves the session closed and another attempt possible.
    m_io = MakeIo(params);
    return AgentStatus::Success;
}

AgentStatus ImageSession::CreateImage(uint64_t size)
{
    return Start(Operation::Create, size);
}

AgentStatus ImageSession::OpenImage()
{
    return Start(Operation::Open, 0);
}

AgentStatus ImageSession::CloseImage()
{
    if (!m_io) {
        log_release("", kLog, 0, "ERROR: Failed to close remote hard disk image, disk is not opened!");
        return agentStatus(Global::ErrorFailed);
    }
    SmartPtr<IOPackage> request, reply;
    m_route->Begin(RequestClose, 0, request);
    const Sent sent = m_route->Exchange(request, reply);
    const AgentStatus status = Answered(*m_route, sent, CheckReply(Operation::Close, sent, reply));
    // After a failed close the image still counts as open: CloseImage can be called again, and
    // Start keeps refusing.
    if (status == Global::ErrorSuccess)
        m_io.reset();
    return status;
}

} // namespace Rmdi
