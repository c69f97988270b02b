/*
 * Creates, finds, raises and removes the platform's virtual adapters, and loads the two kernel
 * modules behind them. Plugging and unplugging go through one ioctl helper on the control device,
 * while lookups scan the host's interfaces and pick out those whose index carries kVnicIndexFlag.
 * Installing needs a fixed order: plug, bring up, then look up, because the interface exists only
 * once the driver has made it. Callers may pass an index with or without the flag to install and
 * uninstall, which mask it down to the bare adapter number.
 */
#include "hostinfo/netconfig/VirtualAdapters.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/deviceport/DevicePort.h"
#include "hostinfo/netconfig/HostInterfaces.h"
#include "hostinfo/netconfig/InterfaceRequest.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/ProcFile.h"
#include "platform/sysutils/ExecuteProcess.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace ZlvNet_Private;

const char* const ZlvNet::kVnicControlDevice = "/dev/zlv_vnic";

namespace {

const char kNetbridgeModule[] = "zlv_netbridge";
const char kNetbridgeNode[] = "/dev/zlv_netbridge";
const char kDhcpDaemon[] = "zlv_dhcpd";

// The two texts are printf formats and must match the arguments passed here: openFailure takes
// caller, device path and a long error, requestFailure takes caller, the int adapter number and a
// long error. Only a refused request returns the caller's own code.
NetResult sendControlRequest(unsigned long request, int number, const char* caller, const char* openFailure,
                             const char* requestFailure, NetResult refused)
{
    const DeviceFd device = DeviceFd::open(ZlvNet::kVnicControlDevice, O_RDWR);
    if (!device.isValid()) {
        // The error is stored before logging, since the log line reads it back through
        // getSysError() and later calls may overwrite errno.
        MODULE_STORE_SYSTEM_ERROR();
        log_release("", ZLV_NET_LOG, 0, openFailure, caller, ZlvNet::kVnicControlDevice, long(ZlvNet::getSysError()));
        return NetResult::NoDriver;
    }
    int argument = number;
    if (device.ioctl(request, &argument) != 0) {
        MODULE_STORE_SYSTEM_ERROR();
        log_release("", ZLV_NET_LOG, 0, requestFailure, caller, number, long(ZlvNet::getSysError()));
        return refused;
    }
    return NetResult::Ok;
}

// Processes named exactly as the daemon, from their comm files.
QList<pid_t> processesNamed(const char* name)
{
    QList<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric || pid <= 0)
            continue;
        // A process may end between the listing and this open; the open then fails and the entry
        // is skipped. The comm text ends in a newline, hence the trimming before the comparison.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            pids.append(pid);
    }
    return pids;
}

// The character-device major the module registered, from /proc/devices; -1 when none.
int characterMajor(const char* driver)
{
    ProcFile devices("/proc/devices");
    if (!devices.isOpen())
        return -1;
    bool characterSection = false;
    while (const char* line = devices.readLine()) {
        const QByteArray text = QByteArray(line).trimmed();
        // Headings switch the section, so a block driver of the same name is not taken. After
        // "Character devices:", a line "240 zlv_netbridge" splits into two words and yields 240; a
        // blank line gives one empty word, which fails the number conversion.
        if (text.endsWith(':')) {
            characterSection = text == "Character devices:";
            continue;
        }
        const QList<QByteArray> words = text.split(' ');
        bool ok = false;
        const int major = words.first().toInt(&ok);
        if (characterSection && ok && words.size() == 2 && words.last() == driver)
            return major;
    }
    return -1;
}

} // namespace

NetResult ZlvNet::makeZlvAdaptersList(EthernetAdapterList& out)
{
    out.clear();
    std::list<EthIface> ifaces;
    if (!scanEthIfaces(ifaces, false, false))
        return NetResult::Scan;
    for (const EthIface& iface : ifaces) {
        // Negative indexes are rejected first, because their sign-extended bits could otherwise
        // pass the flag test.
        if (iface.index < 0 || !(iface.index & kVnicIndexFlag))
            continue;
        EthernetAdapter a;
        a.name = a.systemName = iface.name;
        a.index = iface.index;
        a.isPlatformAdapter = true;
        a.vlanTag = kNoVlanTag;
        memcpy(a.mac, iface.mac, sizeof(a.mac));
        a.enabled = (iface.flags & kIfUp) != 0;
        out.append(a);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const EthernetAdapter& a, const EthernetAdapter& b) { return a.index < b.index; });
    return NetResult::Ok;
}

