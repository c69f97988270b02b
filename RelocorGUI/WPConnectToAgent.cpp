/*
 * Decides, once the source computer has been described, whether it is migrated as a bootable VM or
 * as plain data disks, and tells the library so. ValidateVmOs gets the library's verdict on the
 * installed system and passes it to one of two branches: one for a bootable system, one that
 * explains the problem and offers data disks instead. The app-store edition takes its own path in
 * both. checkCompatibilityMode is a separate check, and the page routing is left to WizardRouting.
 */
#include "RelocorGUI/WPConnectToAgent.h"

#include "RelocorGUI/AgentInstaller.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardRouting.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"

namespace {

const char kCategory[] = "RelocorWizardModel";

// Results of ZlvZRVMigration_ValidateVmOs that the wizard tells apart.
enum VmOsValidation : int {
    // Values without a name here, such as 4, end in the default branch of validateHdiMigration and
    // are shown as an unknown error.
    VOV_NO_ACTIVE_OS = 1,
    VOV_BOOTABLE = 2,
    VOV_BOOTABLE_OTHER = 3,
    VOV_OS_NOT_CONFIGURED = 5,
    VOV_OS_UNSUPPORTED = 6,
    VOV_OS_NOT_CONFIGURED_OTHER = 7,
    VOV_OS_ON_LOGICAL_VOLUMES = 8,
    VOV_RECONFIG_DATA_ABSENT = 9,
    VOV_LOADER_CORRUPTED = 10,
};

// The full OS name up to its " Version" part.
QString shortOsName(const QString& fullName)
{
    // Example: "Abc Version 6.1" has the part at index 3 and gives "Abc". Without that part
    // indexOf gives -1 and the whole name is kept.
    const int cut = fullName.indexOf(QLatin1String(" Version"));
    return cut < 0 ? fullName : fullName.left(cut);
}

} // namespace

IWPConnectToAgent::IWPConnectToAgent(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
}

int IWPConnectToAgent::GetDefNextPageId()
{
    return WizardRouting::connectionDefNextPage(*getZRModel());
}

int IWPConnectToAgent::GetNextPageId()
{
    return WizardRouting::connectionNextPage(*getZRModel(), *getZRLogic());
}

// True means that the migration kind has been set and the page may go on. The user has already
// been told or asked whenever the result is false, so callers roll back without a message of their
// own.
bool IWPConnectToAgent::ValidateVmOs()
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CaptureAllSupportedLayouts, (hMigration));
    // Starts as the "no active OS" verdict, so a call that leaves it untouched is not taken for a
    // bootable system.
    ZLV_INT32 result = VOV_NO_ACTIVE_OS;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ValidateVmOs, (hMigration, &result));
    log_release("", kCategory, 2, "VM operating system validation result %d", result);
    // The user has already chosen data disks, so the verdict is logged and otherwise has no
    // effect, and no question is asked.
    if (getZRModel()->isDataDisksMode()) {
        log_release("", kCategory, 2, "'Data disks' migration mode is enabled !");
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetMigrateAsData, (hMigration, ZLV_TRUE));
        return true;
    }
    if (result == VOV_BOOTABLE || result == VOV_BOOTABLE_OTHER)
        return validateVmMigration();
    return validateHdiMigration(result);
}

bool IWPConnectToAgent::validateVmMigration()
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    if (!getZRModel()->isAppStoreEdition()) {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetMigrateAsData, (hMigration, ZLV_FALSE));
        return true;
    }
    // The app-store edition goes on with Windows alone. The flag is then inverted for the library:
    // reconfigData true gives ZLV_FALSE, a migration as a VM, while false gives ZLV_TRUE, data
    // disks.
    bool reconfigData = true;
    if (WizardRouting::vmOsType(*getZRLogic(), &reconfigData) == ZRV_OS_TYPE_WINDOWS) {
        const ZLV_BOOL asData = reconfigData ? ZLV_FALSE : ZLV_TRUE;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetMigrateAsData, (hMigration, asData));
        return true;
    }
    const QString name = getApplicationName();
    showErrorMessage(getDialogParent(), name, QObject::tr(ID_TEXT_WINDOWS_HOST_ONLY_APPSTORE_SHORT).arg(name),
                     QObject::tr(ID_TEXT_WINDOWS_HOST_ONLY_APPSTORE_LONG).arg(name));
    return false;
}

