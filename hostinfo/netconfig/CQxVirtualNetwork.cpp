/*
 * Mirrors virtual network records into the container network library and reads the library's state
 * back into records. The constructor fills one process-wide table of function pointers, and each
 * operation that must succeed checks the pointers it needs before calling through them. Add and
 * update work in the order network, adapter, host addresses, because each step relies on the one
 * before it. Readers fetch a linked list from the library, copy out what they need as QString and
 * hand the list back. Nonzero library errors are turned into NetResult by one shared mapping,
 * which may consult errno.
 */
#include "hostinfo/netconfig/CQxVirtualNetwork.h"

#include "common/Logger.h"
#include "hostinfo/netconfig/AdapterAddresses.h"
#include "hostinfo/netconfig/AdapterResolution.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "hostinfo/netconfig/HostInterfaces.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/QxNetRecords.h"

#include <QHostAddress>

#include <dlfcn.h>
#include <errno.h>

#define QX_LOG "quorvix"

namespace {

const char kLibraryName[] = "libqxnet_ct.so.3";

// Written only by a load, read by every operation.
struct QxLibrary {
    // Non-null once the library is loaded, which makes later constructors skip the load. Nothing
    // here closes it, so the pointers below stay usable until the process ends.
    void* handle = nullptr;
    qxnet_br_new_fn brNew = nullptr;
    qxnet_br_del_fn brDel = nullptr;
    qxnet_br_change_fn brChange = nullptr;
    qxnet_br_attach_fn brAttach = nullptr;
    qxnet_br_detach_fn brDetach = nullptr;
    qxnet_get_configured_networks_fn getNetworks = nullptr;
    qxnet_free_networks_fn freeNetworks = nullptr;
    qxnet_get_simple_filter_fn getFilter = nullptr;
    qxnet_get_info_fn getInfo = nullptr;
    qxnet_release_filter_fn releaseFilter = nullptr;
    qxnet_release_info_fn releaseInfo = nullptr;
} g_qx;

// Fn is deduced from the table field, so the cast follows the field's own type. dlsym gives null
// for a symbol the library lacks, and the field then stays null for haveAll to catch.
template <class Fn>
void resolve(Fn& fn, const char* symbol)
{
    fn = reinterpret_cast<Fn>(dlsym(g_qx.handle, symbol));
}

// Stops at the first null entry and logs once. The callers cast to const void* because the entries
// are function pointers of different types. If the library never loaded, every pointer is null and
// this fails as well.
bool haveAll(std::initializer_list<const void*> entries)
{
    for (const void* entry : entries) {
        if (!entry) {
            log_release("", QX_LOG, 0, "Failed to find necessary QXNET function");
            return false;
        }
    }
    return true;
}

// The bytes belong to the returned array, so a constData() pointer taken from an unnamed result is
// good only until the end of that full expression. Keep the array in a variable when the text is
// needed longer.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// 127.0.0.1, ::1, ::2 and fe80::/64 are not reported.
bool isHiddenAddress(const QString& text)
{
    const QHostAddress address(text);
    if (text == QLatin1String("127.0.0.1") || text == QLatin1String("::1") || text == QLatin1String("::2"))
        return true;
    // The prefix test covers 64 bits: fe80::1 is hidden, while fe80:0:0:1::1 differs in the fourth
    // group and is kept. Text that does not parse has no IPv6 protocol and is therefore not
    // hidden.
    return address.protocol() == QAbstractSocket::IPv6Protocol &&
           address.isInSubnet(QHostAddress(QStringLiteral("fe80::")), 64);
}

} // namespace

