/*
 * Runs the migration, follows it through the library's notifications, and undoes it when the user
 * cancels or it fails. Initialize connects the event handler and starts the library;
 * OnClientNotification then hands each kind of event to its handler, and the handlers move
 * m_nMigrationState between NotStarted, Running and Interrupted. That state decides what a revert
 * step does: Revert returns true when the step completes at once, otherwise a later notification
 * ends the revert through finishRevert. Messages about a failed destination or leftover data are
 * held back until the roll-back has ended, because only then is it known what remains.
 */
#include "RelocorGUI/WPProgress.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CStatusCheckMessageBox.h"
#include "RelocorGUI/UpdateRcfgIsoTask.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "agent/core/ServerController.h"
#include "common/Logger.h"
#include "platform/zlvgui/CWizardController.h"
#include "problemreport/runs/ProblemReporting.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace {

const char kLog[] = "RelocorWizardModel";

// The library's migration states in which a stage may be rolled back, and its end.
enum LibraryMigrationState : ZLV_INT32 {
    // revertStep acts only in the revertable state. While a stage runs it waits, and any value not
    // named here counts as not revertable.
    LibraryStateRevertable = 1,
    LibraryStateStageRunning = 3,
    LibraryStateOver = 4,
};

// Statuses of notifications that the page tells apart.
const err_status_t kConnectionLost = Global::ErrMigrationDisconnected;
// These two are easily confused: kInterrupted reports that the data transfer or the migration was
// stopped, while kRollbackStepDone is compared only for MN_ROLLBACK_STEP, where it means that the
// removal succeeded.
const err_status_t kInterrupted = Global::ErrCancelled;
const err_status_t kRollbackStepDone = Global::ErrorCancelled;

// Shared by all instances of the page; passing null to setProblemReportDialog restores the
// default.
CWPProgress::ProblemReportDialog g_problemReportDialog = showWizardProblemReportDialog;

// Looks texts up in the QObject context, the one QObject::tr uses. The page's own tr would search
// under its class name instead.
QString text(const char* source)
{
    return QCoreApplication::translate("QObject", source);
}

bool succeeded(err_status_t error)
{
    return error == Global::ErrorSuccess;
}

} // namespace

CWPProgress::CWPProgress(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
    setTitle(text(IDS_WP_PROGRESS_TITLE));
}

CWPProgress::~CWPProgress()
{
    // A wizard that ends mid-migration must not leave the refresh running on a destroyed thread.
    stopRcfgTask(true);
    // The box is created without a parent, so no other object deletes it.
    delete m_browserBox;
}

void CWPProgress::setProblemReportDialog(ProblemReportDialog dialog)
{
    g_problemReportDialog = dialog ? dialog : showWizardProblemReportDialog;
}

int CWPProgress::getHelpTopicId()
{
    return getWizardHelpTopic();
}

bool CWPProgress::vmMustBeCreated()
{
    return GetVal(ZlvZRVMigration_IsVmMustCreated, getZRLogic()->GetMigrationHandle(), true);
}

// The condition for WP_NONE must stay the same as the one in processFinishNotify, which finishes
// the wizard in that case instead of going to the next page.
int CWPProgress::GetDefNextPageId()
{
    CRelocorWizardModel* model = getZRModel();
    if (model && model->isOnClient() && vmMustBeCreated() && (model->getParams().flags & WizardFlags::FinishWithMigration))
        return WP_NONE;
    return WP_SUMMARY;
}

bool CWPProgress::IsPresentInTOC(QString& name)
{
    name = text(IDS_WP_PROGRESS_TOC_NAME);
    return true;
}

bool CWPProgress::IsInteractive() const
{
    return false;
}

bool CWPProgress::IsBackEnabled() const
{
    return false;
}

bool CWPProgress::IsCloseBlocked() const
{
    return true;
}

void CWPProgress::updateProgress(int, int, int)
{
}

bool CWPProgress::isMigrationInProgress()
{
    return GetVal(ZlvZRVMigration_GetMigrationState, getZRLogic()->GetMigrationHandle(), 0) != LibraryStateOver;
}

