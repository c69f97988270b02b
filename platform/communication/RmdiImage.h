#pragma once
// One remote disk image driven through requests: where they go (a route), the checks every reply
// passes, the sector I/O object with its asynchronous writes, and the open state of the image.
// Every request blocks its caller until the reply, or until the connection ends; there is no
// time-out of its own. Log category "Rmdi", level 0.

#include "platform/communication/RmdiPackages.h"
#include "common/AgentStatus.h"
#include "platform/diskio/IoDiskImage.h"

#include <memory>

namespace Rmdi {

// Parameters of an image as a create, open or get-parameters reply gives them.
struct ImageParams {
    DiskImageFile::DiskParameters disk = {};
    UFdisk::BiosLocus bios = {63, 15, 0};
};

// The 38-byte parameters payload of a reply, packed, little-endian.
constexpr quint32 kParamsPayloadSize = 38;
bool ReadParams(const RplHdr& reply, ImageParams* params);
// Sector sizes an image may have, and at least one sector.
bool ParamsValid(const ImageParams& params);

// Where the requests of one image go.
class Route {
public:
    virtual ~Route() = default;
    // A request package of `code` with `dataBuffers` data buffers: the header holds the code and,
    // on a connection shared by several images, the image's UUID; the payload follows.
    virtual RqsHdr Begin(quint32 code, quint32 dataBuffers, SmartPtr<IOService::IOPackage>& request) const = 0;
    // Queues the request; its job settles once it is sent and receives the reply.
    virtual Sent Post(const SmartPtr<IOService::IOPackage>& request, IOService::IOSendJob::Handle& job) const = 0;
    // Sends and waits for the reply: kSent with the reply, or the transport's status.
    virtual Sent Exchange(const SmartPtr<IOService::IOPackage>& request, SmartPtr<IOService::IOPackage>& reply) const;
    // What a request reports that got no answer, given why the transport left it unanswered.
    virtual AgentStatus NoAnswerStatus(Sent unanswered) const;
};

// A client of the acceptor's server: its connection serves one image.
class ClientRoute : public Route {
public:
    ClientRoute(const SmartPtr<IOService::IOServerInterface>& listener, const IOService::IOSender::Handle& client)
        : m_listener(listener), m_client(client)
    {
    }
    RqsHdr Begin(quint32 code, quint32 dataBuffers, SmartPtr<IOService::IOPackage>& request) const override;
    Sent Post(const SmartPtr<IOService::IOPackage>& request, IOService::IOSendJob::Handle& job) const override;
    Sent Exchange(const SmartPtr<IOService::IOPackage>& request, SmartPtr<IOService::IOPackage>& reply) const override;

    const SmartPtr<IOService::IOServerInterface>& listener() const { return m_listener; }
    const IOService::IOSender::Handle& client() const { return m_client; }

private:
    SmartPtr<IOService::IOServerInterface> m_listener;
    IOService::IOSender::Handle m_client;
};

enum class Operation { Create, Open, Read, Write, GetParams, Flush, Close };

// The checks of a reply to `op` after its exchange returned `sent` (kSent or the transport's
// status), in this order: the exchange, the header and its code, the buffers, the failed flag; each
// failure is logged. Create, open and get-parameters replies also need a valid parameters payload,
// given in `params`.
AgentStatus CheckReply(Operation op, Sent sent, const SmartPtr<IOService::IOPackage>& reply,
                       ImageParams* params = nullptr);
// A read reply's checks (the failed flag before the buffers); on success copies `bytes` bytes of
// data to `out`.
AgentStatus CheckReadReply(Sent sent, const SmartPtr<IOService::IOPackage>& reply, quint64 bytes, void* out);

// An open image: sector I/O through requests. Transfers move sector size times count bytes in one
// request, which must fit in 32 bits.
class ImageIo : public DiskImageFile::CIoDiskImage {
public:
    // A posted request. Letting go of it gives the request up: an unsent write is dropped, and one
    // that is being sent is waited for, so nothing refers to the caller's memory afterwards.
    class Job {
    public:
        virtual ~Job();
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

    protected:
        // `send` may be empty in a subclass whose I/O object carries its requests otherwise.
        Job(Operation op, IOService::IOSendJob::Handle send) : m_op(op), m_send(std::move(send)) {}

    private:
        friend class ImageIo;
        const Operation m_op;
        const IOService::IOSendJob::Handle m_send;
    };

    ImageIo(std::shared_ptr<const Route> route, const ImageParams& params);

    AgentStatus Read(uint64_t start, void* buffer, uint64_t count) override;
    AgentStatus Write(uint64_t start, const void* buffer, uint64_t count) override;
    bool GetParams(DiskImageFile::DiskParameters& out) override;
    bool Flush() override;

    // The asynchronous requests. A request whose connection ended unanswered reports what the
    // route's NoAnswerStatus gives.
    // Posts a write of `count` sectors from `buffer`, which must stay until the job is sent.
    virtual AgentStatus WriteAsync(uint64_t start, uint64_t count, const void* buffer, SmartPtr<Job>& job);
    // Until the reply; the client's result of the request.
    virtual AgentStatus WaitReply(const SmartPtr<Job>& job);
    virtual AgentStatus FlushAsync(SmartPtr<Job>& job);
    // Until the request is sent (or dropped with the connection).
    virtual AgentStatus WaitSent(const SmartPtr<Job>& job);

    const ImageParams& Params() const { return m_params; }
    const std::shared_ptr<const Route>& route() const { return m_route; }

private:
    void SetParams(const ImageParams& params);
    // The request of a transfer, or the status that refuses it unsent.
    AgentStatus BeginTransfer(Operation op, uint64_t start, uint64_t count, const void* buffer,
                              SmartPtr<IOService::IOPackage>& request, quint64& bytes);
    AgentStatus Post(Operation op, const SmartPtr<IOService::IOPackage>& request, SmartPtr<Job>& job);

    std::shared_ptr<const Route> m_route;
    ImageParams m_params;
};

// The open state of one image and the requests that change it: open exactly while an I/O object
// is held.
class ImageSession {
public:
    explicit ImageSession(std::shared_ptr<const Route> route) : m_route(std::move(route)) {}
    virtual ~ImageSession() = default;
    ImageSession(const ImageSession&) = delete;
    ImageSession& operator=(const ImageSession&) = delete;

    // 0x810400D while open, nothing sent; else the request's result.
    AgentStatus CreateImage(uint64_t size);
    AgentStatus OpenImage();
    // Closed after a successful reply only; logs and sends nothing while closed (ErrorFailed). A
    // failed close may mean that the image's storage lost what was written.
    AgentStatus CloseImage();
    bool IsOpen() const { return m_io.isValid(); }
    const SmartPtr<ImageIo>& Io() const { return m_io; }
    const std::shared_ptr<const Route>& route() const { return m_route; }

protected:
    // The I/O object of a newly opened image.
    virtual SmartPtr<ImageIo> MakeIo(const ImageParams& params);

private:
    AgentStatus Start(Operation op, uint64_t size);

    std::shared_ptr<const Route> m_route;
    SmartPtr<ImageIo> m_io;
};

} // namespace Rmdi
