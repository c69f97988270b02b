/*
 * Builds host-only and bridged networks from a few arguments and turns network ids into text that
 * tests can compare. Each builder returns an object made with new and keeps no pointer to it, so
 * its lifetime is up to the caller. networksOf hands out the configuration's own list rather than
 * a copy, so a network added or removed through it changes the configuration itself.
 */
#pragma once
// Small network configurations for the tests: networks built in one line each.

#include "common/ZolvaneDirs.h"
#include "platform/models/CZolvaneNetworkConfig.h"

#include <QHostAddress>
#include <QString>

#include <gtest/gtest.h>

// A failed ASSERT_TRUE returns from this function only: the calling test is marked as failed but
// runs on.
inline void setMode(_ZLV_APPLICATION_MODE mode)
{
    ASSERT_TRUE(ZolvaneDirs::Init(mode, ZolvaneDirs::InitOptions(), true));
}

// A host-only network on platform adapter `adapter` (no platform adapter for -1).
inline CVirtualNetwork* hostOnlyNet(const char* id, int adapter, bool enabled = true, bool nat = false)
{
    auto* n = new CVirtualNetwork;
    n->setNetworkID(QLatin1String(id));
    n->setUuid(QStringLiteral("uuid-") + QLatin1String(id));
    n->setNetworkType(ZVN_HOST_ONLY);
    n->setEnabled(enabled);
    CHostOnlyNetwork* params = n->getHostOnlyNetwork();
    params->getNATServer()->setEnabled(nat);
    if (adapter < 0)
        params->setZolvaneAdapter(nullptr);
    else
        params->getZolvaneAdapter()->setZlvAdapterIndex(adapter);
    return n;
}

inline CVirtualNetwork* bridgedNet(const char* id, const char* mac, quint16 vlan = 0xFFFF, bool enabled = true)
{
    auto* n = new CVirtualNetwork;
    n->setNetworkID(QLatin1String(id));
    n->setNetworkType(ZVN_BRIDGED);
    n->setBoundCardMac(QLatin1String(mac));
    n->setVLANTag(vlan);
    n->setEnabled(enabled);
    return n;
}

inline QList<CVirtualNetwork*>& networksOf(CZolvaneNetworkConfig& config)
{
    return config.getVirtualNetworks()->m_lstVirtualNetwork;
}

inline QString idOf(const CVirtualNetwork* network)
{
    // A lookup that found nothing can be compared as text too, without a null check in the test.
    return network ? network->getNetworkID() : QStringLiteral("(none)");
}

inline QStringList idsOf(const QList<CVirtualNetwork*>& networks)
{
    QStringList ids;
    for (const CVirtualNetwork* n : networks)
        ids << idOf(n);
    return ids;
}
