/*
 * Brings host networking up and down and reports whether its daemon runs. startNetworking is the
 * main path: it loads the configuration, sets the library switches, prepares adapters or container
 * bridges depending on getMode(), saves the configuration if networks were dropped, and then
 * starts the daemon. The daemon is controlled by running its binary with "readconf" or "stop", and
 * its state is read from the process names under /proc. Trouble with a single adapter or network
 * is logged and passed over, while a failed save or daemon start ends the call with an error.
 */
#include "hostinfo/netconfig/NetworkService.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/AdapterAddresses.h"
#include "hostinfo/netconfig/CQxVirtualNetwork.h"
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/HostInterfaces.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/NetworkConfigFile.h"
#include "hostinfo/netconfig/NetworkLookups.h"
#include "hostinfo/netconfig/VirtualAdapters.h"
#include "platform/sysutils/ExecuteProcess.h"
#include "platform/sysutils/QxHelper.h"

#include <QSet>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Serves both as the file name to run and as the process name to look for. The kernel cuts names
// in comm to 15 characters; this one has 9, so a full comparison works.
const char kDaemonName[] = "zlv_naptd";
const unsigned kAdapterNumberMask = 0x0FFFFFFF;
const int kStopChecks = 40;
const useconds_t kStopCheckInterval = 100 * 1000;
const useconds_t kStopGrace = 500 * 1000;

// The first line of /proc/<pid>/comm is the process name.
bool hasProcessName(const QByteArray& procDir, const char* name)
{
    // A process may end between the directory listing and this open; it then simply does not
    // match.
    const int fd = open((procDir + "/comm").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[32];
    const ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0)
        return false;
    // read() adds no terminator, which is why one byte of the buffer was held back. The next line
    // cuts the newline that ends comm; without a newline it only rewrites the terminator.
    buf[n] = '\0';
    buf[strcspn(buf, "\n")] = '\0';
    return strcmp(buf, name) == 0;
}

} // namespace