// The index in the list keeps its flag, so the bare number is combined with kVnicIndexFlag before
// comparing. The output is written only on a match.
NetResult ZlvNet_Private::findZlvAdapter(int number, ZlvNet::EthernetAdapter& out)
{
    ZlvNet::EthernetAdapterList adapters;
    const NetResult listed = ZlvNet::makeZlvAdaptersList(adapters);
    if (failed(listed))
        return listed;
    for (const ZlvNet::EthernetAdapter& a : adapters) {
        if (a.index == (number | ZlvNet::kVnicIndexFlag)) {
            out = a;
            return NetResult::Ok;
        }
    }
    return NetResult::NoSuchAdapter;
}

// Searches the scan directly, as only the name is needed, and stops at the first match. Unlike
// findZlvAdapter, it logs when the adapter is missing.
NetResult ZlvNet_Private::findVnicInterface(int number, QString& name)
{
    std::list<EthIface> ifaces;
    if (!scanEthIfaces(ifaces, false, false))
        return NetResult::Scan;
    for (const EthIface& iface : ifaces) {
        if (iface.index == (number | ZlvNet::kVnicIndexFlag)) {
            name = iface.name;
            return NetResult::Ok;
        }
    }
    ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet] Error enabling adapter: Adapter %d is not installed",
            number & ZlvNet::kAdapterNumberMask);
    return NetResult::NotInstalled;
}

NetResult ZlvNet_Private::plugZlvAdapter(int number)
{
    return sendControlRequest(ZlvNet::kVnicPlugRequest, number, "plugZlvAdapter",
                              "[%s]  Failed to open %s driver with error %ld",
                              "[%s]\tFailed to install ZlvAdapter %d with error %ld", NetResult::Plug);
}

NetResult ZlvNet_Private::unplugZlvAdapter(int number)
{
    return sendControlRequest(ZlvNet::kVnicUnplugRequest, number, "unplugZlvAdapter",
                              "[%s] Failed to open %s driver with error %ld",
                              "[%s]\tFailed to uninstall ZlvAdapter %d with error %ld", NetResult::Unplug);
}

// Only the number matters here: configuring means setting the up flag.
bool ZlvNet_Private::configureZlvAdapter(const QString&, int number, bool, const QString&)
{
    return succeeded(ZlvNet::enableZlvAdapter(number, true));
}

void ZlvNet_Private::unconfigureZlvAdapter(int)
{
}

bool ZlvNet::setIfFlags(const char* ifname, int set, int clear)
{
    const DeviceFd sock = DeviceFd::socket(AF_INET, SOCK_DGRAM);
    if (!sock.isValid())
        return false;
    ifreq request;
    if (!makeIfRequest(QByteArray(ifname), request) || sock.ioctl(SIOCGIFFLAGS, &request) != 0)
        return false;
    // The current flags are read first so that unrelated bits survive the write. With flags
    // 0x1002, set 0x1 and clear 0 give 0x1003; a later clear of 0x1 restores 0x1002. A bit named
    // in both masks ends up cleared.
    request.ifr_flags = short((request.ifr_flags | set) & ~clear);
    return sock.ioctl(SIOCSIFFLAGS, &request) == 0;
}

NetResult ZlvNet::enableZlvAdapter(int number, bool enable)
{
    QString name;
    const NetResult rc = findVnicInterface(number, name);
    if (failed(rc))
        return rc;
    if (!setIfFlags(name.toLocal8Bit().constData(), enable ? kIfUp : 0, enable ? 0 : kIfUp)) {
        MODULE_STORE_SYSTEM_ERROR();
        ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet] Error enabling adapter: setIfFlags(): %d", int(getSysError()));
        return NetResult::System;
    }
    return NetResult::Ok;
}