CQxVirtualNetwork::CQxVirtualNetwork()
{
    if (g_qx.handle)
        return;
    log_release("", QX_LOG, 0, "Initialize %s", kLibraryName);
    void* handle = dlopen(kLibraryName, RTLD_LAZY);
    if (!handle) {
        log_release("", QX_LOG, 0, "Failed to load %s: %s", kLibraryName, dlerror());
        return;
    }
    // Has to be set before the first resolve(), which looks symbols up through it. From here on
    // the load counts as done, even if some symbols turn out to be missing.
    g_qx.handle = handle;
    resolve(g_qx.brNew, "qxnet_br_new");
    resolve(g_qx.brDel, "qxnet_br_del");
    resolve(g_qx.brChange, "qxnet_br_change");
    resolve(g_qx.brAttach, "qxnet_br_attach");
    resolve(g_qx.brDetach, "qxnet_br_detach");
    resolve(g_qx.getNetworks, "qxnet_get_configured_networks");
    resolve(g_qx.freeNetworks, "qxnet_free_networks");
    resolve(g_qx.getFilter, "qxnet_get_simple_filter");
    resolve(g_qx.getInfo, "qxnet_get_info");
    resolve(g_qx.releaseFilter, "qxnet_release_filter");
    resolve(g_qx.releaseInfo, "qxnet_release_info");
}

// Call it only with a nonzero library result, since 0 would also land in the default branch.
// Numbers without a case, such as 4 or 6, are reported as a system error with the errno current at
// this moment.
NetResult CQxVirtualNetwork::ZlvError(int libraryError)
{
    switch (libraryError) {
    case 1:
        return NetResult::AlreadyExists;
    case 2:
        return NetResult::QxNotFound;
    case 3:
        return NetResult::InvalidArg;
    case 5:
        return NetResult::QxBusy;
    default:
        ZlvNet::setSysError(errno);
        return NetResult::System;
    }
}

// On Ok the caller owns the list and must pass it to FreeQxNetworks on every path. On failure
// *list is not written.
NetResult CQxVirtualNetwork::GetQxNetworks(void** list)
{
    if (!haveAll({reinterpret_cast<const void*>(g_qx.getNetworks)}))
        return NetResult::NoEntryPoint;
    qxnet_network* networks = g_qx.getNetworks();
    if (!networks) {
        ZLV_LOG(1, QX_LOG, "No Qx Virtual Networks found");
        return NetResult::NotFound;
    }
    *list = networks;
    return NetResult::Ok;
}

void CQxVirtualNetwork::FreeQxNetworks(void* list)
{
    if (g_qx.freeNetworks)
        g_qx.freeNetworks(static_cast<qxnet_network*>(list));
}

// Works out the binding from the record and the host's present adapters, without asking the
// library. An empty result means that there is nothing to attach.
QString CQxVirtualNetwork::FindBoundAdapter(const CVirtualNetwork* pNet)
{
    if (!pNet) {
        log_release("", QX_LOG, 0, "ASSERT( %s ) occured in %s:%d [%s]", "pNet", "CQxVirtualNetwork", __LINE__,
                    "FindBoundAdapter");
        return QString();
    }
    // In this mode a host-only network gets no adapter; ConfigureBridgeAdapter puts the host's
    // addresses on its bridge instead.
    if (ZlvNet::getMode() == 1 && pNet->getNetworkType() == ZVN_HOST_ONLY)
        return QString();
    ZlvNet::EthernetAdapterList adapters;
    // A list that cannot be built holds no adapter: the network goes unbound, as when its adapter is gone.
    static_cast<void>(ZlvNet::makeBindableAdapterList(adapters, false, false));
    ZlvNet::EthernetAdapterList::iterator it;
    if (failed(ZlvNet::GetAdapterForNetwork(adapters, pNet, it)))
        return QString();
    // The iterator points into the local list, so the name is returned by value before that list
    // goes away.
    return it->systemName;
}

