// The destination page's space bookkeeping: the calculations the library runs for the computer and
// the documents, the requirement rows, and whether there is enough space for Next.

#include "RelocorGUI/WPDestinationPath.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "common/HostUtils.h"
#include "platform/sysutils/MountTable.h"
#include "platform/zlvgui/CWizardController.h"
#include "platform/zlvgui/FocusChain.h"
#include "platform/zlvgui/SizeStrings.h"

#include "ui_WPDestinationPath.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>

namespace {

const char kLog[] = "RelocorWizardModel";
const char kAlertIcon[] = ":/pixmaps/ZF10_Theme/alert_16x16.png";
// A failed documents collection is shown once the notification has been handled.
const int kCollectErrorDelayMs = 300;

// The folder whose free space stands for a location: a folder not created yet is measured where
// it will be created, or its failed measurement would count as all the space there is.
QString measuredFolder(const QString& location)
{
    QString existing;
    QString creating;
    // For example, if /data exists and /data/new/vm does not, the path is split into /data and the
    // part to be created, and /data is the folder to measure.
    Utils::FindExistingAndCreatingDirectories(location, existing, creating);
    return existing;
}

} // namespace

// Starts the calculations named in flags and returns at once; ProcessInitializeNotify and
// ProcessCollectUserDataNotify take the results. The computer goes first: with both flags set and
// computer data required, the documents wait until its reading has ended.
void CWPDestinationPath::RequestRequirements(quint8 flags)
{
    // Replaces the pending set rather than adding to it. The notify handlers clear their own bit,
    // and UpdateRequirements shows "calculating" and keeps Refresh off while bits remain.
    m_nPendingRequirements = flags;
    if ((flags & REQ_VM_DATA) && IsVmDataRequired()) {
        // The selection has to be saved before InitializeComputer starts a new reading, since
        // ProcessInitializeNotify puts back what was saved here.
        SaveSelection();
        ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_InitializeComputer, ( hMigration ));
        // A documents request made with it starts when the computer has been read.
    } else if (flags & REQ_DOCS) {
        // Posted rather than called, because customEvent may open a modal question. The caller
        // thus finishes first; OnRefreshClicked, for instance, redraws the rows as calculating
        // before the question appears.
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kCollectDocsEvent)));
    }
}

void CWPDestinationPath::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(kCollectDocsEvent)) {
        QObject::customEvent(event);
        return;
    }
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    // Starts as true, so the question about all users is left out unless the library reports,
    // without an error, that the source has several accounts.
    ZLV_BOOL single_account = ZLV_TRUE;
    ZRV_STATUS uiError = Global::ErrorSuccess;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_IsSingleAccountOnSource, (hMigration, &single_account, &uiError));
    if (uiError == Global::ErrorSuccess && !single_account)
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetDocsMigrationMode,
                                (hMigration, askAllDocsMigration() ? DMM_ALL_USERS : DMM_CURRENT_USER));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CollectUserInfo, (hMigration));
}

bool CWPDestinationPath::askAllDocsMigration()
{
    // Only the first button means yes. Any other result, Skip included, makes customEvent choose
    // DMM_CURRENT_USER.
    return execMessageBox(MBK_QUESTION, getDialogParent(), getApplicationName(),
                          QObject::tr(ID_TEXT_TRANSFER_ALL_USER_DOCS_SHORT), QObject::tr(ID_TEXT_TRANSFER_ALL_USER_DOCS_LONG),
                          QObject::tr(ID_TEXT_BTN_TRANSFER), QObject::tr(ID_TEXT_BTN_SKIP), QString(),
                          MBB_FIRST) == MBB_FIRST;
}

void CWPDestinationPath::ProcessInitializeNotify(err_status_t error)
{
    // The bit is cleared before UpdateRequirements runs below; otherwise the computer's row would
    // still read "calculating" and Refresh would stay off.
    m_nPendingRequirements &= quint8(~REQ_VM_DATA);
    // A failed reading still redraws the rows and goes on with the documents, so that Back,
    // Refresh and Next do not stay off for good.
    if (error == Global::ErrorSuccess) {
        ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CaptureAllSupportedLayouts, (hMigration));
        ZLV_INT32 rToDo = 1;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ValidateVmOs, (hMigration, &rToDo));
        ZLV_LOG(L_INFO, kLog, "VM operating system validation result %d", rToDo);
        // The selection goes back in after the layouts were captured and before UpdateRequirements
        // asks for the required space, so that the figure is requested with the user's choice in
        // place.
        RestoreSelection();
    }
    UpdateRequirements();
    if (m_nPendingRequirements & REQ_DOCS)
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CollectUserInfo, (getZRLogic()->GetMigrationHandle()));
}

