#pragma once
// The remote disk image service (id 1): carries the packages of the remote disk image requests and
// replies; their contents are read and made by the migration engine.

#include "platform/communication/ServiceManager.h"

#include <functional>

namespace Relocor {
namespace IOChannel {
namespace Rmdi {

class Service : public IOChannel::Service::Base {
public:
    static constexpr quint16 kId = Wire::ServiceRmdi;
    using Handler = std::function<void(Package&&)>;

    quint16 GetId() const override { return kId; }

    // Receives the packages that are no answer to a waiting request, on the I/O thread.
    void SetPackageHandler(Handler handler);
    // Thread-safe; see Link::Send and Link::SendAndWait.
    err_status_t SendPackage(Package* package) { return Send(package); }
    err_status_t SendPackageWaitResponse(Package* request, Package* response, int timeoutMs)
    {
        return SendAndWait(request, response, timeoutMs);
    }

    void OnPackage(Package&& package, const LinkRef& from) override;

private:
    std::mutex m_handlerMutex;
    Handler m_handler;
};

} // namespace Rmdi
} // namespace IOChannel
} // namespace Relocor
