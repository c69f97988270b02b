#include "agent/migration/RsmBlockMigServerCtx.h"

#include "common/Logger.h"
#include "platform/agentmodel/CNetComputer.h"

// No Xen virtual machine source is built in yet: the VM's registry cannot be made.
err_status_t CRsmBlockMigServerCtx::InitRegistry()
{
    log_release("", "AgentCore", 0, "Error : no Xen virtual machine source is available to migrate '%s'",
                qUtf8Printable(computer()->generalComputerName()));
    return Global::ErrXenComputerCreate;
}
