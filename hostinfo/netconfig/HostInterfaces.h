#pragma once
// The host's own Ethernet interfaces and addresses, the adapter tests the inventory uses, and
// the library's saved system error: the error number that a failed system call of any function
// of the library leaves for its caller (one value for the process; the last writer wins).

#include "hostinfo/netconfig/NetResult.h"

#include <QList>
#include <QString>

#include <list>

namespace ZlvNet {

struct EthernetAdapter;

// Bits of an interface's index word.
enum : int {
    kVnicIndexFlag = 0x10000000,      // the platform's virtual adapter "vnicN"; N in the low bits
    kVmIfaceIndexFlag = 0x20000000,   // an interface with the platform's virtual-machine attribute
    kAdapterNumberMask = 0x0FFFFFFF,
};
const quint16 kNoVlanTag = 0xFFFF;

} // namespace ZlvNet

// One Ethernet interface of the host.
struct EthIface {
    EthIface() = default;
    EthIface(const QString& name, int flags, quint32 broadcast, const unsigned char* mac, quint16 vlanTag,
             int index);

    QString name;
    int flags = 0;             // interface flag word, sign-extended from 16 bits
    quint32 broadcast = 0;     // IPv4 broadcast address in network byte order, or 0
    unsigned char mac[6] = {};
    quint16 vlanTag = ZlvNet::kNoVlanTag;
    int index = -1;            // "vnicN": N | kVnicIndexFlag; else a scan counter, maybe | kVmIfaceIndexFlag
};

// Appends the Ethernet interfaces of /proc/net/dev (never loopback, bridges, bonding slaves or
// other hardware types; with upOnly only interfaces that are up, with withAddressOnly only those
// with an IPv4 address) and sorts the whole list by index. False when /proc/net/dev cannot be
// read or no socket can be opened; errno then tells why, for the caller to store.
bool makeEthIfacesList(std::list<EthIface>& list, bool upOnly, bool withAddressOnly);

namespace ZlvNetInternal {

// The entry of the interface that carries the IPv4 default route: 0, or NetResult::Failed with
// `it` at the end when there is none, the table cannot be read or the interface is not listed.
NetResult getDefaultBridgedAdapter(const std::list<EthIface>& list, std::list<EthIface>::const_iterator& it);

} // namespace ZlvNetInternal

namespace ZlvNet {

// One address of the host, as numeric text.
struct AddressInfo {
    QString ifaceName;
    QString address;   // a link-local IPv6 address carries its "%interface" scope
    QString netmask;   // empty when the interface reports none
    bool isIPv6 = false;
};

// Per-interface counters; this platform never fills one.
struct IfaceStat {
    QString name;
    quint8 flags = 0;
    quint64 counters[6] = {};
};

// Every IPv4 address of the host (and IPv6 with withIPv6) in the system's order, with no
// filtering; 0, or NetResult::System when the system's address list cannot be read.
NetResult getIfaceIpList(QList<AddressInfo>& out, bool withIPv6);

// An interface of the platform's virtual machines, or a virtual Ethernet pair ("vme", "veth").
bool isVirtualAdapter(const EthernetAdapter& adapter);
bool isWIFIAdapter(const EthernetAdapter& adapter);
// The highest number one of the platform's virtual adapters may have.
int getMaximumAdapterIndex();
NetResult getIfaceStatistics(QList<IfaceStat>& out);

unsigned long getSysError();
unsigned long setSysError(unsigned long code);
QString getSysErrorText();

} // namespace ZlvNet

namespace ZlvNet_Private {

// Stores the calling thread's errno as the saved system error and returns it.
unsigned long MODULE_STORE_SYSTEM_ERROR();

// makeEthIfacesList; a failure is stored as the saved system error and logged.
bool scanEthIfaces(std::list<EthIface>& list, bool upOnly, bool withAddressOnly);

} // namespace ZlvNet_Private
