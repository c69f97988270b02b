// The wizard model as the agent starts it: its parameters, the two mode switches by environment
// or flag, and the failing initialisation a test setting asks for.

#include "RelocorGUI/CRelocorWizardModel.h"

#include "platform/zlvgui/CAbstractWizardActionHandler.h"
#include "platform/zlvgui/WizardTypes.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/TraceLogCapture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(RelocorWizardModel, ModeSwitchesByEnvironmentOrFlag)
{
    const struct {
        quint32 flags;
        const char* customVariable;
        const char* dataVariable;
        bool custom;
        bool data;
    } cases[] = {
        {WizardFlags::AgentDefaults, nullptr, nullptr, false, false},
        {WizardFlags::AgentDefaults | WizardFlags::CustomVolumeSelection, nullptr, nullptr, true, false},
        {WizardFlags::AgentDefaults | WizardFlags::DataDisksMode, nullptr, nullptr, false, true},
        {WizardFlags::AgentDefaults, "1", "", true, false},
        {WizardFlags::AgentDefaults, "", "yes", false, true},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        for (auto [name, value] : {std::pair{"ZR_CUSTOM_VOLS_SELECT", c.customVariable},
                                   std::pair{"ZR_DATA_DISKS_MODE", c.dataVariable}}) {
            if (value)
                env.set(name, value);
            else
                env.unset(name);
        }
        WizardModelParams params;
        params.flags = c.flags;
        params.styleSheet = QStringLiteral("QWidget {}");
        CRelocorWizardModel model(params);
        EXPECT_EQ(model.isCustomVolumesSelection(), c.custom) << c.flags;
        EXPECT_EQ(model.isDataDisksMode(), c.data) << c.flags;
        EXPECT_EQ(model.params().styleSheet, params.styleSheet);
    }
}

TEST(RelocorWizardModel, InitialisationFailsWhenATestAsks)
{
    TraceLogCapture log;
    EnvGuard env;
    env.set(CRelocorWizardModel::kInitFailureVariable, "1");
    CRelocorWizardModel failing{WizardModelParams()};
    EXPECT_LT(failing.initWizardModel(), 0);
    EXPECT_EQ(failing.pageFlow(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Error : Failed to initialize Relocor Wizard logic, 0x80004005")));

    env.unset(CRelocorWizardModel::kInitFailureVariable);
    CRelocorWizardModel model{WizardModelParams()};
    EXPECT_EQ(model.initWizardModel(), 0);
    EXPECT_NE(model.pageFlow(), nullptr);
    EXPECT_NE(model.actionHandler(), nullptr);
}

TEST(RelocorWizardModel, BackLeavesForTheAgentAndCancelEnds)
{
    for (const auto& [back, result] : {std::pair{true, CRelocorWizardModel::kResultBackToAgent}, std::pair{false, 0}}) {
        CRelocorWizardModel model{WizardModelParams()};
        ASSERT_EQ(model.initWizardModel(), 0);
        QSignalSpy finished(&model, &CAbstractWizardModel::finished);
        QSignalSpy help(&model, &CRelocorWizardModel::helpTopicRequired);
        model.actionHandler()->handleHelp();
        EXPECT_EQ(help.count(), 1);
        if (back)
            model.actionHandler()->handleBack();
        else
            model.actionHandler()->handleCancel();
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), result);
    }
}

} // namespace
