#pragma once
// Bringing the platform's host networking up and down: the configuration, the virtual adapters of
// the host-only networks, the container networks, and the NAT and DHCP daemon "zlv_naptd".

#include "hostinfo/netconfig/NetResult.h"
#include "platform/models/CZolvaneNetworkConfig.h"

#include <QString>

namespace ZlvNet {

namespace SrvAction {
enum Action {
    Start = 0,   // the daemon is run with "readconf"
    Stop = 1,    // the daemon is run with "stop"
};
}

namespace SrvStatus {
enum Status {
    Running = 0,
    NotRunning = 1,
};
}

// Loads the configuration (defaults when it cannot be read), plugs in, enables and addresses the
// virtual adapters (or, on a container host, the container bridges) and starts the daemon unless
// the product is a single bundle. 0, a failed write of the changed configuration, or the
// daemon's failure.
NetResult startNetworking(const QString& daemonDir, const QString& adapterDir);
// Stops the daemon; the adapters stay. Always 0.
NetResult stopNetworking(const QString& daemonDir);
// Runs the daemon with the action's argument; stopping waits up to about 4 s for it to go.
// 0, NetResult::DaemonFailed (exit 1), NetResult::NotFound (exit 2), NetResult::System (not
// runnable, or another exit code), NetResult::Failed (unknown action).
NetResult startZlvNetService(const QString& daemonDir, SrvAction::Action action);
// Tells a running daemon to re-read its configuration (runs it with "readconf").
NetResult notifyZlvNetService(const QString& daemonDir);
NetResult getZlvNetServiceStatus(SrvStatus::Status* status);
// Mirrors the enabled networks into the container system when it runs; a network it refuses is
// deleted from the configuration and *changed set. Always 0.
NetResult QXSyncConfig(CZolvaneNetworkConfig* config, bool* changed);
// Gives the container bridges of the enabled host-only networks their host addresses.
void startVmeNetworking(const CZolvaneNetworkConfig& config);
NetResult getDefaultDhcpParams(int adapterIndex, unsigned& scopeStart, unsigned& scopeEnd, unsigned& mask);
// No service manager is involved on this platform: both do nothing.
NetResult installZlvService(const QString&);
NetResult uninstallZlvService();

} // namespace ZlvNet

namespace ZlvNet_Private {

// Whether a process named exactly "zlv_naptd" runs (true, too, when processes cannot be listed).
bool isNatdRunning();
// The daemon's program path (daemonDir/zlv_naptd, taken as one argument) and name.
void getZlvNatdNames(const QString& daemonDir, QString& path, QString& name);
// Runs the program with the one argument, no shell.
NetResult execDaemon(const QString& path, const QString& name, const char* args);

} // namespace ZlvNet_Private
