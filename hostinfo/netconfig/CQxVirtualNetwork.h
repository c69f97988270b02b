#pragma once
// The platform's virtual networks mirrored as container bridges through the container product's
// network library, loaded at run time. Without the library every operation answers
// ZLV_NET_E_NO_ENTRY_POINT.

#include "common/ZlvResult.h"
#include "platform/models/CHwNetAdapter.h"
#include "platform/models/CVirtualNetwork.h"

#include <QList>
#include <QString>
#include <QStringList>

class CQxVirtualNetwork {
public:
    // Loads the library once per process; a failed load is tried again by the next object.
    CQxVirtualNetwork();

    ZLV_RESULT AddVirtualNetwork(const CVirtualNetwork* network);
    ZLV_RESULT UpdateVirtualNetwork(const CVirtualNetwork* newNetwork, const CVirtualNetwork* oldNetwork);
    ZLV_RESULT DeleteVirtualNetwork(const QString& networkId);
    ZLV_RESULT GetVirtualNetworkBridgeAdapter(const QString& networkId, QString& bridgeName);
    // Gives a host-only network's bridge its host addresses (container hosts only).
    void ConfigureBridgeAdapter(const CVirtualNetwork* network);
    // The system name of the network's bound host adapter, or empty.
    QString FindBoundAdapter(const CVirtualNetwork* network);
    // Rewrites the records' type and binding from the container networks and appends their XML.
    ZLV_RESULT GetVirtualNetworkList(QList<CVirtualNetwork*> networks, QStringList& xmlTexts);
    // The container's active interfaces with their addresses (loopback and link-local left out).
    ZLV_RESULT GetIPAddrs(int containerId, QList<CHwNetAdapter*>& adapters);
    ZLV_RESULT AddVmdevToVirtualNetwork(const QString& networkId, const QString& interfaceName);
    ZLV_RESULT DetachVmdev(const QString& interfaceName);
    ZLV_RESULT GetQxNetworks(void** list);
    void FreeQxNetworks(void* list);
    // The result code of a library error number.
    static ZLV_RESULT ZlvError(int libraryError);
};
