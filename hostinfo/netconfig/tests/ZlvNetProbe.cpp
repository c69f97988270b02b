// Test driver of the host networking library: runs one library call and prints its result, so
// that tests compare it with what iproute2 sees in a private network namespace.
//
// zlvnet-probe [--root DIR] [--fake-vnic] [--log-level N] [--mode N] COMMAND ...
//   list                     bindable adapters (up only), then every address
//   default-adapter          the adapter of the IPv4 default route
//   set-address IF TEXT      add-arp IP DEV MAC      del-arp DEV MAC
//   install N | uninstall N  enable N 0|1            disable-ra N
//   vnics                    the platform's adapters
//   ipv6-default-route       load-vnic DIR           load-netbridge DIR
//   init-config              the network configuration file of the application mode (--mode;
//                            ZOLVANE_CONFIG_DIR names its folder): "0x%08x changed=0|1 PATH"
//   qx-add ID MAC            qx-update NEWID NEWMAC OLDID OLDMAC      qx-delete ID
//                            container networks bridged to the adapter with MAC ("-": none)
//   qx-ipaddrs CT            the container's adapters: "MAC ADDRESS…" after the result
// Results print as 0x%08x; log lines go to standard error.

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "common/QtMessageLog.h"
#include "hostinfo/netconfig/CQxVirtualNetwork.h"
#include "hostinfo/netconfig/ZlvNet.h"
#include "hostinfo/netconfig/tests/VnicTapPort.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <stdio.h>

