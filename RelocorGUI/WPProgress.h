#pragma once
// The page that runs the migration: it starts the migration (and, for a Linux VM, the refresh of
// the reconfiguration image), follows the library's notifications to the end, asks before
// cancelling, offers Retry after a lost connection and a problem report after an error, and
// rolls the migration back when the wizard goes back. Its view is the QML subclass.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include <QPointer>

class CStatusCheckMessageBox;
class CUpdateRcfgIsoTask;

class CWPProgress : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    // The migration as this page knows it, apart from the library's own state.
    enum MigrationState : int {
        NotStarted = 0,  // not started, or rolled back
        Running = 1,     // the library reported the start
        Interrupted = 2, // a lost connection or an error stopped it
    };
    // Opens the problem-report dialog of the wizard; replaceable for tests.
    using ProblemReportDialog = void (*)(bool commonLogsOnly);

    CWPProgress(CAbstractWizardModel& model, int pageId, QObject* parent);
    ~CWPProgress() override;

    int getHelpTopicId() override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    int GetDefNextPageId() override;
    bool IsPresentInTOC(QString& name) override;
    bool IsInteractive() const override;
    bool IsBackEnabled() const override;
    bool IsCloseBlocked() const override;
    bool HandleCancel() override;
    void Initialize() override;
    bool Commit() override;
    bool Revert() override;
    // A progress event: stage, percent of the stage, overall percent. Shown by the view.
    virtual void updateProgress(int stage, int stagePercent, int percent);

    // True until the library reports the migration over (its state 4).
    bool isMigrationInProgress();
    int migrationState() const { return m_nMigrationState; }

    static void setProblemReportDialog(ProblemReportDialog dialog);

public slots:
    void onMigrationStageChanged(int state);
    void onProgressNotify(MigrationNotification stage, int done, int total);
    void OnBrowserCheckSkipped();

private:
    void processConnectNotify(err_status_t error);
    void processHandshakeNotify(err_status_t error);
    void processDataMigrationNotify(err_status_t error);
    void processFinishNotify();
    void processMigrationError(err_status_t error);
    void processBrowserState(err_status_t error);
    void completeCancel(err_status_t error);
    // Retry or Cancel after a lost connection; Retry connects again.
    void askRetryConnection();
    // The general error with "Report a Problem...", the roll-back, then the report if asked for.
    void showGeneralErrorWithReport();
    static bool isDestinationFailure(err_status_t error);
    // The destination filled or failed: the wizard goes back, and the box follows the roll-back.
    void failDestination(err_status_t error);
    void tellDestinationFailure();
    // The user stopped the migration: a copy that its roll-back leaves is named once it has ended.
    void noteCancel();
    void tellCancelLeftovers();
    // Whether the migration's folder is known to be gone from the storage; logged either way.
    bool isRemoved(const QString& folder) const;
    bool revertStep();
    void goBack();
    // The revert is waiting for the library; once Revert agrees, it is finished.
    void continueRevert();
    // The page is rolled back; once the library has settled the removal of what the migration
    // made (a cancel ended, a removal answered), a cancel names what it left.
    void finishRevert(bool removalSettled);
    void stopRcfgTask(bool interrupt);
    bool vmMustBeCreated();

    int m_nMigrationState = NotStarted;
    QPointer<CStatusCheckMessageBox> m_browserBox;
    QPointer<CUpdateRcfgIsoTask> m_rcfgTask;
    // How the destination's storage failed (full, its device full, an I/O error), 0 if it did not:
    // told once the roll-back has ended, with what is left in the destination folder.
    err_status_t m_destinationFailure = 0;
    QString m_failedDestination;
    // The roll-back said it could not remove what the migration created, or not for good.
    bool m_removalFailed = false;
    // The user cancelled the migration, and its roll-back has not told yet what it left.
    bool m_cancelled = false;
    // The roll-back asked the library to remove what the migration made, and waits for its word.
    bool m_removing = false;
};
