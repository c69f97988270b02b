#pragma once
// Result codes of the host networking library (ZLV_RESULT: 0 success, the high bit a failure).

#include "common/ZlvResult.h"

enum : ZLV_RESULT {
    ZLV_NET_E_UNEXPECTED = 0x80000001u,        // the default-route adapter is not in the given list
    ZLV_NET_E_OUT_OF_MEMORY = 0x80000002u,     // an address or port array could not be allocated
    ZLV_NET_E_INVALID_ARG = 0x80000003u,       // no host-only network given
    ZLV_NET_E_DAEMON_FAILED = 0x80000005u,     // the network daemon exited with code 1
    ZLV_NET_E_FAILED = 0x80000009u,            // nothing found, or a request that failed as a whole
    ZLV_ERR_FILE_NOT_FOUND = 0x80000010u,      // the network configuration file does not exist
    ZLV_NET_E_NOT_FOUND = 0x80000010u,         // no container networks or bridge; the network daemon exited with 2
    ZLV_NET_E_NO_CONTAINER_LIB = 0x80000012u,  // the container network library is not there
    ZLV_NET_E_BAD_ADDRESS = 0x80000014u,       // an address text that does not parse
    ZLV_NET_E_NO_SUCH_ADAPTER = 0x80000016u,   // no platform adapter with that number
    ZLV_NET_E_BAD_EMULATED_TYPE = 0x80000106u, // a virtual machine adapter of an unknown type
    ZLV_NET_E_NO_DRIVER = 0x80000284u,         // the virtual adapter control device cannot be opened
    ZLV_NET_E_SCAN = 0x80004000u,              // the interface list could not be built
    ZLV_NET_E_SYSTEM = 0x80004001u,            // a socket, interface request or /proc write failed
    ZLV_NET_E_NOT_INSTALLED = 0x80004004u,     // no "vnic" interface with that number
    ZLV_NET_E_CONFIGURE = 0x80004005u,         // a plugged adapter could not be configured
    ZLV_NET_E_NO_ADAPTER = 0x80004006u,        // no enabled host adapter
    ZLV_NET_E_NOT_CONFIGURED = 0x80004007u,    // the shared or host-only network asked for is not configured
    ZLV_NET_E_PLUG = 0x80004013u,              // the driver refused to create the adapter
    ZLV_NET_E_UNPLUG = 0x80004014u,            // the driver refused to remove the adapter
    ZLV_NET_E_NO_NETWORK = 0x80004018u,        // the virtual machine's network is not in the configuration
    ZLV_NET_E_ADAPTER_MISSING = 0x80004019u,   // no network given, or its host adapter is not in the list
    ZLV_NET_E_NO_ZLV_ADAPTER = 0x80004020u,    // a host-only network without parameters or platform adapter
    ZLV_NET_E_NETWORK_DISABLED = 0x80004021u,  // the virtual machine's network is disabled
    ZLV_NET_E_ALREADY_EXISTS = 0x80004024u,    // the container system has that network already
    ZLV_NET_E_QX_NOT_FOUND = 0x80004025u,      // container library error 2
    ZLV_NET_E_QX_BUSY = 0x80004027u,           // container library error 5
    // A host-only network's addresses, checked in this order (ValidateHostOnlyNetworkParams).
    ZLV_NET_E_NO_HOST_ONLY_PARAMS = 0x80004200u,
    ZLV_NET_E_BAD_NETMASK = 0x80004201u,       // not contiguous, or outside /4 to /27
    ZLV_NET_E_BAD_HOST_ADDRESS = 0x80004202u,
    ZLV_NET_E_BAD_DHCP_ADDRESS = 0x80004203u,
    ZLV_NET_E_BAD_DHCP_SCOPE = 0x80004204u,
    ZLV_NET_E_SCOPE_SUBNETS = 0x80004205u,     // scope start and end in different subnets
    ZLV_NET_E_SCOPE_TOO_SMALL = 0x80004206u,   // fewer than 16 addresses in the scope
};

// The log category of the whole library.
#define ZLV_NET_LOG "zlv_net"
