#pragma once
// The migration context of a stopped Xen virtual machine: its registry holds the disks of the VM's
// block devices that the client selected, read through the disk API's computer that the VM's
// provider builds on them. Dynamic volumes are not migrated here.

#include <QString>

#include <functional>
#include <memory>

#include "agent/migration/IXenVmProvider.h"
#include "agent/migration/RsmMigServerCtx.h"

class CRsmBlockMigServerCtx : public CRsmMigServerCtx {
public:
    // The owner's Xen support: the provider of the VM of that name (owned by the caller), or null.
    typedef std::function<IXenVmProvider*(const QString& vmName)> ProviderFactory;

    CRsmBlockMigServerCtx(CNetComputer* computer, ProviderFactory createXenVmProvider)
        : CRsmMigServerCtx(computer), m_createProvider(std::move(createXenVmProvider))
    {
    }
    // The registry goes before the provider whose disks its computer reads.
    ~CRsmBlockMigServerCtx() override;

    AgentStatus InitRegistry() override;
    // The base's, then the provider goes.
    void DeinitRegistry() override;

    IXenVmProvider* provider() const { return m_pProvider.get(); }

private:
    const ProviderFactory m_createProvider;
    std::unique_ptr<IXenVmProvider> m_pProvider;
};
