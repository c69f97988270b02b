#pragma once
// The root of one run of the migration wizard: the start parameters, the logic (the one
// migration-agent session), the page state controller, and the wizard's parts (flow, factory,
// action states and handler). The same model serves both sides of a migration.

#include "RelocorGUI/WizardModelParams.h"

#include "platform/zlvgui/CAbstractWizardModel.h"

#include <QPointer>

class CRelocorWizardLogic;
class CRelocorWizardPageStateController;

class CRelocorWizardModel : public CAbstractWizardModel {
    Q_OBJECT
public:
    // Results the wizard ends with besides the library's.
    static constexpr int kResultClosedAfterRevert = 2;
    static constexpr int kResultBackToAgent = 100;

    CRelocorWizardModel(const WizardModelParams& params, QObject* parent = nullptr);
    ~CRelocorWizardModel() override;

    // 0, or the logic's negative error (logged); the model is then without logic and not to be started.
    int initWizardModel();

    bool isOnAgent() const;
    bool isOnClient() const;
    bool isAppStoreEdition() const;
    bool isUsbPreferred() const;
    // The environment variable, when set to a non-empty value, else the flag.
    bool isDataDisksMode() const;
    bool isCustomVolumesSelection() const;
    static bool isUsbMigrationSupported() { return false; }
    static bool isPasscodeSupported() { return true; }

    const WizardModelParams& getParams() const { return m_params; }
    int getProductType() const { return m_params.productType; }
    CRelocorWizardLogic* getZRLogic() const;
    CRelocorWizardPageStateController* getPageStateController() const;

    void requestHelpTopic(int topic);

    // How many times this process registered the wizard's resource blocks: once at most.
    static int resourceRegistrations();

signals:
    void helpTopicRequired(int topic);

private:
    void installWizardParts();

    WizardModelParams m_params;
    QPointer<CRelocorWizardLogic> m_logic;
    QPointer<CRelocorWizardPageStateController> m_pageStateController;
};
