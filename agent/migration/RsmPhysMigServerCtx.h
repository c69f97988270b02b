#pragma once
// The migration context of this physical computer: its registry holds the disks and volume sets
// that the client selected, read through the disk API's local computer.

#include "agent/migration/RsmMigServerCtx.h"

class CRsmPhysMigServerCtx : public CRsmMigServerCtx {
public:
    explicit CRsmPhysMigServerCtx(CNetComputer* computer) : CRsmMigServerCtx(computer) {}

    AgentStatus InitRegistry() override;
};