bool IWPConnectToAgent::validateHdiMigration(int result)
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    const QString appName = getApplicationName();
    if (getZRModel()->isAppStoreEdition()) {
        const QString continueText = QObject::tr(ID_TEXT_BTN_CONTINUE_ANYWAY);
        // This edition does not tell the verdicts apart and asks one general question. Any answer
        // but the first button leaves the library's setting as it was.
        const int answer = execMessageBox(MBK_WARNING, getDialogParent(), appName,
                                          QObject::tr(ID_TEXT_MAS_UNABLE_MIGRATE_WINDOWS_APP_SHORT),
                                          QObject::tr(ID_TEXT_MAS_UNABLE_MIGRATE_WINDOWS_APP_LONG).arg(continueText),
                                          continueText, QObject::tr(ID_TEXT_BTN_CANCEL), QString(), MBB_FIRST);
        if (answer != MBB_FIRST)
            return false;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetMigrateAsData, (hMigration, ZLV_TRUE));
        return true;
    }

    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hOsInfo;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (getZRLogic()->GetAgentHandle(), &hSysCfg.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetVmOs, (hSysCfg, &hOsInfo.GetHandle()));
    const QString osName = shortOsName(GetVal(ZlvZRVSysCfgOsInfo_GetFullName, hOsInfo, QString()));

    QString description;
    // Picks the reason shown under the question. The two "not configured" verdicts share one text;
    // the bootable ones never come here, since ValidateVmOs sends them to the other branch.
    switch (result) {
    case VOV_NO_ACTIVE_OS:
        description = QObject::tr(ID_TEXT_ACTIVE_OS_NOT_FOUND_LONG);
        break;
    case VOV_OS_NOT_CONFIGURED:
    case VOV_OS_NOT_CONFIGURED_OTHER:
        description = QObject::tr(ID_TEXT_OS_NOT_CONFIGURED_LONG).arg(osName);
        break;
    case VOV_OS_UNSUPPORTED:
        description = QObject::tr(ID_TEXT_OS_UNSUPPORTED_LONG).arg(osName);
        break;
    case VOV_OS_ON_LOGICAL_VOLUMES:
        description = QObject::tr(ID_TEXT_OS_ON_LOGICAL_VOLS_LONG);
        break;
    case VOV_RECONFIG_DATA_ABSENT:
        description = QObject::tr(ID_TEXT_OS_RECONFIG_DATA_ABSENT_LONG).arg(appName, osName);
        break;
    case VOV_LOADER_CORRUPTED:
        description = QObject::tr(ID_TEXT_OS_LOADER_CORRUPTED_LONG).arg(appName);
        break;
    default:
        showErrorMessage(getDialogParent(), appName, QObject::tr(ID_TEXT_UNKNOWN_ERROR_SHORT),
                         QObject::tr(ID_TEXT_UNKNOWN_ERROR_LONG));
        return false;
    }
    const bool migrateAsDisks =
        execMessageBox(MBK_QUESTION, getDialogParent(), appName, QObject::tr(ID_TEXT_TRANSFER_AS_DATA_DISKS_SHORT),
                       description, QObject::tr(ID_TEXT_BTN_CONTINUE), QObject::tr(ID_TEXT_BTN_CANCEL), QString(),
                       MBB_FIRST) == MBB_FIRST;
    // Written for both answers: declining sets ZLV_FALSE, and the false returned makes the caller
    // roll back.
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetMigrateAsData, (hMigration, TO_ZLV_BOOL(migrateAsDisks)));
    return migrateAsDisks;
}

bool IWPConnectToAgent::checkCompatibilityMode()
{
    ZrvHandleWrap hCompatibility;
    const ZLV_INT32 rc =
        ZlvZRVMigration_GetCompatibilityInfo(getZRLogic()->GetMigrationHandle(), &hCompatibility.GetHandle());
    // When the library cannot tell, the answer is false as well, so the migration does not go on
    // with an agent whose mode is unknown.
    if (rc < 0) {
        log_release("", kCategory, 0, "Error: Unable to get compatibility info. error 0x%X", unsigned(rc));
        return false;
    }
    if (!GetVal(ZlvZRVCompatibilityInfo_IsCompatibilityMode, hCompatibility, false))
        return true;
    log_release("", kCategory, 1, "Compatibility mode with the agent is detected.");

    const QString appName = getApplicationName();
    // Compatibility mode ends the attempt in the app-store edition, with a text on where to get
    // the agent; otherwise the user decides.
    if (getZRModel()->isAppStoreEdition()) {
        showErrorMessage(getDialogParent(), appName, QObject::tr(ID_TEXT_COMPATIBILITY_MODE_APPSTORE_SHORT).arg(appName),
                         formatAgentDownloadText(ID_TEXT_COMPATIBILITY_MODE_APPSTORE_LONG));
        return false;
    }
    return execMessageBox(MBK_QUESTION, getDialogParent(), appName, QObject::tr(ID_TEXT_COMPATIBILITY_MIGRATION_MODE_SHORT),
                          QObject::tr(ID_TEXT_COMPATIBILITY_MIGRATION_MODE_LONG), QObject::tr(ID_TEXT_BTN_CONTINUE),
                          QObject::tr(ID_TEXT_BTN_CANCEL), QString(), MBB_FIRST) == MBB_FIRST;
}
