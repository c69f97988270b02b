// The battery check on this computer (a fake power-supply tree under the host root) and on the
// source computer (the scenario's answers to the check), with the box it shows meanwhile.

#include "StatusBoxes.h"

#include "RelocorGUI/CBatteryCheckHelper.h"
#include "RelocorGUI/CStatusCheckMessageBox.h"
#include "RelocorGUI/ZrvEvtHandler.h"

#include "platform/zlvgui/CProgressIndicator.h"
#include "platform/zragent/tests/ScenarioSession.h"

#include "testsupport/FakePowerSupplies.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

const int kWaitMs = 20000;


// Counts the boxes that were shown and keeps the texts of the last one.
class BoxWatcher : public QObject {
public:
    BoxWatcher() { qApp->installEventFilter(this); }
    ~BoxWatcher() override { qApp->removeEventFilter(this); }
    int shown = 0;
    QString message, description, status;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == "StatusCheckMessageBox") {
            auto* box = static_cast<CStatusCheckMessageBox*>(watched);
            ++shown;
            message = box->messageText();
            description = box->descriptionText();
            status = box->findChild<CProgressIndicator*>()->text();
        }
        return false;
    }
};

class BatteryCheckLocal : public testing::Test {
protected:
    ScenarioSession session{"{}"};
    BoxWatcher boxes;
    TraceLogCapture log;

    int localQueries() const { return session.calls("ZlvZRVMigration_GetLocalBatteryStatus").size(); }

    // Starts the check on a notebook off line power; the box it shows, or null.
    CStatusCheckMessageBox* startOnBattery(FakePowerSupplies& supplies, CBatteryCheckHelper& helper)
    {
        EXPECT_TRUE(supplies.isValid());
        helper.StartLocalCheck();
        return QTest::qWaitFor([] { return shownStatusBox() != nullptr; }, kWaitMs) ? shownStatusBox() : nullptr;
    }
};

TEST_F(BatteryCheckLocal, OnLinePowerCompletesWithoutABox)
{
    FakePowerSupplies supplies(true);
    ASSERT_TRUE(supplies.isValid());
    CBatteryCheckHelper helper;
    QSignalSpy completed(&helper, &CBatteryCheckHelper::Completed);
    helper.StartLocalCheck();
    ASSERT_TRUE(completed.wait(kWaitMs));
    EXPECT_EQ(0, boxes.shown);
    EXPECT_EQ(1, localQueries());
    EXPECT_TRUE(log.contains("Check the power battery state on 1"));
    EXPECT_TRUE(log.contains("Power battery status check result 0x8000000, 1"));
    // Unplugging afterwards changes nothing: the check ran once.
    ASSERT_TRUE(supplies.setMainsOnline(false));
    QTest::qWait(1300);
    EXPECT_EQ(1, completed.count());
    EXPECT_EQ(1, localQueries());
}

// Plugging the cable in makes the next re-check (one second later) close the box and complete.
TEST_F(BatteryCheckLocal, PluggingInClosesTheBoxWithinTheNextRecheck)
{
    FakePowerSupplies supplies(false);
    CBatteryCheckHelper helper;
    QSignalSpy completed(&helper, &CBatteryCheckHelper::Completed);
    CStatusCheckMessageBox* box = startOnBattery(supplies, helper);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Please plug the power cable into your computer to avoid power failure during the migration.",
              boxes.message);
    EXPECT_EQ("Your battery charge may not be sufficient for a long-time migration.", boxes.description);
    EXPECT_EQ("Checking the battery charge...", boxes.status);
    EXPECT_EQ("Continue anyway", continueAnywayButton(box)->text());
    EXPECT_TRUE(QTest::qWaitFor([this] { return localQueries() >= 3; }, kWaitMs)) << "no re-check every second";
    EXPECT_EQ(0, completed.count());
    EXPECT_EQ(1, boxes.shown);

    // The next check sees the cable: no more than that one query (and one under way) before the end.
    const int before = localQueries();
    ASSERT_TRUE(supplies.setMainsOnline(true));
    ASSERT_TRUE(completed.wait(kWaitMs));
    EXPECT_LE(localQueries() - before, 2);
    EXPECT_EQ(nullptr, shownStatusBox());
    EXPECT_TRUE(log.contains("Power battery status check result 0x8000000, 0"));
}

