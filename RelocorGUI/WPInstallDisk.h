#pragma once
// Installation files: when the source brings no reconfiguration data for the guest, the user
// names where the guest's installation files are (the disc or a folder) and Next copies them into
// the migration's temporary data folder in a worker thread. A failed copy asks whether to go on
// with the data alone.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

class CCopyInstallFilesTask;

namespace Ui {
class WPInstallDisk;
}

class CWPInstallDisk : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    CWPInstallDisk(CAbstractWizardModel& model, int pageId, QObject* parent);
    // Waits for a copy still running: a running thread must not be destroyed.
    ~CWPInstallDisk() override;

    int getHelpTopicId() override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    int GetNextPageId() override;
    int GetDefNextPageId() override;
    bool IsPresentInTOC(QString& name) override;
    void Initialize() override;
    bool Commit() override;

public slots:
    void OnTypeChanged(bool checked);
    void OnCopyTaskFinished();

private:
    QString sourcePath();
    void setBusy(bool busy);

    Ui::WPInstallDisk* m_ui;
    CCopyInstallFilesTask* m_copyTask = nullptr;
};
