#pragma once
// A stopped Xen virtual machine as the migration source of the agent's server computer: its
// provider, held while the machine's disks are laid out for the client and released before the
// operation ends. The mutex is held for the whole operation (it reads disks); the provider itself
// is read by the system correction that runs inside it.

#include "agent/migration/IXenVmProvider.h"
#include "platform/agentmodel/PacketHandlerTable.h"
#include "platform/agentmodel/Session.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class CLocalComputer;
class CSystem;

class ServerXenSource {
public:
    // The provider of the virtual machine of that name (owned by the caller), or null.
    using ProviderFactory = std::function<IXenVmProvider*(const QString& vmName)>;

    ServerXenSource(CLocalComputer& computer, ProviderFactory newProvider);
    ~ServerXenSource();
    ServerXenSource(const ServerXenSource&) = delete;
    ServerXenSource& operator=(const ServerXenSource&) = delete;

    // The virtual machine named by the computer's general name is taken as the computer's
    // disk-API computer, laid out and released again. A failure, or the computer terminated or the
    // connection that asked (`asker`) cancelled meanwhile, is in the record returned.
    ErrorRecord take(const P2V::Session& asker);
    // Releases the source and the computer's disk-API computer.
    void release();
    // Adjusts a system of the virtual machine being taken; false when none is.
    bool correctSystem(CSystem* system) const;
    // The configuration of the virtual machine last taken; empty before.
    QString vmConfiguration() const;

private:
    // False when there is no such virtual machine; nothing of it is kept then.
    bool createComputer();
    void initLayouts();

    CLocalComputer& m_computer;
    const ProviderFactory m_newProvider;
    std::mutex m_mutex;
    std::atomic<IXenVmProvider*> m_pProvider{nullptr};
    // Guards the configuration alone: it is read while an operation holds the mutex.
    mutable std::mutex m_configMutex;
    QString m_vmConfiguration;
};
