/*
 * Holds the wizard's session with the migration library. Initialize() starts the API, creates the
 * server, agent and migration handles and keeps them only when all of them exist. From then on,
 * events of the library and of the local server controller are queued to this object and handed to
 * the active page. The query methods ask the library anew on each call, so their answers follow
 * the migration type and settings of the moment.
 */
#include "RelocorGUI/CRelocorWizardLogic.h"

#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"
#include "RelocorGUI/CRelocorWizardPageStateController.h"
#include "RelocorGUI/VmProfileSettings.h"

#include "agent/core/ServerController.h"
#include "common/Logger.h"

namespace {

const char kLog[] = "RelocorWizardModel";

// Guest OS versions are family << 8 | release: the unknown one, and the families whose
// reconfiguration image is refreshed before a migration.
constexpr ZLV_UINT32 kUnknownOsVersion = 0xffff;
// Compared with the high byte of a version: 0x0f02 >> 8 is 15, which is listed.
constexpr ZLV_UINT32 kReconfigIsoFamilies[] = {9, 15, 16};

} // namespace

// Weak, so that it shows whether an API instance is alive without keeping it alive; it expires
// with the last owner, and Initialize() can then succeed again.
std::weak_ptr<CRelocorWizardLogic::ApiLoader> CRelocorWizardLogic::ms_weakApiLoaderPtr;

// The same handle is left alone: releasing it first could free the object before the new reference
// is taken.
SdkHandleWrap& SdkHandleWrap::operator=(ZLV_SDK_HANDLE handle)
{
    if (handle != m_handle) {
        release();
        hold(handle);
    }
    return *this;
}

// Overwrites the old handle without freeing it, so release() has to come first. If no reference
// can be added the wrap stays empty, and release() will not free a handle it has no share in.
void SdkHandleWrap::hold(ZLV_SDK_HANDLE handle)
{
    m_handle = kNoSdkHandle;
    if (handle != kNoSdkHandle && ZlvHandle_AddRef(handle) >= 0)
        m_handle = handle;
}

// Resetting the member makes a second call harmless.
void SdkHandleWrap::release()
{
    if (m_handle != kNoSdkHandle)
        ZlvHandle_Free(m_handle);
    m_handle = kNoSdkHandle;
}

// The flag is set only after a successful init, so a failed one is not followed by a deinit.
CRelocorWizardLogic::ApiLoader::~ApiLoader()
{
    if (!initialised)
        return;
    const ZLV_INT32 rc = ZlvZRVApi_Deinit();
    if (rc < 0)
        ZLV_LOG(L_FATAL, kLog, "Error : ZRV API deinit failed with error code : %.8X", unsigned(rc));
    else
        initialised = false;
}

CRelocorWizardLogic::CRelocorWizardLogic(CRelocorWizardModel* model) : QObject(model), m_model(model)
{
    registerMetaTypes();
}

// Notifications are turned off while the migration handle and the event handler still exist, since
// unregistering needs both.
CRelocorWizardLogic::~CRelocorWizardLogic()
{
    // The library would otherwise go on calling into the event handler that goes next.
    TurnClientNotifications(false);
    // A server left running by a page that completed: its port is the agent's own.
    delete m_serverController.data();
}

void CRelocorWizardLogic::registerMetaTypes()
{
    ZrvEvtHandler::registerMetaTypes();
    // Status codes travel as their integer type under the enumeration's name too, as the agent has them.
    qRegisterMetaType<err_status_t>("Global::ErrorCode");
}

