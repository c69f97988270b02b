/*
 * Fills the destination form with defaults, keeps it in step with the chosen folder, and on Commit
 * passes name and path to the migration library. Initialize sets title, name and folder first,
 * then visibility and space figures, because those depend on the folder. A later change of folder
 * repeats the last two steps and emits DataChanged. IsDataValid and IsBackEnabled read the shared
 * m_nPendingRequirements, and IsDataValid also m_bEnoughSpace. Commit and GetNextPageId both ask
 * IsWinActivationPageNeeded, so that the work done on leaving matches the page that follows.
 */
#include "RelocorGUI/WPDestinationPath.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/SelectVolumesDlg.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/ProductPaths.h"
#include "agent/app/kit/UiConstants.h"
#include "agent/core/ServerController.h"
#include "common/HostUtils.h"
#include "platform/sdk/ZlvSdkSession.h"
#include "platform/sdk/ZlvSdkVmConfig.h"
#include "platform/sysutils/MountTable.h"

#include "ui_WPDestinationPath.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWizardPage>

namespace {

const char kLog[] = "RelocorWizardModel";
// The characters a name may not hold, in the order the message lists them.
const char kInvalidNameChars[] = "\\/:*?\"<>|";
const char kAppListsFile[] = "AppLists.xml";
const char kVmBundleSuffix[] = "zvm";
const char kDataFolderSuffix[] = "zmigrated";
// The SDK's local login: no user, default port, security level 2, its timeout and flags.
const int kSdkSecurityLevel = 2;
// In milliseconds, so 100 seconds; the login, the folder query and the logoff are each given this
// value.
const unsigned kSdkTimeoutMs = 100000;
const unsigned kSdkLoginFlags = 4;
// The guest OS version when the library does not know it.
const ZLV_UINT32 kUnknownOsVersion = 0xffff;

} // namespace

CWPDestinationPath::CWPDestinationPath(CAbstractWizardModel& model, QObject* parent)
    : IWPPrepareForMigrate(model, WP_DESTINATION_PATH, parent), m_pUi(new Ui::WPDestinationPath)
{
    InitPage();
}

CWPDestinationPath::~CWPDestinationPath()
{
    // Frees the structure of widget pointers only; the widgets are children of the wizard page.
    delete m_pUi;
}

void CWPDestinationPath::InitPage()
{
    QWizardPage* source = sourcePage();
    m_pUi->setupUi(source);
    setTitle(QObject::tr(IDS_WP_DESTINATION_TITLE));
    m_pUi->m_frmVmLocation->setDialogParent(source);
    m_pUi->m_frmVmLocation->setSelectionMode(CFilePathSelector::FolderSelection);
    m_pUi->m_frmVmLocation->setShortDisplayNames(true);
    if (CRelocorWizardModel* model = getZRModel())
        m_pUi->m_frmVmLocation->setMenuStyleSheet(model->getParams().styleSheet);

    // The message quotes the caption of the Refresh button, so it can be built only after setupUi
    // has set that caption.
    m_pUi->m_lblNoDestination->setText(QObject::tr(ID_TEXT_NO_EXTERNAL_STORAGE).arg(m_pUi->m_pbRefresh->text()));

    // A new name changes neither space nor visibility, so it only signals DataChanged; a new
    // folder affects both and goes through OnVmLocationChanged.
    connect(m_pUi->m_leVmName, &QLineEdit::textChanged, this, &CRelocorWizardPageLogicWrap::DataChanged);
    connect(m_pUi->m_frmVmLocation, &CFilePathSelector::pathChanged, this, &CWPDestinationPath::OnVmLocationChanged);
    connect(m_pUi->m_pbRefresh, &QPushButton::clicked, this, &CWPDestinationPath::OnRefreshClicked);
    connect(m_pUi->m_customizeButton, &QPushButton::clicked, this, &CWPDestinationPath::showSelectVolumesDlg);
}

int CWPDestinationPath::getHelpTopicId()
{
    return getWizardHelpTopic();
}

// On the agent a name and folder are needed in every case; elsewhere they are needed unless only
// documents are migrated.
bool CWPDestinationPath::IsVmDataRequired() const
{
    if (getZRModel()->isOnAgent())
        return true;
    return !GetVal(ZlvZRVMigration_IsDocsOnlyMigration, getZRLogic()->GetMigrationHandle(), true);
}

