#pragma once
// A wizard model over the scenario backend for tests: the scenario's source computer, the
// model's side, flags and client product, the trace log captured at level 3, and the library's
// handle count.

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include "platform/zlvgui/CWizardController.h"
#include "platform/zragent/testing/zragent_test.h"

#include "testsupport/Settle.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/ZrAgentScenario.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>

// A scenario whose source computer is `computer` (JSON members) with a Windows guest by default.
inline QByteArray scenarioWith(const QByteArray& computer, const QByteArray& rest = QByteArray())
{
    QByteArray members = R"("os": {"type": 2, "version": 2310})";
    if (!computer.isEmpty())
        members = computer.contains("\"os\"") ? computer : members + ", " + computer;
    return "{\"source\": {\"computer\": {" + members + "}}" + (rest.isEmpty() ? "" : ", " + rest) + "}";
}

class WizardSession {
public:
    WizardSession(int side, quint32 flags, const QByteArray& scenario = scenarioWith({}),
                  int productType = WizardProduct::Sorvi)
        : m_scenario(scenario), m_savedLevel(GetLogLevel())
    {
        SetLogLevel(3);
        WizardModelParams params;
        params.side = side;
        params.flags = flags;
        params.productType = productType;
        model = std::make_unique<CRelocorWizardModel>(params);
        initResult = model->initWizardModel();
    }
    ~WizardSession()
    {
        model.reset();
        SetLogLevel(m_savedLevel);
    }

    CRelocorWizardLogic* logic() const { return model->getZRLogic(); }
    CWizardController* ctrl() const { return model->wizardCtrl(); }
    CRelocorWizardPageLogicWrap* page(int id) const
    {
        return qobject_cast<CRelocorWizardPageLogicWrap*>(model->addPage(id));
    }
    ZrAgentScenario& scenario() { return m_scenario; }

    TraceLogCapture log;
    std::unique_ptr<CRelocorWizardModel> model;
    int initResult = -1;

private:
    ZrAgentScenario m_scenario;
    int m_savedLevel;
};
