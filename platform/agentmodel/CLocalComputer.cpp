#include "platform/agentmodel/CLocalComputer.h"

#include "common/Logger.h"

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
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pIComputer)
        return;
    if (!IsDaApiStarted()) {
        ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API session is not started");
        return;
    }
    // The disk API of this build does not describe this host's disks yet.
    ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API offers none for this host");
}

Zolvane::Kestrune::IComputer* CLocalComputer::getIComputer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pIComputer;
}

void CLocalComputer::setIComputer(Zolvane::Kestrune::IComputer* computer)
{
    releaseIComputer();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pIComputer = computer;
}

void CLocalComputer::releaseIComputer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Released through the disk API once it describes computers; nothing can be held before.
    m_pIComputer = nullptr;
}