// The order of the questions decides: the agent and an explicit exclusion rule documents out
// before the mode is looked at. With mode 0 the documents still count when the migration is of
// documents only. This can be true together with IsVmDataRequired, namely when the mode is not 0
// and the migration is not of documents only.
bool CWPDestinationPath::IsDocsDataRequired() const
{
    if (getZRModel()->isOnAgent())
        return false;
    ZrvHandleWrap& hMigration = getZRLogic()->GetMigrationHandle();
    if (GetVal(ZlvZRVMigration_IsDocItemsMigrationExcluded, hMigration, true))
        return false;
    if (GetVal(ZlvZRVMigration_GetDocsMigrationMode, hMigration, 0) != 0)
        return true;
    return GetVal(ZlvZRVMigration_IsDocsOnlyMigration, hMigration, true);
}

bool CWPDestinationPath::IsCustomizeAllowed() const
{
    return getZRModel()->isOnAgent() || !getZRLogic()->isExtStorMigration();
}

void CWPDestinationPath::Initialize()
{
    UpdateTitleText();
    if (IsVmDataRequired()) {
        InitVmName();
        InitVmLocation();
    }
    // Comes after the folder is set, because it reads the selector's path and compares the mount
    // points.
    UpdateControlsVisibility();
    if (IsDocsDataRequired()) {
        m_pUi->m_docsLocation->setText(GetDocsLocation());
        RequestRequirements(REQ_DOCS);
    }
    UpdateRequirements();
}

void CWPDestinationPath::UpdateTitleText()
{
    // Stands for the case without a virtual machine or disks; the four other titles follow from
    // machine or disks, and agent or not.
    const char* text = ID_TEXT_ENSURE_DOCS_FREE_SPACE;
    if (IsVmDataRequired()) {
        const bool vm = GetVal(ZlvZRVMigration_IsVmMustCreated, getZRLogic()->GetMigrationHandle(), true);
        if (getZRModel()->isOnAgent())
            text = vm ? ID_TEXT_CHOOSE_EXTERNAL_STORAGE_VM : ID_TEXT_CHOOSE_EXTERNAL_STORAGE_HDI;
        else
            text = vm ? ID_TEXT_CHOOSE_VM_NAME_LOCATION : ID_TEXT_CHOOSE_HDI_NAME_LOCATION;
    }
    m_pUi->m_lblTitle->setText(QObject::tr(text));
}

void CWPDestinationPath::InitVmName()
{
    QString sVmName;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr,
                            (ZlvZRVMigration_GetVmName, getZRLogic()->GetMigrationHandle(), sVmName));
    // The name held by the library is kept only on the client when it migrates from external
    // storage; in the other cases a generated one replaces it.
    if (!(getZRModel()->isOnClient() && getZRLogic()->isExtStorMigration()))
        sVmName = GenerateVmName();
    ZLV_LOG(L_INFO, kLog, "Default virtual machine/virtual disk name is '%s'", qUtf8Printable(sVmName));
    m_pUi->m_leVmName->setText(sVmName);
}

// When only virtual disks are made, the name of the source computer is used. For a virtual machine
// the name is derived from the version of the guest system found in the agent's system
// configuration.
QString CWPDestinationPath::GenerateVmName()
{
    CRelocorWizardLogic* logic = getZRLogic();
    if (!GetVal(ZlvZRVMigration_IsVmMustCreated, logic->GetMigrationHandle(), true))
        return GetVal(ZlvZRVMigration_GetComputerName, logic->GetMigrationHandle(), QString());
    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hVmOsInfo;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (getZRLogic()->GetAgentHandle(), &hSysCfg.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetVmOs, (hSysCfg, &hVmOsInfo.GetHandle()));
    const ZLV_UINT32 version = GetVal(ZlvZRVSysCfgOsInfo_GetZlvOsVersion, hVmOsInfo, kUnknownOsVersion);
    return ZlvSdk::CVmConfig::GenerateVmName(version);
}

