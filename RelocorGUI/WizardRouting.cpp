/*
 * Chooses the page that follows by asking the migration and the agent at the time of the call; no
 * answer is kept between calls. The decisions form a chain from connectionNextPage through
 * windowsSourceNextPage and documentsOrLaterPage to profileOrDestinationPage, each passing over a
 * page the session has no use for. Failed library reads are logged and replaced by defaults, so a
 * route always comes out.
 */
#include "RelocorGUI/WizardRouting.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"

#include "common/Logger.h"

namespace WizardRouting {

namespace {

const char kLog[] = "RelocorWizardModel";

bool autologonToOffer(CRelocorWizardLogic& logic)
{
    ZrvHandleWrap& hMigration = logic.GetMigrationHandle();
    // A failed read leaves its handle empty: the getters then answer their defaults.
    ZrvHandleWrap hInfo;
    // The holder owns the handle written into it and frees it on every return, the early one
    // included.
    ZLV_INT32 rc = ZlvZRVMigration_GetCompatibilityInfo(hMigration, &hInfo.GetHandle());
    if (rc < 0)
        ZLV_LOG(L_FATAL, kLog, "Error: Unable to get compatibility info. error 0x%X", unsigned(rc));
    if (!GetVal(ZlvZRVCompatibilityInfo_IsAutologonSupported, hInfo, true))
        return false;
    ZrvHandleWrap hUser;
    rc = ZlvZRVMigration_GetUserInfo(hMigration, &hUser.GetHandle());
    if (rc < 0)
        ZLV_LOG(L_FATAL, kLog, "Error: Unable to get user info. error 0x%X", unsigned(rc));
    // Offered only when logon can be enabled and is not enabled yet. If the user info cannot be
    // read both defaults are true, which gives true && !true, so the page is not offered.
    return GetVal(ZlvZRVUserInfo_IsAutoLogonCanEnable, hUser, true) &&
           !GetVal(ZlvZRVUserInfo_IsAutoLogonEnabled, hUser, true);
}

} // namespace

bool isVmMustCreated(CRelocorWizardLogic& logic)
{
    return GetVal(ZlvZRVMigration_IsVmMustCreated, logic.GetMigrationHandle(), true);
}

int vmOsType(CRelocorWizardLogic& logic, bool* reconfigData)
{
    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hOsInfo;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (logic.GetAgentHandle(), &hSysCfg.GetHandle()));
    // Needs the handle from the call before. If either read fails and leaves hOsInfo empty, the
    // defaults answer: reconfiguration data present and OS type -1.
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetVmOs, (hSysCfg, &hOsInfo.GetHandle()));
    if (reconfigData)
        *reconfigData = GetVal(ZlvZRVSysCfgOsInfo_IsReconfigDataPresent, hOsInfo, true);
    return GetVal(ZlvZRVSysCfgOsInfo_GetOsType, hOsInfo, -1);
}

int profileOrDestinationPage(CRelocorWizardLogic& logic)
{
    return logic.isVmProfileSupported() ? WP_SELECT_VM_PROFILE : WP_DESTINATION_PATH;
}

int documentsOrLaterPage(CRelocorWizardLogic& logic)
{
    return logic.isDocItemsTreeSupported() ? WP_EXCLUDE_DOCS_MIGRATION : profileOrDestinationPage(logic);
}

int windowsSourceNextPage(CRelocorWizardLogic& logic)
{
    return autologonToOffer(logic) ? WP_ENABLE_AUTO_LOGON : documentsOrLaterPage(logic);
}

int connectionDefNextPage(const CRelocorWizardModel& model)
{
    // Uses the model alone, without library calls: app-store gives 11 on the agent and 7 on the
    // client, other editions give 10.
    if (model.isAppStoreEdition())
        return model.isOnAgent() ? WP_DESTINATION_PATH : WP_ENABLE_AUTO_LOGON;
    return WP_INSTALL_DISK;
}

int connectionNextPage(const CRelocorWizardModel& model, CRelocorWizardLogic& logic)
{
    // Tested first because the OS and the reconfiguration data matter only for a VM that is to be
    // created.
    if (!isVmMustCreated(logic))
        return WP_DESTINATION_PATH;
    bool reconfigData = true;
    const int osType = vmOsType(logic, &reconfigData);
    // An unreadable source leaves reconfigData true, so the installation files are not asked for
    // on a failed read.
    if (!model.isAppStoreEdition() && !reconfigData)
        return WP_INSTALL_DISK;
    return osType == ZRV_OS_TYPE_WINDOWS ? windowsSourceNextPage(logic) : WP_DESTINATION_PATH;
}

} // namespace WizardRouting
