/*
 * Makes value types known to Qt's meta-object system, which queued delivery needs to copy
 * arguments.
 */
#include "agent/app/AgentMetaTypes.h"

#include "common/ErrStatus.h"
#include "platform/communication/IOChannelTypes.h"
#include "platform/zragent/zragent.h"

#include <QMetaType>
#include <QUuid>

void registerAgentMetaTypes()
{
    qRegisterMetaType<NOTIFICATION_WORKING>("NOTIFICATION_WORKING");
    qRegisterMetaType<quint32>("quint32");
    qRegisterMetaType<quint16>("quint16");
    qRegisterMetaType<quint64>("quint64");
    qRegisterMetaType<QUuid>("QUuid");
    qRegisterMetaType<err_status_t>("err_status_t");
    // The same type under a second name: queued lookup goes by the spelling in the signal.
    qRegisterMetaType<err_status_t>("Global::ErrorCode");
    qRegisterMetaType<MigrationNotification>("MigrationNotification");
}
