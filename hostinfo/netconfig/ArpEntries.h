#pragma once
// Static entries of the host's IPv4 neighbour (ARP) table, and gratuitous ARP announcements
// through the platform's tool.

#include "hostinfo/netconfig/NetResult.h"

#include <QString>

struct arpreq;

namespace ZlvNet {

// A complete, permanent entry for ip on the device: 0, or NetResult::Failed on any failure.
NetResult addArp(const QString& ip, const QString& devName, const QString& hwaddr);
// Removes every entry with this hardware address on the device (ip is not looked at).
NetResult delArp(const QString& ip, const QString& devName, const QString& hwaddr);
// Runs the announcement tool (5 s at most): true when it failed or did not finish, false when
// it succeeded.
bool updateArp(const QString& ip, const QString& hwaddr, const QString& ifname);

} // namespace ZlvNet

// 0 or a negative value; failures are logged.
int arp_add(const char* ip, const char* dev, unsigned char* hwaddr);
// The result of the last matching entry's deletion (0 when none matched).
int arp_del_by_hwaddr(const char* dev, unsigned char* hwaddr);

namespace ZlvNet_Private {

// A zeroed request for the IPv4 address, with the device and hardware address when given;
// -1 for an IPv6 text (silently) or an address that does not parse.
int fillArpRequest(const char* ip, const char* dev, const unsigned char* hwaddr, arpreq* request);

} // namespace ZlvNet_Private
