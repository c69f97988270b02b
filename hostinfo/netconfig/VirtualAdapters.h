#pragma once
// The platform's virtual network adapters ("vnicN", made and removed by its driver through the
// control device) and the platform's two network kernel modules.

#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/BindableAdapters.h"

class CHostOnlyNetwork;

namespace ZlvNet {

// The control device of the adapter driver and its two requests, each with a pointer to one int
// holding the adapter number.
extern const char* const kVnicControlDevice;   // "/dev/zlv_vnic"
const unsigned long kVnicPlugRequest = 0x40046E14;     // _IOW('n', 20, int): create the adapter
const unsigned long kVnicUnplugRequest = 0x40046E15;   // _IOW('n', 21, int): remove it

// The platform's adapters, sorted by index; `out` is emptied first. 0 or NetResult::Scan.
NetResult makeZlvAdaptersList(EthernetAdapterList& out);
// Plugs adapter index & kAdapterNumberMask in, brings it up and looks it up into `out`. Does
// nothing on a container host. The first argument is not looked at. The plug's or the search's
// failure, else NetResult::Configure when the adapter stays down.
NetResult installZlvAdapter(void*, const QString& adapterDir, int index, bool hidden, const QString& name,
                            EthernetAdapter& out);
NetResult uninstallZlvAdapter(const QString&, int index);
// Sets or clears the up flag of "vnicN": 0, NetResult::Scan, NetResult::NotInstalled or NetResult::System.
NetResult enableZlvAdapter(int number, bool enable);
// Flags = (flags | set) & ~clear on the named interface.
bool setIfFlags(const char* ifname, int set, int clear);
NetResult renameZlvAdapter(const QString&, int, bool, const QString&);
NetResult delZlvAdapterIpAddresses(int, bool, const CHostOnlyNetwork*);
// Load the modules from the directory; the wait status of the load (0 when it loaded).
int loadZlvAdaptersKext(const QString& dir);
int loadZlvNetbridgeKext(const QString& dir);

} // namespace ZlvNet

namespace ZlvNet_Private {

// 0 and `out` filled, NetResult::Scan, or NetResult::NoSuchAdapter.
NetResult findZlvAdapter(int number, ZlvNet::EthernetAdapter& out);
// 0, NetResult::NoDriver, or NetResult::Plug / NetResult::Unplug when the driver refuses.
NetResult plugZlvAdapter(int number);
NetResult unplugZlvAdapter(int number);
// Brings a plugged adapter up; false when it cannot (logged).
bool configureZlvAdapter(const QString& adapterDir, int number, bool hidden, const QString& name);
void unconfigureZlvAdapter(int number);

// The interface name of adapter `number`: 0, NetResult::Scan, or NetResult::NotInstalled (logged).
NetResult findVnicInterface(int number, QString& name);

} // namespace ZlvNet_Private
