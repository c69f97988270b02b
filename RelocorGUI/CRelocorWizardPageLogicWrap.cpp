/*
 * Drives a page from idle to executing on entry, to completed by Next or by the page's own report,
 * and through reverting back to idle. Each transition first tests the present state, so a late or
 * repeated call is logged and ignored instead of running a page's work twice. Derived pages
 * override Initialize, Commit and Revert and leave the state to the methods here. The remaining
 * virtuals hold defaults for an interactive page with valid data.
 */
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"

#include <QCoreApplication>
#include <QQuickItem>

namespace {

const char kLog[] = "RelocorWizardModel";

QString text(const char* source)
{
    // The context "QObject" is part of the lookup key; with another one the translations would not
    // be found and the source text would show.
    return QCoreApplication::translate("QObject", source);
}

} // namespace

CRelocorWizardPageLogicWrap::CRelocorWizardPageLogicWrap(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPage(model, pageId, parent)
{
    // A page raises DataChanged when its IsDataValid answer may have changed, and completeChanged
    // follows from it.
    connect(this, &CRelocorWizardPageLogicWrap::DataChanged, this, &CAbstractWizardPage::completeChanged);
}

void CRelocorWizardPageLogicWrap::SetPageState(int state)
{
    // The state is stored before the signal, so a slot that calls GetPageState sees the new value.
    // The signal is sent even if the value is the same as before.
    m_state = state;
    emit stateChanged(state);
}

bool CRelocorWizardPageLogicWrap::isComplete() const
{
    return IsInteractive() && IsDataValid();
}

bool CRelocorWizardPageLogicWrap::validatePage()
{
    return CommitPage();
}

void CRelocorWizardPageLogicWrap::rollBackPage()
{
    RevertPage();
}

bool CRelocorWizardPageLogicWrap::rollbackOnEnter() const
{
    return true;
}

void CRelocorWizardPageLogicWrap::enterPage(GUI::DirectionType)
{
    // A completed page cannot be entered again until it has been reverted to idle.
    if (m_state != PS_IDLE) {
        ZLV_LOG(L_WARN, kLog, "Wrong page state %d", m_state);
        return;
    }
    // The state must change before Initialize runs: a page that finishes at once may call
    // ExecutionCompleted from inside it, which is refused in any state but executing.
    SetPageState(PS_EXECUTING);
    ZLV_LOG(L_INFO, kLog, "Page \"%s\" - executing", titleUtf8().constData());
    Initialize();
}

bool CRelocorWizardPageLogicWrap::CommitPage()
{
    // A page that already finished through ExecutionCompleted passes here without a second Commit.
    if (m_state == PS_COMPLETED)
        return true;
    if (m_state != PS_EXECUTING) {
        ZLV_LOG(L_WARN, kLog, "Page \"%s\" - cannot validate, wrong page state %d", titleUtf8().constData(), m_state);
        return false;
    }
    ZLV_LOG(L_INFO, kLog, "Page \"%s\" - validation changes", titleUtf8().constData());
    const bool committed = Commit();
    // After a failed Commit the page stays executing, so Next can be tried again. Success on this
    // path does not emit pageFinished; only ExecutionCompleted does.
    if (committed) {
        SetPageState(PS_COMPLETED);
        ZLV_LOG(L_INFO, kLog, "Page \"%s\" - completed", titleUtf8().constData());
    }
    return committed;
}

void CRelocorWizardPageLogicWrap::ExecutionCompleted()
{
    // Work that ends after a revert has begun lands here and is dropped, so it cannot mark the
    // page completed.
    if (m_state != PS_EXECUTING) {
        ZLV_LOG(L_WARN, kLog, "Wrong page state %d", m_state);
        return;
    }
    SetPageState(PS_COMPLETED);
    ZLV_LOG(L_INFO, kLog, "Page \"%s\" - completed", titleUtf8().constData());
    emit pageFinished();
}

void CRelocorWizardPageLogicWrap::RevertPage()
{
    if (m_state == PS_REVERTING) {
        ZLV_LOG(L_INFO, kLog, "Page \"%s\" - cannot revert, it's being already reverted", titleUtf8().constData());
        return;
    }
    // An idle page has nothing to undo, and pageRolledBack is not emitted for it.
    if (m_state == PS_IDLE) {
        ZLV_LOG(L_WARN, kLog, "Page \"%s\" - cannot revert, wrong page state %d", titleUtf8().constData(), m_state);
        return;
    }
    SetPageState(PS_REVERTING);
    ZLV_LOG(L_INFO, kLog, "Page \"%s\" - reverting changes", titleUtf8().constData());
    // A Revert that returns true must not call RevertCompleted as well: the second call would find
    // the page idle and only log a warning.
    if (Revert())
        RevertCompleted();
}

void CRelocorWizardPageLogicWrap::RevertCompleted()
{
    if (m_state != PS_REVERTING) {
        ZLV_LOG(L_WARN, kLog, "Wrong page state %d", m_state);
        return;
    }
    SetPageState(PS_IDLE);
    ZLV_LOG(L_INFO, kLog, "Page \"%s\" - reverted", titleUtf8().constData());
    // Sent last, when the page is idle again, so a slot may enter it at once.
    emit pageRolledBack(true);
}

void CRelocorWizardPageLogicWrap::processPageContentChange(QQuickItem* item)
{
    if (!item)
        return;
    const int product = getZRModel() ? getZRModel()->getProductType() : WizardProduct::None;
    const QString mode = product == WizardProduct::Sorvi   ? QStringLiteral("sorvi")
                         : product == WizardProduct::Brelk ? QStringLiteral("brelk")
                                                           : QString("");
    // If the item does not declare this property, Qt adds it as a dynamic one without an error.
    item->setProperty("appExecuteMode", mode);
}

int CRelocorWizardPageLogicWrap::GetNextPageId()
{
    // Pages that branch override this. The flow's final-page test and its creation of the
    // following page use GetDefNextPageId instead.
    return GetDefNextPageId();
}

bool CRelocorWizardPageLogicWrap::IsPresentInTOC(QString& name)
{
    name = title();
    return true;
}

bool CRelocorWizardPageLogicWrap::IsInteractive() const
{
    return true;
}

bool CRelocorWizardPageLogicWrap::IsBackEnabled() const
{
    return true;
}

bool CRelocorWizardPageLogicWrap::IsDataValid() const
{
    return true;
}

bool CRelocorWizardPageLogicWrap::IsCloseBlocked() const
{
    return false;
}

bool CRelocorWizardPageLogicWrap::HandleCancel()
{
    return false;
}

void CRelocorWizardPageLogicWrap::Initialize()
{
}

bool CRelocorWizardPageLogicWrap::Commit()
{
    // A page without work of its own is completed by Next alone.
    return true;
}

bool CRelocorWizardPageLogicWrap::Revert()
{
    return true;
}

void CRelocorWizardPageLogicWrap::handleConnectionLost()
{
    CRelocorWizardLogic* logic = getZRLogic();
    CRelocorWizardModel* model = getZRModel();
    if (!logic || !model)
        return;
    // The migration type picks both the text and the connection page. A migration that is neither
    // network nor USB gets no message and no roll-back.
    if (logic->isNetMigration()) {
        showErrorMessage(getDialogParent(), getApplicationName(), text(ID_TEXT_NET_CONNECT_LOST_ERROR_SHORT),
                         text(ID_TEXT_NET_CONNECT_LOST_ERROR_LONG));
        model->rollbackTo(WP_CONNECT_VIA_NETWORK);
    }
    if (logic->isUsbMigration()) {
        showErrorMessage(getDialogParent(), getApplicationName(), text(ID_TEXT_USB_CONNECT_LOST_ERROR_SHORT),
                         text(ID_TEXT_USB_CONNECT_LOST_ERROR_LONG));
        model->rollbackTo(WP_CONNECT_VIA_USB);
    }
}