NetResult ZlvNet::installZlvAdapter(void*, const QString& adapterDir, int index, bool hidden, const QString& name,
                                    EthernetAdapter& out)
{
    // In this mode success is returned with the output left untouched, so a caller cannot rely on
    // it being filled.
    if (getMode() == 1)
        return NetResult::Ok;
    const int number = index & kAdapterNumberMask;
    const NetResult plugged = plugZlvAdapter(number);
    if (failed(plugged))
        return plugged;
    // A failure to come up is held back until after the lookup, so the caller still gets the
    // adapter's details along with NetResult::Configure. Looking up afterwards also lets the
    // enabled field show the new state. Neither failure unplugs the adapter again.
    const bool up = configureZlvAdapter(adapterDir, number, hidden, name);
    const NetResult rc = findZlvAdapter(number, out);
    if (failed(rc)) {
        ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet]\tinstallZlvAdapter: findZlvAdapter() failed with 0x%08x", toZlvResult(rc));
        return rc;
    }
    return up ? NetResult::Ok : NetResult::Configure;
}

NetResult ZlvNet::uninstallZlvAdapter(const QString&, int index)
{
    if (getMode() == 1)
        return NetResult::Ok;
    const int number = index & kAdapterNumberMask;
    const NetResult rc = unplugZlvAdapter(number);
    if (failed(rc))
        return rc;
    unconfigureZlvAdapter(number);
    return NetResult::Ok;
}

NetResult ZlvNet::renameZlvAdapter(const QString&, int, bool, const QString&)
{
    return NetResult::Ok;
}

NetResult ZlvNet::delZlvAdapterIpAddresses(int, bool, const CHostOnlyNetwork*)
{
    return NetResult::Ok;
}

int ZlvNet::loadZlvAdaptersKext(const QString& dir)
{
    return Zlv::ExecuteProcess({QStringLiteral("/sbin/insmod"), dir + QStringLiteral("/zlv_vnic.ko")});
}

int ZlvNet::loadZlvNetbridgeKext(const QString& dir)
{
    // The DHCP daemon holds the bridge device open; the module cannot be replaced under it.
    const QList<pid_t> daemons = processesNamed(kDhcpDaemon);
    for (pid_t pid : daemons)
        kill(pid, SIGKILL);
    // SIGKILL is only sent, not waited for; the pause gives the daemons time to exit and release
    // the device. It is skipped when none ran.
    if (!daemons.isEmpty())
        sleep(1);

    // The result is ignored because removal also fails when the module was not loaded, which must
    // not stop the load below.
    Zlv::ExecuteProcess({QStringLiteral("/sbin/rmmod"), QLatin1String(kNetbridgeModule)}, Zlv::ProcessOutput::Discard);

    // The files the shell pattern "zlv_netbridge.*" names; the pattern itself when none does.
    QStringList argv{QStringLiteral("/sbin/insmod")};
    const QDir moduleDir(dir);
    const QStringList modules =
        moduleDir.entryList({QLatin1String(kNetbridgeModule) + QStringLiteral(".*")},
                            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& m : modules)
        argv << dir + QLatin1Char('/') + m;
    // No shell expands the pattern, so insmod receives a file name that does not exist and its
    // failure status reaches the caller.
    if (modules.isEmpty())
        argv << dir + QLatin1Char('/') + QLatin1String(kNetbridgeModule) + QStringLiteral(".*");
    // A failed load returns before the device node is touched.
    const int status = Zlv::ExecuteProcess(argv);
    if (status != 0)
        return status;

    // The node takes the major number the loaded driver registered, readable by root only.
    const int major = characterMajor(kNetbridgeModule);
    const QByteArray node = hostFilePath(kNetbridgeNode);
    if (major < 0) {
        ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet] %s registered no character device; %s not made", kNetbridgeModule,
                kNetbridgeNode);
        return status;
    }
    // mknod fails on an existing path, and a node left from an earlier load may carry another
    // major.
    unlink(node.constData());
    // The umask can strip bits from the mode given to mknod, so chmod sets 0600 exactly. A failure
    // of either is logged, but the returned status still describes the module load alone.
    if (mknod(node.constData(), S_IFCHR | 0600, makedev(unsigned(major), 0)) != 0 || chmod(node.constData(), 0600) != 0) {
        MODULE_STORE_SYSTEM_ERROR();
        ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet] Failed to make %s: %m", kNetbridgeNode);
    }
    return status;
}