void CWPDestinationPath::ProcessCollectUserDataNotify(err_status_t error)
{
    m_nPendingRequirements &= quint8(~REQ_DOCS);
    if (error == Global::ErrorSuccess) {
        UpdateRequirements();
        return;
    }
    ZLV_LOG(L_FATAL, kLog, "Collect user data failed with 0x%08X", unsigned(error));
    // The failure path does not redraw the rows: the delayed handler shows the message and leads
    // back to the previous page. Passing this as context lets Qt drop the call if the page is
    // destroyed within the delay.
    QTimer::singleShot(kCollectErrorDelayMs, this, &CWPDestinationPath::processCollectUserDataError);
}

void CWPDestinationPath::processCollectUserDataError()
{
    showErrorMessage(getDialogParent(), getApplicationName(), QObject::tr(ID_TEXT_UNKNOWN_ERROR_SHORT),
                     QObject::tr(ID_TEXT_UNKNOWN_ERROR_LONG));
    // The message box above is modal and runs its own event loop, so the model and its controller
    // are fetched and tested after it has closed.
    if (CRelocorWizardModel* model = getZRModel(); model && model->wizardCtrl())
        model->wizardCtrl()->goBack();
}

void CWPDestinationPath::OnRefreshClicked()
{
    if (getZRModel()->isOnAgent() && IsVmDataRequired())
        RefreshVmLocations();
    quint8 flags = 0;
    // On the client with external storage the computer is not read again, even when its data is
    // required; the documents may still be collected.
    const bool clientExtStor = getZRModel()->isOnClient() && getZRLogic()->isExtStorMigration();
    if (IsVmDataRequired() && !clientExtStor)
        flags |= REQ_VM_DATA;
    if (IsDocsDataRequired())
        flags |= REQ_DOCS;
    RequestRequirements(flags);
    // Needed after the request, which sets the pending bits but redraws nothing: this call turns
    // the sizes into "calculating" and switches Refresh off. With flags at 0 it simply measures
    // the free space anew.
    UpdateRequirements();
}

QString CWPDestinationPath::GetDocsLocation() const
{
    QString docsLocation;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr,
                            (ZlvZRVMigration_GetDocRootPath, getZRLogic()->GetMigrationHandle(), docsLocation));
    return docsLocation;
}

// Tells whether computer and documents will land on one file system and so share its free space.
// UpdateRequirements then shows a joint total instead of judging the two separately.
bool CWPDestinationPath::IsSameMountPoint()
{
    const QString location = m_pUi->m_frmVmLocation->path();
    const QString docsLocation = GetDocsLocation();
    QString existing;
    QString creating;
    Utils::FindExistingAndCreatingDirectories(location, existing, creating);
    QString vmMountPoint;
    Utils::GetPathMountPoint(existing, vmMountPoint);
    ZLV_LOG(L_INFO, kLog, "VM location mount point '%s'", qUtf8Printable(vmMountPoint));
    QString docsMountPoint;
    const bool found = Utils::GetPathMountPoint(docsLocation, docsMountPoint);
    ZLV_LOG(L_INFO, kLog, "Documents location mount point '%s'", qUtf8Printable(docsMountPoint));
    // If no mount point is found for the documents, the answer is no and the two are measured
    // apart, whatever the strings contain.
    return found && vmMountPoint == docsMountPoint;
}