NetResult CQxVirtualNetwork::AddVirtualNetwork(const CVirtualNetwork* network)
{
    // brDel is demanded up front because a failed attach below has to remove the new network
    // again.
    if (!haveAll({reinterpret_cast<const void*>(g_qx.brNew), reinterpret_cast<const void*>(g_qx.brAttach),
                  reinterpret_cast<const void*>(g_qx.brDel)}))
        return NetResult::NoEntryPoint;
    const QByteArray id = utf8(network->getNetworkID());
    int error = g_qx.brNew(id.constData(), 0);
    if (error) {
        log_release("", QX_LOG, 0, "Failed to add Containers' Virtual Network %s, err = %d", id.constData(), error);
        return ZlvError(error);
    }
    const QString bound = FindBoundAdapter(network);
    if (!bound.isEmpty()) {
        error = g_qx.brAttach(id.constData(), utf8(bound).constData());
        if (error) {
            log_release("", QX_LOG, 0, "Failed to configure Containers' Virtual Network %s, err = %d", id.constData(),
                        error);
            // The removal may overwrite errno, which ZlvError reads for unmapped numbers, so the
            // value is carried across it. Removing the network keeps a failed add from leaving an
            // unattached one behind.
            const int saved = errno;
            g_qx.brDel(id.constData());
            errno = saved;
            return ZlvError(error);
        }
    }
    // Comes last because it finds the bridge by looking the network up in the library, where it
    // must already exist. Its outcome does not change the result.
    ConfigureBridgeAdapter(network);
    return NetResult::Ok;
}

NetResult CQxVirtualNetwork::UpdateVirtualNetwork(const CVirtualNetwork* newNetwork, const CVirtualNetwork* oldNetwork)
{
    if (!haveAll({reinterpret_cast<const void*>(g_qx.brChange), reinterpret_cast<const void*>(g_qx.brAttach),
                  reinterpret_cast<const void*>(g_qx.brDetach), reinterpret_cast<const void*>(g_qx.brDel)}))
        return NetResult::NoEntryPoint;
    const QByteArray newId = utf8(newNetwork->getNetworkID());
    const QByteArray oldId = utf8(oldNetwork->getNetworkID());
    // The rename goes first, since the attach calls below address the network by its new id.
    if (newId != oldId) {
        const int error = g_qx.brChange(oldId.constData(), newId.constData());
        if (error) {
            log_release("", QX_LOG, 0, "Failed to rename Containers' Virtual Network %s, err = %d", oldId.constData(),
                        error);
            return ZlvError(error);
        }
    }
    const QString newBound = FindBoundAdapter(newNetwork);
    const QString oldBound = FindBoundAdapter(oldNetwork);
    // Equal names, including two empty ones, leave the attachment alone. For a change from eth0 to
    // eth1, eth0 is detached first, then eth1 is attached; if that attach fails, eth0 is attached
    // again and the original error is returned.
    if (newBound != oldBound) {
        if (!oldBound.isEmpty()) {
            const int error = g_qx.brDetach(utf8(oldBound).constData());
            if (error) {
                log_release("", QX_LOG, 0, "Failed to configure Containers' Virtual Network %s, err = %d",
                            newId.constData(), error);
                return ZlvError(error);
            }
        }
        if (!newBound.isEmpty()) {
            const int error = g_qx.brAttach(newId.constData(), utf8(newBound).constData());
            if (error) {
                log_release("", QX_LOG, 0, "Failed to configure Containers' Virtual Network %s, err = %d",
                            newId.constData(), error);
                const int saved = errno;
                if (!oldBound.isEmpty())
                    g_qx.brAttach(newId.constData(), utf8(oldBound).constData());
                errno = saved;
                return ZlvError(error);
            }
        }
    }
    ConfigureBridgeAdapter(newNetwork);
    return NetResult::Ok;
}

NetResult CQxVirtualNetwork::DeleteVirtualNetwork(const QString& networkId)
{
    // Checked by hand rather than through haveAll, so that the log names the function.
    if (!g_qx.brDel) {
        log_release("", QX_LOG, 0, "Failed to find function %s", "qxnet_br_del");
        return NetResult::NoEntryPoint;
    }
    const QByteArray id = utf8(networkId);
    const int error = g_qx.brDel(id.constData());
    if (error) {
        log_release("", QX_LOG, 0, "Failed to remove Containers' Virtual Network %s, err = %d", id.constData(), error);
        return ZlvError(error);
    }
    return NetResult::Ok;
}

