// zlv-zrvcall as a program: its output, its journal, and what reaches the trace log. It runs in a
// private mount namespace whose /var/log is the test's folder, so the trace log is the test's.

#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Each test has a folder of its own with the scenario, the calls, the journal and the log
// directory. run() writes the calls there and starts the tool, and the test then reads the files
// the tool left behind.
class ZrvCallTool : public testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        // The folder must exist before run(), because a bind mount needs an existing source.
        ASSERT_TRUE(QDir().mkpath(logDir()));
        ASSERT_TRUE(writeFile(path("scenario.json"),
                              R"({"notify": {"ZlvZRVMigration_CheckCredentials": [[17, "0x8000000", 50]]}})"));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString logDir() const { return path("log"); }

    // Without args the tool gets the three usual paths; a list given here replaces all of them,
    // which is how a wrong command line is tested. The write is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    SandboxResult run(const QByteArray& calls, QStringList args = {})
    {
        EXPECT_TRUE(writeFile(path("calls.json"), calls));
        if (args.isEmpty())
            args = QStringList{path("scenario.json"), path("journal.jsonl"), path("calls.json")};
        return Sandbox(Sandbox::Mount).bind(logDir(), "/var/log").exec(QStringList{ZRVCALL_TOOL} + args);
    }

    QTemporaryDir m_dir;
};

TEST_F(ZrvCallTool, RunsCallsAndKeepsSecretsOut)
{
    // Calls run in order, and "$authInfo" and "$plugin" exist only once the call that yields them
    // has run. The callback is registered before CheckCredentials so that its event is printed.
    // GetFsSpace gets handle 0 in order to fail in mid-run.
    const SandboxResult r = run(R"([
        ["ZlvZRAgent_GetAuthInfo", "$agent"],
        ["ZlvZRAuthInfo_SetUser", "$authInfo", "jdoe"],
        ["ZlvZRAuthInfo_SetPassword", "$authInfo", "Tr0ub4dor&3"],
        ["ZlvZRAuthInfo_GetPassword", "$authInfo"],
        ["ZlvZRAuthInfo_GetUser", "$authInfo"],
        ["ZlvZRVUdp_GetPlugin", "$agent", 1],
        ["ZlvZRVUdpPasscode_Set", "$plugin", "604817"],
        ["ZlvZRVMigration_SetType", "$migration", 3],
        ["ZlvZRVMigration_GetType", "$migration"],
        ["ZlvZRVSysCfgVolume_GetFsSpace", 0],
        ["ZlvZRVMigration_RegHandler", "$migration", "print", null],
        ["ZlvZRVMigration_CheckCredentials", "$migration"],
        ["ZlvZRVHandle_Free", "$authInfo"],
        ["ZlvZRVHandle_Free", "$plugin"]])");
    ASSERT_TRUE(r.ok()) << r;

    // The event arrives from the library's thread, so its line may come before the call's.
    QList<QByteArray> lines = r.out.split('\n');
    // Takes the event's line out wherever it landed and fails if there is none; the remaining
    // lines can then be compared in a fixed order.
    EXPECT_TRUE(lines.removeOne("event 12 17 134217728")) << r.out.constData();
    // The two handles print as 3 and 4, after the agent and the migration that the tool makes
    // first. The failed GetFsSpace prints its code without any out values, and the calls after it
    // still run.
    EXPECT_EQ(QByteArray("ZlvZRAgent_GetAuthInfo rc=0x0\n authInfo=3\n"
                         "ZlvZRAuthInfo_SetUser rc=0x0\n"
                         "ZlvZRAuthInfo_SetPassword rc=0x0\n"
                         "ZlvZRAuthInfo_GetPassword rc=0x0\n password=***\n"
                         "ZlvZRAuthInfo_GetUser rc=0x0\n user=jdoe\n"
                         "ZlvZRVUdp_GetPlugin rc=0x0\n plugin=4\n"
                         "ZlvZRVUdpPasscode_Set rc=0x0\n"
                         "ZlvZRVMigration_SetType rc=0x0\n"
                         "ZlvZRVMigration_GetType rc=0x0\n type=3\n"
                         "ZlvZRVSysCfgVolume_GetFsSpace rc=0x80000007\n"
                         "ZlvZRVMigration_RegHandler rc=0x0\n"
                         "ZlvZRVMigration_CheckCredentials rc=0x0\n"
                         "ZlvZRVHandle_Free rc=0x0\n"
                         "ZlvZRVHandle_Free rc=0x0\n"),
              lines.join('\n'));

    const QByteArray journal = readFile(path("journal.jsonl"));
    const QByteArray log = readFile(path("log/zolvane.log"));
    // Proves that the log was really written, so that the search for secrets below does not pass
    // on an empty file.
    EXPECT_TRUE(log.contains("Migration-agent backend: scenario")) << log.constData();
    for (const char* secret : {"Tr0ub4dor", "604817"}) {
        EXPECT_FALSE(journal.contains(secret)) << journal.constData();
        EXPECT_FALSE(log.contains(secret)) << log.constData();
        EXPECT_FALSE(r.out.contains(secret));
    }
    // The 30 are the 14 calls listed, 2 more because each string getter is called twice, 6 to set
    // up and tear down the session, and 8 made by the event printer: one for the type, three for
    // parameters (the last finds none), two conversions and two frees.
    EXPECT_EQ("30 ['***', '***']\n", toolOutput("python3", {"-c", R"(
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]
print(sum(1 for l in lines if 'call' in l), [l['args'][1] for l in lines if l.get('call') in
      ('ZlvZRAuthInfo_SetPassword', 'ZlvZRVUdpPasscode_Set')])
)", path("journal.jsonl")}));
}

