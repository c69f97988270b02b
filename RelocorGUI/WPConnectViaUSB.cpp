/*
 * Drives the USB connection page from the migration library's notifications. Initialize starts the
 * cable check. After that a handshake starts the initialisation of the source, its success starts
 * the collection of the documents tree where that is supported, and the end of that step completes
 * the page. Each step is asynchronous: a handler starts the next call and returns, and the result
 * comes back through OnClientNotification. The handlers look at the page state, because the same
 * notification moves the page forward in PS_EXECUTING and finishes the way back in PS_REVERTING.
 */
#include "RelocorGUI/WPConnectViaUSB.h"

#include "RelocorGUI/AgentInstaller.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/InitErrorTexts.h"
#include "RelocorGUI/ZRVCallUtils.h"
#include "ui_WPConnectViaUSB.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"
#include "platform/zlvgui/CWizardController.h"

#include <QEvent>
#include <QResizeEvent>
#include <QWizardPage>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kAgentName[] = "Zolvane Relocor Agent";
const char kCablePixmap[] = ":/Pixmaps/cable.png";
const int kStateIndicatorSize = 24;

namespace HelpTopic {
enum : int { AppStore = 29393, Client = 33151 };
} // namespace HelpTopic

} // namespace

CWPConnectViaUSB::CWPConnectViaUSB(CAbstractWizardModel& model, int pageId, QObject* parent)
    : IWPConnectToAgent(model, pageId, parent), m_ui(new Ui::WPConnectViaUSB)
{
    // The widgets must exist before the monitor is connected, since the slot writes to m_lblState.
    // Being queued, the slot runs from the event loop and not inside the monitor's own emit.
    setupPage();
    connect(&m_hwMonitor, &Relocor::IOChannel::HwMonitor::sChanged, this, &CWPConnectViaUSB::onIOChannelHwChanged,
            Qt::QueuedConnection);
}

CWPConnectViaUSB::~CWPConnectViaUSB()
{
    // Frees only the structure of widget pointers; the widgets themselves are children of the
    // wizard page given to setupUi.
    delete m_ui;
}

void CWPConnectViaUSB::setupPage()
{
    QWizardPage* source = sourcePage();
    m_ui->setupUi(source);
    setTitle(QObject::tr(IDS_WP_ZLV_USB_CONNECT_TITLE));
    const char* install = getZRModel()->isAppStoreEdition() ? ID_TEXT_INSTALL_ZRV_APPSTORE : ID_TEXT_INSTALL_ZRV_SORVI;
    m_ui->m_lblTitle->setText(agentInstallText(install, linkColorName(source)) + QStringLiteral("<br><br>") +
                              QObject::tr(ID_TEXT_CONNECT_USB_CABLE));
    m_ui->m_lblState->setIndicatorSize(kStateIndicatorSize);
    m_ui->m_lblState->setElidingEnabled(false);
    showState(false, QString());
    connect(m_ui->m_lblState, &CProgressIndicator::linkActivated, this, &CWPConnectViaUSB::onUsbStateLinkActivated);
    m_cablePixmap.load(QLatin1String(kCablePixmap));
    m_ui->m_lblPic->installEventFilter(this);
}

// Fits the cable picture to its label at each resize. It scales from the unchanged m_cablePixmap,
// so repeated resizes do not add up blur, and it keeps the proportions: a 400x200 picture in a
// 200x200 label becomes 200x100. The event is passed on, so the label still handles its own
// resize.
bool CWPConnectViaUSB::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->m_lblPic && event->type() == QEvent::Resize && !m_cablePixmap.isNull()) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        m_ui->m_lblPic->setPixmap(m_cablePixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return QObject::eventFilter(watched, event);
}

int CWPConnectViaUSB::getHelpTopicId()
{
    return getZRModel()->isAppStoreEdition() ? HelpTopic::AppStore : HelpTopic::Client;
}

bool CWPConnectViaUSB::IsPresentInTOC(QString& name)
{
    name = QObject::tr(IDS_WP_ZLV_USB_CONNECT_TOC_NAME);
    return true;
}

bool CWPConnectViaUSB::IsInteractive() const
{
    return false;
}

void CWPConnectViaUSB::Initialize()
{
    m_hwMonitor.startCheck(::IOChannel::ModeUsbCable);
}

// The text can be seen only while busy is true, because the same flag drives visibility and
// animation; callers pass false with an empty string to clear the line. Updates are off in between
// so that the change is painted once.
void CWPConnectViaUSB::showState(bool busy, const QString& text)
{
    CProgressIndicator* state = m_ui->m_lblState;
    state->setUpdatesEnabled(false);
    state->toggleAnimation(busy);
    state->setVisible(busy);
    state->setText(text);
    state->setUpdatesEnabled(true);
}

void CWPConnectViaUSB::waitForCable()
{
    showState(false, QString());
    m_hwMonitor.startCheck(::IOChannel::ModeUsbCable);
}

// Ignores modes other than the USB cable. The check ends with the first report, so waitForCable
// has to start it again after a failed or lost connection.
void CWPConnectViaUSB::onIOChannelHwChanged(IOChannel::Mode mode)
{
    if (mode != ::IOChannel::ModeUsbCable)
        return;
    showState(true, QObject::tr(ID_TEXT_USB_CABLE_UNPLUGGED_STATE));
    m_hwMonitor.stopCheck(::IOChannel::ModeUsbCable);
}

void CWPConnectViaUSB::onUsbStateLinkActivated()
{
    const QString text = QObject::tr(ID_TEXT_RECONNECT_USB_CABLE_ON_AGENT_SHORT);
    showInfoMessage(getDialogParent(), getApplicationName(), text, text);
}

