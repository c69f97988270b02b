/*
 * Sets up the agent's UDP endpoint: the constructor registers the discovery and passcode plugins,
 * and Start() then binds the port.
 */
#include "agent/core/UdpServerAgent.h"

#include "agent/core/IUdpAgentHost.h"
#include "agent/core/PasscodeAgent.h"

namespace Relocor {
namespace UDP {

ServerAgent::ServerAgent(IUdpAgentHost* computer) : Service(MakeEndpointInfo(computer))
{
    SetBrcPortList(MakeBroadcastPortList());
    // The typed pointer serves the getter; the smart pointer holds the same object as a plugin.
    m_pWhoIsHere = new Endpoint::Plugin::WhoIsHere(computer);
    m_whoIsHere.reset(m_pWhoIsHere);
    RegPlugin(m_whoIsHere);
    m_pPasscode = new PasscodeAgent(computer);
    m_passcode.reset(m_pPasscode);
    RegPlugin(m_passcode);
}

ServerAgent::~ServerAgent()
{
    // Stopped first, so the service is not running while its plugins are let go.
    Stop();
    m_pPasscode = nullptr;
    m_passcode.reset();
    m_pWhoIsHere = nullptr;
    m_whoIsHere.reset();
}

bool ServerAgent::Start()
{
    return Service::Start(QHostAddress::AnyIPv4, kPort);
}

Endpoint::Info ServerAgent::MakeEndpointInfo(const IUdpAgentHost* computer)
{
    // Each endpoint object gets a fresh random id.
    return Endpoint::Info{QUuid::createUuid(), computer->GetNetType(), Wire::kEndpointAgent};
}

QList<quint16> ServerAgent::MakeBroadcastPortList()
{
    return {kBroadcastPort};
}

} // namespace UDP
} // namespace Relocor
