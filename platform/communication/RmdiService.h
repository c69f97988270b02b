#pragma once
// The remote disk image service (id 1) of the migration channel: the agent drives the client's
// images through it. A request names its image by UUID right after its code (docs/ioc-protocol.md,
// section 6); packages that answer no request go to the package handler.

#include "platform/communication/RmdiImage.h"
#include "platform/communication/ServiceManager.h"

#include "common/Uuid.h"

#include <functional>
#include <memory>

namespace Relocor {
namespace IOChannel {
namespace Rmdi {

// One image of the connected client, on the connection it was asked for.
class ReaderBuilder : private ::Rmdi::ImageSession {
public:
    explicit ReaderBuilder(std::shared_ptr<const ::Rmdi::Route> route) : ImageSession(std::move(route)) {}

    // Opens the image created before; 0x810400D while open.
    AgentStatus Open() { return OpenImage(); }
    // Creates and opens the image of `size` sectors; 0x810400D while open.
    AgentStatus Create(uint64_t size) { return CreateImage(size); }
    AgentStatus Close() { return CloseImage(); }
    // A new I/O object on the open image, owned by the caller, which keeps working after Close on
    // the same connection; null while closed.
    ::Rmdi::ImageIo* GetIo();
};

class Service : public IOChannel::Service::Base {
public:
    static constexpr quint16 kId = Wire::ServiceRmdi;
    using Handler = std::function<void(Package&&)>;

    quint16 GetId() const override { return kId; }

    // Receives the packages that are no answer to a waiting request, on the I/O thread.
    void SetPackageHandler(Handler handler);
    // Thread-safe; see Link::Send and Link::SendAndWait.
    AgentStatus SendPackage(Package* package) { return Send(package); }
    AgentStatus SendPackageWaitResponse(Package* request, Package* response, int timeoutMs)
    {
        return SendAndWait(request, response, timeoutMs);
    }
    // The reader-builder of the connected client's image `image`: ErrorSuccess, or 0x8105000 while
    // no client is connected.
    AgentStatus GetRmdiRB(const Uuid& image, std::unique_ptr<ReaderBuilder>& holder);

    void OnPackage(Package&& package, const LinkRef& from) override;

private:
    std::mutex m_handlerMutex;
    Handler m_handler;
};

} // namespace Rmdi
} // namespace IOChannel
} // namespace Relocor