NetResult CQxVirtualNetwork::GetVirtualNetworkBridgeAdapter(const QString& networkId, QString& bridgeName)
{
    void* list = nullptr;
    const NetResult rc = GetQxNetworks(&list);
    if (failed(rc))
        return rc;
    qxnet_network* head = static_cast<qxnet_network*>(list);
    // The walk begins after the head and ends on coming back to it or at a null link, so the
    // head's own id is never compared.
    for (qxnet_network* e = head->next; e && e != head; e = e->next) {
        if (e->id && QString::fromUtf8(e->id) == networkId) {
            // strnlen bounds the read to the field's size in case the name fills it without a
            // terminator. The QString holds its own copy, so the list can be freed right after.
            bridgeName = QString::fromUtf8(e->bridge, int(strnlen(e->bridge, sizeof(e->bridge))));
            FreeQxNetworks(list);
            return NetResult::Ok;
        }
    }
    FreeQxNetworks(list);
    log_release("", QX_LOG, 0, "Bridge adapter not found for Virtual Network '%s'", utf8(networkId).constData());
    return NetResult::NotFound;
}

void CQxVirtualNetwork::ConfigureBridgeAdapter(const CVirtualNetwork* network)
{
    if (ZlvNet::getMode() != 1 || network->getNetworkType() != ZVN_HOST_ONLY)
        return;
    QString bridge;
    // The lookup can succeed with an empty bridge name, which is treated like a network that was
    // not found.
    if (succeeded(GetVirtualNetworkBridgeAdapter(network->getNetworkID(), bridge)) && !bridge.isEmpty())
        // The network stands without the host's addresses on its bridge; the failure is logged there.
        static_cast<void>(ZlvNet::setAdapterIpAddresses(bridge, network->getHostOnlyNetwork()));
    else
        ZLV_LOG(1, QX_LOG, "Can't find Bridged Adapter for Virtual Network '%s'!",
                utf8(network->getNetworkID()).constData());
}

// The list is passed by value but holds pointers, so the caller's own records are changed. One XML
// text is appended for each record, in the order of the records.
NetResult CQxVirtualNetwork::GetVirtualNetworkList(QList<CVirtualNetwork*> networks, QStringList& xmlTexts)
{
    void* list = nullptr;
    NetResult rc = GetQxNetworks(&list);
    if (failed(rc))
        return rc;
    ZlvNet::EthernetAdapterList adapters;
    rc = ZlvNet::makeBindableAdapterList(adapters, false, false);
    if (failed(rc)) {
        // The library's list is already held here, so this early return has to free it too.
        FreeQxNetworks(list);
        return rc;
    }
    qxnet_network* head = static_cast<qxnet_network*>(list);
    for (CVirtualNetwork* network : networks) {
        QString bound;
        for (qxnet_network* e = head->next; e && e != head; e = e->next) {
            if (e->id && QString::fromUtf8(e->id) == network->getNetworkID()) {
                bound = QString::fromUtf8(e->bound, int(strnlen(e->bound, sizeof(e->bound))));
                break;
            }
        }
        // Host-only is the starting assumption. It stands when the library does not know the
        // network, when nothing is bound, or when the bound adapter is not among the host's; only
        // a match below makes the network bridged and sets its MAC and VLAN tag.
        network->setNetworkType(ZVN_HOST_ONLY);
        if (!bound.isEmpty()) {
            for (const ZlvNet::EthernetAdapter& adapter : adapters) {
                if (adapter.systemName == bound) {
                    network->setBoundCardMac(ZlvNet::ethAddressToString(adapter.mac));
                    network->setVLANTag(adapter.vlanTag);
                    network->setNetworkType(ZVN_BRIDGED);
                    break;
                }
            }
        }
        xmlTexts << network->toString(false, false);
    }
    FreeQxNetworks(list);
    return NetResult::Ok;
}

