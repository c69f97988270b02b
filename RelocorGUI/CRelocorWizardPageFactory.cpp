/*
 * Looks up a page id in a constant table, builds the page through the maker in its row and reports
 * it to the page state controller before returning it. A new page needs a row here, or createPage
 * answers null for its id.
 */
#include "RelocorGUI/CRelocorWizardPageFactory.h"

#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageStateController.h"
#include "RelocorGUI/WPAgentIntro.h"
#include "RelocorGUI/WPConnectViaNetwork.h"
#include "RelocorGUI/WPConnectViaUSB.h"
#include "RelocorGUI/WPDestinationPath.h"
#include "RelocorGUI/WPEnableAutoLogon.h"
#include "RelocorGUI/WPExStorageImage.h"
#include "RelocorGUI/WPExcludeDocsMigration.h"
#include "RelocorGUI/WPInstallDisk.h"
#include "RelocorGUI/WPLicenseWarning.h"
#include "RelocorGUI/WPMigrationMode.h"
#include "RelocorGUI/WPProgressDarkQml.h"
#include "RelocorGUI/WPSelectVmProfile.h"
#include "RelocorGUI/WPSummary.h"
#include "RelocorGUI/WizardPageId.h"

#include "common/Logger.h"

namespace {

const char kLog[] = "RelocorWizardModel";

using PageMaker = CRelocorWizardPageLogicWrap* (*)(CAbstractWizardModel& model, int id);

// Serves page classes whose constructor takes the model, the id and a parent. The model is passed
// as the parent too. The return statement compiles only if Page derives from
// CRelocorWizardPageLogicWrap.
template <typename Page>
CRelocorWizardPageLogicWrap* make(CAbstractWizardModel& model, int id)
{
    return new Page(model, id, &model);
}

// The class name serves only the log line; the id alone selects the row.
struct PageRow {
    int id;
    const char* className;
    PageMaker maker;
};

// Ids must be unique, since the first matching row wins. The agent intro and destination path
// pages have constructors without an id, so their rows use a lambda that drops it, and those
// classes must supply the matching id themselves. The lambdas capture nothing, which lets them
// convert to the plain function pointer in PageMaker.
const PageRow kPages[] = {
    {WP_MIGRATION_MODE, "CWPMigrationMode", make<CWPMigrationMode>},
    {WP_CONNECT_VIA_NETWORK, "CWPConnectViaNetwork", make<CWPConnectViaNetwork>},
    {WP_CONNECT_VIA_USB, "CWPConnectViaUSB", make<CWPConnectViaUSB>},
    {WP_EX_STORAGE_IMAGE, "CWPExStorageImage", make<CWPExStorageImage>},
    {WP_AGENT_INTRO, "CWPAgentIntro",
     [](CAbstractWizardModel& model, int) -> CRelocorWizardPageLogicWrap* { return new CWPAgentIntro(model, &model); }},
    {WP_ENABLE_AUTO_LOGON, "CWPEnableAutoLogon", make<CWPEnableAutoLogon>},
    {WP_EXCLUDE_DOCS_MIGRATION, "CWPExcludeDocsMigration", make<CWPExcludeDocsMigration>},
    {WP_SELECT_VM_PROFILE, "CWPSelectVmProfile", make<CWPSelectVmProfile>},
    {WP_INSTALL_DISK, "CWPInstallDisk", make<CWPInstallDisk>},
    {WP_DESTINATION_PATH, "CWPDestinationPath",
     [](CAbstractWizardModel& model, int) -> CRelocorWizardPageLogicWrap* { return new CWPDestinationPath(model, &model); }},
    {WP_LICENSE_WARNING, "CWPLicenseWarning", make<CWPLicenseWarning>},
    {WP_PROGRESS, "CWPProgressDarkQml", make<CWPProgressDarkQml>},
    {WP_SUMMARY, "CWPSummary", make<CWPSummary>},
};

} // namespace

CRelocorWizardPageFactory::CRelocorWizardPageFactory() : CAbstractWizardPageFactory(nullptr)
{
}

CAbstractWizardPage* CRelocorWizardPageFactory::createPage(int id, CAbstractWizardModel& model)
{
    for (const PageRow& row : kPages) {
        if (row.id != id)
            continue;
        ZLV_LOG(L_DEBUG, kLog, "Create page: '%s'", row.className);
        CRelocorWizardPageLogicWrap* page = row.maker(model, id);
        // The page is fully built at this point, and the controller learns of it before the caller
        // can enter it. Without a controller the page is still made and returned.
        if (auto* zrModel = qobject_cast<CRelocorWizardModel*>(&model); zrModel && zrModel->getPageStateController())
            zrModel->getPageStateController()->onPageCreated(page);
        return page;
    }
    return nullptr;
}