void CWPProgress::Initialize()
{
    CRelocorWizardLogic* logic = getZRLogic();
    ZrvEvtHandler* events = logic->getEventHandler();
    // Queued delivery runs the slots from the page's event loop, after the emitting call has
    // returned. The unique flag keeps a second Initialize, after the user went back and came
    // again, from making each slot run twice.
    const auto queued = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(events, &ZrvEvtHandler::sMigrationStateChanged, this, &CWPProgress::onMigrationStageChanged, queued);
    connect(events, &ZrvEvtHandler::sNotifyProgress, this, &CWPProgress::onProgressNotify, queued);
    logic->TurnClientNotifications(true);
    // The state and flags are reset before Migrate, because the notifications that follow it
    // change them.
    m_nMigrationState = NotStarted;
    m_removalFailed = m_cancelled = m_removing = false;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_Migrate, (logic->GetMigrationHandle()));
    // The image update runs beside the migration: Commit waits for its end, while a completed
    // cancel or the destructor interrupts it.
    if (logic->isReconfigIsoUpdateNeeded()) {
        m_rcfgTask = new CUpdateRcfgIsoTask(QString(), QString(), nullptr);
        m_rcfgTask->start(QThread::InheritPriority);
        log_release("", kLog, 2, "Update of reconfiguration iso was started");
    }
}

bool CWPProgress::HandleCancel()
{
    const int answer = askWarningQuestion(getDialogParent(), getApplicationName(),
                                          text(IDS_MIGRATION_CANCEL_WIN_LIN_QUESTION_SHORT),
                                          text(IDS_MIGRATION_CANCEL_WIN_LIN_QUESTION_LONG), text(ID_TEXT_BTN_YES),
                                          text(ID_TEXT_BTN_NO));
    // Only Yes cancels: Escape or a box closed otherwise means "don't", and the migration goes on.
    if (answer != MBB_FIRST)
        return true;
    noteCancel();
    // For this one type the cancel is noted but the page does not go back by itself; it returns
    // false and leaves the next move to the caller.
    if (GetVal(ZlvZRVMigration_GetType, getZRLogic()->GetMigrationHandle(), 0) != MT_P2V_WITHIN_NET_NO_RSM) {
        goBack();
        return true;
    }
    return false;
}

// Remembers that the user asked for the cancel, so that tellCancelLeftovers may speak later, and
// forgets an older removal failure that says nothing about this cancel.
void CWPProgress::noteCancel()
{
    m_cancelled = true;
    m_removalFailed = false;
}

void CWPProgress::goBack()
{
    if (CRelocorWizardModel* model = getZRModel())
        model->wizardCtrl()->goBack();
}

// Ends a revert that could not complete inside Revert. Pass true only when the outcome of the
// removal is known; with false m_cancelled stays set, so a later call with true can still name the
// leftovers. The boxes come before RevertCompleted, while the page is still reverting.
void CWPProgress::finishRevert(bool removalSettled)
{
    if (removalSettled)
        tellCancelLeftovers();
    tellDestinationFailure();
    RevertCompleted();
}

// Here Revert is called from a notification and not by the wizard, so a true result has to be
// announced through finishRevert. Revert has then already told a destination failure and cleared
// it, so it is not told twice.
void CWPProgress::continueRevert()
{
    if (Revert())
        finishRevert(false);
}

// Takes the revert up again after revertStep had to wait for a stage. The argument is ignored and
// the state read afresh, since a queued signal may arrive after the state has moved on.
void CWPProgress::onMigrationStageChanged(int)
{
    if (GetPageState() != PS_REVERTING)
        return;
    const ZLV_INT32 state = GetVal(ZlvZRVMigration_GetMigrationState, getZRLogic()->GetMigrationHandle(), 0);
    if (state == LibraryStateRevertable || state == LibraryStateStageRunning)
        continueRevert();
}

void CWPProgress::onProgressNotify(MigrationNotification stage, int done, int total)
{
    log_release("", kLog, 2, "Migration progress notify %d, %d, %d", int(stage), done, total);
    updateProgress(int(stage), done, total);
}

void CWPProgress::OnBrowserCheckSkipped()
{
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SkipBrowserSettingsMigration, (getZRLogic()->GetMigrationHandle()));
}

// Covers the revert that completes at once; when the step returns false, finishRevert tells the
// failure later.
bool CWPProgress::Revert()
{
    const bool done = revertStep();
    if (done)
        tellDestinationFailure();
    return done;
}