// Recomputes everything from the current paths and pending bits, so it can be called at any time.
// It sets m_bEnoughSpace, fills the rows, adjusts Refresh and ends with DataChanged, which must
// come last so that listeners see the finished state.
void CWPDestinationPath::UpdateRequirements()
{
    // Starts as true and is narrowed by the checks below. If neither computer nor documents data
    // is required, it stays true.
    m_bEnoughSpace = true;
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_RemoveInaccessiblePaths, (hMigration));
    const bool vm = IsVmDataRequired();
    const bool docs = IsDocsDataRequired();
    const bool same = vm && docs && IsSameMountPoint();
    Ui::WPDestinationPath& ui = *m_pUi;

    QString location;
    quint64 vmDataRequired = 0;
    if (vm) {
        location = ui.m_frmVmLocation->path();
        ZLV_LOG(L_FATAL, kLog, "VM data location: '%s'", qUtf8Printable(location));
        vmDataRequired = GetVal(ZlvZRVMigration_GetDiskSpaceRequired, hMigration, 0);
        ZLV_LOG(L_FATAL, kLog, "VM data required: %llu", static_cast<unsigned long long>(vmDataRequired));
    }
    quint64 docsRequired = 0;
    QString docsLocation;
    if (docs) {
        docsLocation = GetDocsLocation();
        ZLV_LOG(L_FATAL, kLog, "Documents location: '%s'", qUtf8Printable(docsLocation));
        docsRequired = GetVal(ZlvZRVMigration_GetDocsDiskSpaceRequired, hMigration, 0);
        ZLV_LOG(L_FATAL, kLog, "Documents required: %llu", static_cast<unsigned long long>(docsRequired));
    }
    const bool vmPending = m_nPendingRequirements & REQ_VM_DATA;
    const bool docsPending = m_nPendingRequirements & REQ_DOCS;

    if (vm && !same) {
        // Without a chosen location free is 0, so the strict comparison below fails even for a
        // requirement of 0. The label is told that the value is unknown and shows neither a size
        // nor a warning.
        const quint64 free = location.isEmpty() ? 0 : quint64(HostUtils::GetFreeSpaceByName(measuredFolder(location)));
        UpdateRequirementLabels(ui.m_vmRequired, vmDataRequired, vmPending, ui.m_vmAvailable, free,
                                !location.isEmpty(), ui.m_vmAvailableWrn);
        // Exactly enough does not count: 50 needed with 50 free is refused.
        // UpdateRequirementLabels warns by the same rule, with its comparison written the other
        // way round.
        m_bEnoughSpace = m_bEnoughSpace && vmDataRequired < free;
    }
    if (docs && !same) {
        const quint64 free = Utils::GetFreeSpaceInBytes(measuredFolder(docsLocation));
        UpdateRequirementLabels(ui.m_docsRequired, docsRequired, docsPending, ui.m_docsAvailable, free, true,
                                ui.m_docsAvailableWrn);
        m_bEnoughSpace = m_bEnoughSpace && docsRequired < free;
    }
    // Both parts draw on one free space, so their own rows pass no available label and the total
    // row shows it. The subtraction is guarded because the sizes are unsigned: 80 and 30 give 50,
    // while 20 and 30 give 0 instead of wrapping to a huge number.
    if (same) {
        // The computer's part without the documents it holds; never below nothing.
        const quint64 vmOnly = vmDataRequired > docsRequired ? vmDataRequired - docsRequired : 0;
        UpdateRequirementLabels(ui.m_vmRequired, vmOnly, vmPending, nullptr, 0, false, nullptr);
        ZLV_UINT64 docsReserved = 0;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_GetDocsDiskSpaceReserved,
                                (hMigration, vmDataRequired, docsRequired, &docsReserved));
        UpdateRequirementLabels(ui.m_docsRequired, docsRequired + docsReserved, docsPending, nullptr, 0, false,
                                nullptr);
        const quint64 free = quint64(HostUtils::GetFreeSpaceByName(measuredFolder(location)));
        const quint64 total = vmDataRequired + docsRequired;
        UpdateRequirementLabels(ui.m_totalRequired, total, vmPending || docsPending, ui.m_totalAvailable, free,
                                true, ui.m_totalAvailableWrn);
        m_bEnoughSpace = m_bEnoughSpace && total < free;
    }
    enableRefresh(m_nPendingRequirements == 0);
    emit DataChanged();
}

