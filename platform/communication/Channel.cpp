/*
 * Offers an arriving answer to the link first and leaves the rest to one receiver; separate
 * mutexes let the link be read during a delivery.
 */
#include "platform/communication/Channel.h"

#include "common/Logger.h"

namespace Relocor {
namespace IOChannel {

std::shared_ptr<Link> Channel::CurrentLink() const
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_link;
}

void Channel::SetReceiver(PackageReceiver* receiver)
{
    std::lock_guard<std::recursive_mutex> lock(m_receiverMutex);
    m_receiver = receiver;
}

void Channel::SetCurrentLink(std::shared_ptr<Link> link)
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_link = std::move(link);
}

void Channel::Dispatch(const std::shared_ptr<Link>& link, Package&& package)
{
    // An answer that DeliverResponse does not take goes on to the receiver.
    if (package.responseTo != 0 && link->DeliverResponse(&package))
        return;
    // Held through OnPackage, and recursive so that the receiver can call SetReceiver from there
    // without deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_receiverMutex);
    if (m_receiver)
        m_receiver->OnPackage(std::move(package), LinkRef(link));
    else
        ZLV_LOG(1, "IOChannel", "Package %llu of service %u dropped: no receiver", (unsigned long long)package.id,
                unsigned(package.service));
}

} // namespace IOChannel
} // namespace Relocor