namespace {

// Exit status 2 marks a wrong command line, apart from the 0 of a command that ran.
int usage()
{
    fprintf(stderr, "usage: zlvnet-probe [--root DIR] [--fake-vnic] [--log-level N] [--mode N] COMMAND ...\n");
    return 2;
}

void printAdapter(const char* kind, const ZlvNet::EthernetAdapter& a)
{
    printf("%s %s index=0x%08x mac=%s vlan=%u enabled=%d platform=%d\n", kind, qPrintable(a.name), unsigned(a.index),
           qPrintable(ZlvNet::ethAddressToString(a.mac)), a.vlanTag, int(a.enabled), int(a.isPlatformAdapter));
}

// Gives 0 even for a failed library call: the exit status says that the command ran, and the test
// reads the library's result from the output.
int printResult(NetResult rc, const QString& name = QString())
{
    if (name.isEmpty())
        printf("0x%08x\n", toZlvResult(rc));
    else
        printf("0x%08x %s\n", toZlvResult(rc), qPrintable(name));
    return 0;
}

// On success no result code is printed, only the lines. On failure the code takes the place of
// what is left, so when the address query fails the adapter lines are already out and the code
// follows them.
int list()
{
    ZlvNet::EthernetAdapterList adapters;
    const NetResult rc = ZlvNet::makeBindableAdapterList(adapters, true, false);
    if (failed(rc))
        return printResult(rc);
    for (const auto& a : adapters)
        printAdapter("adapter", a);
    QList<ZlvNet::AddressInfo> addresses;
    const NetResult listed = ZlvNet::getIfaceIpList(addresses, true);
    if (failed(listed))
        return printResult(listed);
    // A missing netmask prints as "-", which keeps the number of columns the same for a test that
    // splits the line.
    for (const auto& a : addresses)
        printf("address %s %s %s %s\n", qPrintable(a.ifaceName), qPrintable(a.address),
               a.netmask.isEmpty() ? "-" : qPrintable(a.netmask), a.isIPv6 ? "v6" : "v4");
    return 0;
}

int defaultAdapter()
{
    ZlvNet::EthernetAdapterList adapters;
    NetResult rc = ZlvNet::makeBindableAdapterList(adapters, true, false);
    // Taken after the list is filled, since filling it may invalidate iterators. end() stands for
    // "no adapter": if building the list fails, the iterator stays there and only the code is
    // printed.
    ZlvNet::EthernetAdapterList::iterator it = adapters.end();
    if (succeeded(rc))
        rc = ZlvNet::getDefaultBridgedAdapter(adapters, it);
    return printResult(rc, it != adapters.end() ? it->name : QString());
}

int initConfig()
{
    CZolvaneNetworkConfig config;
    // Preset so that the line has a defined value even if the call fails before setting it. The
    // path is printed whatever the result.
    bool changed = false;
    const NetResult rc = ZlvNet::InitNetworkConfig(config, changed);
    printf("0x%08x changed=%d %s\n", toZlvResult(rc), int(changed), qPrintable(ZolvaneDirs::getNetworkConfigFilePath()));
    return 0;
}

// A network bridged to the adapter with this MAC, or host-only for "-".
std::unique_ptr<CVirtualNetwork> containerNetwork(const QString& id, const QString& mac)
{
    // The caller owns the network. For "-" the dash is stored as the bound MAC as well, so it is
    // the type that tells a host-only network from a bridged one.
    std::unique_ptr<CVirtualNetwork> network(new CVirtualNetwork);
    network->setNetworkID(id);
    network->setNetworkType(mac == QLatin1String("-") ? ZVN_HOST_ONLY : ZVN_BRIDGED);
    network->setBoundCardMac(mac);
    return network;
}

int containerAddresses(int containerId)
{
    CQxVirtualNetwork qx;
    QList<CHwNetAdapter*> adapters;
    printResult(qx.GetIPAddrs(containerId, adapters));
    // The adapters arrive as raw pointers that this function has to free, so each is deleted once
    // its line is printed. The loop runs whatever the result was, which also frees entries that
    // come with a failure.
    for (CHwNetAdapter* adapter : adapters) {
        printf("%s %s\n", qPrintable(adapter->getMacAddress()), qPrintable(adapter->getNetAddresses().join(' ')));
        delete adapter;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the application object, so that messages Qt writes while constructing it are
    // handled as well.
    installQtMessageLog();
    QCoreApplication app(argc, argv);
    // Folder and name are given separately and together make /dev/null: nothing is kept in a file,
    // and the console output turned on next is what a test sees.
    log_set_file("/dev", "null");
    SetConsoleLogging(1);

    QStringList args = app.arguments().mid(1);
    // Held until main returns because the commands below run while it must exist; it is not passed
    // to any of them.
    std::unique_ptr<VnicTapPort> fakeVnic;
    // Options stand before the command and take effect in the order given. An option that lacks
    // its value fails the isEmpty() test in its own branch and ends in usage(): "--root" alone
    // exits with 2.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--fake-vnic"))
            fakeVnic.reset(new VnicTapPort);
        else if (option == QLatin1String("--root") && !args.isEmpty())
            setHostRoot(args.takeFirst());
        else if (option == QLatin1String("--log-level") && !args.isEmpty())
            SetLogLevel(args.takeFirst().toInt());
        else if (option == QLatin1String("--mode") && !args.isEmpty())
            ZolvaneDirs::Init(_ZLV_APPLICATION_MODE(args.takeFirst().toInt()), ZolvaneDirs::InitOptions(), true);
        else
            return usage();
    }
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    // An index past the end gives an empty string, so the helpers never read outside the list.
    const auto arg = [&](int i) { return i < args.size() ? args.at(i) : QString(); };
    // Base 0 takes the base from the prefix: "0x10000005" is hexadecimal, "12" is decimal and
    // "010" is octal 8. Text that is not a number gives 0, the same as a typed 0.
    const auto number = [&](int i) { return arg(i).toInt(nullptr, 0); };

    // Each command is matched together with its exact argument count, so a known command with a
    // wrong count falls through to usage() at the end, like an unknown one.
    if (command == QLatin1String("list") && args.isEmpty())
        return list();
    if (command == QLatin1String("default-adapter") && args.isEmpty())
        return defaultAdapter();
    if (command == QLatin1String("set-address") && args.size() == 2)
        return printResult(ZlvNet::setAdapterIpAddress(arg(0), arg(1)));
    if (command == QLatin1String("add-arp") && args.size() == 3)
        return printResult(ZlvNet::addArp(arg(0), arg(1), arg(2)));
    // The command takes no IP address, so the first parameter is passed empty.
    if (command == QLatin1String("del-arp") && args.size() == 2)
        return printResult(ZlvNet::delArp(QString(), arg(0), arg(1)));
    // Any number other than 0 enables the adapter; text that is not a number counts as 0 and
    // disables it.
    if (command == QLatin1String("enable") && args.size() == 2)
        return printResult(ZlvNet::enableZlvAdapter(number(0), number(1) != 0));
    if (command == QLatin1String("disable-ra") && args.size() == 1)
        return printResult(ZlvNet::DisableZlvIPv6RouterDiscovery(number(0)));
    if (command == QLatin1String("install") && args.size() == 1) {
        ZlvNet::EthernetAdapter adapter;
        const NetResult rc = ZlvNet::installZlvAdapter(nullptr, QString(), number(0), false, QString(), adapter);
        // The name stays empty when install does not fill the adapter, as on a container host, and
        // then the code is printed alone.
        return printResult(rc, adapter.name);
    }
    if (command == QLatin1String("uninstall") && args.size() == 1)
        return printResult(ZlvNet::uninstallZlvAdapter(QString(), number(0)));
    // Unlike list(), this prints the adapters first and always ends with the result code.
    if (command == QLatin1String("vnics") && args.isEmpty()) {
        ZlvNet::EthernetAdapterList adapters;
        const NetResult rc = ZlvNet::makeZlvAdaptersList(adapters);
        for (const auto& a : adapters)
            printAdapter("vnic", a);
        return printResult(rc);
    }
    // printf gives a negative value when output fails, so the exit status is 1 in that case and 0
    // otherwise. The printed answer does not affect it.
    if (command == QLatin1String("ipv6-default-route") && args.isEmpty())
        return printf("%d\n", int(ZlvNet::IsIPv6DefaultRoutePresent())) < 0;
    if (command == QLatin1String("load-vnic") && args.size() == 1)
        return printf("%d\n", ZlvNet::loadZlvAdaptersKext(arg(0))) < 0;
    if (command == QLatin1String("load-netbridge") && args.size() == 1)
        return printf("%d\n", ZlvNet::loadZlvNetbridgeKext(arg(0))) < 0;
    if (command == QLatin1String("init-config") && args.isEmpty())
        return initConfig();
    if (command == QLatin1String("start-networking") && args.size() == 2)
        return printResult(ZlvNet::startNetworking(arg(0), arg(1)));
    if (command == QLatin1String("stop-networking") && args.size() == 1)
        return printResult(ZlvNet::stopNetworking(arg(0)));
    // The temporary network lives until the end of the full expression, so the pointer from get()
    // stays valid throughout the call.
    if (command == QLatin1String("qx-add") && args.size() == 2)
        return printResult(CQxVirtualNetwork().AddVirtualNetwork(containerNetwork(arg(0), arg(1)).get()));
    // Arguments 0 and 1 describe the new network, 2 and 3 the one it replaces. Swapping the pairs
    // would look for the new network as the old one.
    if (command == QLatin1String("qx-update") && args.size() == 4)
        return printResult(CQxVirtualNetwork().UpdateVirtualNetwork(containerNetwork(arg(0), arg(1)).get(),
                                                                    containerNetwork(arg(2), arg(3)).get()));
    if (command == QLatin1String("qx-delete") && args.size() == 1)
        return printResult(CQxVirtualNetwork().DeleteVirtualNetwork(arg(0)));
    if (command == QLatin1String("qx-ipaddrs") && args.size() == 1)
        return containerAddresses(number(0));
    if (command == QLatin1String("service-status") && args.isEmpty()) {
        // Preset so that a defined status is printed even if the query fails without setting it.
        ZlvNet::SrvStatus::Status status = ZlvNet::SrvStatus::NotRunning;
        const NetResult rc = ZlvNet::getZlvNetServiceStatus(&status);
        return printf("0x%08x %d\n", toZlvResult(rc), int(status)) < 0;
    }
    return usage();
}