bool CWPProgress::revertStep()
{
    CRelocorWizardLogic* logic = getZRLogic();
    ZrvHandleWrap& hMigration = logic->GetMigrationHandle();
    const ZLV_INT32 state = GetVal(ZlvZRVMigration_GetMigrationState, hMigration, 0);
    // For example, a cancel during a running stage finds state 3 and returns false below; when the
    // state changes to 1, onMigrationStageChanged calls Revert again and the switch is reached.
    if (state != LibraryStateRevertable && state != LibraryStateStageRunning) {
        log_release("", kLog, 2, "The migration cannot be reverted .Wait for the stage finish");
        return false;
    }
    if (state == LibraryStateStageRunning)
        return false;
    switch (m_nMigrationState) {
    case Running:
        // Cancel only asks; the revert ends when a notification reports the outcome, hence false.
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_Cancel, (hMigration));
        return false;
    // Without external storage a lost connection has to come back first: ConnectComputer leads to
    // MN_CONNECT, a good MN_HANDSHAKE then calls Cancel, and MN_MIGRATION_CANCELLED lets
    // completeCancel end the revert. If the connection fails, processConnectNotify sets NotStarted
    // and the next step removes the data without it.
    case Interrupted:
        if (getZRModel()->isOnClient() && logic->isExtStorMigration()) {
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_RemoveCreatedData, (hMigration));
            return true;
        }
        // The connect and handshake notifications carry the revert on.
        if (GetVal(ZlvZRVMigration_IsComputerConnected, hMigration, false))
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_Cancel, (hMigration));
        else
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ConnectComputer, (hMigration));
        return false;
    // Nothing is left to cancel, so the created data is removed directly and the revert is over in
    // this call.
    case NotStarted:
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_RemoveCreatedData, (hMigration));
        return true;
    }
    return false;
}

bool CWPProgress::Commit()
{
    CRelocorWizardModel* model = getZRModel();
    CRelocorWizardLogic* logic = getZRLogic();
    ZrvHandleWrap& hMigration = logic->GetMigrationHandle();
    const bool onClient = model->isOnClient();
    // The two sides are opposite: the client closes the connection unless it works with external
    // storage, the server closes it only when it does.
    if ((onClient && !GetVal(ZlvZRVMigration_IsExtStorModeOnClient, hMigration, true)) ||
        (!onClient && logic->isExtStorMigration()))
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CloseComputer, (hMigration));
    if (!onClient)
        logic->getServerController()->Stop();
    // The image update is allowed to finish here, so leaving the page can block until it is done.
    stopRcfgTask(false);
    // A client that still has to create the virtual machine passes on the destination folder as
    // its path; the other cases record success.
    if (onClient && vmMustBeCreated())
        logic->setVmPath(GetVal(ZlvZRVMigration_GetDestinationDir, hMigration, QString()));
    else
        logic->setMigrationResult(Global::ErrorSuccess);
    return true;
}

void CWPProgress::stopRcfgTask(bool interrupt)
{
    if (!m_rcfgTask)
        return;
    if (interrupt) {
        log_release("", kLog, 3, "Interrupting reconfiguration iso update...");
        m_rcfgTask->interrupt();
    } else {
        log_release("", kLog, 3, "Waiting for finish of reconfiguration iso update");
    }
    // Both ways wait for the thread, because destroying a QThread that is still running aborts the
    // program. An interrupt only shortens the wait.
    m_rcfgTask->wait();
    delete m_rcfgTask;
    log_release("", kLog, 3, interrupt ? "Reconfiguration iso update interrupted." : "Reconfiguration iso update is done.");
}

