#include "RelocorGUI/CRelocorWizardModel.h"

#include "common/Logger.h"
#include "platform/zlvgui/CAbstractWizardActionHandler.h"
#include "platform/zlvgui/CAbstractWizardActionStateProvider.h"
#include "platform/zlvgui/CAbstractWizardPageFactory.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CDeclarativeWizardPage.h"

#include <QtGlobal>

static void registerWizardResources()
{
    Q_INIT_RESOURCE(relocorwizard);
}

namespace {

const char kLog[] = "RelocorWizardModel";
// ZLV_E_FAIL: the wizard's logic could not be made.
constexpr int kInitFailed = int(0x80004005);

bool environmentSet(const char* name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

class StartPage : public CDeclarativeWizardPage {
public:
    using CDeclarativeWizardPage::CDeclarativeWizardPage;
    QUrl pageQml() const override { return QUrl(QStringLiteral("qrc:/relocorwizard/qml/StartPage.qml")); }
};

class PageFlow : public CAbstractWizardPageFlow {
public:
    int getDefNextPageId(int id) const override { return id == -1 ? CRelocorWizardModel::kStartPage : -1; }
    // Back on the first page leaves the wizard.
    bool canGoBack(int id) const override { return id == CRelocorWizardModel::kStartPage; }
};

class PageFactory : public CAbstractWizardPageFactory {
public:
    CAbstractWizardPage* createPage(int id, CAbstractWizardModel& model) override
    {
        return id == CRelocorWizardModel::kStartPage ? new StartPage(model, id) : nullptr;
    }
};

class ActionStateProvider : public CAbstractWizardActionStateProvider {
public:
    WizardActionState getActionStateForPage(WizardActions::ActionType type, int pageId) override
    {
        WizardActionState state = getDefaultActionState(type, pageId);
        if (type == WizardActions::ActionNext || type == WizardActions::ActionFinish)
            state.insert(Wizard::ActionVisible, false);
        return state;
    }
};

class ActionHandler : public CAbstractWizardActionHandler {
public:
    explicit ActionHandler(CRelocorWizardModel* model) : m_model(model) {}
    bool handleClose() override
    {
        m_model->done(WIZARD_REJECTED);
        return true;
    }
    void handleBack() override { m_model->done(CRelocorWizardModel::kResultBackToAgent); }
    void handleHelp() override { emit m_model->helpTopicRequired(CRelocorWizardModel::kStartPageHelpTopic); }

private:
    CRelocorWizardModel* m_model;
};

} // namespace

CRelocorWizardModel::CRelocorWizardModel(const WizardModelParams& params, QObject* parent)
    : CAbstractWizardModel(parent), m_params(params)
{
    static const bool registered = (registerWizardResources(), true);
    Q_UNUSED(registered);
}

CRelocorWizardModel::~CRelocorWizardModel()
{
    deletePages();
}

int CRelocorWizardModel::initWizardModel()
{
    if (environmentSet(kInitFailureVariable)) {
        ZLV_LOG(L_FATAL, kLog, "Error : Failed to initialize Relocor Wizard logic, 0x%x", unsigned(kInitFailed));
        return kInitFailed;
    }
    setPageFlow(new PageFlow);
    setPageFactory(new PageFactory);
    setActionStateProvider(new ActionStateProvider);
    setActionHandler(new ActionHandler(this));
    return 0;
}

bool CRelocorWizardModel::isCustomVolumesSelection() const
{
    return environmentSet("ZR_CUSTOM_VOLS_SELECT") || (m_params.flags & WizardFlags::CustomVolumeSelection);
}

bool CRelocorWizardModel::isDataDisksMode() const
{
    return environmentSet("ZR_DATA_DISKS_MODE") || (m_params.flags & WizardFlags::DataDisksMode);
}
