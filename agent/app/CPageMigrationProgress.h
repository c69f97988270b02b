#pragma once
// The main window's page while a migration client is connected: a status line and a spinner, or
// a warning picture once the migration was interrupted.

#include "platform/communication/IOChannelTypes.h"

#include <QPointer>
#include <QWidget>

class Ui_PageMigrationProgress;

namespace Relocor {

class CServerModel;

class CPageMigrationProgress : public QWidget {
    Q_OBJECT
public:
    explicit CPageMigrationProgress(CServerModel* model, QWidget* parent = nullptr);
    ~CPageMigrationProgress() override;

public slots:
    virtual void OnNotification(NOTIFICATION_WORKING type, quint32 error);

private:
    void refresh();

    Ui_PageMigrationProgress* m_ui;
    QPointer<CServerModel> m_model;
    bool m_transferring = false;
    quint32 m_lastResult = Global::ErrorSuccess;
};

} // namespace Relocor