void CWPProgress::OnClientNotification(MigrationNotification type, err_status_t error)
{
    log_release("", kLog, 2, "Migration notification %d, 0x%x", int(type), unsigned(error));
    switch (type) {
    case MN_CONNECT:
        processConnectNotify(error);
        break;
    case MN_HANDSHAKE:
        processHandshakeNotify(error);
        break;
    case MN_MIGRATE_DATA:
    case MN_MIGRATE_DATA_NEXT:
        processDataMigrationNotify(error);
        break;
    case MN_MIGRATION_FINISHED:
        processFinishNotify();
        break;
    case MN_MIGRATION_ERROR:
        processMigrationError(error);
        break;
    case MN_MIGRATION_STARTED:
        // A start reported after the user went back must not set Running: the revert would then
        // try to cancel instead of removing the data.
        if (GetPageState() != PS_EXECUTING)
            break;
        if (succeeded(error))
            m_nMigrationState = Running;
        else
            showGeneralErrorWithReport();
        break;
    case MN_MIGRATION_RESUMED:
        if (!succeeded(error)) {
            showErrorMessage(getDialogParent(), getApplicationName(), text(IDS_PSP_RESUME_ERROR_SHORT),
                             text(IDS_PSP_RESUME_ERROR_LONG));
            goBack();
        }
        break;
    case MN_MIGRATION_CANCELLED:
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SaveMigrationStatistic,
                                (getZRLogic()->GetMigrationHandle(), "migration was cancelled"));
        completeCancel(error);
        break;
    case MN_BROWSER_STATE:
        processBrowserState(error);
        break;
    case MN_ROLLBACK_STEP:
        if (error != kRollbackStepDone) {
            // The removal failed, or is not known to be on the storage: a cancel still completes.
            log_release("", kLog, 0, "The roll-back could not remove what the migration created, 0x%x", unsigned(error));
            // Set before finishRevert, which reads it through isRemoved: with this flag the folder
            // is reported as possibly left even if it can no longer be seen.
            m_removalFailed = true;
        }
        // The word on a removal the page asked for ends the revert, whatever it says; a failure
        // told before a cancel's end only waits for it.
        if (error == kRollbackStepDone || m_removing) {
            m_removing = false;
            // With NotStarted, an MN_MIGRATION_CANCELLED that comes afterwards finds nothing to do
            // in completeCancel, and the revert is not finished twice.
            m_nMigrationState = NotStarted;
            finishRevert(true);
        }
        break;
    default:
        break;
    }
}

void CWPProgress::processConnectNotify(err_status_t error)
{
    // Success only gets logged, as the handshake notification decides how to go on.
    if (succeeded(error)) {
        log_release("", kLog, 2, "Successfully connected to the agent");
    } else if (GetPageState() == PS_EXECUTING) {
        askRetryConnection();
    } else if (GetPageState() == PS_REVERTING) {
        // The other computer cannot be reached to cancel there. NotStarted makes the next revert
        // step remove the created data without a connection.
        m_nMigrationState = NotStarted;
        continueRevert();
    }
}

void CWPProgress::askRetryConnection()
{
    const bool network = getZRLogic()->isNetMigration();
    const int answer = execMessageBox(
        MBK_QUESTION, getDialogParent(), getApplicationName(),
        text(network ? ID_TEXT_MIGRATION_NET_CONNECT_ERROR_SHORT : ID_TEXT_MIGRATION_USB_CONNECT_ERROR_SHORT),
        text(network ? ID_TEXT_MIGRATION_NET_CONNECT_ERROR_LONG : ID_TEXT_MIGRATION_USB_CONNECT_ERROR_LONG),
        text(ID_TEXT_BTN_RETRY), text(ID_TEXT_BTN_CANCEL), QString(), MBB_FIRST);
    // Any answer but Retry cancels, a closed box included, which is the reverse of HandleCancel.
    // Retry only asks for a connection; the migration resumes after a successful handshake.
    if (answer == MBB_FIRST)
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ConnectComputer, (getZRLogic()->GetMigrationHandle()));
    else {
        noteCancel();
        goBack();
    }
}

// A connection serves the page's current purpose: while executing it resumes the migration, while
// reverting it carries the cancel for which it was opened. A failed handshake closes the
// connection and cancels in either state.
void CWPProgress::processHandshakeNotify(err_status_t error)
{
    ZrvHandleWrap& hMigration = getZRLogic()->GetMigrationHandle();
    if (!succeeded(error)) {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CloseComputer, (hMigration));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_Cancel, (hMigration));
    } else if (GetPageState() == PS_EXECUTING) {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_Resume, (hMigration));
    } else if (GetPageState() == PS_REVERTING) {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_Cancel, (hMigration));
    }
}

void CWPProgress::processDataMigrationNotify(err_status_t error)
{
    if (succeeded(error))
        return;
    if (error == kConnectionLost) {
        // Set before the question, because Cancel there goes back, and the revert must know that
        // it may have to reconnect.
        m_nMigrationState = Interrupted;
        askRetryConnection();
    } else if (error == kInterrupted) {
        // The stop has come through. NotStarted keeps completeCancel from ending the revert again,
        // and false keeps the word on leftovers for when the removal is settled.
        m_nMigrationState = NotStarted;
        finishRevert(false);
    } else if (isDestinationFailure(error)) {
        m_nMigrationState = Interrupted;
        failDestination(error);
    } else {
        log_release("", kLog, 0, "Unknown migrating data error, 0x%x", unsigned(error));
        showGeneralErrorWithReport();
    }
}

