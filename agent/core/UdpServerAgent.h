#pragma once
// The agent's UDP endpoint: discovery answers and announcements (who-is-here) and passcode pairing,
// on UDP port 1621 of every IPv4 address, broadcasting to port 1620. Created stopped, with the
// server computer; started and stopped with its network listener.

#include "platform/communication/UdpWhoIsHere.h"

namespace Relocor {

class IUdpAgentHost;
class PasscodeAgent;

namespace UDP {

class ServerAgent : public Endpoint::Service {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 1621;
    static constexpr quint16 kBroadcastPort = 1620;

    // The computer outlives the endpoint.
    explicit ServerAgent(IUdpAgentHost* computer);
    ~ServerAgent() override;

    // Binds 0.0.0.0:1621; false when that fails.
    bool Start();
    Endpoint::Plugin::WhoIsHere* GetWhoIsHere() const { return m_pWhoIsHere; }
    PasscodeAgent* GetPasscodeAgent() const { return m_pPasscode; }

private:
    static Endpoint::Info MakeEndpointInfo(const IUdpAgentHost* computer);
    static QList<quint16> MakeBroadcastPortList();

    SmartPtr<IPlugin> m_whoIsHere;
    SmartPtr<IPlugin> m_passcode;
    Endpoint::Plugin::WhoIsHere* m_pWhoIsHere = nullptr;
    PasscodeAgent* m_pPasscode = nullptr;
};

} // namespace UDP
} // namespace Relocor
