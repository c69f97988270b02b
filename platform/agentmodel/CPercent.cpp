/*
 * Stores the latest progress under one mutex and tells the caller whether a value changed; no
 * setter emits the signal, that is left to the caller.
 */
#include "platform/agentmodel/CPercent.h"

CPercent gvPercent;

CPercent::CPercent()
{
    // A queued connection of clientNotifiy to another thread can only copy its arguments when this
    // type name is registered.
    qRegisterMetaType<NOTIFICATION_WORKING>("NOTIFICATION_WORKING");
}

CPercent::State CPercent::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void CPercent::setNotification(NOTIFICATION_WORKING notification)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.notification = notification;
}

bool CPercent::setOperation(quint16 operation, quint16 operations)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.operation == operation && m_state.operations == operations)
        return false;
    m_state.operation = operation;
    m_state.operations = operations;
    return true;
}

bool CPercent::setPercent(quint64 percent, quint64 total)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.percent == percent && m_state.total == total)
        return false;
    m_state.percent = percent;
    m_state.total = total;
    return true;
}
