// The library's own rules: handles, the string getter convention, the choice of backend, events.

#include "platform/zragent/Model.h"
#include "platform/zragent/tests/ScenarioSession.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/FakePowerSupplies.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drives the library through its C functions and compares return codes, output values, trace log
// lines and handle counts. Many tests open a ScenarioSession on a short JSON scenario, which
// initialises the library and ends it again; the tests about choosing a backend set the
// environment and call Init themselves. Table-driven tests run one body over an array of named
// cases. For events, the scenario's notify entries reach record on the library's thread, which
// stores them in a Recorder that the test thread empties with take once zragent_test_wait_idle
// reports that nothing is pending.
const char kComputer[] = R"({"source": {"computer": {"name": "Z\u00fcrich-PC"}}})";

TEST(ZrAgentHandles, ReferencesAreCounted)
{
    // Counts are compared with this starting value, and the inner block ends the session before
    // the last comparison.
    const ZLV_UINT32 before = zragent_test_live_handles();
    {
        ScenarioSession s(kComputer);
        ASSERT_EQ(ZRV_S_OK, s.rc);
        EXPECT_EQ(before + 2, zragent_test_live_handles());
        EXPECT_EQ(1u, zragent_test_handle_refs(s.migration));

        ZRV_HANDLE hSysCfg = 0;
        ASSERT_EQ(ZRV_S_OK, ZlvZRAgent_GetSysCfg(s.agent, &hSysCfg));
        EXPECT_EQ(ZRV_S_OK, ZlvZRVHandle_AddRef(hSysCfg));
        EXPECT_EQ(2u, zragent_test_handle_refs(hSysCfg));
        EXPECT_EQ(ZRV_S_OK, ZlvZRVHandle_Free(hSysCfg));
        EXPECT_EQ(1u, zragent_test_handle_refs(hSysCfg));
        EXPECT_EQ(ZRV_S_OK, ZlvZRVHandle_Free(hSysCfg));
        // The count of a fully freed handle can still be asked for and is zero; the misuse test
        // relies on this to decide whether a handle still needs freeing.
        EXPECT_EQ(0u, zragent_test_handle_refs(hSysCfg));
    }
    EXPECT_EQ(before, zragent_test_live_handles());
}