// On the agent this is the list of its destination paths. Elsewhere it is one folder: the
// library's initial directory, replaced by the default folder of the local server when that can be
// read. The App Store edition does not ask the server. Outside the agent the list has one entry
// even if that entry is an empty string.
QStringList CWPDestinationPath::GetDefaultVmPathList()
{
    CRelocorWizardLogic* logic = getZRLogic();
    if (getZRModel()->isOnAgent())
        return logic->agentDestinationPaths();

    ZrvHandleWrap hMigration = logic->GetMigrationHandle();
    QString vmDir;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVMigration_GetInitialVmDirectory, hMigration, vmDir));
    if (!getZRModel()->isAppStoreEdition()) {
        SdkHandleWrap hServer;
        logic->GetServerHandle(hServer);
        // Starts as a failure so that a missing server handle also ends in the warning below.
        SdkResult result = SdkResult::InvalidHandle;
        bool loggedIn = false;
        int connected = 0;
        if (hServer) {
            result = asSdkResult(ZLV_RESULT(ZlvSrv_IsConnected(hServer, &connected)));
            // An existing connection is reused. loggedIn is set only for a login made here, so the
            // logoff below cannot end a session that was already open.
            if (failed(result) || !connected) {
                result = ZlvSdk::LoginLocal(hServer, nullptr, 0, kSdkSecurityLevel, kSdkTimeoutMs, kSdkLoginFlags);
                loggedIn = succeeded(result);
            }
        }
        if (failed(result))
            ZLV_LOG(L_WARN, kLog, "Warning : Possibly no dispatcher connection available, error 0x%X",
                    toZlvResult(result));
        QByteArray folder;
        // Also tried after a failed login; if it fails or gives an empty folder, vmDir keeps the
        // library's directory.
        if (hServer && succeeded(ZlvSdk::GetDefaultVmFolder(hServer, folder, kSdkTimeoutMs)) && !folder.isEmpty())
            vmDir = QString::fromUtf8(folder);
        // The folder is read: a session that will not end is left to the dispatcher.
        if (loggedIn)
            static_cast<void>(ZlvSdk::Logoff(hServer, kSdkTimeoutMs));
    }
    ZLV_LOG(L_INFO, kLog, "Default vm dir is '%s'", qUtf8Printable(vmDir));
    return QStringList() << vmDir;
}

// An empty list replaces the old one too: a place offered before that went away, or whose file
// system stopped writing after an error, is offered no more.
void CWPDestinationPath::InitVmLocation()
{
    const QStringList paths = GetDefaultVmPathList();
    m_pUi->m_frmVmLocation->setPathList(paths);
    const QString best = GetMaxFreeSpacePath(paths);
    // With no measurable folder the selector stays as setPathList left it.
    if (!best.isEmpty())
        m_pUi->m_frmVmLocation->setPath(best);
}

// A storage device connected or mounted since the page was entered is offered, one that went away
// is no more; the folder chosen stays chosen while it is still offered.
void CWPDestinationPath::RefreshVmLocations()
{
    CFilePathSelector* selector = m_pUi->m_frmVmLocation;
    // Read before the list is replaced, since setPathList may change the selector's path.
    const QString chosen = selector->path();
    const QStringList paths = GetDefaultVmPathList();
    selector->setPathList(paths);
    // A folder chosen in the dialog is not in the list, and stays.
    if (!chosen.isEmpty() && selector->path() == chosen)
        return;
    // The old choice is still offered but the selector has moved off it, so it is put back instead
    // of jumping to the folder with the most space.
    if (!chosen.isEmpty() && paths.contains(chosen)) {
        selector->setPath(chosen);
        return;
    }
    const QString best = GetMaxFreeSpacePath(paths);
    if (!best.isEmpty())
        selector->setPath(best);
}

QString CWPDestinationPath::GetMaxFreeSpacePath(const QStringList& paths)
{
    // The value that stands for a failed measurement, equal to -1 cast to quint64. It has to be
    // skipped, because as the largest possible number it would beat every real size.
    const quint64 unknown = ~quint64(0);
    quint64 bestFree = 0;
    QString best;
    for (const QString& path : paths) {
        const quint64 free = quint64(HostUtils::GetFreeSpaceByName(path));
        if (free == unknown)
            continue;
        // Strictly greater, starting from 0: with free sizes of 5, unknown, 20 and 20 GB the third
        // folder wins, the fourth does not replace it, and a full folder is never picked.
        if (free > bestFree) {
            bestFree = free;
            best = path;
        }
    }
    return best;
}

