#pragma once
// Carries an older desktop release's network settings (an ini-like file: DHCP ranges, netmasks,
// DHCP switches and port forwarding of the host-only and the shared network) into the network
// configuration.

#include "platform/models/CZolvaneNetworkConfig.h"

#include <QString>

class cfgSection;

namespace Zolvane {

class CPreferencesConverter {
public:
    // The older release's settings file exists.
    static bool checkZf3PreferencesPresence();
    // The network configuration file of the current mode exists.
    static bool checkZf4NetPreferencesPresence();
    // All or nothing: true when the older file was read and every pair of network sections
    // converted, and only then is `config` changed. The older release's file has no path on this
    // platform, so this answers false as for a missing file.
    static bool convertNetworkPrefFromZf3ToZf4(CZolvaneNetworkConfig& config);
    // The same with the older file at `zf3Path`.
    static bool convertNetworkPrefFromZf3ToZf4(CZolvaneNetworkConfig& config, const QString& zf3Path);
    // A network section into the host-only (type 0) or the shared (type 1) network: its DHCP
    // range, netmask, server and host addresses, and DHCP switch. False for another type or a
    // missing parameter (the ones before it are applied).
    static bool convertNetworkParameters(cfgSection* section, CZolvaneNetworkConfig* config,
                                         _ZLV_NET_ADAPTER_EMULATED_TYPE type);
    // A "tcp" or "udp" section's rules ("incoming port = address:port") into the port
    // forwarding of both networks; any other section is left alone.
    static void convertPortForwardingParameters(cfgSection* section, CZolvaneNetworkConfig* config);
};

} // namespace Zolvane
