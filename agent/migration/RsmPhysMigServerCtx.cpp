/*
 * Opens the local computer through the disk API and queues the selected disks, then the selected
 * volume sets, inside the function that BuildRegistry calls to fill a new registry.
 */
#include "agent/migration/RsmPhysMigServerCtx.h"

#include "agent/migration/RegistryBuild.h"
#include "common/Logger.h"
#include "platform/agentmodel/CNetComputer.h"

AgentStatus CRsmPhysMigServerCtx::InitRegistry()
{
    return BuildRegistry([this](MigrationRegistry& registry) {
        const uint64_t t0 = RegistryBuild::NowMs();
        Zolvane::Kestrune::CWrapError error;
        // Stored in the registry at once, so that its destructor releases the computer if a later
        // step throws and the build is dropped.
        registry.localComputer = Zolvane::Kestrune::GetDaLocalComputer(error);
        if (!registry.localComputer) {
            log_release("", "AgentCore", 0, "Error : Failed to open physical computer object, error 0x%X",
                        error.GetCode());
            throw RegistryBuild::Failure{MigrationStatus::FailureOf(error)};
        }
        log_release("", "AgentCore", 0, "Open local physical computer took time : %llu msec",
                    (unsigned long long)(RegistryBuild::NowMs() - t0));
        RegistryBuild::QueueSelectedDisks(registry, *registry.localComputer, GetSelection(), false);
        RegistryBuild::QueueVolumeSets(registry, *registry.localComputer, GetSelection().volumes);
    });
}
