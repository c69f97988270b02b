/*
 * Builds the registry of a virtual machine: the factory makes a provider for the computer's name,
 * the provider yields the virtual computer, and the selected disks are queued from it. The virtual
 * computer reads through the provider, so both ways of tearing down destroy the registry first and
 * the provider after it.
 */
#include "agent/migration/RsmBlockMigServerCtx.h"

#include "agent/migration/RegistryBuild.h"
#include "common/Logger.h"
#include "platform/agentmodel/CNetComputer.h"

CRsmBlockMigServerCtx::~CRsmBlockMigServerCtx()
{
    // Members of this class are destroyed before the base destructor runs, so a registry left to
    // the base would release its virtual computer after m_pProvider had gone.
    SetRegistry(nullptr);
}

AgentStatus CRsmBlockMigServerCtx::InitRegistry()
{
    return BuildRegistry([this](MigrationRegistry& registry) {
        const uint64_t t0 = RegistryBuild::NowMs();
        // A provider made before stays until DeinitRegistry or the context's end.
        std::unique_ptr<IXenVmProvider> provider(m_createProvider ? m_createProvider(computer()->generalComputerName())
                                                                  : nullptr);
        if (!provider) {
            log_release("", "AgentCore", 0, "Error : Failed to create xen provider object, error 0x%X",
                        Global::ErrXenComputerCreate);
            throw RegistryBuild::Failure{Global::ErrXenComputerCreate};
        }
        m_pProvider = std::move(provider);
        registry.virtualComputer = m_pProvider->GetVirtualComputer();
        if (!registry.virtualComputer) {
            log_release("", "AgentCore", 0, "Error : Failed to open physical computer object, error 0x%X",
                        Global::ErrNoXenVirtualComputer);
            throw RegistryBuild::Failure{Global::ErrNoXenVirtualComputer};
        }
        log_release("", "AgentCore", 0, "Open xen computer took time : %llu msec",
                    (unsigned long long)(RegistryBuild::NowMs() - t0));
        RegistryBuild::QueueSelectedDisks(registry, *registry.virtualComputer, GetSelection(), true);
    });
}

void CRsmBlockMigServerCtx::DeinitRegistry()
{
    CRsmMigServerCtx::DeinitRegistry();
    m_pProvider.reset();
}
