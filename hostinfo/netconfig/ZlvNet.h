#pragma once
// The host networking library: free functions returning NetResult codes (NetResult.h), logging
// under "zlv_net", leaving the error of a failed system call as the saved system error.

#include "hostinfo/netconfig/AdapterAddresses.h"
#include "hostinfo/netconfig/AdapterResolution.h"
#include "hostinfo/netconfig/ArpEntries.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/HostInterfaces.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/NetworkConfigFile.h"
#include "hostinfo/netconfig/NetworkLookups.h"
#include "hostinfo/netconfig/NetworkService.h"
#include "hostinfo/netconfig/NetworkSettings.h"
#include "hostinfo/netconfig/VirtualAdapters.h"
