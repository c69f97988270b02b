#pragma once
// The who-is-here plug-in (plug-in 0): answers lookups and announces the host (section 9.3 of
// docs/ioc-protocol.md).

#include "platform/communication/UdpEndpoint.h"

namespace Relocor {
namespace UDP {
namespace Endpoint {
namespace Plugin {

class WhoIsHere : public IPlugin {
public:
    using Info = SenderInfo;

    // The host outlives the plug-in.
    explicit WhoIsHere(IHost* host) : m_host(host) {}

    quint8 GetId() const override { return Wire::PluginWhoIsHere; }
    // Broadcasts an i-am; false when none went out.
    bool SendMyInfo();

protected:
    void onStarted() override;
    void onAboutToStop() override;
    void onPacketReceived(const Wire::Datagram& datagram, const SenderInfo& sender) override;

private:
    Wire::Datagram makeIAm(quint16 type) const;

    IHost* const m_host;
};

} // namespace Plugin
} // namespace Endpoint
} // namespace UDP
} // namespace Relocor