// Appends to the list without emptying it, and the new objects are left to the caller to delete.
// An active interface is listed even if none of its addresses is kept.
NetResult CQxVirtualNetwork::GetIPAddrs(int containerId, QList<CHwNetAdapter*>& adapters)
{
    if (!haveAll({reinterpret_cast<const void*>(g_qx.getFilter), reinterpret_cast<const void*>(g_qx.getInfo),
                  reinterpret_cast<const void*>(g_qx.releaseFilter), reinterpret_cast<const void*>(g_qx.releaseInfo)}))
        return NetResult::NoEntryPoint;
    void* filter = g_qx.getFilter(63, 0, 0, 0, containerId, containerId);
    qxnet_iface_info*** info = g_qx.getInfo(0x8084, filter);
    // The filter is needed only for the query, so it is released before the result is examined,
    // whichever way the query went.
    g_qx.releaseFilter(filter);
    if (!info)
        return NetResult::Failed;
    // A result without an array is a failure too, but the outer object exists and still has to be
    // released.
    if (!*info) {
        g_qx.releaseInfo(info);
        return NetResult::Failed;
    }
    // The array ends with a null entry, as does each interface's address list.
    for (qxnet_iface_info** entry = *info; *entry; ++entry) {
        if ((*entry)->active != 1)
            continue;
        CHwNetAdapter* adapter = new CHwNetAdapter;
        adapter->setMacAddress(QString::fromUtf8((*entry)->hwaddr ? (*entry)->hwaddr : ""));
        adapters.append(adapter);
        QStringList kept = adapter->getNetAddresses();
        for (char** text = (*entry)->addresses; text && *text; ++text) {
            const QString whole = QString::fromUtf8(*text);
            const int slash = whole.indexOf(QLatin1Char('/'));
            if (slash < 0) {
                log_release("", QX_LOG, 0, "Invalid format of the IP address: %s", *text);
                continue;
            }
            if (!isHiddenAddress(whole.left(slash)))
                kept << whole;
        }
        adapter->setNetAddresses(kept);
    }
    g_qx.releaseInfo(info);
    return NetResult::Ok;
}

NetResult CQxVirtualNetwork::AddVmdevToVirtualNetwork(const QString& networkId, const QString& interfaceName)
{
    // Tested before the network id, so having no interface counts as success even when the id is
    // empty too.
    if (interfaceName.isEmpty())
        return NetResult::Ok;
    if (networkId.isEmpty())
        return NetResult::InvalidArg;
    if (!haveAll({reinterpret_cast<const void*>(g_qx.brAttach)}))
        return NetResult::NoEntryPoint;
    const int error = g_qx.brAttach(utf8(networkId).constData(), utf8(interfaceName).constData());
    if (error) {
        log_release("", QX_LOG, 0, "Failed to attach '%s' to Virtual Network %s, err = %d",
                    utf8(interfaceName).constData(), utf8(networkId).constData(), error);
        return ZlvError(error);
    }
    return NetResult::Ok;
}

// The library finds the network from the interface name alone, so no network id is needed.
NetResult CQxVirtualNetwork::DetachVmdev(const QString& interfaceName)
{
    if (interfaceName.isEmpty())
        return NetResult::Ok;
    if (!haveAll({reinterpret_cast<const void*>(g_qx.brDetach)}))
        return NetResult::NoEntryPoint;
    const int error = g_qx.brDetach(utf8(interfaceName).constData());
    if (error) {
        log_release("", QX_LOG, 0, "Failed to detach adapter '%s' from the Virtual Network, err = %d",
                    utf8(interfaceName).constData(), error);
        return ZlvError(error);
    }
    return NetResult::Ok;
}
