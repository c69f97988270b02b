/*
 * Lets the user pick the configuration file of a VM on external storage and shows whether it can
 * be used. Initialize makes the storage source for the edition; a file picked in the dialog goes
 * to setVmPath, which has that source validate it, then redraws through updateUi and announces the
 * change. The stored path and validation result decide both what is drawn and whether the page is
 * valid, so both are set before either is asked for. Commit adds a last question in the App Store
 * edition when the migration reports no user profiles.
 */
#include "RelocorGUI/WPExStorageImage.h"

#include "RelocorGUI/AgentInstaller.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/ExtStorageSource.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/ZRVCallUtils.h"
#include "ui_WPExStorageImage.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"
#include "platform/zlvgui/ResourceUtils.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWizardPage>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kAgentName[] = "Zolvane Relocor Agent";
const char kVmConfigExtension[] = "zvs";
// The OS icon's size, a GUI::IconSize.
const int kOsIconSize = 6;

namespace HelpTopic {
enum : int { AppStore = 29378, Client = 33155 };
} // namespace HelpTopic

} // namespace

CWPExStorageImage::CWPExStorageImage(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent), m_ui(new Ui::WPExStorageImage)
{
    setupPage();
}

// The header only forward-declares the Ui class and CExtStorageSource, so the destructor has to
// stay here, where both types are complete and can be deleted.
CWPExStorageImage::~CWPExStorageImage()
{
    delete m_ui;
}

void CWPExStorageImage::setupPage()
{
    QWizardPage* source = sourcePage();
    m_ui->setupUi(source);
    setTitle(QObject::tr(IDS_WP_CLIENT_EX_STORAGE_IMAGE_TITLE));
    CRelocorWizardModel* model = getZRModel();
    // The edition is tested before the product type, so an App Store build gets the App Store text
    // even if its product is Sorvi.
    const char* install = model->isAppStoreEdition()                         ? ID_TEXT_INSTALL_ZRV_APPSTORE
                          : model->getProductType() == WizardProduct::Sorvi ? ID_TEXT_INSTALL_ZRV_SORVI
                                                                             : ID_TEXT_INSTALL_ZRV_ZB;
    m_ui->m_lblTitle->setText(agentInstallText(install, linkColorName(source)));
    m_ui->m_subTitle->setText(tr(ID_TEXT_CHOOSE_VM_EXT_STOR).arg(QLatin1String(kAgentName)));
    // A stacked widget takes its size from its largest page. The Ignored policy keeps these two
    // out of that reckoning until showValidationPage gives the shown one a real policy.
    m_ui->m_vmValidationSuccess->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_ui->m_vmValidationError->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    connect(m_ui->m_pbChoose, &QPushButton::clicked, this, &CWPExStorageImage::openChooseVmDialog);
}

int CWPExStorageImage::getHelpTopicId()
{
    return getZRModel()->isAppStoreEdition() ? HelpTopic::AppStore : HelpTopic::Client;
}

// Follows what the logic reports at the moment of asking, while GetDefNextPageId names the profile
// page regardless.
int CWPExStorageImage::GetNextPageId()
{
    return getZRLogic()->isVmProfileSupported() ? WP_SELECT_VM_PROFILE : WP_DESTINATION_PATH;
}

int CWPExStorageImage::GetDefNextPageId()
{
    return WP_SELECT_VM_PROFILE;
}

bool CWPExStorageImage::IsPresentInTOC(QString& name)
{
    name = QObject::tr(IDS_WP_CLIENT_EX_STORAGE_IMAGE_TOC_NAME);
    return true;
}

bool CWPExStorageImage::IsDataValid() const
{
    // The path is tested too, because the result holds its initial 0 before a file is picked and
    // does not show by itself that a validation took place.
    return !m_vmPath.isEmpty() && m_nValidationResult == ESVR_VALID;
}

void CWPExStorageImage::Initialize()
{
    ZRV_HANDLE hMigration = getZRLogic()->GetMigrationHandle();
    // Each entry replaces the source and frees the previous one, while the chosen path and its
    // result are kept.
    if (getZRModel()->isAppStoreEdition())
        m_pSource = std::make_unique<CAppStoreExtStorageSource>(hMigration);
    else
        m_pSource = std::make_unique<CFennickExtStorageSource>(hMigration);
    // The result of an earlier visit stands: the same copy is not validated again.
    updateUi();
}

void CWPExStorageImage::openChooseVmDialog()
{
    // After "/Volumes/Disk/My.zvs" the dialog opens in "/Volumes/Disk"; with nothing chosen yet it
    // opens in the home folder.
    const QString folder = m_vmPath.isEmpty() ? QDir::homePath() : QFileInfo(m_vmPath).path();
    const QString filter = QObject::tr(IDS_FILTER_VM).arg(QStringLiteral("*.%1").arg(QLatin1String(kVmConfigExtension)));
    auto* dialog = new QFileDialog(nullptr, QString(), QString(), QString());
    // Each click makes a dialog of its own; it goes when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    dialog->setDirectory(folder);
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once and the choice arrives later in setVmPath. The slot is looked up by
    // its text at run time, so renaming it or changing its parameter breaks the link without a
    // compile error. A cancelled dialog does not call it.
    dialog->open(this, SLOT(setVmPath(QString)));
}