// A handle misused by its caller: the call fails with ZRV_E_INVALID_HANDLE, the process goes on
// and every other handle keeps its object.
struct HandleMisuse {
    const char* name;
    // Misuses `hAuth`, an authentication information handle of the session's agent that holds
    // one reference; returns the result of the misusing call.
    ZLV_INT32 (*misuse)(const ScenarioSession& s, ZRV_HANDLE hAuth);
    const char* logLine;   // null: none asked for
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the struct's raw bytes.
void PrintTo(const HandleMisuse& c, std::ostream* os)
{
    *os << c.name;
}

class ZrAgentHandleMisuse : public testing::TestWithParam<HandleMisuse> {};

TEST_P(ZrAgentHandleMisuse, IsRefusedAndHarmsNoOtherHandle)
{
    const HandleMisuse& c = GetParam();
    const ZLV_UINT32 before = zragent_test_live_handles();
    {
        TraceLogCapture log;
        ScenarioSession s(kComputer);
        ASSERT_EQ(ZRV_S_OK, s.rc);
        ZRV_HANDLE hAuth = 0;
        ASSERT_EQ(ZRV_S_OK, ZlvZRAgent_GetAuthInfo(s.agent, &hAuth));
        // This second handle is the bystander: after the misuse it must still hold its one
        // reference and still answer calls.
        ZRV_HANDLE hSysCfg = 0;
        ASSERT_EQ(ZRV_S_OK, ZlvZRAgent_GetSysCfg(s.agent, &hSysCfg));

        EXPECT_EQ(ZRV_E_INVALID_HANDLE, c.misuse(s, hAuth));
        if (c.logLine) {
            // The %1 in the expected line is replaced by the handle's number, so the log has to
            // name the very handle that was misused.
            EXPECT_TRUE(log.contains(QString(c.logLine).arg(hAuth))) << log.text().toStdString();
        }

        EXPECT_EQ(1u, zragent_test_handle_refs(hSysCfg));
        ZRV_HANDLE hOs = 0;
        EXPECT_EQ(ZRV_S_OK, ZlvZRVSysCfg_GetVmOs(hSysCfg, &hOs));
        EXPECT_EQ(ZRV_S_OK, ZlvZRVHandle_Free(hOs));
        EXPECT_EQ(ZRV_S_OK, ZlvZRVHandle_Free(hSysCfg));
        // Cases such as HandleOfAnotherKind never touch hAuth and leave its reference to be
        // dropped here, while DoubleFree has already used it up. Freeing without this check would
        // fail for the latter; not freeing at all would upset the final live count for the former.
        if (zragent_test_handle_refs(hAuth)) {
            EXPECT_EQ(ZRV_S_OK, ZlvZRVHandle_Free(hAuth));
        }
    }
    EXPECT_EQ(before, zragent_test_live_handles());
}

// Each misuse is a lambda without captures, since only such a lambda converts to the plain
// function pointer in HandleMisuse. What it needs comes in through the session and the handle.
const HandleMisuse kHandleMisuses[] = {
    {"FreeOfNone", [](const ScenarioSession&, ZRV_HANDLE) { return ZlvZRVHandle_Free(0); }, nullptr},
    {"DoubleFree",
     [](const ScenarioSession&, ZRV_HANDLE h) {
         // This call drops the only reference and is legitimate; the result that counts is that of
         // the second one.
         ZlvZRVHandle_Free(h);
         return ZlvZRVHandle_Free(h);
     },
     "Error: ZlvZRVHandle_Free( %1 ): the handle holds no reference"},
    {"AddRefAfterTheLastFree",
     [](const ScenarioSession&, ZRV_HANDLE h) {
         ZlvZRVHandle_Free(h);
         return ZlvZRVHandle_AddRef(h);
     },
     nullptr},
    {"CallOnAFreedHandle",
     [](const ScenarioSession&, ZRV_HANDLE h) {
         ZlvZRVHandle_Free(h);
         // The -1 shows whether the refused call wrote to its output. If it did, the lambda
         // returns ZRV_E_FAIL, which is not the expected code, and the case fails.
         ZLV_INT32 type = -1;
         const ZLV_INT32 rc = ZlvZRAuthInfo_GetAuthType(h, &type);
         return type == -1 ? rc : ZRV_E_FAIL;
     },
     nullptr},
    {"HandleOfAnotherKind",
     [](const ScenarioSession& s, ZRV_HANDLE) {
         // The agent's handle is alive and valid, so only a check of the handle's kind can refuse
         // it here.
         ZLV_INT32 type = -1;
         const ZLV_INT32 rc = ZlvZRVMigration_GetType(s.agent, &type);
         return type == -1 ? rc : ZRV_E_FAIL;
     },
     nullptr},
    {"CallOnNone", [](const ScenarioSession&, ZRV_HANDLE) {
         ZLV_INT32 type = -1;
         return ZlvZRVMigration_GetType(0, &type);
     },
     nullptr},
};

// The case's name becomes the last part of the test's name, so it must be unique in the table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ZrAgentHandleMisuse, testing::ValuesIn(kHandleMisuses),
                         [](const testing::TestParamInfo<HandleMisuse>& info) { return std::string(info.param.name); });

