#pragma once
// What the services see of a server or client end: the link of the connected peer, if any, and the
// one receiver of the packages that arrive.

#include "platform/communication/Link.h"

#include <memory>
#include <mutex>

namespace Relocor {
namespace IOChannel {

class PackageReceiver {
public:
    virtual ~PackageReceiver() = default;
    // Called on the channel's I/O thread, one package at a time; `from` is the connection it came on.
    virtual void OnPackage(Package&& package, const LinkRef& from) = 0;
};

class Channel {
public:
    virtual ~Channel() = default;

    // The connected peer's link; null while there is none. Holding it keeps sending safe after the
    // peer or the channel is gone: the link is closed then.
    std::shared_ptr<Link> CurrentLink() const;
    // Packages that are no answer a sender waits for go to `receiver` (null: dropped) until changed.
    // The call waits for a delivery under way on another thread.
    void SetReceiver(PackageReceiver* receiver);

protected:
    void SetCurrentLink(std::shared_ptr<Link> link);
    // On the I/O thread: answers to waiting senders, the rest to the receiver.
    void Dispatch(const std::shared_ptr<Link>& link, Package&& package);

private:
    mutable std::mutex m_linkMutex;
    std::shared_ptr<Link> m_link;
    std::recursive_mutex m_receiverMutex;
    PackageReceiver* m_receiver = nullptr;
};

} // namespace IOChannel
} // namespace Relocor
