#pragma once
// The migration context of a stopped Xen virtual machine: its registry holds the disks of the VM's
// block devices that the client selected.

#include "agent/migration/RsmMigServerCtx.h"

class CRsmBlockMigServerCtx : public CRsmMigServerCtx {
public:
    explicit CRsmBlockMigServerCtx(CNetComputer* computer) : CRsmMigServerCtx(computer) {}

    err_status_t InitRegistry() override;
};
