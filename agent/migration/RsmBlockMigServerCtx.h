#pragma once
// The migration context of a stopped Xen virtual machine: its registry holds the disks of the VM's
// block devices that the client selected, read through the disk API's computer that the VM's
// provider builds on them. Dynamic volumes are not migrated here.

#include <memory>

#include "agent/migration/RsmMigServerCtx.h"
#include "platform/agentmodel/IXenVmProvider.h"

class CRsmBlockMigServerCtx : public CRsmMigServerCtx {
public:
    explicit CRsmBlockMigServerCtx(CNetComputer* computer) : CRsmMigServerCtx(computer) {}
    // The registry goes before the provider whose disks its computer reads.
    ~CRsmBlockMigServerCtx() override;

    err_status_t InitRegistry() override;
    // The base's, then the provider goes.
    void DeinitRegistry() override;

    IXenVmProvider* provider() const { return m_pProvider.get(); }

private:
    std::unique_ptr<IXenVmProvider> m_pProvider;
};
