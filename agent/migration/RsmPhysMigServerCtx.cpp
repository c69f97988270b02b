#include "agent/migration/RsmPhysMigServerCtx.h"

#include "common/Logger.h"

// The selection's disk and volume-set entries are not queued yet: the registry starts empty, and
// the first migrate request answers that nothing is left.
err_status_t CRsmPhysMigServerCtx::InitRegistry()
{
    log_release("", "AgentCore", 0, "Server-side migration registry initialization ...");
    SetRegistry(NewRegistry());
    log_release("", "AgentCore", 0, "Server-side migration registry initialization - succeeded");
    return Global::ErrorSuccess;
}
