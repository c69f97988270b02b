/*
 * Lets the user choose between USB, network and external storage migration and prepares the
 * migration for that choice. CWPMigrationMode is a shell that forwards its calls by name to a
 * separate QObject, either one handed in or a CWPMigrationModePrivate. The buttons write the mode
 * to the migration handle, and the button states, the next page and Commit are then decided by
 * asking the logic which mode holds. Commit finishes at once in the App Store edition; otherwise
 * it starts a battery check, whose completion moves the wizard on.
 */
#include "RelocorGUI/WPMigrationMode.h"

#include "RelocorGUI/CBatteryCheckHelper.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/QuickItemUtils.h"

#include <QMetaObject>
#include <QQuickItem>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kPageQml[] = "qrc:/qml/WPMigrationModePage.qml";

namespace HelpTopic {
enum : int { AppStore = 29202, Client = 33149 };
} // namespace HelpTopic

} // namespace

CWPMigrationMode::CWPMigrationMode(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CWPMigrationMode(model, pageId, parent, nullptr)
{
}

CWPMigrationMode::CWPMigrationMode(CAbstractWizardModel& model, int pageId, QObject* parent, QObject* implementation)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
    // The page becomes the parent and so the owner: an implementation handed in is deleted with
    // it, as the default one is.
    if (implementation)
        implementation->setParent(this);
    // m_pPrivate is not yet set while the default implementation is being constructed, so that
    // constructor must not call page methods that forward to it.
    m_pPrivate = implementation ? implementation : new CWPMigrationModePrivate(this);
}

int CWPMigrationMode::getHelpTopicId()
{
    int topic = 0;
    // The method is found at run time by name and parameter types, so it must be a slot or
    // Q_INVOKABLE, and a rename shows up only as a false return, which falls back to the base
    // class. In the same thread the call is direct, so the result is filled in when it returns.
    if (!QMetaObject::invokeMethod(m_pPrivate, "helpTopic", Qt::AutoConnection, Q_RETURN_ARG(int, topic)))
        return CRelocorWizardPageLogicWrap::getHelpTopicId();
    return topic;
}

QUrl CWPMigrationMode::pageQml() const
{
    QUrl url;
    if (!QMetaObject::invokeMethod(m_pPrivate, "pageQml", Qt::AutoConnection, Q_RETURN_ARG(QUrl, url)))
        return CRelocorWizardPageLogicWrap::pageQml();
    return url;
}

CContentInfo* CWPMigrationMode::createContentInfo(CDeclarativeWizardContentProvider* provider,
                                                  const QVariantMap& properties)
{
    CContentInfo* info = nullptr;
    // The argument types named here must match the implementation's signature; otherwise the
    // lookup fails and the base class makes the content.
    if (!QMetaObject::invokeMethod(m_pPrivate, "createContentInfo", Qt::AutoConnection, Q_RETURN_ARG(CContentInfo*, info),
                                   Q_ARG(CDeclarativeWizardContentProvider*, provider), Q_ARG(QVariantMap, properties)))
        return CRelocorWizardPageLogicWrap::createContentInfo(provider, properties);
    return info;
}

void CWPMigrationMode::processPageContentChange(QQuickItem* item)
{
    CRelocorWizardPageLogicWrap::processPageContentChange(item);
    // The return value is ignored: an implementation without this method just adds nothing to the
    // base class's work.
    QMetaObject::invokeMethod(m_pPrivate, "processPageContentChange", Qt::AutoConnection, Q_ARG(QQuickItem*, item));
}

int CWPMigrationMode::GetDefNextPageId()
{
    int next = 0;
    if (!QMetaObject::invokeMethod(m_pPrivate, "GetDefNextPageId", Qt::AutoConnection, Q_RETURN_ARG(int, next)))
        return 0;
    return next;
}

bool CWPMigrationMode::IsPresentInTOC(QString& name)
{
    bool present = false;
    // The name goes through as a reference, so what the implementation writes reaches the caller
    // directly.
    if (!QMetaObject::invokeMethod(m_pPrivate, "IsPresentInTOC", Qt::AutoConnection, Q_RETURN_ARG(bool, present),
                                   Q_ARG(QString&, name)))
        return CRelocorWizardPageLogicWrap::IsPresentInTOC(name);
    return present;
}

bool CWPMigrationMode::Commit()
{
    bool committed = false;
    // An implementation that lacks the method counts as a refusal, so the wizard does not move on.
    if (!QMetaObject::invokeMethod(m_pPrivate, "Commit", Qt::AutoConnection, Q_RETURN_ARG(bool, committed)))
        return false;
    return committed;
}

