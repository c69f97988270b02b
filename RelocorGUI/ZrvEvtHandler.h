#pragma once
// Receives the migration-agent library's events on the library's thread and re-emits each as a
// typed signal. Every receiver in the wizard connects queued, so pages see the events on the GUI
// thread; the metatypes must be registered before the first event (registerMetaTypes).

#include "platform/communication/IOChannelTypes.h"
#include "platform/zragent/zragent.h"

#include <QObject>

class ZrvEvtHandler : public QObject {
    Q_OBJECT
public:
    explicit ZrvEvtHandler(QObject* parent = nullptr) : QObject(parent) {}

    // The callback given to ZlvZRVMigration_RegHandler with the handler as user data: the result
    // of dispatching the event, 0x80000003 without user data.
    static ZLV_INT32 ZRV_EVENT_CALLBACK(void* event, void* userData);

    // NOTIFICATION_WORKING, MigrationNotification, err_status_t, quint16, quint32, quint64.
    static void registerMetaTypes();

signals:
    void sNotification(NOTIFICATION_WORKING type, quint32 datum);
    void sNotificationProgress(NOTIFICATION_WORKING type, quint16 done, quint16 total, quint64 doneBytes,
                               quint64 totalBytes);
    void sNotify(MigrationNotification type, err_status_t status);
    void sNotifyProgress(MigrationNotification stage, int stagePercent, int percent);
    void sMigrationStateChanged(int state);

private:
    ZLV_INT32 dispatch(ZRV_HANDLE hEvent);
};

Q_DECLARE_METATYPE(MigrationNotification)
