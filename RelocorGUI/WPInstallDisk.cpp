/*
 * Works out where the guest's installation files are and has a worker thread copy them to the
 * migration's temporary folder. Commit locks the controls, starts the copy and returns false, so
 * the wizard waits. When the thread ends, OnCopyTaskFinished asks the user about a failure,
 * unlocks the page and calls ExecutionCompleted if the wizard may go on. m_copyTask is set from
 * Commit until that handler has finished, and the destructor uses it to tell whether there is a
 * copy to wait for.
 */
#include "RelocorGUI/WPInstallDisk.h"

#include "RelocorGUI/CCopyInstallFilesTask.h"
#include "RelocorGUI/CRelocorWizardActionStateProvider.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/WizardRouting.h"
#include "RelocorGUI/ZRVCallUtils.h"
#include "ui_WPInstallDisk.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "common/ErrStatus.h"
#include "common/Logger.h"
#include "platform/sysutils/CDPath.h"

#include <QWizardPage>

namespace {

const char kCategory[] = "RelocorWizardModel";
// CFilePathSelector: an existing folder.
const int kSelectFolder = 1;

} // namespace

CWPInstallDisk::CWPInstallDisk(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent), m_ui(new Ui::WPInstallDisk)
{
    m_ui->setupUi(sourcePage());
    setTitle(QObject::tr(IDS_WP_INSTALL_DISK_TITLE));
    m_ui->m_lblProcess->setElidingEnabled(false);
    m_ui->m_leLocation->setSelectionMode(kSelectFolder);
    m_ui->m_leLocation->setShortDisplayNames(false);
    m_ui->m_leLocation->setMenuStyleSheet(getZRModel()->getParams().styleSheet);
    connect(m_ui->m_rbCDROM, &QRadioButton::toggled, this, &CWPInstallDisk::OnTypeChanged);
    connect(m_ui->m_rbCustomPath, &QRadioButton::toggled, this, &CWPInstallDisk::OnTypeChanged);
}

CWPInstallDisk::~CWPInstallDisk()
{
    if (m_copyTask) {
        log_release("", kCategory, 1, "Waiting for the copy of the installation files to end");
        // This blocks the calling thread, so closing the page can take as long as the rest of the
        // copy.
        m_copyTask->wait();
    }
    delete m_ui;
}

int CWPInstallDisk::getHelpTopicId()
{
    return getWizardHelpTopic();
}

bool CWPInstallDisk::IsPresentInTOC(QString& name)
{
    name = QObject::tr(IDS_WP_INSTALL_DISK_TOC_NAME);
    return true;
}

void CWPInstallDisk::OnClientNotification(MigrationNotification type, err_status_t error)
{
    log_release("", kCategory, 2, "Client computer notification, type = %u, error = 0x%x", unsigned(type),
                unsigned(error));
    if (type == MN_DISCONNECT)
        handleConnectionLost();
}

int CWPInstallDisk::GetDefNextPageId()
{
    return getZRModel()->isOnAgent() ? WP_DESTINATION_PATH : WP_ENABLE_AUTO_LOGON;
}

int CWPInstallDisk::GetNextPageId()
{
    CRelocorWizardLogic& logic = *getZRLogic();
    // The Windows route needs both conditions: the VM has yet to be created and its guest is
    // Windows. In any other case the destination page follows.
    const int vmOsType = WizardRouting::vmOsType(logic);
    if (WizardRouting::isVmMustCreated(logic) && vmOsType == ZRV_OS_TYPE_WINDOWS)
        return WizardRouting::windowsSourceNextPage(logic);
    return WP_DESTINATION_PATH;
}

void CWPInstallDisk::Initialize()
{
    ZrvHandleWrap& hAgent = getZRLogic()->GetAgentHandle();
    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hVmOsInfo;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (hAgent, &hSysCfg.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetVmOs, (hSysCfg, &hVmOsInfo.GetHandle()));
    QString qszVmOsFullname;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVSysCfgOsInfo_GetFullName, hVmOsInfo, qszVmOsFullname));
    m_ui->m_lblTitle->setText(QObject::tr(IDS_WP_INSTALL_DISC_DESC).arg(qszVmOsFullname));
    m_ui->m_lblProcess->hide();
    m_ui->m_lblProcess->setText(QObject::tr(IDS_WP_INSTALL_DISC_PROCESS_DESC));
    // Passing true gets past the slot's own test, so the folder field is brought in line with the
    // radio buttons without a click.
    OnTypeChanged(true);
}

