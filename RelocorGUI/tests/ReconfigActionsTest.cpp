// The reconfiguration actions the destination page registers on Next. This file is built twice:
// once beside an "AppLists.xml" in the program's support folder (ZLV_WITH_APPLISTS) and once
// without one.

#include "DestinationPageSession.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/ProductPaths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

#ifdef ZLV_WITH_APPLISTS
// The calls of one commit in journal order. With the file present, R11 and A13 stand between A4
// and A15; the other build expects those two to be missing.
const char kOneCommit[] = "A4 R11 A13 A15";
#else
const char kOneCommit[] = "A4 A15";
#endif

// The reconfiguration calls in the journal: "A<action>" and "R<resource>".
QString reconfigCalls(DestinationPageSession& s)
{
    QStringList seen;
    // The whole journal is walked instead of being filtered by function, so that actions and
    // resources keep the order in which they were made; that order is what the tests compare.
    for (const QJsonObject& line : s.wizard.scenario().journal()) {
        const QString call = line.value("call").toString();
        // Argument 0 is the handle, so the value is argument 1. It is read before the call's name
        // is checked; for a call with fewer arguments the missing array element converts to 0.
        const int value = line.value("args").toArray().at(1).toInt();
        if (call == "ZlvZRVReconfigParams_AddReconfigAction")
            seen << QStringLiteral("A%1").arg(value);
        else if (call == "ZlvZRVReconfigParams_AddReconfigResource")
            seen << QStringLiteral("R%1").arg(value);
    }
    return seen.join(' ');
}

struct ReconfigCase {
    const char* name;
    int side;
    ZLV_INT32 type;
    // Members of the scenario's computer object as JSON text without the outer braces; the test
    // appends a further member.
    const char* computer;
    int commits;
    bool committed;
    const char* calls;   // "one" for the calls of one commit, repeated per commit
};

void PrintTo(const ReconfigCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReconfigActions : public testing::TestWithParam<ReconfigCase> {};

TEST_P(ReconfigActions, AddedOnEachCommitPastTheChecks)
{
    const ReconfigCase& c = GetParam();
    QTemporaryDir folder;
    // Appends the temporary folder to the row's members, for example "os": {"type": 2},
    // "initialVmDirectory": "/tmp/x". The separator is added here, so a row must end without a
    // comma.
    const QByteArray computer = QByteArray(c.computer) + R"(, "initialVmDirectory": ")" +
                                QFile::encodeName(folder.path()) + "\"";
    DestinationPageSession s(c.side, c.side == WizardSide::Agent ? quint32(WizardFlags::AgentDefaults) : 0u,
                             scenarioWith(computer), c.type);
    ASSERT_TRUE(s.ready());
    MessageBoxResponder responder;
    s.enter();
    s.location()->setPath(folder.path());
    s.name()->setText("VM");
    for (int i = 0; i < c.commits; ++i)
        EXPECT_EQ(s.page->validatePage(), c.committed);

    QStringList expected;
    // The test for "one" sits in the loop condition, so a row with empty calls leaves the list
    // empty and expects an empty string. Two commits without the file give "A4 A15 A4 A15".
    for (int i = 0; i < c.commits && QByteArray(c.calls) == "one"; ++i)
        expected << kOneCommit;
    EXPECT_EQ(reconfigCalls(s), expected.join(' '));

    if (QByteArray(c.calls) != "one")
        return;
    const QList<QJsonObject> resources = s.calls("ZlvZRVReconfigParams_AddReconfigResource");
    const QString appLists = QDir(GetProductPath(PRODUCT_PATH_SUPPORT)).absoluteFilePath("AppLists.xml");
#ifdef ZLV_WITH_APPLISTS
    // The access to resources[0] needs an element, so the test stops here when none was
    // registered.
    ASSERT_FALSE(resources.isEmpty());
    const QJsonArray args = resources[0].value("args").toArray();
    EXPECT_EQ(args.at(2).toInt(), ZRVFD_STRING);
    EXPECT_EQ(args.at(4).toInt(), 0) << "a string resource gives no size";
    char data[4096];
    // Goes in as the capacity of the buffer and comes back as the length of the data, which the
    // comparison uses instead of a terminator.
    ZLV_UINT32 size = sizeof(data);
    ASSERT_EQ(zragent_test_reconfig_resource(s.wizard.logic()->GetMigrationHandle(), OA_RSRC_APPLIST_FILE, data, &size), 0);
    EXPECT_EQ(QString::fromUtf8(data, int(size)), appLists);
    EXPECT_TRUE(s.wizard.log.contains(QStringLiteral("File 'AppLists.xml' found, path = '%1'").arg(appLists)));
#else
    EXPECT_TRUE(resources.isEmpty());
    EXPECT_TRUE(s.wizard.log.contains(QStringLiteral("Path '%1' not exist").arg(appLists)));
    EXPECT_TRUE(s.wizard.log.contains("File 'AppLists.xml' NOT found"));
#endif
}

const ReconfigCase kReconfigCases[] = {
    {"Agent", WizardSide::Agent, MT_UNKNOWN, R"("os": {"type": 2})", 1, true, "one"},
    {"ClientNetwork", WizardSide::Client, MT_P2V_WITHIN_NET, R"("os": {"type": 2})", 1, true, "one"},
    // The preparation that follows fails: the actions were added all the same, and again next time.
    {"PreparationFailsTwice", WizardSide::Agent, MT_UNKNOWN, R"("os": {"type": 9}, "prepareToMigrateStatus": "0x8B17026")",
     2, false, "one"},
    {"ClientExternalStorage", WizardSide::Client, MT_P2V_WITHIN_EXTSTOR, R"("os": {"type": 2})", 1, true, ""},
    {"DocumentsOnly", WizardSide::Client, MT_P2V_WITHIN_NET, R"("os": {"type": 2}, "docsOnly": 1)", 1, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReconfigActions, testing::ValuesIn(kReconfigCases),
                         [](const testing::TestParamInfo<ReconfigCase>& info) { return std::string(info.param.name); });

// A failed library call is logged and the next step runs all the same.
TEST(ReconfigActionsFailures, EachCallGoesOnAfterAFailure)
{
    QTemporaryDir folder;
    // Fails one AddReconfigAction call; the log text below shows that it is the one for
    // OA_DEPLOY_TOOLS_INST_HLPR. The journal records the failed call too, so the expected calls
    // equal those of a commit without failures.
    DestinationPageSession s(WizardSide::Agent, WizardFlags::AgentDefaults,
                             scenarioWith(R"("os": {"type": 2})",
                                          R"("results": {"ZlvZRVReconfigParams_AddReconfigAction#1": {"rc": "0x80000001"}})"));
    ASSERT_TRUE(s.ready());
    s.enter();
    s.location()->setPath(folder.path());
    s.name()->setText("VM");
    EXPECT_TRUE(s.page->validatePage());
    EXPECT_EQ(reconfigCalls(s), kOneCommit);
    // The message holds the source text of the failed call and its file, so renaming
    // hReconfigParams, the constant or WPDestinationPath.cpp changes the expected line.
    EXPECT_TRUE(s.wizard.log.contains(
        "ZRV_CHECKED_CALL_ASSERT( ZlvZRVReconfigParams_AddReconfigAction (hReconfigParams, "
        "(ZLV_INT32)OA_DEPLOY_TOOLS_INST_HLPR) ) occured in RelocorGUI/WPDestinationPath.cpp"));
    EXPECT_TRUE(s.wizard.log.contains("[SetupReconfigActions]"));
}

} // namespace