// The string getter convention, on a computer name of 10 bytes in UTF-8.
TEST(ZrAgentStrings, GetterConvention)
{
    ScenarioSession s(kComputer);
    ASSERT_EQ(ZRV_S_OK, s.rc);
    // The scenario spells the second letter as a JSON escape, and the getter returns it as the two
    // UTF-8 bytes C3 BC. Ten bytes and the terminator make the 11 expected below.
    const char kName[] = "Z\xC3\xBCrich-PC";

    ZLV_UINT32 size = 0;
    EXPECT_EQ(ZRV_E_BUFFER_TOO_SMALL, ZlvZRVMigration_GetComputerName(s.migration, nullptr, &size));
    EXPECT_EQ(11u, size);

    // A buffer that is too small must stay as it was, with no truncated text in it, while size is
    // still set to the 11 bytes needed.
    char small[5] = "xxxx";
    size = sizeof small;
    EXPECT_EQ(ZRV_E_BUFFER_TOO_SMALL, ZlvZRVMigration_GetComputerName(s.migration, small, &size));
    EXPECT_EQ(11u, size);
    EXPECT_STREQ("xxxx", small);

    // Exactly 11 bytes are enough; a getter that asked for one byte more than it uses would fail
    // here.
    char exact[11];
    size = sizeof exact;
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_GetComputerName(s.migration, exact, &size));
    EXPECT_STREQ(kName, exact);
    EXPECT_EQ(11u, size);

    EXPECT_EQ(ZRV_E_INVALID_ARG, ZlvZRVMigration_GetComputerName(s.migration, exact, nullptr));
    size = sizeof exact;
    EXPECT_EQ(ZRV_S_NO_VALUE, ZlvZRVMigration_GetVmName(s.migration, exact, &size));   // none set
}