void CWPConnectViaUSB::OnClientNotification(MigrationNotification type, err_status_t error)
{
    log_release("", kCategory, 2, "Client computer notification, type = %d, errStatus = 0x%x", int(type),
                unsigned(error));
    switch (type) {
    case MN_CONNECT:
        processConnectNotify(error);
        break;
    case MN_DISCONNECT:
        processDisconnectNotify();
        break;
    case MN_HANDSHAKE:
        processHandshakeNotify();
        break;
    case MN_INITIALIZE_COMPUTER:
        processInitNotify(error);
        break;
    case MN_COLLECT_DOC_ITEMS_TREE:
        processDocItemsTreeNotify(error);
        break;
    default:
        break;
    }
}

// A false result from Revert means that the connection is still closing; completion then comes
// from the disconnect notification, so it must not be reported here as well.
void CWPConnectViaUSB::revertOnNotify()
{
    if (Revert())
        RevertCompleted();
}

void CWPConnectViaUSB::processConnectNotify(err_status_t error)
{
    // Success needs no action here, since the handshake notification takes the work on.
    if (error == Global::ErrorSuccess)
        return;
    if (GetPageState() == PS_EXECUTING)
        waitForCable();
    else if (GetPageState() == PS_REVERTING)
        RevertCompleted();
}

void CWPConnectViaUSB::processDisconnectNotify()
{
    if (GetPageState() == PS_EXECUTING)
        waitForCable();
    else if (GetPageState() == PS_REVERTING)
        RevertCompleted();
}

void CWPConnectViaUSB::processHandshakeNotify()
{
    if (GetPageState() == PS_EXECUTING) {
        showState(true, QObject::tr(ID_TEXT_COLLECTING_SOURCE_INFO_STATE));
        ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_InitializeComputer, (hMigration));
    } else if (GetPageState() == PS_REVERTING) {
        revertOnNotify();
    }
}

// While reverting, the result of the initialisation no longer matters and only the way back is
// continued, whether error reports success or not.
void CWPConnectViaUSB::processInitNotify(err_status_t error)
{
    if (GetPageState() == PS_REVERTING) {
        revertOnNotify();
        return;
    }
    if (error == Global::ErrorSuccess) {
        // The compatibility check runs only when the guest system has passed; if either fails, the
        // wizard goes back instead of completing the page.
        if (!ValidateVmOs() || !checkCompatibilityMode()) {
            getZRModel()->wizardCtrl()->goBack();
            return;
        }
        if (getZRLogic()->isDocItemsTreeSupported()) {
            showState(true, QObject::tr(ID_TEXT_COLLECTING_SOURCE_INFO_STATE));
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CollectDocItemsTree, (getZRLogic()->GetMigrationHandle()));
        } else {
            showState(false, QString());
            ExecutionCompleted();
        }
        return;
    }
    const InitErrorText& row = initErrorText(error);
    QString description = QObject::tr(row.longText);
    // Such texts have two places for the name, and both are filled in one call.
    if (row.withProductName)
        description = description.arg(QLatin1String(kAgentName), QLatin1String(kAgentName));
    showErrorMessage(getDialogParent(), getApplicationName(), QObject::tr(row.shortText), description);
}

// The error is only logged: the page completes even when the documents tree could not be
// collected.
void CWPConnectViaUSB::processDocItemsTreeNotify(err_status_t error)
{
    if (GetPageState() == PS_EXECUTING) {
        log_release("", kCategory, 2, "'Collect doc items tree' result 0x%X", unsigned(error));
        showState(false, QString());
        ExecutionCompleted();
    } else if (GetPageState() == PS_REVERTING) {
        revertOnNotify();
    }
}

// Returns true when there was nothing to disconnect and the revert is finished at once. Otherwise
// it asks the library to close the connection and returns false, and processDisconnectNotify
// completes the revert later.
bool CWPConnectViaUSB::Revert()
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZLV_BOOL bConnected = ZLV_FALSE;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_IsComputerConnected, (hMigration, &bConnected));
    if (bConnected) {
        log_release("", kCategory, 2, "Disconnect from the remote agent.");
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CloseComputer, (hMigration));
        return false;
    }
    log_release("", kCategory, 2, "Not connected to the remote agent.");
    m_hwMonitor.stopCheck(::IOChannel::ModeUsbCable);
    return true;
}

// Shifting by 20 turns bytes into whole MiB, which at 1 MiB/s are seconds. 10 GiB gives 10240 /
// 3600 = 2 hours, as the fraction is dropped; anything under 3600 MiB would give 0 and is raised
// to 1.
quint64 CWPConnectViaUSB::lowSpeedHours(quint64 bytes)
{
    const quint64 hours = (bytes >> 20) / 3600;
    return hours ? hours : 1;
}

bool CWPConnectViaUSB::Commit()
{
    if (!m_bHighSpeedPort) {
        ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CaptureAllSupportedLayouts, (hMigration));
        ZLV_UINT64 diskSpaceRequired = 0;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_GetDiskSpaceRequired, (hMigration, &diskSpaceRequired));
        showWarningMessage(getDialogParent(), getApplicationName(), QObject::tr(ID_TEXT_USB_LOWSPEED_MODE_SHORT),
                           QObject::tr(ID_TEXT_USB_LOWSPEED_MODE_LONG).arg(lowSpeedHours(diskSpaceRequired)));
    }
    showState(false, QString());
    return true;
}