namespace ZlvNet_Private {

bool isNatdRunning()
{
    const QByteArray proc = hostFilePath("/proc");
    DIR* dir = opendir(proc.constData());
    // A process directory that cannot be opened is reported as "not running".
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        // Process directories are named by number, so entries such as "self" or "net" are left
        // out.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        if (hasProcessName(proc + '/' + entry->d_name, kDaemonName)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

void getZlvNatdNames(const QString& daemonDir, QString& path, QString& name)
{
    name = QLatin1String(kDaemonName);
    path = daemonDir + QLatin1Char('/') + name;
}

NetResult execDaemon(const QString& path, const QString& name, const char* args)
{
    const int status = Zlv::ExecuteProcess(QStringList{path, QString::fromLatin1(args)});
    if (status == -1) {
        // errno is taken before the log call, which could change it.
        ZlvNet::setSysError(errno);
        log_release("", ZLV_NET_LOG, 0, "[startZlvNetService] Failed to execute %s", name.toLocal8Bit().constData());
        return NetResult::System;
    }
    // A daemon killed by a signal has not done its work: it counts as the shell would report it.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0)
        return NetResult::Ok;
    errno = code;
    ZlvNet::setSysError(code);
    log_release("", ZLV_NET_LOG, 0, "[startZlvNetService] child process returned %d", code);
    // Exit codes 1 and 2 have results of their own. Any other one becomes System, with the number
    // already passed to setSysError: a daemon killed by SIGKILL (9) gives 128 + 9 = 137.
    switch (code) {
    case 1:
        return NetResult::DaemonFailed;
    case 2:
        return NetResult::NotFound;
    default:
        return NetResult::System;
    }
}

} // namespace ZlvNet_Private

namespace ZlvNet {

namespace {

NetResult runDaemon(const QString& daemonDir, const char* args)
{
    QString path, name;
    ZlvNet_Private::getZlvNatdNames(daemonDir, path, name);
    return ZlvNet_Private::execDaemon(path, name, args);
}

// Returned by value, so callers must use constData() within the same statement, while the
// temporary lives. A null network gives an empty text.
QByteArray idText(const CVirtualNetwork* network)
{
    return network ? network->getNetworkID().toLatin1() : QByteArray();
}

// Plugs in (first pass) and then enables and addresses (second pass) each platform adapter that
// the configuration defines, once per adapter number.
void startZlvAdapters(CZolvaneNetworkConfig& config, const QString& adapterDir)
{
    const QList<CZolvaneAdapter*> adapters = MakeZolvaneAdaptersList(&config);
    QSet<int> seen;
    for (const CZolvaneAdapter* adapter : adapters) {
        // The list holds one adapter per full index, but two full indexes can share a number: 2
        // and 0x10000002 both give 2, and the second is skipped.
        const int number = int(unsigned(adapter->getZlvAdapterIndex()) & kAdapterNumberMask);
        if (seen.contains(number)) {
            log_release("", ZLV_NET_LOG, 0, "Duplicate index of Zolvane Virtual adapter found: %d was already started",
                        number);
            continue;
        }
        seen.insert(number);
        // An adapter left from the last start refuses a second plug; a real refusal is logged there, and
        // the second pass reports the adapter it cannot configure.
        static_cast<void>(ZlvNet_Private::plugZlvAdapter(number));
    }
    // The second pass walks the same list and has to skip the same duplicates, so the set starts
    // empty again.
    seen.clear();
    for (const CZolvaneAdapter* adapter : adapters) {
        const int number = int(unsigned(adapter->getZlvAdapterIndex()) & kAdapterNumberMask);
        if (seen.contains(number))
            continue;
        seen.insert(number);
        const bool hidden = adapter->isHiddenAdapter();
        ZlvNet_Private::configureZlvAdapter(adapterDir, number, hidden, adapter->getName());
        // Searched by the full index and not by `number`, because GetNetworkByZolvaneAdapter
        // compares stored indexes without the mask.
        const CVirtualNetwork* network =
            GetNetworkByZolvaneAdapter(config.getVirtualNetworks(), adapter->getZlvAdapterIndex());
        const CHostOnlyNetwork* hostOnly = network ? network->getHostOnlyNetwork() : nullptr;
        if (failed(setZlvAdapterIpAddresses(number, hidden, hostOnly))) {
            log_release("", ZLV_NET_LOG, 0, "Failed to configure Zolvane Adapter %d for network %s", number,
                        idText(network).constData());
            syslog(LOG_NOTICE, "Failed to configure Zolvane Adapter %d for network %s", number,
                   idText(network).constData());
        }
    }
}

} // namespace

NetResult startZlvNetService(const QString& daemonDir, SrvAction::Action action)
{
    switch (action) {
    case SrvAction::Start:
        return runDaemon(daemonDir, "readconf");
    case SrvAction::Stop: {
        const NetResult rc = runDaemon(daemonDir, "stop");
        if (succeeded(rc)) {
            // A successful stop command does not prove that the process is gone, so its name is
            // looked up. If it is not seen at the first look, a fixed half second is still allowed
            // to pass.
            bool running = ZlvNet_Private::isNatdRunning();
            if (!running)
                usleep(kStopGrace);
            // One check has been made already, so up to 39 follow at 100 ms each, about 3.9
            // seconds in all. The wait does not alter the result: a daemon still present
            // afterwards leaves the stop command's success as it is.
            for (int checks = 1; running && checks < kStopChecks; ++checks) {
                usleep(kStopCheckInterval);
                running = ZlvNet_Private::isNatdRunning();
            }
        }
        return rc;
    }
    default:
        log_release("", ZLV_NET_LOG, 0, "[startZlvNetService] Unknown control code %d", int(action));
        return NetResult::Failed;
    }
}

NetResult notifyZlvNetService(const QString& daemonDir)
{
    // The same command as for Start, so a notification and a start differ only in when they are
    // sent.
    return runDaemon(daemonDir, "readconf");
}

NetResult stopNetworking(const QString& daemonDir)
{
    // Stopping never fails: the daemon's own failure is logged where it is run.
    static_cast<void>(startZlvNetService(daemonDir, SrvAction::Stop));
    return NetResult::Ok;
}

NetResult getZlvNetServiceStatus(SrvStatus::Status* status)
{
    *status = ZlvNet_Private::isNatdRunning() ? SrvStatus::Running : SrvStatus::NotRunning;
    return NetResult::Ok;
}

NetResult QXSyncConfig(CZolvaneNetworkConfig* config, bool* changed)
{
    *changed = false;
    if (!CQxHelper::is_qx_running())
        return NetResult::Ok;
    CQxVirtualNetwork qx;
    const CVirtualNetworks* networks = config->getVirtualNetworks();
    // A copy: refused networks leave the document during the walk.
    const QList<CVirtualNetwork*> walk = networks ? networks->m_lstVirtualNetwork : QList<CVirtualNetwork*>();
    for (CVirtualNetwork* network : walk) {
        // Disabled networks are neither created nor removed from the document.
        if (!network->isEnabled())
            continue;
        const NetResult rc = qx.AddVirtualNetwork(network);
        // A network that already exists counts as accepted, so repeated synchronising does not
        // delete it.
        if (failed(rc) && rc != NetResult::AlreadyExists) {
            log_release("", ZLV_NET_LOG, 0, "Failed to create Container's network %s, error 0x%08x. Network will be deleted.",
                        idText(network).constData(), toZlvResult(rc));
            // Must come after the log call, which still reads the network's identifier. Only the
            // document in memory changes; `changed` tells the caller to write it.
            DeleteVirtualNetwork(config, network);
            *changed = true;
        }
    }
    return NetResult::Ok;
}

void startVmeNetworking(const CZolvaneNetworkConfig& config)
{
    const CVirtualNetworks* networks = config.getVirtualNetworks();
    if (!networks)
        return;
    CQxVirtualNetwork qx;
    for (const CVirtualNetwork* network : networks->m_lstVirtualNetwork) {
        const CHostOnlyNetwork* hostOnly = network->getHostOnlyNetwork();
        if (!network->isEnabled() || network->getNetworkType() != ZVN_HOST_ONLY || !hostOnly)
            continue;
        QString bridge;
        // A network without a bridge is passed over without a log entry, since there is nothing to
        // give addresses to.
        if (failed(qx.GetVirtualNetworkBridgeAdapter(network->getNetworkID(), bridge)) || bridge.isEmpty())
            continue;
        if (failed(setAdapterIpAddresses(bridge, hostOnly))) {
            log_release("", ZLV_NET_LOG, 0, "Failed to configure Host Adapter'%s' for network '%s'",
                        bridge.toLatin1().constData(), idText(network).constData());
            syslog(LOG_NOTICE, "Failed to configure Host Adapter'%s' for network '%s'\n", bridge.toLatin1().constData(),
                   idText(network).constData());
        }
    }
}

NetResult startNetworking(const QString& daemonDir, const QString& adapterDir)
{
    CZolvaneNetworkConfig config;
    bool loadChanged = false;
    NetResult rc = InitNetworkConfig(config, loadChanged);
    if (failed(rc)) {
        syslog(LOG_ERR,
               "Failed to read Zolvane networking configuration. See Zolvane.log for description. Status %s(%x)\n",
               netResultName(rc), toZlvResult(rc));
        log_release("", ZLV_NET_LOG, 0,
                    "Failed to read Zolvane networking configuration. See Zolvane.log for description. Status %s(%x)",
                    netResultName(rc), toZlvResult(rc));
        // Start-up goes on with a default configuration in memory. InitNetworkConfig leaves
        // loadChanged false on failure, so QXSyncConfig is not run and these defaults are not
        // written to the file.
        config.setDefaults(nullptr);
    }
    InitConfigLibrary(&config);
    bool changed = false;

    // In mode 1 the networks are synchronised first, because startVmeNetworking asks for their
    // bridges and must not meet networks that were refused. Otherwise the platform adapters are
    // brought up before the networks are passed on.
    if (getMode() == 1) {
        if (loadChanged)
            static_cast<void>(QXSyncConfig(&config, &changed));   // always 0: refusals drop their network
        startVmeNetworking(config);
    } else {
        startZlvAdapters(config, adapterDir);
        if (loadChanged)
            static_cast<void>(QXSyncConfig(&config, &changed));   // always 0: refusals drop their network
    }

    // Only networks dropped by QXSyncConfig need this write, as InitNetworkConfig has stored its
    // own changes. It comes before the daemon start, and a failure returns without starting the
    // daemon.
    if (changed) {
        rc = WriteNetworkConfig(config);
        if (failed(rc)) {
            log_release("", ZLV_NET_LOG, 0, "Failed to write updated network config, error 0x%08x.", toZlvResult(rc));
            return rc;
        }
    }
    if (!ZolvaneDirs::isSingleBundleMode()) {
        rc = startZlvNetService(daemonDir, SrvAction::Start);
        if (failed(rc)) {
            log_release("", ZLV_NET_LOG, 0, "[ZlvNet] Failed to start Zolvane DHCP/NAT daemon! Error 0x%08x", toZlvResult(rc));
            return rc;
        }
    }
    return NetResult::Ok;
}

NetResult getDefaultDhcpParams(int adapterIndex, unsigned& scopeStart, unsigned& scopeEnd, unsigned& mask)
{
    // Only the low 28 bits select the defaults: index 0x10000001 asks for those of adapter 1.
    GetDefaultDhcpParams(unsigned(adapterIndex) & kAdapterNumberMask, scopeStart, scopeEnd, mask);
    return NetResult::Ok;
}

NetResult installZlvService(const QString&)
{
    return NetResult::Ok;
}

NetResult uninstallZlvService()
{
    return NetResult::Ok;
}

} // namespace ZlvNet