QString CWPInstallDisk::sourcePath()
{
    // A folder named by the user is taken as it stands; the architecture subfolder is added to the
    // disc path alone.
    if (m_ui->m_rbCustomPath->isChecked())
        return m_ui->m_leLocation->path();
    QString path = Utils::findCDPath();
    log_release("", kCategory, 3, "Found CD/DVD-ROM path '%s'", QSTR2UTF8(path));
    ZrvHandleWrap& hAgent = getZRLogic()->GetAgentHandle();
    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hVmOsInfo;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (hAgent, &hSysCfg.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetVmOs, (hSysCfg, &hVmOsInfo.GetHandle()));
    // A disc at "/Volumes/WIN" gives "/Volumes/WIN/AMD64" for a 64-bit guest and
    // "/Volumes/WIN/I386" otherwise.
    path += GetVal(ZlvZRVSysCfgOsInfo_IsX64, hVmOsInfo, true) ? QStringLiteral("/AMD64") : QStringLiteral("/I386");
    return path;
}

void CWPInstallDisk::setBusy(bool busy)
{
    // If the model's provider is of another type the cast gives null and the busy state is not
    // shown.
    if (auto* provider = qobject_cast<CRelocorWizardActionStateProvider*>(getZRModel()->actionStateProvider()))
        provider->setBusy(busy);
}

bool CWPInstallDisk::Commit()
{
    const QString source = sourcePath();
    log_release("", kCategory, 3, "Installation files search path '%s'", QSTR2UTF8(source));
    setBusy(true);
    // The task is given its source path once, so a later change of these controls would not reach
    // the running copy.
    m_ui->m_rbCDROM->setEnabled(false);
    m_ui->m_rbCustomPath->setEnabled(false);
    m_ui->m_leLocation->setEnabled(false);
    m_ui->m_lblProcess->show();
    m_ui->m_lblProcess->toggleAnimation(true);

    ZrvHandleWrap& hMigration = getZRLogic()->GetMigrationHandle();
    QString qszTempDitPath;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVMigration_GetTempDataDir, hMigration, qszTempDitPath));
    m_copyTask = new CCopyInstallFilesTask(hMigration, source, qszTempDitPath, this);
    // Connected before start(), so that even a copy that ends at once is noticed. The signal comes
    // from the worker thread and is queued to the page's own thread, where widgets may be touched.
    connect(m_copyTask, &QThread::finished, this, &CWPInstallDisk::OnCopyTaskFinished);
    m_copyTask->start();
    // False here means "not yet": the outcome is unknown until OnCopyTaskFinished runs.
    return false;
}

void CWPInstallDisk::OnCopyTaskFinished()
{
    if (!m_copyTask)
        return;
    const err_status_t result = m_copyTask->result();
    bool proceed = true;
    if (result != Global::ErrorSuccess) {
        // Missing files have texts of their own; every other failure shares the general copy
        // error.
        const bool notFound = result == Global::ErrInstallFilesNotFound;
        const QString message = notFound ? QObject::tr(IDS_ROP_ERR_DISTRIB_SHORT).arg(getApplicationName())
                                         : QObject::tr(IDS_ERROR_COPY_DISTRIB_FILES_SHORT);
        const QString description =
            QObject::tr(notFound ? IDS_ROP_ERR_DISTRIB_LONG : IDS_ERROR_COPY_DISTRIB_FILES_LONG);
        proceed = execMessageBox(MBK_QUESTION, getDialogParent(), getApplicationName(), message, description,
                                 QObject::tr(ID_TEXT_BTN_YES), QObject::tr(ID_TEXT_BTN_NO), QString(),
                                 MBB_FIRST) == MBB_FIRST;
        // Yes switches the migration to data only, and this has to be set before
        // ExecutionCompleted moves the wizard on. No leaves the setting alone and the page open
        // for another try.
        if (proceed)
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetMigrateAsData, (getZRLogic()->GetMigrationHandle(), ZLV_TRUE));
    }
    setBusy(false);
    m_ui->m_rbCDROM->setEnabled(true);
    m_ui->m_rbCustomPath->setEnabled(true);
    // The folder field is not simply enabled: it becomes usable only if the custom folder is the
    // selected choice.
    OnTypeChanged(true);
    m_ui->m_lblProcess->toggleAnimation(false);
    m_ui->m_lblProcess->hide();
    // The task is gone and the pointer cleared before the wizard moves on, so neither the
    // destructor nor another Commit meets a finished copy.
    delete m_copyTask;
    m_copyTask = nullptr;
    if (proceed)
        ExecutionCompleted();
}

void CWPInstallDisk::OnTypeChanged(bool checked)
{
    // Switching the choice makes both radio buttons emit toggled, one with false and one with
    // true; acting on true alone handles each switch once.
    if (checked)
        m_ui->m_leLocation->setEnabled(m_ui->m_rbCustomPath->isChecked());
}
