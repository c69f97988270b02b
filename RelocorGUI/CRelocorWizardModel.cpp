/*
 * Starts a wizard run in a fixed order: the logic is created and initialised first, and only after
 * it succeeds do the page state controller and the four wizard parts follow. A failed start leaves
 * getZRLogic and getPageStateController null, so callers must test both. The yes/no questions are
 * answered from start parameters copied at construction, two of them also from the environment.
 */
#include "RelocorGUI/CRelocorWizardModel.h"

#include "RelocorGUI/CRelocorWizardActionHandler.h"
#include "RelocorGUI/CRelocorWizardActionStateProvider.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardPageFactory.h"
#include "RelocorGUI/CRelocorWizardPageFlow.h"
#include "RelocorGUI/CRelocorWizardPageStateController.h"

#include "common/Logger.h"

#include <QtGlobal>

#include <atomic>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initWizardResources()
{
    // The pages' QML; the wizard's pictures (methods, theme, OS icons) come with the GUI kit.
    Q_INIT_RESOURCE(relocorwizard);
}

namespace {

const char kLog[] = "RelocorWizardModel";

std::atomic<int> g_resourceRegistrations{0};

bool environmentSet(const char* name)
{
    // Only an unset or empty variable gives false, so ZR_DATA_DISKS_MODE=0 still turns the mode
    // on.
    return !qEnvironmentVariableIsEmpty(name);
}

} // namespace

CRelocorWizardModel::CRelocorWizardModel(const WizardModelParams& params, QObject* parent)
    : CAbstractWizardModel(parent), m_params(params)
{
    // The initialiser of a static local runs once per process, even when threads compete. After
    // three models the counter is still 1.
    static const bool registered = (initWizardResources(), ++g_resourceRegistrations, true);
    Q_UNUSED(registered);
}

CRelocorWizardModel::~CRelocorWizardModel()
{
    // Pages reach the logic until they go.
    deletePages();
}

int CRelocorWizardModel::resourceRegistrations()
{
    return g_resourceRegistrations.load();
}

int CRelocorWizardModel::initWizardModel()
{
    auto* logic = new CRelocorWizardLogic(this);
    const int result = logic->Initialize();
    // A positive result passes as success and is returned as 0. Until the assignment to m_logic
    // below, getZRLogic gives null, also to code that runs inside Initialize.
    if (result < 0) {
        ZLV_LOG(L_FATAL, kLog, "Error : Failed to initialize Relocor Wizard logic, 0x%x", unsigned(result));
        delete logic;
        return result;
    }
    m_logic = logic;
    m_pageStateController = new CRelocorWizardPageStateController(this);
    installWizardParts();
    return 0;
}

void CRelocorWizardModel::installWizardParts()
{
    setPageFlow(new CRelocorWizardPageFlow);
    setPageFactory(new CRelocorWizardPageFactory);
    setActionStateProvider(new CRelocorWizardActionStateProvider);
    setActionHandler(new CRelocorWizardActionHandler);
}

bool CRelocorWizardModel::isOnAgent() const
{
    return m_params.side == WizardSide::Agent;
}

bool CRelocorWizardModel::isOnClient() const
{
    return m_params.side == WizardSide::Client;
}

bool CRelocorWizardModel::isAppStoreEdition() const
{
    return m_params.flags & WizardFlags::AppStoreEdition;
}

bool CRelocorWizardModel::isUsbPreferred() const
{
    return m_params.flags & WizardFlags::UsbPreferred;
}

bool CRelocorWizardModel::isDataDisksMode() const
{
    // The environment can switch the mode on but not off: with the variable unset or empty, the
    // flag decides.
    return environmentSet("ZR_DATA_DISKS_MODE") || (m_params.flags & WizardFlags::DataDisksMode);
}

bool CRelocorWizardModel::isCustomVolumesSelection() const
{
    return environmentSet("ZR_CUSTOM_VOLS_SELECT") || (m_params.flags & WizardFlags::CustomVolumeSelection);
}

CRelocorWizardLogic* CRelocorWizardModel::getZRLogic() const
{
    return m_logic;
}

CRelocorWizardPageStateController* CRelocorWizardModel::getPageStateController() const
{
    return m_pageStateController;
}

void CRelocorWizardModel::requestHelpTopic(int topic)
{
    emit helpTopicRequired(topic);
}
