#pragma once
// Holds the migration back while a notebook runs on its battery: checks this computer (the
// library's local query) or the source computer (through the migration, answered by client
// notification 20), shows a status box while the power cable is missing, checks again every
// second and emits Completed() once the battery is no concern or the user chose to go on.
// The owner connects Completed() and deletes the helper there; deleting it cancels what is
// still scheduled. GUI thread only.

#include "RelocorGUI/ZRVCallUtils.h"

#include "common/ErrStatus.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class CStatusCheckMessageBox;
class QWidget;

class CBatteryCheckHelper : public QObject {
    Q_OBJECT
public:
    enum CheckType {
        CT_NONE = 0,
        CT_LOCAL = 1,    // this computer
        CT_SOURCE = 2,   // the source computer of the migration
    };

    // A widget parent also becomes the parent of the status box.
    explicit CBatteryCheckHelper(QObject* parent = nullptr);
    ~CBatteryCheckHelper() override;

    void StartLocalCheck();
    // `eventHandler` is the session's ZrvEvtHandler, whose sNotify carries the source's answer.
    void StartSourceCheck(ZRV_HANDLE hMigration, QObject* eventHandler);

signals:
    void Completed();

public slots:
    void CheckBatteryStatus();
    void OnCheckSkipped();
    void OnCheckCompleted();
    void OnClientNotify(MigrationNotification type, err_status_t error);

private:
    void UpdateStatus(bool ok);

    QWidget* m_parentWidget;
    int m_checkType = CT_NONE;
    QPointer<CStatusCheckMessageBox> m_msgBox;
    ZrvHandleWrap m_hMigration;
    QPointer<QObject> m_evtHandler;
    // The scheduled re-check and completion: one of each at a time, so that a re-check or a second
    // press pending at completion cannot complete the check twice.
    QTimer m_recheckTimer;
    QTimer m_completeTimer;
};
