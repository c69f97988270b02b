#pragma once
// The platform's virtual networks mirrored as container bridges through the container product's
// network library, loaded at run time. Without the library every operation answers
// NetResult::NoEntryPoint.

#include "hostinfo/netconfig/NetResult.h"
#include "platform/models/CHwNetAdapter.h"
#include "platform/models/CVirtualNetwork.h"

#include <QList>
#include <QString>
#include <QStringList>

class CQxVirtualNetwork {
public:
    // Loads the library once per process; a failed load is tried again by the next object.
    CQxVirtualNetwork();

    NetResult AddVirtualNetwork(const CVirtualNetwork* network);
    NetResult UpdateVirtualNetwork(const CVirtualNetwork* newNetwork, const CVirtualNetwork* oldNetwork);
    NetResult DeleteVirtualNetwork(const QString& networkId);
    NetResult GetVirtualNetworkBridgeAdapter(const QString& networkId, QString& bridgeName);
    // Gives a host-only network's bridge its host addresses (container hosts only).
    void ConfigureBridgeAdapter(const CVirtualNetwork* network);
    // The system name of the network's bound host adapter, or empty.
    QString FindBoundAdapter(const CVirtualNetwork* network);
    // Rewrites the records' type and binding from the container networks and appends their XML.
    NetResult GetVirtualNetworkList(QList<CVirtualNetwork*> networks, QStringList& xmlTexts);
    // The container's active interfaces with their addresses (loopback and link-local left out).
    NetResult GetIPAddrs(int containerId, QList<CHwNetAdapter*>& adapters);
    NetResult AddVmdevToVirtualNetwork(const QString& networkId, const QString& interfaceName);
    NetResult DetachVmdev(const QString& interfaceName);
    NetResult GetQxNetworks(void** list);
    void FreeQxNetworks(void* list);
    // The result code of a library error number.
    static NetResult ZlvError(int libraryError);
};