void CWPProgress::showGeneralErrorWithReport()
{
    const int answer = execMessageBox(MBK_ERROR, getDialogParent(), getApplicationName(), text(IDS_PSP_ERR_GENERAL_SHORT),
                                      text(IDS_PSP_ERR_GENERAL_LONG), text(ID_TEXT_BTN_REPORT), text(ID_TEXT_BTN_OK),
                                      QString(), MBB_SECOND);
    // Going back is asked for first, so the roll-back does not depend on the user being done with
    // the report dialog.
    goBack();
    if (answer == MBB_FIRST)
        g_problemReportDialog(QApplication::activeWindow() != nullptr);
}

void CWPProgress::processFinishNotify()
{
    CRelocorWizardLogic* logic = getZRLogic();
    CRelocorWizardModel* model = getZRModel();
    if (GetPageState() == PS_REVERTING) {
        // The user confirmed the cancel while the last stage ran, and the end overtook it: the
        // question promised that nothing would be transferred, so what the migration made goes,
        // and the rollback step's notification finishes the revert.
        log_release("", kLog, 2, "The migration ended while it was being cancelled; its data is removed");
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SaveMigrationStatistic,
                                (logic->GetMigrationHandle(), "migration was cancelled"));
        // Set before the removal is requested, so that its notification is recognised whenever it
        // comes. It makes even a failed removal end the revert; otherwise the page would keep
        // waiting.
        m_removing = true;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_RemoveCreatedData, (logic->GetMigrationHandle()));
        return;
    }
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SaveMigrationStatistic,
                            (logic->GetMigrationHandle(), "migration successfully done"));
    logic->setMigrationResult(Global::ErrorSuccess);
    // Same condition as in GetDefNextPageId, where there is no next page to go to.
    if (model->isOnClient() && vmMustBeCreated() && (model->getParams().flags & WizardFlags::FinishWithMigration))
        model->wizardCtrl()->finish();
    else
        model->wizardCtrl()->goNext();
}

// Success is ignored, and a stop ends the revert just as in processDataMigrationNotify. Any other
// error interrupts the migration and sends the page back, with the box shown at once unless the
// destination failed.
void CWPProgress::processMigrationError(err_status_t error)
{
    if (succeeded(error))
        return;
    if (error == kInterrupted) {
        m_nMigrationState = NotStarted;
        finishRevert(false);
        return;
    }
    // The state has to be in place before goBack, since revertStep chooses its action by it.
    m_nMigrationState = Interrupted;
    if (isDestinationFailure(error)) {
        failDestination(error);
        return;
    }
    showErrorMessage(getDialogParent(), getApplicationName(), text(IDS_PSP_ERR_GENERAL_SHORT),
                     text(IDS_PSP_ERR_GENERAL_LONG));
    goBack();
}

bool CWPProgress::isDestinationFailure(err_status_t error)
{
    return error == Global::ErrDestinationFull || error == Global::ErrDestinationDeviceFull ||
           error == Global::ErrDestinationWriteFailed;
}

// The box waits for the roll-back, which removes what the migration wrote as far as the storage
// lets it (a device that failed or ran out of space may have turned the file system read-only):
// then it can say what is left there.
void CWPProgress::failDestination(err_status_t error)
{
    log_release("", kLog, 0, error == Global::ErrDestinationWriteFailed ? "Writing to the destination failed"
                                                                        : "The destination ran out of space");
    m_destinationFailure = error;
    // Its box names what is left: a cancel under way says no more.
    m_cancelled = false;
    m_removalFailed = false;
    // Kept from the moment of the failure, so the later box names this folder whatever the
    // roll-back changes.
    m_failedDestination = GetVal(ZlvZRVMigration_GetDestinationDir, getZRLogic()->GetMigrationHandle(), QString());
    // Comes last: with external storage on the client the revert can complete in one step, and it
    // then reads the fields set above.
    goBack();
}

