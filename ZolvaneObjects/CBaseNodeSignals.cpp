/*
 * Counts the connections made to the object's signals through Qt's notify hooks, and never lets
 * the count drop below zero.
 */
#include "ZolvaneObjects/CBaseNodeSignals.h"

CBaseNodeSignals::CBaseNodeSignals() = default;

CBaseNodeSignals::~CBaseNodeSignals() = default;

void CBaseNodeSignals::connectNotify(const QMetaMethod&)
{
    ++m_nReceivers;
}

void CBaseNodeSignals::disconnectNotify(const QMetaMethod&)
{
    if (m_nReceivers > 0)
        --m_nReceivers;
}