bool CWPMigrationMode::Revert()
{
    bool reverted = false;
    if (!QMetaObject::invokeMethod(m_pPrivate, "Revert", Qt::AutoConnection, Q_RETURN_ARG(bool, reverted)))
        return false;
    return reverted;
}

CWPMigrationModePrivateBase::CWPMigrationModePrivateBase(CWPMigrationMode* page) : QObject(page), m_page(page)
{
}

CWPMigrationModePrivateBase::~CWPMigrationModePrivateBase()
{
    // A check still running when the page goes would keep its box and its timers.
    delete m_batteryCheckHelper.data();
}

ZrvHandleWrap CWPMigrationModePrivateBase::migrationHandle() const
{
    return m_page->getZRLogic()->GetMigrationHandle();
}

// Has two ways to finish. Outside the App Store edition it starts a local battery check and
// returns false, and onBatteryCheckCompleted later turns the notifications on and continues. In
// the App Store edition it does its work here and returns true.
bool CWPMigrationModePrivateBase::Commit()
{
    CRelocorWizardLogic* logic = m_page->getZRLogic();
    if (!m_page->getZRModel()->isAppStoreEdition()) {
        // Pressing Next again drops a check left from the previous attempt, so two cannot both
        // report completion; deleting a null pointer does nothing.
        delete m_batteryCheckHelper.data();
        m_batteryCheckHelper = new CBatteryCheckHelper(CRelocorWizardPage::getDialogParent());
        connect(m_batteryCheckHelper, &CBatteryCheckHelper::Completed, this,
                &CWPMigrationModePrivateBase::onBatteryCheckCompleted);
        m_batteryCheckHelper->StartLocalCheck();
        return false;
    }
    ZrvHandleWrap hMigration = migrationHandle();
    ZLV_BOOL bExtStorModeOnClient = ZLV_FALSE;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_IsExtStorModeOnClient, (hMigration, &bExtStorModeOnClient));
    // The peer's product type is set unless external storage mode is on. A failure of either call
    // is logged and does not stop Commit.
    if (!bExtStorModeOnClient) {
        ZrvHandleWrap hAgent = logic->GetAgentHandle();
        ZrvHandleWrap hPeerInfo;
        ZLV_INT32 rc = ZlvZRAgent_GetPeerInfo(hAgent, &hPeerInfo.GetHandle());
        if (rc < 0)
            log_release("", kCategory, 0, "Error : Unable to get self peer info error 0x%X", unsigned(rc));
        rc = ZlvZRVPeerInfo_SetProductType(hPeerInfo, ZR_PROD_APPSTORE);
        if (rc < 0)
            log_release("", kCategory, 0, "Error : Unable to set self peer product type error 0x%X", unsigned(rc));
    }
    logic->TurnClientNotifications(true);
    return true;
}

void CWPMigrationModePrivateBase::onBatteryCheckCompleted()
{
    // The helper is still in its own signal: it goes once that has returned.
    if (m_batteryCheckHelper)
        m_batteryCheckHelper->deleteLater();
    // Cleared by hand because the helper lives on until the event loop deletes it; until then the
    // destructor or another Commit would otherwise delete it directly.
    m_batteryCheckHelper = nullptr;
    m_page->getZRLogic()->TurnClientNotifications(true);
    m_page->ExecutionCompleted();
}

bool CWPMigrationModePrivateBase::Revert()
{
    // Notifications go off before the computer is cleared, the reverse of going forward, where
    // they are turned on last. Clearing is done whichever mode was chosen.
    m_page->getZRLogic()->TurnClientNotifications(false);
    ZrvHandleWrap hMigration = migrationHandle();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ClearComputer, ( hMigration ));
    return true;
}

CWPMigrationModePrivate::CWPMigrationModePrivate(CWPMigrationMode* page) : CWPMigrationModePrivateBase(page)
{
    page->setTitle(QObject::tr(IDS_WP_MIGRATION_MODE_TITLE));
    ZrvHandleWrap hMigration = migrationHandle();
    // A mode is set before the page is first drawn, so processPageContentChange has a choice to
    // show as checked.
    const ZLV_INT32 type = page->getZRModel()->isUsbPreferred() ? MT_P2V_WITHIN_USB : MT_P2V_WITHIN_NET;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetType, ( hMigration, type ));
}