// Returns a WizardLogicResult value, except when the SDK server handle fails: then the SDK's own
// negative code is passed on.
int CRelocorWizardLogic::Initialize()
{
    if (std::shared_ptr<ApiLoader> alive = ms_weakApiLoaderPtr.lock()) {
        ZLV_LOG(L_FATAL, kLog, "Error : One ZR API instance already loaded/initialized!");
        return codeValue(WizardLogicResult::ApiUnavailable);
    }
    // Declared before the handle wraps, so on an early return it is destroyed after them and the
    // API is shut down last.
    auto loader = std::make_shared<ApiLoader>();
    ZLV_INT32 rc = ZlvZRVApi_Init(0, 0, nullptr);
    if (rc < 0) {
        ZLV_LOG(L_FATAL, kLog, "Error : ZRV API init failed with error code : %.8X", unsigned(rc));
        ZLV_LOG(L_FATAL, kLog, "Error : ZR API init failed!");
        return codeValue(WizardLogicResult::ApiUnavailable);
    }
    loader->initialised = true;

    SdkHandleWrap hServer;
    const int sdkRc = ZlvSrv_Create(&hServer.GetHandle());
    if (sdkRc < 0) {
        ZLV_LOG(L_FATAL, kLog, "Error : Failed to create SDK server handle, 0x%x", unsigned(sdkRc));
        return sdkRc;
    }
    ZrvHandleWrap hAgent;
    rc = ZlvZRAgent_Create(&hAgent.GetHandle());
    if (rc < 0) {
        ZLV_LOG(L_FATAL, kLog, "Error : Failed to create agent handle. error 0x%X", unsigned(rc));
        return codeValue(WizardLogicResult::HandleFailed);
    }
    ZrvHandleWrap hMigration;
    rc = ZlvZRVMigration_Create(hAgent, hServer, m_model->isOnAgent() ? ZRV_SIDE_AGENT : ZRV_SIDE_CLIENT,
                                &hMigration.GetHandle());
    if (rc < 0) {
        ZLV_LOG(L_FATAL, kLog, "Error : Failed to create migration handle. error 0x%X", unsigned(rc));
        return codeValue(WizardLogicResult::HandleFailed);
    }

    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetType, (hMigration, MT_UNKNOWN));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetVmProfileType, (hMigration, VMP_PRODUCTIVITY));
    // Starting values of the new migration. The app-store edition turns on browser settings and
    // the current user's documents; otherwise documents are off, and browser settings are on only
    // when the wizard runs on the agent.
    if (m_model->isAppStoreEdition()) {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetBrowserSettingsMigrationEnabled, (hMigration, ZLV_TRUE));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetDocsMigrationMode, (hMigration, DMM_CURRENT_USER));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetIntegrationType, (hMigration, IT_LIKE_A_MAC));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetSandboxed, (hMigration, ZLV_TRUE));
    } else {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetBrowserSettingsMigrationEnabled,
                                ( hMigration, getZRModel()->isOnAgent() ? ZLV_TRUE : ZLV_FALSE ));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetDocsMigrationMode, ( hMigration, DMM_NONE ));
    }

    // Stored only now, so a failure above leaves the members as they were, and a failed attempt
    // does not count as a live instance for the next call.
    m_apiLoader = loader;
    m_hAgent = hAgent;
    m_hMigration = hMigration;
    m_hServer = hServer;
    ms_weakApiLoaderPtr = loader;
    return codeValue(WizardLogicResult::Ok);
}

void CRelocorWizardLogic::GetServerHandle(SdkHandleWrap& holder) const
{
    holder = m_hServer;
}

// Created on first use, which means that agentDestinationPaths() creates it too; the destructor
// deletes it.
Relocor::ServerController* CRelocorWizardLogic::getServerController()
{
    if (!m_serverController)
        m_serverController = new Relocor::ServerController;
    return m_serverController;
}

QStringList CRelocorWizardLogic::agentDestinationPaths()
{
    return getServerController()->DestinationPathList();
}

// The early return keeps calls paired: a second registration or connection would deliver an event
// twice. The queued connection brings events from the library's thread to the thread of this
// object, where pages may touch the GUI.
void CRelocorWizardLogic::TurnClientNotifications(bool on)
{
    if (on == m_clientNotificationsOn)
        return;
    if (on) {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_RegHandler,
                                ( GetMigrationHandle(), &ZrvEvtHandler::ZRV_EVENT_CALLBACK, &m_zrvEvtHandler ));
        connect(&m_zrvEvtHandler, &ZrvEvtHandler::sNotify, this, &CRelocorWizardLogic::onClientNotification,
                Qt::QueuedConnection);
    } else {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_UnregHandler,
                                ( GetMigrationHandle(), &ZrvEvtHandler::ZRV_EVENT_CALLBACK, &m_zrvEvtHandler ));
        disconnect(&m_zrvEvtHandler, &ZrvEvtHandler::sNotify, this, &CRelocorWizardLogic::onClientNotification);
    }
    m_clientNotificationsOn = on;
}

// Valid on the agent side only. It does not create the controller, so getServerController() has to
// be called before notifications are turned on.
void CRelocorWizardLogic::TurnAgentNotifications(bool on)
{
    if (!m_model->isOnAgent()) {
        ZLV_LOG(L_FATAL, kLog, "Error : Unable to turn on/off agent notification, invalid current mode.");
        return;
    }
    if (on == m_agentNotificationsOn)
        return;
    Relocor::ServerController* controller = m_serverController;
    if (on && controller)
        connect(controller, &Relocor::ServerController::sNotification, this, &CRelocorWizardLogic::onAgentNotification,
                Qt::QueuedConnection);
    else if (controller)
        disconnect(controller, &Relocor::ServerController::sNotification, this,
                   &CRelocorWizardLogic::onAgentNotification);
    m_agentNotificationsOn = on;
}

// The page is looked up on delivery, so an event queued before a page change reaches the new page.
// Without an active page it is dropped.
void CRelocorWizardLogic::onAgentNotification(NOTIFICATION_WORKING type, quint32 error)
{
    if (CRelocorWizardPageLogicWrap* page = m_model->getPageStateController() ? m_model->getPageStateController()->activePage() : nullptr)
        page->OnAgentNotification(type, error);
}

