#pragma once
// The migration wizard as the agent starts it. This build's wizard has one page: Back leaves it
// for the agent's main window (result 100), Cancel or closing the window ends it (result 0).

#include "RelocorGUI/WizardModelParams.h"

#include "platform/zlvgui/CAbstractWizardModel.h"

class CRelocorWizardModel : public CAbstractWizardModel {
    Q_OBJECT
public:
    // The user went back from the first page to the agent's main window.
    static constexpr int kResultBackToAgent = 100;
    // Page ids of the wizard's course.
    static constexpr int kStartPage = 1;
    // Help topic of the start page.
    static constexpr int kStartPageHelpTopic = 23386;
    // A non-empty value makes initWizardModel fail (tests of the agent's failure path).
    static constexpr const char* kInitFailureVariable = "ZR_TEST_WIZARD_INIT_FAILURE";

    CRelocorWizardModel(const WizardModelParams& params, QObject* parent = nullptr);
    ~CRelocorWizardModel() override;

    // 0, or a negative error code (logged) after which the model is not usable.
    int initWizardModel();

    const WizardModelParams& params() const { return m_params; }
    // The environment variable, when set, else the flag of the parameters.
    bool isCustomVolumesSelection() const;
    bool isDataDisksMode() const;

signals:
    void helpTopicRequired(int topic);

private:
    WizardModelParams m_params;
};
