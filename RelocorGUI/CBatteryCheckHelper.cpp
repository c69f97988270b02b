/*
 * Runs a power check as a loop on the event loop: a start method sets the kind of check,
 * CheckBatteryStatus() asks, and both kinds of answer meet in UpdateStatus(). A good answer
 * schedules completion; a bad one shows the box and schedules the next round. Completion goes
 * through a zero-interval timer, so the owner hears Completed() only after the start method has
 * returned, even when the local answer is good at once.
 */
#include "RelocorGUI/CBatteryCheckHelper.h"

#include "RelocorGUI/CStatusCheckMessageBox.h"
#include "RelocorGUI/ZrvEvtHandler.h"

#include "agent/app/kit/UiConstants.h"

#include <QWidget>

namespace {

const char kCategory[] = "RelocorWizardModel";
const int kRecheckIntervalMs = 1000;

} // namespace

CBatteryCheckHelper::CBatteryCheckHelper(QObject* parent)
    : QObject(parent), m_parentWidget(qobject_cast<QWidget*>(parent))
{
    m_recheckTimer.setSingleShot(true);
    m_recheckTimer.setInterval(kRecheckIntervalMs);
    connect(&m_recheckTimer, &QTimer::timeout, this, &CBatteryCheckHelper::CheckBatteryStatus);
    m_completeTimer.setSingleShot(true);
    m_completeTimer.setInterval(0);
    connect(&m_completeTimer, &QTimer::timeout, this, &CBatteryCheckHelper::OnCheckCompleted);
}

CBatteryCheckHelper::~CBatteryCheckHelper()
{
    // The box is a child of the parent widget, not of this helper, so it has to be deleted here.
    // If the widget went first, the QPointer is null and the delete does nothing.
    delete m_msgBox.data();
}

void CBatteryCheckHelper::StartLocalCheck()
{
    m_checkType = CT_LOCAL;
    CheckBatteryStatus();
}

void CBatteryCheckHelper::StartSourceCheck(ZRV_HANDLE hMigration, QObject* eventHandler)
{
    m_hMigration = hMigration;
    m_evtHandler = eventHandler;
    m_checkType = CT_SOURCE;
    CheckBatteryStatus();
}

void CBatteryCheckHelper::CheckBatteryStatus()
{
    log_release("", kCategory, 2, "Check the power battery state on %d", m_checkType);
    switch (m_checkType) {
    case CT_LOCAL: {
        ZLV_BOOL bOnline = ZLV_FALSE;
        ZRV_STATUS res = 0;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_GetLocalBatteryStatus, (&bOnline, &res));
        log_release("", kCategory, 2, "Power battery status check result 0x%x, %d", res, int(bOnline));
        // A computer whose power cannot be read is not held up.
        UpdateStatus(res == Global::ErrorSuccess ? bOnline != ZLV_FALSE : true);
        break;
    }
    case CT_SOURCE:
        if (m_evtHandler) {
            // Each re-check passes here again; without this the connections would pile up and one
            // answer would be handled several times.
            disconnect(m_evtHandler, nullptr, this, nullptr);
            // The library emits on its own thread.
            ZrvEvtHandler::registerMetaTypes();
            // The handler is held as a plain QObject, so the signal is named by its text, and the
            // argument types must be spelled as they are registered.
            connect(m_evtHandler, SIGNAL(sNotify(MigrationNotification, err_status_t)), this,
                    SLOT(OnClientNotify(MigrationNotification, err_status_t)), Qt::QueuedConnection);
        }
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CheckBattery, (m_hMigration));
        break;
    default:
        // Completes even without a valid type, so that an owner waiting for Completed() is not
        // left hanging.
        log_release("", kCategory, 0, "Wrong check type, %d", m_checkType);
        m_completeTimer.start();
        break;
    }
}

void CBatteryCheckHelper::OnClientNotify(MigrationNotification type, err_status_t error)
{
    // A late answer, queued before the check completed, belongs to no check.
    if (type != MN_CHECK_BATTERY || m_checkType != CT_SOURCE)
        return;
    log_release("", kCategory, 2, "Power battery status check result 0x%x", error);
    // Only this one code means that the cable is missing; other errors let the migration go on.
    UpdateStatus(error != Global::ErrPowerState);
}

void CBatteryCheckHelper::UpdateStatus(bool ok)
{
    if (ok) {
        m_completeTimer.start();
        return;
    }
    // Built in the first bad round and kept through the later ones, so the box does not flicker
    // with each re-check.
    if (!m_msgBox) {
        m_msgBox = new CStatusCheckMessageBox(m_parentWidget);
        if (m_checkType == CT_LOCAL)
            m_msgBox->setTexts(QObject::tr(ID_TEXT_PLUG_POWER_CABLE_HOST_SHORT),
                               QObject::tr(ID_TEXT_PLUG_POWER_CABLE_HOST_LONG));
        else
            m_msgBox->setTexts(QObject::tr(ID_TEXT_PLUG_POWER_CABLE_SOURCE_SHORT),
                               QObject::tr(ID_TEXT_PLUG_POWER_CABLE_SOURCE_LONG));
        m_msgBox->setStatusText(QObject::tr(ID_TEXT_CHECKING_BATTERY_STATE));
        m_msgBox->setButtons(QObject::tr(ID_TEXT_BTN_CONTINUE_ANYWAY), QString(), QString());
        connect(m_msgBox, &CStatusCheckMessageBox::button1Clicked, this, &CBatteryCheckHelper::OnCheckSkipped);
        m_msgBox->show();
    }
    m_recheckTimer.start();
}

void CBatteryCheckHelper::OnCheckSkipped()
{
    log_release("", kCategory, 2, "Power battery check is skipped");
    m_completeTimer.start();
}

void CBatteryCheckHelper::OnCheckCompleted()
{
    // The order matters: timer, box and connection are gone and the type is reset before the
    // signal, because the owner may delete this helper in its slot. Nothing may touch a member
    // after the emit.
    m_recheckTimer.stop();
    if (m_msgBox) {
        m_msgBox->close();
        delete m_msgBox.data();
    }
    if (m_checkType == CT_SOURCE && m_evtHandler)
        disconnect(m_evtHandler, nullptr, this, nullptr);
    m_checkType = CT_NONE;
    emit Completed();
}
