#include "platform/communication/RmdiService.h"

#include "common/Logger.h"

namespace Relocor {
namespace IOChannel {
namespace Rmdi {

void Service::SetPackageHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_handler = std::move(handler);
}

void Service::OnPackage(Package&& package, const LinkRef&)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (m_handler)
        m_handler(std::move(package));
    else
        ZLV_LOG(1, "IOChannel", "Remote disk image package %llu dropped: nobody serves it", (unsigned long long)package.id);
}

} // namespace Rmdi
} // namespace IOChannel
} // namespace Relocor