void CWPExStorageImage::setVmPath(QString path)
{
    if (path.isEmpty())
        return;
    m_vmPath = path;
    log_release("", kCategory, 0, "VM path: '%s'", qUtf8Printable(m_vmPath));
    // Without a source, that is before Initialize, the file counts as not found and the page stays
    // invalid. The result must be in place before updateUi and DataChanged, since both the drawing
    // and IsDataValid depend on it.
    m_nValidationResult = m_pSource ? m_pSource->setConfigFile(m_vmPath) : ESVR_PATH_NOT_FOUND;
    log_release("", kCategory, 0, "VM validation result: %d", m_nValidationResult);
    updateUi();
    emit DataChanged();
}

void CWPExStorageImage::updateUi()
{
    if (m_vmPath.isEmpty()) {
        m_ui->m_pbChoose->setText(tr(ID_TEXT_CHOOSE));
        showValidationPage(m_ui->m_vmNotSelected);
        return;
    }
    const QString bundle = QFileInfo(m_vmPath).fileName();
    if (m_nValidationResult != ESVR_VALID) {
        QString title, description;
        getValidationErrorTexts(m_nValidationResult, title, description);
        m_ui->m_errorText->setText(title);
        m_ui->m_invalidBundleName->setText(bundle);
        m_ui->m_errorDescription->setText(description);
        m_ui->m_pbChoose->setText(tr(ID_TEXT_CHOOSE_ANOTHER));
        showValidationPage(m_ui->m_vmValidationError);
        return;
    }
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZLV_UINT32 osType = 0xFFFF;
    ZLV_INT32 rc = ZlvZRVMigration_GetVmConfigOsType(hMigration, &osType);
    if (rc < 0) {
        log_release("", kCategory, 0, "Error: Failed to get the vm guest operating system type. error 0x%X", unsigned(rc));
        return;
    }
    // Bits 8 to 15 go in first and the whole value second: 0x0805 is passed as 0x08 and 0x0805.
    m_ui->m_osLogo->setPixmap(QPixmap(ResourceUtils::getOsIconPath((osType >> 8) & 0xFF, osType, kOsIconSize)));
    QString vmName;
    rc = ZlvZRV::GetQStr(ZlvZRVMigration_GetVmName, hMigration, vmName);
    if (rc < 0) {
        log_release("", kCategory, 0, "Error: Failed to get the vm name. error 0x%X", unsigned(rc));
        return;
    }
    m_ui->m_vmName->setText(vmName);
    m_ui->m_bundleName->setText(bundle);
    showValidationPage(m_ui->m_vmValidationSuccess);
}

void CWPExStorageImage::showValidationPage(QWidget* page)
{
    QStackedWidget* stack = m_ui->m_vmValidationStatus;
    // The page being left is shrunk before the new one gets its policy. In this order it also
    // works when both are the same page, which would otherwise end up Ignored.
    if (QWidget* shown = stack->currentWidget())
        shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    stack->setCurrentWidget(page);
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    stack->adjustSize();
    m_ui->pageLayout->update();
    m_ui->pageLayout->activate();
}

void CWPExStorageImage::getValidationErrorTexts(int result, QString& title, QString& description) const
{
    // Four results share one message; the exact number can still be read in the log line that
    // setVmPath writes.
    switch (result) {
    case ESVR_FILE_NOT_FOUND:
    case ESVR_REJECTED:
    case ESVR_PATH_NOT_FOUND:
    case ESVR_NO_VM_DATA:
        title = tr(ID_TEXT_INVALID_VM_SELECTED_TITLE);
        description = tr(ID_TEXT_INVALID_VM_SELECTED_DESCRIPTION);
        return;
    case ESVR_OLDER_AGENT:
        if (getZRModel()->isAppStoreEdition()) {
            title = QObject::tr(ID_TEXT_EXTSTORAGE_INVALID_DATA_SHORT);
            description = formatAgentDownloadText(ID_TEXT_EXTSTORAGE_INVALID_DATA_LONG);
        }
        return;
    default:
        log_release("", kCategory, 1, "Error message for ext storage error %d is absent.", result);
        return;
    }
}

bool CWPExStorageImage::Commit()
{
    if (!getZRModel()->isAppStoreEdition())
        return true;
    ZLV_UINT32 nProfilesCount = 0;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_GetUserProfilesCount, ( getZRLogic()->GetMigrationHandle(), &nProfilesCount ));
    if (nProfilesCount != 0)
        return true;
    // A VM without user profiles was made by an older agent: only the current user's files go.
    const int answer = askWarningQuestion(getDialogParent(), getApplicationName(),
                                          QObject::tr(ID_TEXT_EXTSTORAGE_INCOMPATIBLE_DATA_SHORT),
                                          formatAgentDownloadText(ID_TEXT_EXTSTORAGE_INCOMPATIBLE_DATA_LONG),
                                          QObject::tr(ID_TEXT_BTN_CONTINUE_ANYWAY), QObject::tr(ID_TEXT_BTN_CANCEL));
    // Cancel is the second button, and it alone makes Commit refuse.
    return answer != MBB_SECOND;
}
