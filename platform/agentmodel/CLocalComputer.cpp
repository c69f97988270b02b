#include "platform/agentmodel/CLocalComputer.h"

#include "common/Logger.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/PacketRoad.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/agentmodel/SysConfigBuilder.h"
#include "platform/kestrune/Computer.h"

#include <QDomDocument>

namespace {
std::mutex g_daApiMutex;
int g_daApiUsers = 0;
} // namespace

CLocalComputer::CLocalComputer(QObject* parent) : CBaseComputer(parent) {}

CLocalComputer::~CLocalComputer()
{
    releaseIComputer();
}

void CLocalComputer::StartDaApi()
{
    std::lock_guard<std::mutex> lock(g_daApiMutex);
    ++g_daApiUsers;
}

bool CLocalComputer::IsDaApiStarted()
{
    std::lock_guard<std::mutex> lock(g_daApiMutex);
    return g_daApiUsers > 0;
}

void CLocalComputer::StopDaApi()
{
    std::lock_guard<std::mutex> lock(g_daApiMutex);
    if (g_daApiUsers > 0)
        --g_daApiUsers;
}

void CLocalComputer::createIComputer()
{
    std::lock_guard<std::mutex> lock(m_computerMutex);
    if (m_pIComputer)
        return;
    if (!IsDaApiStarted()) {
        ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API session is not started");
        return;
    }
    Zolvane::Kestrune::CWrapError error;
    m_pIComputer = Zolvane::Kestrune::GetDaLocalComputer(error);
    if (!m_pIComputer)
        ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API could not open this host's disks, 0x%X", error.GetCode());
}

Zolvane::Kestrune::IComputer* CLocalComputer::getIComputer() const
{
    std::lock_guard<std::mutex> lock(m_computerMutex);
    return m_pIComputer;
}

void CLocalComputer::setIComputer(Zolvane::Kestrune::IComputer* computer)
{
    releaseIComputer();
    std::lock_guard<std::mutex> lock(m_computerMutex);
    m_pIComputer = computer;
}

void CLocalComputer::releaseIComputer()
{
    std::lock_guard<std::mutex> lock(m_computerMutex);
    if (m_pIComputer)
        m_pIComputer->Release();
    m_pIComputer = nullptr;
}

bool CLocalComputer::initDiskList()
{
    std::lock_guard<std::mutex> lock(m_computerMutex);
    if (!m_pIComputer) {
        ZLV_LOG(0, "AgentCore", "No disk list: there is no disk API computer");
        return false;
    }
    const uint32_t count = m_pIComputer->GetDiskCount();
    ZLV_LOG(2, "AgentCore", "The computer has %u disks", count);
    for (uint32_t i = 0; i < count; ++i) {
        const Zolvane::Kestrune::IDisk* disk = m_pIComputer->GetDisk(i);
        if (disk)
            ZLV_LOG(2, "AgentCore", "Disk %u: %llu sectors of %u bytes, %u partitions", disk->GetNumber(),
                    (unsigned long long)disk->GetSizeInSectors(), disk->GetSectorSize(), disk->GetPartitionCount());
    }
    return true;
}

bool CLocalComputer::checkIntegrity() const
{
    std::lock_guard<std::mutex> lock(m_computerMutex);
    if (!m_pIComputer)
        return false;
    for (uint32_t i = 0; i < m_pIComputer->GetDiskCount(); ++i) {
        const Zolvane::Kestrune::IDisk* disk = m_pIComputer->GetDisk(i);
        if (!disk || disk->GetError() != Zolvane::Kestrune::KES_SUCCESS) {
            ZLV_LOG(0, "AgentCore", "Disk %u did not open cleanly: 0x%X", disk ? disk->GetNumber() : i,
                    disk ? disk->GetError() : 0u);
            return false;
        }
    }
    return true;
}

int CLocalComputer::initSystemList(const std::function<void(CSystem&)>& correct)
{
    QDomDocument document;
    if (systemListXml().isEmpty() || !document.setContent(systemListXml()))
        return 0;
    QDomElement list = document.documentElement();
    int count = 0;
    for (QDomElement element = list.firstChildElement(QStringLiteral("System")); !element.isNull();) {
        const QDomElement next = element.nextSiblingElement(QStringLiteral("System"));
        CSystem system;
        if (system.readXml(&element, QString(), false) == ZLV_S_OK) {
            correct(system);
            list.replaceChild(system.getXml(&document, true), element);
            ++count;
        }
        element = next;
    }
    setSystemListXml(document.toString(-1));
    return count;
}

P2V::Reply CLocalComputer::describeSystem()
{
    createIComputer();
    const SysConfig::MountTable mounts = SysConfig::ReadMountTable();
    auto config = std::make_shared<CSysConfig>();
    err_status_t status = Global::ErrSysDataNoDiskAccess;
    {
        std::lock_guard<std::mutex> lock(m_computerMutex);
        if (m_pIComputer) {
            *config = SysConfig::Describe(*m_pIComputer, mounts);
            status = Global::ErrorSuccess;
        }
    }
    P2V::Reply reply(P2V::PT_SYSTEM_CONFIG_REPLY, toAgentStatus(status));
    if (status == Global::ErrorSuccess) {
        ZLV_LOG(2, "AgentCore", "System configuration: %d disks, %d LVM volumes, %d systems",
                int(config->m_lstSysDisk.size()), int(config->m_lstSysVolume.size()), int(config->m_lstSystem.size()));
        reply.withBody({config});
    } else {
        reply.withText(QStringLiteral("This computer's disks could not be opened"));
    }
    return reply;
}