// When machine and documents share a mount point, one total line replaces the two separate figures
// of available space, because both draw on the same free space. The required sizes stay visible
// for each. The mount points are compared only when both parts are needed.
void CWPDestinationPath::UpdateControlsVisibility()
{
    const bool vm = IsVmDataRequired();
    const bool docs = IsDocsDataRequired();
    const bool same = vm && docs && IsSameMountPoint();
    Ui::WPDestinationPath& ui = *m_pUi;

    // The casts give the list a single element type, which the range-based loop over a braced list
    // needs.
    for (QWidget* w : {static_cast<QWidget*>(ui.m_lblVmName), static_cast<QWidget*>(ui.m_leVmName),
                       static_cast<QWidget*>(ui.m_lblVmLocation), static_cast<QWidget*>(ui.m_frmVmLocation),
                       static_cast<QWidget*>(ui.m_vmRequired)})
        w->setVisible(vm);
    ui.m_customizeButton->setVisible(vm && IsCustomizeAllowed());
    // This computer offers no storage and none was chosen: the page says what to do.
    ui.m_lblNoDestination->setVisible(vm && getZRModel()->isOnAgent() && ui.m_frmVmLocation->path().isEmpty());
    for (QWidget* w : {ui.m_lblDocuments, ui.m_docsLocation, ui.m_docsRequired})
        w->setVisible(docs);
    for (QWidget* w : {static_cast<QWidget*>(ui.m_lblTotal), static_cast<QWidget*>(ui.m_totalRequired),
                       static_cast<QWidget*>(ui.m_totalAvailable), static_cast<QWidget*>(ui.m_totalAvailableWrn),
                       ui.m_totalSpacer})
        w->setVisible(same);
    ui.m_vmAvailable->setVisible(vm && !same);
    ui.m_vmAvailableWrn->setVisible(vm && !same);
    ui.m_docsAvailable->setVisible(docs && !same);
    ui.m_docsAvailableWrn->setVisible(docs && !same);
    ui.m_documentsSpacer->setVisible(vm && docs);
    ui.m_documentsSpacer->setFixedHeight(same ? 9 : 40);
    if (same)
        ui.m_totalSpacer->setFixedHeight(17);
}

void CWPDestinationPath::OnVmLocationChanged()
{
    QWidget* source = sourcePage();
    // Painting is held back until the layouts have been recalculated, so the user does not see the
    // steps in between. Visibility is set first because hidden widgets change what the layouts
    // have to place.
    source->setUpdatesEnabled(false);
    UpdateControlsVisibility();
    UpdateRequirements();
    for (QLayout* layout : {static_cast<QLayout*>(m_pUi->m_vmRequirementLayout),
                            static_cast<QLayout*>(m_pUi->m_frmVmLayout), static_cast<QLayout*>(m_pUi->m_pageVLayout)}) {
        layout->activate();
        layout->update();
    }
    source->setUpdatesEnabled(true);
    emit DataChanged();
}

void CWPDestinationPath::showSelectVolumesDlg()
{
    CSelectVolumesDlg dialog(getApplicationName(), getZRModel(), getDialogParent());
    if (dialog.exec() == QDialog::Accepted) {
        ZLV_LOG(L_FATAL, kLog, "Selection of volumes accepted");
        // A changed selection of volumes changes the space needed, so accepting the dialog does
        // the same as pressing Refresh.
        OnRefreshClicked();
    }
}

// Name and folder count only when a machine or disks are made; a documents-only migration is
// judged by space alone. A calculation still running makes the page invalid whatever the last
// space result was.
bool CWPDestinationPath::IsDataValid() const
{
    if (IsVmDataRequired() && (m_pUi->m_leVmName->text().isEmpty() || m_pUi->m_frmVmLocation->path().isEmpty()))
        return false;
    return m_nPendingRequirements == 0 && m_bEnoughSpace;
}

bool CWPDestinationPath::IsBackEnabled() const
{
    // Both flags must be clear: with reading and documents running the value is 0x3, and when the
    // documents end first, 0x1 still holds Back.
    return m_nPendingRequirements == 0;
}

bool CWPDestinationPath::IsPresentInTOC(QString& name)
{
    name = QObject::tr(IDS_WP_DESTINATION_TOC_NAME);
    return true;
}

