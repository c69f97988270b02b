/*
 * Turns a stopped Xen virtual machine into the disk layout that the agent's computer reports. One
 * operation, take(), creates the provider, hands its computer to m_computer, lays out the disks,
 * corrects each system's boot and then releases the provider. m_mutex admits one take() at a time,
 * while m_configMutex guards the configuration text, which stays readable during and after it.
 */
#include "agent/core/ServerXenSource.h"

#include "common/Logger.h"
#include "platform/agentmodel/CLocalComputer.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/CVmConfiguration.h"

namespace {

const char kLog[] = "AgentCore";

const char kXenModule[] = " -- CNetServerComputer::createXenIComputer for VM";
const char kXenFailed[] = " -- Failed to create Xen Ccomputer";

} // namespace

ServerXenSource::ServerXenSource(CLocalComputer& computer, ProviderFactory newProvider)
    : m_computer(computer), m_newProvider(std::move(newProvider))
{
}

ServerXenSource::~ServerXenSource()
{
    delete m_pProvider.load();
}

ErrorRecord ServerXenSource::take(const P2V::Session& asker)
{
    // Only an abort that comes while it runs cancels it: one before it is over.
    const quint64 cancellations = asker.cancellations();
    // The cancellation count is read before this wait, so an abort that arrives while another
    // take() holds the mutex counts too.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!createComputer())
        return {Global::ErrXenComputerCreate, QString::fromLatin1(kXenModule), QString::fromLatin1(kXenFailed)};
    initLayouts();
    // The systems are the virtual machine's: their boot follows its configuration.
    m_computer.initSystemList([this](CSystem& system) { correctSystem(&system); });
    // Released before the cancel check, so neither outcome leaves the provider behind.
    release();
    // With a count of 2 at entry and 3 here, the finished layout is still reported as cancelled.
    if (m_computer.isTerminated() || asker.cancellations() != cancellations) {
        ZLV_LOG(0, kLog, "RL00020.14");
        return {Global::ErrCancelled, QStringLiteral("LocalComputer"), QStringLiteral("Cancel was pressed")};
    }
    return {};
}

bool ServerXenSource::createComputer()
{
    try {
        IXenVmProvider* provider = m_newProvider(m_computer.generalComputerName());
        if (!provider) {
            ZLV_LOG(0, kLog, "%s", kXenFailed);
            return false;
        }
        m_pProvider = provider;
        m_computer.setIComputer(provider->GetVirtualComputer());
        {
            // Held only to store the text, so vmConfiguration() does not wait for the disks to be
            // read. release() leaves the text in place.
            std::lock_guard<std::mutex> config(m_configMutex);
            m_vmConfiguration = provider->getVmConfiguration();
        }
        if (m_computer.getIComputer())
            return true;
    } catch (...) {
        // A throw from the provider's creation (a library loader missing a symbol) is a failure
        // of the source like any other.
        ZLV_LOG(0, kLog, "The provider of the virtual machine failed with an exception");
    }
    // Nothing of a failed source is kept.
    if (m_pProvider)
        release();
    return false;
}

void ServerXenSource::initLayouts()
{
    ZLV_LOG(0, kLog, "Initialize Xen layouts");
    m_computer.setVolumeListXml(QString());
    m_computer.setDiskListBuilt(true);
    m_computer.setLayoutsBuilt(true);
    m_computer.initDiskList();
    // A failed integrity check is only logged: take() goes on with the layouts as they are.
    if (m_computer.checkIntegrity())
        ZLV_LOG(0, kLog, "Volumes integrity is OK");
    else
        ZLV_LOG(0, kLog, "Volumes integrity check failed");
}

void ServerXenSource::release()
{
    // The computer came from the provider, so it is let go before the provider is deleted. The
    // exchange leaves null behind, which makes a second call delete nothing.
    m_computer.releaseIComputer();
    delete m_pProvider.exchange(nullptr);
}

QString ServerXenSource::vmConfiguration() const
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_vmConfiguration;
}

bool ServerXenSource::correctSystem(CSystem* system) const
{
    IXenVmProvider* provider = m_pProvider;
    if (!provider)
        return false;
    CSystemLayout* root = system->GetLayoutByFlags(CSystem::kLayoutRoot);
    // Without a root layout there is nothing to boot: the system is marked inactive, which still
    // counts as handled.
    if (!root) {
        system->setActive(false);
        return true;
    }
    system->setActive(true);
    CVmConfiguration config;
    const QString text = provider->getVmConfiguration();
    if (!text.isEmpty() && config.fromString(text) != ZLV_S_OK)
        ZLV_LOG(0, kLog, "The configuration of the virtual machine does not read");
    const CVmSettings* settings = config.getVmSettings();
    const CVmRunTimeOptions* options = settings ? settings->getVmRuntimeOptions() : nullptr;
    // Any system flags in the configuration end the correction here. Missing settings, missing
    // options and empty flags all lead to the guest changes below.
    if (options && !options->getSystemFlags().isEmpty())
        return true;
    // A paravirtualised guest: it boots only once its kernel and boot loader are changed.
    COsInfo info;
    if (system->getOsInfo())
        info = *system->getOsInfo();
    // Clears this one bit in a copy and keeps the other flags; a system without OS information
    // starts from a default one.
    info.setFlags(info.getFlags() & ~COsInfo::kParavirtualKernel);
    system->setReconfigureBoot(true);
    system->setInstallHostDrivers(true);
    system->setOsInfo(new COsInfo(info));
    CSystem::AddLayoutFlags(root, CSystem::kLayoutBoot);
    return true;
}
