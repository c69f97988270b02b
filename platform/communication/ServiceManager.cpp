/*
 * Routes incoming packages to services by id and lets the services send through whichever channel
 * is set. Manager::SetChannel spreads a channel to the registered services and makes the manager
 * its receiver; from then on a package goes from the channel to Manager::OnPackage and on to the
 * service of its id. The manager and each service guard their channel pointer with a mutex of
 * their own.
 */
#include "platform/communication/ServiceManager.h"

#include "common/Logger.h"

namespace Relocor {
namespace IOChannel {
namespace Service {

void Base::SetChannel(Channel* channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channel = channel;
}

std::shared_ptr<Link> Base::CurrentLink() const
{
    // The lock covers the call into the channel, so SetChannel(nullptr) returns only when no
    // caller is inside it. The shared pointer outlives the lock, and sends run without it: a long
    // SendAndWait does not hold up SetChannel.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channel ? m_channel->CurrentLink() : nullptr;
}

LinkRef Base::CurrentConnection() const
{
    return LinkRef(CurrentLink());
}

AgentStatus Base::Send(Package* package)
{
    package->service = GetId();
    const std::shared_ptr<Link> link = CurrentLink();
    return link ? link->Send(package) : agentStatus(Global::ErrMigrationDisconnected);
}

AgentStatus Base::SendAndWait(Package* request, Package* response, int timeoutMs)
{
    request->service = GetId();
    const std::shared_ptr<Link> link = CurrentLink();
    return link ? link->SendAndWait(request, response, timeoutMs) : agentStatus(Global::ErrMigrationDisconnected);
}

Manager::~Manager()
{
    // Without this the channel would keep a destroyed manager as its receiver.
    ResetChannel();
}

bool Manager::RegService(const SmartPtr<Base>& service)
{
    if (!service)
        return false;
    Channel* channel = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first service of an id stays; a second one is refused before it gets a channel.
        for (const SmartPtr<Base>& s : m_services) {
            if (s->GetId() == service->GetId())
                return false;
        }
        m_services.append(service);
        channel = m_channel;
    }
    service->SetChannel(channel);
    return true;
}

SmartPtr<Base> Manager::GetService(quint16 id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const SmartPtr<Base>& s : m_services) {
        if (s->GetId() == id)
            return s;
    }
    return SmartPtr<Base>();
}

void Manager::SetChannel(Channel* channel)
{
    Channel* old = nullptr;
    QVector<SmartPtr<Base>> services;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = m_channel;
        m_channel = channel;
        // A copy, so that the calls below run without the lock.
        services = m_services;
    }
    // The channel's delivery lock is taken outside ours: deliveries come in through it to OnPackage.
    if (old && old != channel)
        old->SetReceiver(nullptr);
    for (const SmartPtr<Base>& s : services)
        s->SetChannel(channel);
    if (channel)
        channel->SetReceiver(this);
}

void Manager::ResetChannel()
{
    SetChannel(nullptr);
}

void Manager::OnPackage(Package&& package, const LinkRef& from)
{
    const SmartPtr<Base> service = GetService(package.service);
    if (service)
        service->OnPackage(std::move(package), from);
    else
        ZLV_LOG(1, "IOChannel", "Package %llu dropped: no service %u registered", (unsigned long long)package.id,
                unsigned(package.service));
}

} // namespace Service
} // namespace IOChannel
} // namespace Relocor