// Stops at the first forbidden character found but shows the whole list in the message, so \"a:b\"
// and \"a?b\" get the same text. An empty name passes here; IsDataValid is what refuses it.
bool CWPDestinationPath::CheckVmName(const QString& name)
{
    const QString invalid = QString::fromLatin1(kInvalidNameChars);
    for (const QChar c : invalid) {
        if (!name.contains(c))
            continue;
        showErrorMessage(getDialogParent(), getApplicationName(), QObject::tr(IDS_INVALID_NAME_SYMBOLS_ERROR_SHORT),
                         QObject::tr(IDS_INVALID_NAME_SYMBOLS_ERROR_LONG).arg(invalid));
        return false;
    }
    return true;
}

// False keeps the user on the page. The checks of name and volume come before anything is handed
// to the library; the check for an existing destination comes after, so a refused path has already
// been set and the next Commit overwrites it.
bool CWPDestinationPath::Commit()
{
    CRelocorWizardLogic* logic = getZRLogic();
    ZrvHandleWrap hMigration = logic->GetMigrationHandle();
    // If the activation page is next, the base Commit is not called. A documents-only migration
    // has no name or folder to hand over and leaves here.
    if (GetVal(ZlvZRVMigration_IsDocsOnlyMigration, hMigration, true))
        return IsWinActivationPageNeeded() || IWPPrepareForMigrate::Commit();

    const QString vmName = m_pUi->m_leVmName->text();
    ZLV_LOG(L_INFO, kLog, "Selected VM name '%s'", qUtf8Printable(vmName));
    // Must come before the path is built: a slash in the name would lead to another folder, and a
    // name starting with one would make absoluteFilePath ignore the chosen folder.
    if (!CheckVmName(vmName))
        return false;

    const QString folder = m_pUi->m_frmVmLocation->path();
    ZLV_LOG(L_INFO, kLog, "Selected destination path '%s'", qUtf8Printable(folder));
    // A detached volume is not an outright refusal: the user may go on with Yes, and any other
    // answer returns to the page.
    if (Utils::CheckIfPathIsOnDetachedVolume(folder)) {
        const int answer = execMessageBox(MBK_QUESTION, getDialogParent(), getApplicationName(),
                                          QObject::tr(IDS_DETACHED_VOLUME_ERROR_SHORT).arg(folder), QString(),
                                          QObject::tr(ID_TEXT_BTN_YES), QObject::tr(ID_TEXT_BTN_NO), QString(),
                                          MBB_FIRST);
        if (answer != MBB_FIRST)
            return false;
    }

    QString destPath;
    if (GetVal(ZlvZRVMigration_IsVmMustCreated, hMigration, true)) {
        // Folder /data/VMs and name Work give /data/VMs/Work.zvm, or Work.zmigrated in the other
        // branch. Both arguments go in with one arg call, so a name such as 50%2 is not taken for
        // a placeholder; chained calls would replace the %2 inside it.
        destPath = QDir(folder).absoluteFilePath(QStringLiteral("%1.%2").arg(vmName, QLatin1String(kVmBundleSuffix)));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetVmName, (hMigration, QSTR2UTF8(vmName)));
    } else {
        destPath = QDir(folder).absoluteFilePath(QStringLiteral("%1.%2").arg(vmName, QLatin1String(kDataFolderSuffix)));
    }
    if (!GetVal(ZlvZRVMigration_IsExtStorModeOnClient, hMigration, true))
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetGeneralHddName, (hMigration, QSTR2UTF8(vmName)));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetDestinationDir, (hMigration, QSTR2UTF8(destPath)));

    // True for a file as well as a folder of that name, so nothing already there is taken as the
    // destination.
    if (QFileInfo::exists(destPath)) {
        showErrorMessage(getDialogParent(), getApplicationName(), QObject::tr(ID_TEXT_DESTINATION_FOLDER_EXISTS_SHORT),
                         QObject::tr(ID_TEXT_DESTINATION_FOLDER_EXISTS_LONG));
        return false;
    }
    // The reconfiguration actions must be in place before the base Commit below is called.
    if (getZRModel()->isOnAgent() || !logic->isExtStorMigration())
        SetupReconfigActions();
    return IsWinActivationPageNeeded() || IWPPrepareForMigrate::Commit();
}