void CRelocorWizardLogic::onClientNotification(MigrationNotification type, err_status_t error)
{
    if (CRelocorWizardPageLogicWrap* page = m_model->getPageStateController() ? m_model->getPageStateController()->activePage() : nullptr)
        page->OnClientNotification(type, error);
}

// A failed query gives false for whatever types are asked, so the net, USB and external storage
// tests can all be false at once.
bool CRelocorWizardLogic::migrationTypeIs(std::initializer_list<ZLV_INT32> types) const
{
    ZLV_INT32 type = MT_UNKNOWN;
    const ZLV_INT32 rc = ZlvZRVMigration_GetType(m_hMigration, &type);
    if (rc < 0) {
        ZLV_LOG(L_FATAL, kLog, "Error: Unable to get migration type. error 0x%X", unsigned(rc));
        return false;
    }
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool CRelocorWizardLogic::isNetMigration() const
{
    return migrationTypeIs({MT_P2V_WITHIN_NET, MT_P2V_WITHIN_NET_NO_RSM});
}

bool CRelocorWizardLogic::isUsbMigration() const
{
    return migrationTypeIs({MT_P2V_WITHIN_USB});
}

bool CRelocorWizardLogic::isExtStorMigration() const
{
    return migrationTypeIs({MT_P2V_WITHIN_EXTSTOR});
}

// Net and USB migrations read the version from the agent's system configuration, external storage
// from the VM's configuration. For other types the result is true with `out` untouched, so the
// caller has to preset it.
bool CRelocorWizardLogic::getVmOsVersion(ZLV_UINT32& out) const
{
    if (isNetMigration() || isUsbMigration()) {
        if (!m_hAgent)
            return false;
        ZrvHandleWrap hSysCfg;
        ZrvHandleWrap vmOsInfo;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (m_hAgent, &hSysCfg.GetHandle()));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetVmOs, (hSysCfg, &vmOsInfo.GetHandle()));
        out = GetVal(ZlvZRVSysCfgOsInfo_GetZlvOsVersion, vmOsInfo, kUnknownOsVersion);
        return true;
    }
    if (isExtStorMigration()) {
        const ZLV_INT32 rc = ZlvZRVMigration_GetVmConfigOsType(m_hMigration, &out);
        if (rc < 0) {
            ZLV_LOG(L_FATAL, kLog, "Error: Failed to get the vm guest operating system type. error 0x%X", unsigned(rc));
            return false;
        }
    }
    return true;
}

// The preset covers the types for which getVmOsVersion() writes nothing: the version is then
// 0xffff. The library is asked about the VM only if the version step succeeded.
bool CRelocorWizardLogic::vmToCreateWithOsVersion(ZLV_UINT32& version) const
{
    version = kUnknownOsVersion;
    return getVmOsVersion(version) && GetVal(ZlvZRVMigration_IsVmMustCreated, m_hMigration, true);
}

bool CRelocorWizardLogic::isReconfigIsoUpdateNeeded() const
{
    if (!m_model->isOnClient())
        return false;
    ZLV_UINT32 version;
    if (!vmToCreateWithOsVersion(version))
        return false;
    // An unknown version, 0xffff, gives family 255, which is not in the list, so no update is
    // asked for.
    const ZLV_UINT32 family = version >> 8;
    return std::find(std::begin(kReconfigIsoFamilies), std::end(kReconfigIsoFamilies), family) !=
           std::end(kReconfigIsoFamilies);
}

// Same conditions as for the image update (client side, VM still to be created), but the decision
// on the version lies with isVmProfileSupportedOs().
bool CRelocorWizardLogic::isVmProfileSupported() const
{
    if (!m_model->isOnClient())
        return false;
    ZLV_UINT32 version;
    return vmToCreateWithOsVersion(version) && isVmProfileSupportedOs(version);
}

// The tree needs all three abilities together; one missing, or compatibility information that
// cannot be read, turns it off.
bool CRelocorWizardLogic::isDocItemsTreeSupported() const
{
    ZrvHandleWrap hInfo;
    const ZLV_INT32 rc = ZlvZRVMigration_GetCompatibilityInfo(m_hMigration, &hInfo.GetHandle());
    if (rc < 0) {
        ZLV_LOG(L_FATAL, kLog, "Failed to get compatibility info error 0x%X", unsigned(rc));
        return false;
    }
    return GetVal(ZlvZRVCompatibilityInfo_IsCollectDocItemsTreeSupported, hInfo, true) &&
           GetVal(ZlvZRVCompatibilityInfo_IsBookmarksMigrationSupported, hInfo, true) &&
           GetVal(ZlvZRVCompatibilityInfo_IsCollectUserDataSupported, hInfo, true);
}