void CWPProgress::tellDestinationFailure()
{
    const err_status_t error = m_destinationFailure;
    if (!error)
        return;
    // Cleared before the box opens, so that another call, such as finishRevert after a completed
    // Revert, shows nothing.
    m_destinationFailure = 0;
    const bool writeFailed = error == Global::ErrDestinationWriteFailed;
    QString description = text(writeFailed                                  ? IDS_PSP_ERR_WRITE_LONG
                               : error == Global::ErrDestinationDeviceFull ? IDS_PSP_ERR_DEVICE_NO_SPACE_LONG
                                                                           : IDS_PSP_ERR_NO_SPACE_LONG);
    // Without a known folder the box gives only the cause. Otherwise one sentence is added: that
    // the data was removed, or that it may still be in the named folder.
    if (!m_failedDestination.isEmpty()) {
        const QString folder = QDir::toNativeSeparators(m_failedDestination);
        description += QLatin1Char(' ') +
                       (isRemoved(folder) ? text(IDS_PSP_ERR_WRITE_REMOVED) : text(IDS_PSP_ERR_WRITE_LEFT).arg(folder));
    }
    showErrorMessage(getDialogParent(), getApplicationName(),
                     text(writeFailed ? IDS_PSP_ERR_WRITE_SHORT : IDS_PSP_ERR_NO_SPACE_SHORT), description);
}

// Only once the cancel has ended (its removal done or refused): a cancel whose removal is on the
// storage says nothing more.
void CWPProgress::tellCancelLeftovers()
{
    if (!m_cancelled)
        return;
    m_cancelled = false;
    const QString destination = GetVal(ZlvZRVMigration_GetDestinationDir, getZRLogic()->GetMigrationHandle(), QString());
    // With no destination there is no folder to check or to name.
    if (destination.isEmpty())
        return;
    const QString folder = QDir::toNativeSeparators(destination);
    if (!isRemoved(folder))
        showWarningMessage(getDialogParent(), getApplicationName(), text(IDS_PSP_CANCEL_LEFT_SHORT),
                           text(IDS_PSP_CANCEL_LEFT_LONG).arg(folder));
}

bool CWPProgress::isRemoved(const QString& folder) const
{
    // A folder that cannot be looked at on a failing device may well be there still, and one
    // whose removal did not reach the storage comes back with its next mount.
    struct stat st;
    // Only ENOENT proves that the folder is gone. If stat fails with EIO or EACCES the result is
    // false, and the user is told that data may be left; after a failed removal stat is not even
    // called.
    const bool gone = !m_removalFailed && ::stat(QFile::encodeName(folder).constData(), &st) != 0 && errno == ENOENT;
    log_release("", kLog, gone ? 2 : 0, "The destination '%s' %s", qUtf8Printable(folder),
                gone ? "was removed" : "may be left on the storage");
    return gone;
}

// Any status other than a running browser closes the box, and repeated reports of a running one
// keep the box already open.
void CWPProgress::processBrowserState(err_status_t error)
{
    if (error != Global::ErrBrowserRunning) {
        delete m_browserBox;
        return;
    }
    if (m_browserBox)
        return;
    m_browserBox = new CStatusCheckMessageBox(nullptr);
    m_browserBox->setWindowTitle(getApplicationName());
    m_browserBox->setTexts(text(ID_TEXT_DEFAULT_BROWSER_RUNNING_SHORT), text(ID_TEXT_DEFAULT_BROWSER_RUNNING_LONG));
    m_browserBox->setStatusText(text(ID_TEXT_CHECKING_BROWSER_STATE));
    m_browserBox->setButtons(text(ID_TEXT_BTN_CONTINUE_ANYWAY), QString(), QString());
    connect(m_browserBox, &CStatusCheckMessageBox::button1Clicked, this, &CWPProgress::OnBrowserCheckSkipped);
    // Shown without waiting for an answer, so the page goes on receiving notifications, including
    // the one that closes this box.
    m_browserBox->show();
}

void CWPProgress::completeCancel(err_status_t error)
{
    // A cancel that failed does not end the revert here.
    if (!succeeded(error))
        return;
    log_release("", kLog, 2, "Migration canceling has been completed");
    stopRcfgTask(true);
    switch (m_nMigrationState) {
    // An earlier notification has already finished this revert, for instance a stopped transfer or
    // a completed roll-back step.
    case NotStarted:
        break;
    case Interrupted:
        log_release("", kLog, 2, "The migration is interrupted. Revert is completed");
        finishRevert(true);
        break;
    // Running is not expected at this point. It is logged, but the revert still ends, so that the
    // wizard does not stay stuck on the page.
    default:
        log_release("", kLog, 0, "Wrong migration state, %d", m_nMigrationState);
        finishRevert(true);
        break;
    }
}
