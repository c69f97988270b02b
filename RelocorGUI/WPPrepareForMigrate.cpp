/*
 * Prepares the library for the migration when the user leaves the last page before the start, and
 * decides whether the page may go. Commit prepares either a copy to external storage or a direct
 * migration, shows a box when that fails, and then reads the compatibility info to learn whether
 * the source's battery can be checked. If it can, Commit returns false and the page stays
 * executing until the helper's Completed signal reaches OnBatteryCheckCompleted, which ends the
 * wait with ExecutionCompleted. Both successful ways out pass through the warning about encrypted
 * documents.
 */
#include "RelocorGUI/WPPrepareForMigrate.h"

#include "RelocorGUI/CBatteryCheckHelper.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "common/ErrStatus.h"
#include "platform/sysutils/MountTable.h"

#include <QFileInfo>

namespace {

const char kCategory[] = "RelocorWizardModel";

// Whether the folder in which `destination` is to be made lies on a file system that takes no
// writes: mounted read-only, or stopped writing after an error.
bool onReadOnlyFileSystem(const QString& destination)
{
    QString existing;
    QString creating;
    Utils::FindExistingAndCreatingDirectories(destination, existing, creating);
    // Resolving symbolic links first makes the lookup find the mount that really holds the folder.
    // The result is empty for a path that does not exist; the answer is then false, and the caller
    // falls back to the general destination text.
    const QString folder = QFileInfo(existing).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    const QList<Utils::MountEntry> table = Utils::ReadMountTable();
    const Utils::MountEntry* mount = Utils::FindMountOf(table, folder);
    return mount && mount->readOnly;
}

} // namespace

IWPPrepareForMigrate::IWPPrepareForMigrate(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
}

IWPPrepareForMigrate::~IWPPrepareForMigrate()
{
    // A check still running when the page goes would keep its box and its timer.
    delete m_batteryCheckHelper.data();
}

bool IWPPrepareForMigrate::Commit()
{
    CRelocorWizardLogic* logic = getZRLogic();
    ZrvHandleWrap hMigration = logic->GetMigrationHandle();
    ZRV_STATUS status = 0;
    if (GetVal(ZlvZRVMigration_IsExtStorModeOnClient, hMigration, true)) {
        status = GetVal(ZlvZRVMigration_PrepareToCopy, hMigration, 0);
    } else {
        const bool bAppStoreMode = getZRModel()->isAppStoreEdition();
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_TurnAppListsUpdate, (hMigration, !bAppStoreMode));
        status = GetVal(ZlvZRVMigration_PrepareToMigrate, hMigration, 0);
    }
    if (status != Global::ErrorSuccess) {
        log_release("", kCategory, 0, "Failed to prepare for the migration, 0x%x", status);
        // Only this status gets the destination texts. The folder is read back from the library,
        // and an empty one skips the mount lookup.
        if (status == Global::ErrDestinationNotCreated) {
            const QString destination = GetVal(ZlvZRVMigration_GetDestinationDir, hMigration, QString());
            const bool readOnly = !destination.isEmpty() && onReadOnlyFileSystem(destination);
            showErrorMessage(getDialogParent(), getApplicationName(), QObject::tr(IDS_PSP_DESTINATION_PATH_ERROR_SHORT),
                             QObject::tr(readOnly ? IDS_PSP_DESTINATION_READ_ONLY_LONG : IDS_PSP_DESTINATION_PATH_ERROR_LONG));
        } else {
            showErrorMessage(getDialogParent(), getApplicationName(), QObject::tr(IDS_PSP_MIGRATION_START_ERROR_SHORT),
                             QObject::tr(IDS_PSP_MIGRATION_START_ERROR_LONG));
        }
        return false;
    }

    ZrvHandleWrap hCompatibility;
    const ZLV_INT32 rc = ZlvZRVMigration_GetCompatibilityInfo(hMigration, &hCompatibility.GetHandle());
    if (rc < 0) {
        log_release("", kCategory, 0, "Error: Unable to get compatibility info. error 0x%X", unsigned(rc));
        return false;
    }
    // On the server side, with external storage or without support for the check, the page can be
    // left at once.
    if (getZRModel()->isOnClient() && !logic->isExtStorMigration() &&
        GetVal(ZlvZRVCompatibilityInfo_IsBatteryCheckSupported, hCompatibility, true)) {
        // Next may be pressed again while an earlier check exists. The old helper goes first, so
        // that its Completed cannot end the page in place of the new one.
        delete m_batteryCheckHelper.data();
        m_batteryCheckHelper = new CBatteryCheckHelper(getDialogParent());
        connect(m_batteryCheckHelper, SIGNAL(Completed()), this, SLOT(OnBatteryCheckCompleted()));
        m_batteryCheckHelper->StartSourceCheck(hMigration, logic->getEventHandler());
        return false;
    }
    showEncryptedDocsWarning();
    return true;
}

void IWPPrepareForMigrate::releaseBatteryCheck()
{
    // The helper is still in its own signal: it goes once that has returned.
    if (m_batteryCheckHelper)
        m_batteryCheckHelper->deleteLater();
    m_batteryCheckHelper = nullptr;
}

// Commit has already returned false here, so ExecutionCompleted is what lets the page go; it comes
// last, after the warning.
void IWPPrepareForMigrate::OnBatteryCheckCompleted()
{
    releaseBatteryCheck();
    showEncryptedDocsWarning();
    ExecutionCompleted();
}

void IWPPrepareForMigrate::showEncryptedDocsWarning()
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    if (GetVal(ZlvZRVMigration_IsDocsMigrationEnabled, hMigration, true) &&
        GetVal(ZlvZRVMigration_HasDocsEncryptedFiles, hMigration, true))
        showInfoMessage(getDialogParent(), getApplicationName(), QObject::tr(ID_TEXT_DOCS_ENCRYPTED_FILES_SHORT),
                        QObject::tr(ID_TEXT_DOCS_ENCRYPTED_FILES_LONG));
}
