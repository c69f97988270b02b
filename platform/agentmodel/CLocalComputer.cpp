#include "platform/agentmodel/CLocalComputer.h"

#include "common/Logger.h"
#include "platform/kestrune/Computer.h"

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
    Zolvane::Kestrune::CWrapError error;
    m_pIComputer = Zolvane::Kestrune::GetDaLocalComputer(error);
    if (!m_pIComputer)
        ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API could not open this host's disks, 0x%X", error.GetCode());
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
    if (m_pIComputer)
        m_pIComputer->Release();
    m_pIComputer = nullptr;
}