// True only when a new virtual machine with a Windows guest is made, and neither external storage
// mode on the client nor migration as data applies. Those two are asked first, so the system
// configuration is not read when they already decide the answer.
bool CWPDestinationPath::IsWinActivationPageNeeded()
{
    ZrvHandleWrap& hMigration = getZRLogic()->GetMigrationHandle();
    if (GetVal(ZlvZRVMigration_IsExtStorModeOnClient, hMigration, true) ||
        GetVal(ZlvZRVMigration_IsMigrateAsData, hMigration, false))
        return false;
    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hVmOsInfo;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (getZRLogic()->GetAgentHandle(), &hSysCfg.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetVmOs, (hSysCfg, &hVmOsInfo.GetHandle()));
    const ZLV_INT32 osType = GetVal(ZlvZRVSysCfgOsInfo_GetOsType, hVmOsInfo, 0);
    return GetVal(ZlvZRVMigration_IsVmMustCreated, hMigration, true) && osType == ZRV_OS_TYPE_WINDOWS;
}

// Uses the same test as Commit: when Commit has left out the base preparation, the next page has
// to be the licence warning and not the progress page.
int CWPDestinationPath::GetNextPageId()
{
    return IsWinActivationPageNeeded() ? WP_LICENSE_WARNING : WP_PROGRESS;
}

int CWPDestinationPath::GetDefNextPageId()
{
    return WP_LICENSE_WARNING;
}

// The types handled here end a reading of the source, end a collection of user data, or report a
// lost connection; the others are only logged.
void CWPDestinationPath::OnClientNotification(MigrationNotification type, err_status_t error)
{
    ZLV_LOG(L_INFO, kLog, "Client computer notification, type = %u, error = 0x%x", unsigned(type), unsigned(error));
    switch (type) {
    case MN_INITIALIZE_COMPUTER:
        ProcessInitializeNotify(error);
        break;
    case MN_COLLECT_USER_INFO:
        ProcessCollectUserDataNotify(error);
        break;
    case MN_DISCONNECT:
        ProcessDisconnectNotify();
        break;
    default:
        break;
    }
}

void CWPDestinationPath::ProcessDisconnectNotify()
{
    handleConnectionLost();
}

void CWPDestinationPath::OnBatteryCheckCompleted()
{
    // The helper is still in its own signal; the base deletes it once that has returned. Unlike
    // the base, no notice about protected documents follows.
    IWPPrepareForMigrate::releaseBatteryCheck();
    ExecutionCompleted();
}

// Adds the actions through the parameters handle obtained from the migration; nothing is written
// back to the migration afterwards.
void CWPDestinationPath::SetupReconfigActions()
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZrvHandleWrap hReconfigParams;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_GetReconfigParams, (hMigration, &hReconfigParams.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVReconfigParams_AddReconfigAction,
                            (hReconfigParams, (ZLV_INT32)OA_DEPLOY_TOOLS_INST_HLPR));
    // Disabling autoruns works with the application lists, so that action is added only together
    // with the file, and the file is registered first. Without it the other two actions are still
    // added.
    const QString qsAppListsXmlPath = GetAppListsXmlPath();
    if (!qsAppListsXmlPath.isEmpty() && QFile::exists(qsAppListsXmlPath)) {
        ZRV_CHECKED_CALL_ASSERT(
            ZlvZRVReconfigParams_AddReconfigResource,
            (hReconfigParams, (ZLV_INT32)OA_RSRC_APPLIST_FILE, ZRVFD_STRING, QSTR2UTF8(qsAppListsXmlPath), 0));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVReconfigParams_AddReconfigAction,
                                (hReconfigParams, (ZLV_INT32)OA_DISABLE_AUTORUNS));
    }
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVReconfigParams_AddReconfigAction,
                            (hReconfigParams, (ZLV_INT32)OA_DISABLE_ZRV_AUTORUN));
}

// A missing file is logged as a warning and not treated as an error; SetupReconfigActions takes
// the empty result as a sign to leave out the step that needs the lists.
QString GetAppListsXmlPath()
{
    const QString path = QDir(GetProductPath(PRODUCT_PATH_SUPPORT)).absoluteFilePath(QLatin1String(kAppListsFile));
    if (QFile::exists(path)) {
        ZLV_LOG(L_INFO, kLog, "File '%s' found, path = '%s'", kAppListsFile, qUtf8Printable(path));
        return path;
    }
    ZLV_LOG(L_INFO, kLog, "Path '%s' not exist", qUtf8Printable(path));
    ZLV_LOG(L_WARN, kLog, "File '%s' NOT found", kAppListsFile);
    return QString();
}