void CWPMigrationModePrivate::processButtonState(QQuickItem* pageItem, QString objectName, const char* slot_method,
                                                 bool selected)
{
    QQuickItem* button = findChildItem(pageItem, objectName);
    if (!button)
        return;
    // Set before the signal is connected, so showing the current mode does not run the slot and
    // set the type again.
    if (selected)
        button->setProperty("checked", true);
    connect(button, SIGNAL(toggled(bool)), this, slot_method);
}

void CWPMigrationModePrivate::announceNextPage()
{
    // Tells the flow that the default next page may have changed; without a flow there is nobody
    // to tell.
    if (CAbstractWizardPageFlow* flow = page()->getPageFlow())
        emit flow->defNextPageIdChanged(page()->pageId());
}

void CWPMigrationModePrivate::onButtonWithinUsbToggled(bool checked)
{
    // The button that loses the choice also emits toggled, with false, and must not set its own
    // mode.
    if (!checked)
        return;
    ZrvHandleWrap hMigration = migrationHandle();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetType, (hMigration, MT_P2V_WITHIN_USB));
    // Comes after the type is set, because GetDefNextPageId works out its answer from the current
    // mode.
    announceNextPage();
}

void CWPMigrationModePrivate::onButtonWithinNetToggled(bool checked)
{
    if (!checked)
        return;
    ZrvHandleWrap hMigration = migrationHandle();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetType, (hMigration, MT_P2V_WITHIN_NET));
    announceNextPage();
}

void CWPMigrationModePrivate::onButtonWithinExtStorToggled(bool checked)
{
    if (!checked)
        return;
    ZrvHandleWrap hMigration = migrationHandle();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetType, (hMigration, MT_P2V_WITHIN_EXTSTOR));
    announceNextPage();
}

QUrl CWPMigrationModePrivate::pageQml()
{
    return QUrl(QLatin1String(kPageQml));
}

CContentInfo* CWPMigrationModePrivate::createContentInfo(CDeclarativeWizardContentProvider* provider,
                                                         QVariantMap properties)
{
    return new CQmlContentInfo(pageQml(), provider, properties, nullptr);
}

void CWPMigrationModePrivate::processPageContentChange(QQuickItem* item)
{
    // There are no buttons to look up without an item. Each call with one searches that item
    // afresh and connects the buttons it finds there.
    if (!item)
        return;
    CRelocorWizardLogic* logic = page()->getZRLogic();
    processButtonState(item, QStringLiteral("btnWithinUsb"), SLOT(onButtonWithinUsbToggled(bool)), logic->isUsbMigration());
    processButtonState(item, QStringLiteral("btnWithinNet"), SLOT(onButtonWithinNetToggled(bool)), logic->isNetMigration());
    processButtonState(item, QStringLiteral("btnWithinExtStor"), SLOT(onButtonWithinExtStorToggled(bool)),
                       logic->isExtStorMigration());
}

int CWPMigrationModePrivate::GetDefNextPageId()
{
    CRelocorWizardLogic* logic = page()->getZRLogic();
    // USB leads to its connection page and external storage to the image page; anything else falls
    // through to the network page.
    if (logic->isUsbMigration())
        return WP_CONNECT_VIA_USB;
    if (logic->isExtStorMigration())
        return WP_EX_STORAGE_IMAGE;
    return WP_CONNECT_VIA_NETWORK;
}

bool CWPMigrationModePrivate::IsPresentInTOC(QString& name)
{
    name = QObject::tr(IDS_WP_MIGRATION_MODE_TOC_NAME);
    return true;
}

int CWPMigrationModePrivate::helpTopic()
{
    return page()->getZRModel()->isAppStoreEdition() ? HelpTopic::AppStore : HelpTopic::Client;
}

bool CWPMigrationModePrivate::Commit()
{
    CRelocorWizardLogic* logic = page()->getZRLogic();
    // A network migration creates its computer and then goes through the base Commit, external
    // storage goes straight to the base, and USB ends in the message below with false, so no
    // battery check starts and notifications stay as they were.
    if (logic->isNetMigration()) {
        ZrvHandleWrap hMigration = migrationHandle();
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CreateComputer, ( hMigration ));
    }
    if (!logic->isUsbMigration())
        return CWPMigrationModePrivateBase::Commit();
    showErrorMessage(CRelocorWizardPage::getDialogParent(), CRelocorWizardPage::getApplicationName(),
                     QObject::tr(ID_TEXT_USB_MIGRATION_NOT_SUPPORTED_SHORT),
                     QObject::tr(ID_TEXT_USB_MIGRATION_NOT_SUPPORTED_LONG));
    return false;
}