// Passwords the library keeps are overwritten where they lie before their memory is given back or
// reused: the buffer that held one holds zeros.
TEST(ZrAgentStrings, SecretsAreOverwrittenInPlace)
{
    const auto zeros = [](const char* from, const char* to) { return std::all_of(from, to, [](char c) { return c == 0; }); };
    // Forty characters are more than common std::string implementations keep inside the object, so
    // the text lies in allocated memory. The checks read through a pointer taken beforehand, which
    // requires wipeString to leave that allocation in place.
    std::string secret(40, 'p');
    const char* buffer = secret.data();
    zrv::wipeString(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(zeros(buffer, buffer + 40));

    zrv::Prop held = zrv::Prop::of(std::string(40, 'q'));
    buffer = held.text.data();
    held = zrv::Prop::of(std::string("short"));
    // The next check makes sense only if the new text reused the old memory. It fills bytes 0 to
    // 4, and bytes 5 to 39, once part of the longer secret, must be zero.
    ASSERT_EQ(buffer, held.text.data()) << "the shorter text went elsewhere";
    EXPECT_EQ("short", held.text);
    EXPECT_TRUE(zeros(buffer + 5, buffer + 40));
}

struct BackendCase {
    const char* name;
    const char* spec;          // ZLV_ZRAGENT_BACKEND; "%1" is a scenario file holding `scenario`
    const char* scenario;
    // Expected from Init and also from the Create that follows it.
    ZLV_INT32 rc;
    // A fragment to look for in the log, not necessarily a whole line.
    const char* logLine;
};

void PrintTo(const BackendCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZrAgentBackend : public testing::TestWithParam<BackendCase> {};

// A backend that cannot serve fails every call, and says why in the trace log.
TEST_P(ZrAgentBackend, ChoiceAndFaults)
{
    const BackendCase& c = GetParam();
    TraceLogCapture log;
    QTemporaryDir dir;
    const QString scenario = dir.filePath("scenario.json");
    // The file is written for every case, including those that do not use it. MissingFile appends
    // .missing to the path and so names a file that is not there.
    ASSERT_TRUE(writeFile(scenario, c.scenario));
    EnvGuard env;
    if (c.spec)
        env.set("ZLV_ZRAGENT_BACKEND", QString(c.spec).arg(scenario).toUtf8());
    else
        env.unset("ZLV_ZRAGENT_BACKEND");

    EXPECT_EQ(c.rc, ZlvZRVApi_Init(0, 0, nullptr));
    ZRV_HANDLE hAgent = 0;
    EXPECT_EQ(c.rc, ZlvZRAgent_Create(&hAgent));
    EXPECT_EQ(0u, hAgent);
    // A failed Init leaves nothing to end, so Deinit reports an uninitialised library and not the
    // backend's error.
    EXPECT_EQ(ZRV_E_NOT_INITIALIZED, ZlvZRVApi_Deinit());
    EXPECT_TRUE(log.contains(c.logLine)) << log.text().toStdString();
}

// Without a setting, and with "live", the live backend serves.
TEST(ZrAgentLiveBackend, IsTheDefault)
{
    // The cast gives both elements the same type; a bare nullptr beside a string literal would
    // leave the list's element type undeducible.
    for (const char* spec : {static_cast<const char*>(nullptr), "live"}) {
        TraceLogCapture log;
        EnvGuard env;
        if (spec)
            env.set("ZLV_ZRAGENT_BACKEND", spec);
        else
            env.unset("ZLV_ZRAGENT_BACKEND");
        ASSERT_EQ(ZRV_S_OK, ZlvZRVApi_Init(0, 0, nullptr));
        ZRV_HANDLE hAgent = 0;
        EXPECT_EQ(ZRV_S_OK, ZlvZRAgent_Create(&hAgent));
        EXPECT_NE(0u, hAgent);
        ZlvZRVHandle_Free(hAgent);
        EXPECT_EQ(ZRV_S_OK, ZlvZRVApi_Deinit());
        EXPECT_TRUE(log.contains("Migration-agent backend: live")) << log.text().toStdString();
    }
}

// The expected fragments pin down where a scenario is wrong. In NestedValue the array stands where
// a plain value belongs, as the size of the first layout of the first disk, and the message gives
// that path with indexes counted from zero.
const BackendCase kBackendCases[] = {
    {"Unknown", "remote", "", ZRV_E_FAIL, "Error: Unknown migration-agent backend 'remote' (ZLV_ZRAGENT_BACKEND)"},
    {"MissingFile", "scenario:%1.missing", "", ZRV_E_FAIL, "Error: Unable to load the migration-agent scenario"},
    {"NotJson", "scenario:%1", "{\"source\": ", ZRV_E_FAIL, "at offset"},
    {"UnknownKey", "scenario:%1", R"({"sources": {}})", ZRV_E_FAIL, "scenario: unknown key 'sources'"},
    {"UnknownFunction", "scenario:%1", R"({"results": {"ZlvZRVMigration_Fly": {}}})", ZRV_E_FAIL,
     "results: unknown function 'ZlvZRVMigration_Fly'"},
    {"CallNumberZero", "scenario:%1", R"({"notify": {"ZlvZRVMigration_Migrate#0": []}})", ZRV_E_FAIL,
     "the call number must be 1 or more"},
    {"NestedValue", "scenario:%1", R"({"source": {"disks": [{"layouts": [{"size": [1]}]}]}})", ZRV_E_FAIL,
     "source.disks[0].layouts[0].size: must be a number, a string or a boolean"},
    {"BadNotification", "scenario:%1", R"({"notify": {"ZlvZRVMigration_Migrate": [[13]]}})", ZRV_E_FAIL,
     "notify.ZlvZRVMigration_Migrate[0]: must be [notification, status, delay_ms]"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZrAgentBackend, testing::ValuesIn(kBackendCases),
                         [](const testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

struct LocalBatteryCase {
    const char* name;
    const char* backend;        // null: the scenario of `scenario`
    const char* scenario;
    bool followsSupplies;       // else the scenario's stand-in: off line
};

void PrintTo(const LocalBatteryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZrAgentLocalBattery : public testing::TestWithParam<LocalBatteryCase> {};

// This computer's power comes from its own supplies in every backend, read afresh on each call,
// unless a scenario stands in for them.
TEST_P(ZrAgentLocalBattery, ReadsThePowerSuppliesUnlessTheScenarioSaysOtherwise)
{
    const LocalBatteryCase& c = GetParam();
    FakePowerSupplies supplies(false);
    ASSERT_TRUE(supplies.isValid());
    // Declared outside the branch so that the scenario session stays open during the checks below;
    // it remains null when the case names a backend.
    std::unique_ptr<ScenarioSession> session;
    EnvGuard env;
    if (c.backend) {
        env.set("ZLV_ZRAGENT_BACKEND", c.backend);
        // The backend is chosen afresh by the first Init.
        ASSERT_EQ(ZRV_S_OK, ZlvZRVApi_Init(0, 0, nullptr));
    } else {
        session = std::make_unique<ScenarioSession>(c.scenario);
        ASSERT_EQ(ZRV_S_OK, session->rc);
    }

    // The supplies change while the library keeps running, so an answer remembered from the first
    // round would fail the second. ScenarioStandsIn expects false both times, whatever the
    // supplies say.
    for (const bool online : {false, true}) {
        ASSERT_TRUE(supplies.setMainsOnline(online));
        ZLV_BOOL answered = 7;
        ZRV_STATUS status = 0;
        ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_GetLocalBatteryStatus(&answered, &status));
        EXPECT_EQ(ZRV_STATUS_SUCCESS, status);
        EXPECT_EQ(c.followsSupplies ? online : false, answered == ZLV_TRUE) << "mains online " << online;
    }
    EXPECT_EQ(ZRV_E_INVALID_ARG, ZlvZRVMigration_GetLocalBatteryStatus(nullptr, nullptr));
    // A scenario session ends the library itself, so only the Init made directly by this test
    // needs its counterpart here.
    if (c.backend) {
        EXPECT_EQ(ZRV_S_OK, ZlvZRVApi_Deinit());
    }
}

const LocalBatteryCase kLocalBatteryCases[] = {
    {"Live", "live", nullptr, true},
    {"Scenario", nullptr, "{}", true},
    {"ScenarioStandsIn", nullptr, R"({"source": {"computer": {"batteryOnline": 0}}})", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZrAgentLocalBattery, testing::ValuesIn(kLocalBatteryCases),
                         [](const testing::TestParamInfo<LocalBatteryCase>& info) { return std::string(info.param.name); });

// An Init that the scenario refuses leaves the library uninitialised.
TEST(ZrAgentBackendInit, RefusedInitLeavesTheLibraryUninitialised)
{
    // The constructor stops at the first negative result, so no agent or migration is made, and
    // end() skips Deinit. As a signed 32-bit value 0x80000001 is negative and therefore counts as
    // a failure.
    ScenarioSession s(R"({"results": {"ZlvZRVApi_Init": {"rc": "0x80000001"}}})");
    EXPECT_EQ(ZLV_INT32(0x80000001u), s.rc);
    ZRV_HANDLE hAgent = 0;
    EXPECT_EQ(ZRV_E_NOT_INITIALIZED, ZlvZRAgent_Create(&hAgent));
    EXPECT_EQ(ZRV_E_NOT_INITIALIZED, ZlvZRVApi_Deinit());
}

// Plain values copied out of an event while its callback runs, so that the test can look at them
// later without the event's handle.
struct Delivered {
    std::thread::id thread;
    ZLV_INT32 type;
    std::vector<ZLV_UINT64> params;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Delivered> events;

    // Moving the vector out under the lock leaves the member empty, so each call returns only what
    // has arrived since the previous one.
    std::vector<Delivered> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(events);
    }
};

// Runs on the library's thread. It reads the event without holding the mutex and locks only to
// append the result, which keeps the wait for a concurrent take short.
ZLV_INT32 record(void* event, void* user)
{
    const ZRV_HANDLE hEvent = ZRV_EVENT_HANDLE(event);
    Delivered d{std::this_thread::get_id(), 0, {}};
    ZlvZRVEvent_GetType(hEvent, &d.type);
    ZRV_HANDLE hParam = 0;
    // The parameters are read by index until the library refuses one: for an event with three,
    // indexes 0 to 2 succeed and 3 ends the loop. Each parameter handle has to be freed here.
    for (ZLV_UINT32 k = 0; ZlvZRVEvent_GetParam(hEvent, k, &hParam) >= 0; ++k) {
        ZLV_UINT64 value = 0;
        ZlvZRVEvtPrm_ToUint64(hParam, &value);
        d.params.push_back(value);
        ZlvZRVHandle_Free(hParam);
    }
    auto* recorder = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->events.push_back(d);
    return ZRV_S_OK;
}

// Events reach the registered callback on the library's thread, ordered by due time, and what
// they report is what the migration answers afterwards.
TEST(ZrAgentEvents, NotificationsArriveInOrderOnTheLibraryThread)
{
    // The connection's notifications are listed in reverse: 3 is due after 40 ms and 1 after 10
    // ms, so 1 must arrive first. Migrate uses the other form, which gives the event type and its
    // parameters directly.
    ScenarioSession s(R"({"notify": {
        "ZlvZRVMigration_ConnectComputer": [[3, "0x8000000", 40], [1, "0x8000000", 10]],
        "ZlvZRVMigration_Migrate": [{"event": 13, "params": [6, 50, 25]}, {"event": 14, "params": [3]}],
        "ZlvZRVMigration_CloseComputer": [[2, "0x8B15001"]]}})");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    Recorder recorder;
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_RegHandler(s.migration, record, &recorder));

    // This refused call must not set off the scenario's notifications; the count of exactly two
    // events below would reveal it.
    EXPECT_EQ(ZRV_E_WRONG_STATE, ZlvZRVMigration_ConnectComputer(s.migration));   // no computer yet
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_CreateComputer(s.migration));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_ConnectComputer(s.migration));
    // Waiting until nothing is pending comes before take, or the notification due after 40 ms
    // could be missed.
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(10000));
    std::vector<Delivered> events = recorder.take();
    ASSERT_EQ(2u, events.size());
    EXPECT_NE(std::this_thread::get_id(), events[0].thread);
    EXPECT_EQ((std::vector<ZLV_UINT64>{MN_CONNECT, ZRV_STATUS_SUCCESS}), events[0].params);
    EXPECT_EQ((std::vector<ZLV_UINT64>{MN_HANDSHAKE, ZRV_STATUS_SUCCESS}), events[1].params);
    ZLV_BOOL connected = 0;
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_IsComputerConnected(s.migration, &connected));
    EXPECT_EQ(ZLV_TRUE, connected);

    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_Migrate(s.migration));
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(10000));
    events = recorder.take();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(ZRV_EVENT_MIGRATION_PROGRESS, events[0].type);
    EXPECT_EQ((std::vector<ZLV_UINT64>{6, 50, 25}), events[0].params);
    EXPECT_EQ(ZRV_EVENT_MIGRATION_STATE, events[1].type);
    ZLV_INT32 state = 0;
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_GetMigrationState(s.migration, &state));
    // The value is the parameter of the state event just delivered, so the getter and the event
    // agree.
    EXPECT_EQ(3, state);

    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_CloseComputer(s.migration));
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(10000));
    ASSERT_EQ(1u, recorder.take().size());
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_IsComputerConnected(s.migration, &connected));
    EXPECT_EQ(ZLV_FALSE, connected);

    // The recorder is declared after the session and is destroyed before it, so the library must
    // let go of the pointer while both still exist.
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_UnregHandler(s.migration, record, &recorder));
}