// Refresh is off while the library calculates, and Qt hands the focus it had on to the next stop
// (Customize): it comes back with Refresh, unless the user has moved it meanwhile or used the
// widget that took it (Customize pressed, its dialog closed with Escape after the reading ended,
// leaves the focus on Customize).
void CWPDestinationPath::enableRefresh(bool on)
{
    QPushButton* refresh = m_pUi->m_pbRefresh;
    QWidget* window = refresh->window();
    if (!on) {
        // Must be read before the button is disabled, because disabling moves the focus. The
        // isEnabled test makes repeated calls with false harmless: the focus taker recorded the
        // first time is not overwritten.
        const bool focused = refresh->isEnabled() && window->focusWidget() == refresh;
        refresh->setEnabled(false);
        if (focused) {
            m_refreshLostFocus = true;
            // Read after disabling, so this is the widget Qt chose. It may be null when nothing
            // else could take the focus; then there is nothing to watch, and the focus returns if
            // there is still no focus widget later.
            m_focusTakenFromRefresh = window->focusWidget();
            if (QWidget* taker = m_focusTakenFromRefresh.data()) {
                taker->installEventFilter(this);
                // The window's keyboard navigation presses a focused button on Return before any
                // filter of the button sees the key.
                if (auto* button = qobject_cast<QAbstractButton*>(taker))
                    m_focusTakerPressed =
                        connect(button, &QAbstractButton::pressed, this, &CWPDestinationPath::keepFocusWhereItWent);
            }
        }
        return;
    }
    // Enabling comes first, as a disabled widget cannot receive the focus.
    refresh->setEnabled(true);
    if (m_refreshLostFocus && window->focusWidget() == m_focusTakenFromRefresh.data())
        FocusChain::focus(refresh, Qt::OtherFocusReason);
    keepFocusWhereItWent();
}

// Ends the watch on the widget that took the focus and forgets that Refresh ever had it, so a
// later enableRefresh(true) moves nothing. It is also the clean-up after the focus was given back,
// and calling it with no watch running does no harm.
void CWPDestinationPath::keepFocusWhereItWent()
{
    if (m_focusTakenFromRefresh)
        m_focusTakenFromRefresh->removeEventFilter(this);
    // Needed for a button, whose pressed signal would otherwise stay connected and add one more
    // connection with the next loss of focus.
    disconnect(m_focusTakerPressed);
    m_refreshLostFocus = false;
    m_focusTakenFromRefresh = nullptr;
}

// A click or a key (other than those that move the focus, and modifiers) on the widget that took
// Refresh's focus is the user's: the focus stays there.
bool CWPDestinationPath::eventFilter(QObject* watched, QEvent* event)
{
    if (m_focusTakenFromRefresh && watched == m_focusTakenFromRefresh.data()) {
        bool used = event->type() == QEvent::MouseButtonPress;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Qt numbers Shift, Control, Meta, Alt, Caps Lock, Num Lock and Scroll Lock in one
            // run, which the range covers; AltGr lies outside it and is tested by itself.
            const bool modifier = (key >= Qt::Key_Shift && key <= Qt::Key_ScrollLock) || key == Qt::Key_AltGr;
            used = !modifier && key != Qt::Key_Tab && key != Qt::Key_Backtab;
        }
        if (used)
            keepFocusWhereItWent();
    }
    // The filter just observes: the event goes on to the base class, so the watched widget still
    // gets its click or key.
    return IWPPrepareForMigrate::eventFilter(watched, event);
}

// Fills one row. Without an available label it stops after the required size, and the icon is left
// alone; with one, the icon may still be null.
void CWPDestinationPath::UpdateRequirementLabels(QLabel* required, quint64 requiredSize, bool calculating,
                                                 QLabel* available, quint64 availableSize, bool availableKnown,
                                                 QLabel* icon)
{
    const QString size = calculating ? QObject::tr(ID_TEXT_CALCULATING) : Zolvane::getPrettySizeString(requiredSize, true);
    required->setText(QObject::tr(ID_TEXT_REQUIRED).arg(size));
    if (!available)
        return;
    available->setText(
        QObject::tr(ID_TEXT_AVAILABLE).arg(availableKnown ? Zolvane::getPrettySizeString(availableSize, true) : QString()));
    // An unknown free space never warns. Equal sizes do, in keeping with the strict comparisons in
    // UpdateRequirements.
    const bool warn = availableKnown && requiredSize >= availableSize;
    available->setProperty("highlightColor", warn ? QVariant() : QVariant(true));
    available->setProperty("warningColor", warn ? QVariant(true) : QVariant());
    // Style sheet rules that depend on dynamic properties are not evaluated again when a property
    // changes, so the label is unpolished and polished to take on the new colour. An invalid
    // QVariant above removes the property.
    available->style()->unpolish(available);
    available->style()->polish(available);
    available->update();
    if (icon)
        icon->setPixmap(warn ? QPixmap(QLatin1String(kAlertIcon)) : QPixmap());
}
