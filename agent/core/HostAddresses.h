#pragma once
// This computer's IPv4 addresses as a migration client on another computer could reach them, for
// the waiting page of the main window and the server controller's view of the network.

#include "hostinfo/netconfig/HostInterfaces.h"

#include <QHostAddress>
#include <QList>

// The system's IPv4 interface addresses without loopback, unspecified and the interfaces of
// virtual-machine software, in the system's order; empty when the interfaces cannot be listed.
QList<QHostAddress> collectHostAddresses();

namespace Relocor {

// Every IPv4 interface address, unfiltered, each logged under `category`; false (and an empty
// list) when the interfaces cannot be listed.
bool listHostAdapterAddresses(QList<ZlvNet::AddressInfo>& list, const char* category);
// The addresses of `list` that collectHostAddresses keeps.
QList<QHostAddress> usableHostAddresses(const QList<ZlvNet::AddressInfo>& list);

} // namespace Relocor