struct ToolFault {
    const char* calls;
    const char* message;
};

TEST_F(ZrvCallTool, FaultsOfTheCommandLineAndCalls)
{
    // The first two faults are found while the calls file is checked, before an agent is made. The
    // other three name a known function and fail only when its arguments are read. Both kinds end
    // with status 2.
    const ToolFault faults[] = {
        {R"([["ZlvZRVMigration_Fly", "$migration"]])", "call 1: not [\"Function\", argument...] of a known function"},
        {R"({"calls": []})", "not a JSON array"},
        {R"([["ZlvZRVMigration_GetType", "$nothing"]])", "call 1 (ZlvZRVMigration_GetType): argument 1: no value is named 'nothing'"},
        {R"([["ZlvZRVMigration_SetType", "$migration"]])", "call 1 (ZlvZRVMigration_SetType): argument 2 is missing"},
        {R"([["ZlvZRVMigration_GetType", "$migration", 5]])", "2 arguments given, 1 taken"},
    };
    for (const ToolFault& f : faults) {
        const SandboxResult r = run(f.calls);
        EXPECT_EQ(2, r.exitCode) << f.calls;
        EXPECT_TRUE(r.err.contains(f.message)) << r.err.constData();
    }
    // One argument instead of three: the usage text comes before any file is opened.
    const SandboxResult usage = run("[]", {"only-one"});
    EXPECT_EQ(2, usage.exitCode);
    EXPECT_TRUE(usage.err.startsWith("usage: zlv-zrvcall [--host-root DIR] SCENARIO JOURNAL CALLS.json"));

    // The list of calls is valid and empty, so the status 1 can come only from making the agent
    // and the migration on this scenario.
    ASSERT_TRUE(writeFile(path("scenario.json"), "{\"source\": 1}"));
    const SandboxResult broken = run("[]");
    EXPECT_EQ(1, broken.exitCode);
    EXPECT_TRUE(broken.err.contains("the agent and the migration could not be made: 0x80000000")) << broken.err.constData();
}

} // namespace