// Ending the library drops what is still pending; a call that fails sets nothing off.
TEST(ZrAgentEvents, PendingEventsEndWithTheLibrary)
{
    // Declared outside the block so that it outlives the session whose callback writes to it.
    Recorder recorder;
    {
        // Migrate's event is due after a minute and is therefore still pending when the session
        // ends. Cancel has an immediate notification, but its result is set to a failure, so that
        // notification must not be sent.
        ScenarioSession s(R"({"notify": {"ZlvZRVMigration_Migrate": [[13, "0x8000000", 60000]],
                                         "ZlvZRVMigration_Cancel": [[15, "0x8000000"]]},
                              "results": {"ZlvZRVMigration_Cancel": {"rc": "0x80000001"}}})");
        ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_RegHandler(s.migration, record, &recorder));
        ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_Migrate(s.migration));
        EXPECT_EQ(ZLV_INT32(0x80000001u), ZlvZRVMigration_Cancel(s.migration));
        s.end();
        // Idle within a second, though the event was due in sixty, means that it was dropped and
        // not merely delayed. The session's destructor then calls end() again, which returns at
        // once.
        EXPECT_EQ(ZRV_S_OK, zragent_test_wait_idle(1000));
    }
    EXPECT_TRUE(recorder.take().empty());
}

} // namespace
