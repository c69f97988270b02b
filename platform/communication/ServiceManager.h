#pragma once
// IOChannel services: each handles one service id of the frames, and the manager points them all at
// the channel of the connected client.

#include "common/SmartPtr.h"
#include "platform/communication/Channel.h"

#include <QVector>

#include <mutex>

namespace Relocor {
namespace IOChannel {
namespace Service {

class Base {
public:
    virtual ~Base() = default;
    virtual quint16 GetId() const = 0;
    // A package of this service arrived on `from`; called on the channel's I/O thread.
    virtual void OnPackage(Package&& package, const LinkRef& from) = 0;

    // Set by the manager; the channel must outlive its use here (the manager's ResetChannel ends it).
    void SetChannel(Channel* channel);

protected:
    // Thread-safe. ErrMigrationDisconnected while no client is connected.
    AgentStatus Send(Package* package);
    AgentStatus SendAndWait(Package* request, Package* response, int timeoutMs);
    // The connected client's link, or null.
    std::shared_ptr<Link> CurrentLink() const;

public:
    // The connected client's connection; empty while there is none.
    LinkRef CurrentConnection() const;

private:
    mutable std::mutex m_mutex;
    Channel* m_channel = nullptr;
};

class Manager : public PackageReceiver {
public:
    Manager() = default;
    ~Manager() override;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // False when a service of the same id is registered already.
    bool RegService(const SmartPtr<Base>& service);
    // The service of that id (0 XML commands, 1 remote disk images), or an empty pointer.
    SmartPtr<Base> GetService(quint16 id) const;
    // The services talk to `channel` from now on, and its packages come to them.
    void SetChannel(Channel* channel);
    void ResetChannel();

    void OnPackage(Package&& package, const LinkRef& from) override;

private:
    mutable std::mutex m_mutex;
    QVector<SmartPtr<Base>> m_services;
    Channel* m_channel = nullptr;
};

} // namespace Service
} // namespace IOChannel
} // namespace Relocor