TEST_F(BatteryCheckLocal, ContinueAnywayCompletesAtOnceOnBattery)
{
    FakePowerSupplies supplies(false);
    CBatteryCheckHelper helper;
    QSignalSpy completed(&helper, &CBatteryCheckHelper::Completed);
    CStatusCheckMessageBox* box = startOnBattery(supplies, helper);
    ASSERT_NE(nullptr, box);
    QTest::mouseClick(continueAnywayButton(box), Qt::LeftButton);
    ASSERT_TRUE(completed.wait(kWaitMs));
    EXPECT_EQ(nullptr, shownStatusBox());
    EXPECT_TRUE(log.contains("Power battery check is skipped"));
    // A re-check that was due by then completes nothing a second time.
    QTest::qWait(1300);
    EXPECT_EQ(1, completed.count());
}

TEST_F(BatteryCheckLocal, DeletingTheHelperCancelsThePendingRecheck)
{
    FakePowerSupplies supplies(false);
    auto* helper = new CBatteryCheckHelper;
    ASSERT_NE(nullptr, startOnBattery(supplies, *helper));
    const int queries = localQueries();
    delete helper;
    EXPECT_EQ(nullptr, shownStatusBox());
    QTest::qWait(1500);
    EXPECT_EQ(queries, localQueries());
}

// A library that cannot tell the state does not hold the migration up.
TEST(BatteryCheckLocalFailure, UnreadableStateCountsAsLinePower)
{
    ScenarioSession session(R"({"source": {"computer": {"batteryOnline": 0, "batteryStatus": "0x8000001"}}})");
    ASSERT_EQ(ZRV_S_OK, session.rc);
    BoxWatcher boxes;
    TraceLogCapture log;
    CBatteryCheckHelper helper;
    QSignalSpy completed(&helper, &CBatteryCheckHelper::Completed);
    helper.StartLocalCheck();
    ASSERT_TRUE(completed.wait(kWaitMs));
    EXPECT_EQ(0, boxes.shown);
    EXPECT_TRUE(log.contains("Power battery status check result 0x8000001, 0"));
}

struct SourceCase {
    const char* name;
    const char* notify;     // the scenario's notify block
    int checks;             // calls of ZlvZRVMigration_CheckBattery until Completed
    bool box;
};

void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatteryCheckSource : public testing::TestWithParam<SourceCase> {};

// Each answer 20 with 0x8B17058 keeps the box up and asks the source again a second later; any
// other status completes.
TEST_P(BatteryCheckSource, AnswersOfTheSource)
{
    const SourceCase& c = GetParam();
    // The handler outlives the library session, whose end drops the events still due.
    ZrvEvtHandler handler;
    ScenarioSession session(QByteArray(R"({"notify": )") + c.notify + "}", ZRV_SIDE_CLIENT);
    ASSERT_EQ(ZRV_S_OK, session.rc);
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_RegHandler(session.migration, &ZrvEvtHandler::ZRV_EVENT_CALLBACK, &handler));
    BoxWatcher boxes;
    TraceLogCapture log;
    {
        CBatteryCheckHelper helper;
        QSignalSpy completed(&helper, &CBatteryCheckHelper::Completed);
        helper.StartSourceCheck(session.migration, &handler);
        ASSERT_TRUE(completed.wait(kWaitMs));
        EXPECT_EQ(nullptr, shownStatusBox());
    }
    EXPECT_EQ(c.checks, session.calls("ZlvZRVMigration_CheckBattery").size());
    EXPECT_EQ(c.box ? 1 : 0, boxes.shown);
    if (c.box) {
        EXPECT_EQ("Please plug the power cable into your source computer to avoid power failure during the migration.",
                  boxes.message);
        EXPECT_EQ("Your source computer battery charge may not be sufficient for a long-time migration.",
                  boxes.description);
        EXPECT_TRUE(log.contains("Power battery status check result 0x8b17058"));
    }
    EXPECT_TRUE(log.contains("Check the power battery state on 2"));
}

const SourceCase kSourceCases[] = {
    {"PluggedIn", R"({"ZlvZRVMigration_CheckBattery": [[20, "0x8000000", 0]]})", 1, false},
    {"CancelledCountsAsOk", R"({"ZlvZRVMigration_CheckBattery": [[20, "0x8B17026", 0]]})", 1, false},
    {"OtherNotificationsAreIgnored",
     R"({"ZlvZRVMigration_CheckBattery": [[19, "0x8B17058", 0], [20, "0x8000000", 30]]})", 1, false},
    {"OnBatteryUntilTheThirdCheck",
     R"({"ZlvZRVMigration_CheckBattery": [[20, "0x8B17058", 0]],
         "ZlvZRVMigration_CheckBattery#3": [[20, "0x8000000", 0]]})", 3, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, BatteryCheckSource, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

} // namespace
