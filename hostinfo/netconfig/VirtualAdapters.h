#pragma once
// The platform's virtual network adapters ("vnicN", made and removed by its driver through the
// control device) and the platform's two network kernel modules.

#include "common/ZlvResult.h"
#include "hostinfo/netconfig/BindableAdapters.h"

class CHostOnlyNetwork;

namespace ZlvNet {

// The control device of the adapter driver and its two requests, each with a pointer to one int
// holding the adapter number.
extern const char* const kVnicControlDevice;   // "/dev/zlv_vnic"
const unsigned long kVnicPlugRequest = 0x40046E14;     // _IOW('n', 20, int): create the adapter
const unsigned long kVnicUnplugRequest = 0x40046E15;   // _IOW('n', 21, int): remove it

// The platform's adapters, sorted by index; `out` is emptied first. 0 or ZLV_NET_E_SCAN.
ZLV_RESULT makeZlvAdaptersList(EthernetAdapterList& out);
// Plugs adapter index & kAdapterNumberMask in, brings it up and looks it up into `out`. Does
// nothing on a container host. The first argument is not looked at.
ZLV_RESULT installZlvAdapter(void*, const QString& adapterDir, int index, bool hidden, const QString& name,
                             EthernetAdapter& out);
ZLV_RESULT uninstallZlvAdapter(const QString&, int index);
// Sets or clears the up flag of "vnicN": 0, ZLV_NET_E_SCAN, ZLV_NET_E_NOT_INSTALLED or ZLV_NET_E_SYSTEM.
ZLV_RESULT enableZlvAdapter(int number, bool enable);
// Flags = (flags | set) & ~clear on the named interface.
bool setIfFlags(const char* ifname, int set, int clear);
ZLV_RESULT renameZlvAdapter(const QString&, int, bool, const QString&);
ZLV_RESULT delZlvAdapterIpAddresses(int, bool, const CHostOnlyNetwork*);
// Load the modules from the directory; the wait status of the load (0 when it loaded).
int loadZlvAdaptersKext(const QString& dir);
int loadZlvNetbridgeKext(const QString& dir);

} // namespace ZlvNet

namespace ZlvNet_Private {

// 0 and `out` filled, or ZLV_NET_E_NO_SUCH_ADAPTER.
ZLV_RESULT findZlvAdapter(int number, ZlvNet::EthernetAdapter& out);
// 0, ZLV_NET_E_NO_DRIVER, or ZLV_NET_E_PLUG / ZLV_NET_E_UNPLUG when the driver refuses.
ZLV_RESULT plugZlvAdapter(int number);
ZLV_RESULT unplugZlvAdapter(int number);
bool configureZlvAdapter(const QString& adapterDir, int number, bool hidden, const QString& name);
void unconfigureZlvAdapter(int number);

// The interface name of adapter `number`: 0, ZLV_NET_E_SCAN, or ZLV_NET_E_NOT_INSTALLED (logged).
ZLV_RESULT findVnicInterface(int number, QString& name);

} // namespace ZlvNet_Private
