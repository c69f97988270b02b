// The scenario backend: what a scenario makes the library answer, and what the journal keeps.

#include "platform/zragent/tests/ScenarioSession.h"

#include <gtest/gtest.h>

#include "testsupport/Tool.h"

#include <QJsonArray>

#include <functional>
#include <mutex>
#include <string>

namespace {

std::string text(ZLV_INT32 (*getter)(ZRV_HANDLE, char*, ZLV_UINT32*), ZRV_HANDLE h)
{
    char buf[256] = "";
    ZLV_UINT32 size = sizeof buf;
    return getter(h, buf, &size) == ZRV_S_OK ? buf : "<none>";
}

// The result starts as 0xEEEE, so a getter that answers success without writing its out value does
// not pass for one that wrote 0. The code is checked with EXPECT, which records the failure and
// still hands the value to the caller's own comparison.
template <typename T>
T value(ZLV_INT32 (*getter)(ZRV_HANDLE, T*), ZRV_HANDLE h)
{
    T v = T(0xEEEE);
    EXPECT_EQ(ZRV_S_OK, getter(h, &v));
    return v;
}

// A failed lookup is recorded here but does not stop the test, so the checks on the returned
// handle run as well. Each call gives a handle of its own to free, separate from the list's.
ZRV_HANDLE item(ZRV_HANDLE list, ZLV_UINT32 index)
{
    ZRV_HANDLE h = 0;
    EXPECT_EQ(ZRV_S_OK, ZlvZRVHndlList_GetItem(list, index, &h));
    return h;
}

// One row of the table below: a migration is made on the given side, settings is run on it, and
// the flag read through getter must equal expected. The getter type matches the template parameter
// of value(), so a row can name the library function directly.
struct FlagCase {
    const char* name;
    ZLV_INT32 side;
    std::function<void(ZRV_HANDLE)> settings;
    ZLV_INT32 (*getter)(ZRV_HANDLE, ZLV_BOOL*);
    ZLV_BOOL expected;
};

// GoogleTest finds this by the argument's type when it prints a parameter; without it a failing
// case would show the bytes of the struct.
void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture holds no state. Each case makes its own session in the test body, so the settings of
// one row cannot reach the next.
class ZrAgentMigrationFlags : public testing::TestWithParam<FlagCase> {};

// Flags that follow from the migration's settings unless the scenario states them.
TEST_P(ZrAgentMigrationFlags, FollowTheSettings)
{
    const FlagCase& c = GetParam();
    // The scenario names only the computer and states none of the flags, so whatever the getter
    // answers comes from the side and the settings of the row.
    ScenarioSession s(R"({"source": {"computer": {"name": "PC1"}}})", c.side);
    ASSERT_EQ(ZRV_S_OK, s.rc);
    c.settings(s.migration);
    EXPECT_EQ(c.expected, value(c.getter, s.migration));
}

// The rows work as contrasts. IsExtStorModeOnClient needs both the client side and the
// external-storage type: ExtStorOnAgent changes only the side, NetworkOnClient only the type, and
// each turns the flag off. VmByDefault and DocsOff do nothing in settings and pin the defaults
// that NoVmAsData and DocsOn then change.
const FlagCase kFlagCases[] = {
    {"VmByDefault", ZRV_SIDE_AGENT, [](ZRV_HANDLE) {}, ZlvZRVMigration_IsVmMustCreated, ZLV_TRUE},
    {"NoVmAsData", ZRV_SIDE_AGENT, [](ZRV_HANDLE m) { ZlvZRVMigration_SetMigrateAsData(m, ZLV_TRUE); },
     ZlvZRVMigration_IsVmMustCreated, ZLV_FALSE},
    {"ExtStorOnClient", ZRV_SIDE_CLIENT, [](ZRV_HANDLE m) { ZlvZRVMigration_SetType(m, MT_P2V_WITHIN_EXTSTOR); },
     ZlvZRVMigration_IsExtStorModeOnClient, ZLV_TRUE},
    {"ExtStorOnAgent", ZRV_SIDE_AGENT, [](ZRV_HANDLE m) { ZlvZRVMigration_SetType(m, MT_P2V_WITHIN_EXTSTOR); },
     ZlvZRVMigration_IsExtStorModeOnClient, ZLV_FALSE},
    {"NetworkOnClient", ZRV_SIDE_CLIENT, [](ZRV_HANDLE m) { ZlvZRVMigration_SetType(m, MT_P2V_WITHIN_NET); },
     ZlvZRVMigration_IsExtStorModeOnClient, ZLV_FALSE},
    {"DocsOff", ZRV_SIDE_AGENT, [](ZRV_HANDLE) {}, ZlvZRVMigration_IsDocsMigrationEnabled, ZLV_FALSE},
    {"DocsOn", ZRV_SIDE_AGENT, [](ZRV_HANDLE m) { ZlvZRVMigration_SetDocsMigrationMode(m, DMM_CURRENT_USER); },
     ZlvZRVMigration_IsDocsMigrationEnabled, ZLV_TRUE},
    {"DocsExcluded", ZRV_SIDE_AGENT, [](ZRV_HANDLE m) { ZlvZRVMigration_SetExcludeDocItemsMigration(m, ZLV_TRUE); },
     ZlvZRVMigration_IsDocItemsMigrationExcluded, ZLV_TRUE},
};

// The row's name becomes the end of the test's name, as in FollowTheSettings/DocsOn. GoogleTest
// takes only letters, digits and underscores there, and the names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ZrAgentMigrationFlags, testing::ValuesIn(kFlagCases),
                         [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST(ZrAgentScenario, SettersAreAnsweredBackAndResultsOverride)
{
    // "source" gives starting values, which setters may replace, and "results" gives answers by
    // function name. A plain name applies to the calls of that function, while "#2" picks out the
    // second call alone. An entry with "out" but no "rc" still answers success, as the checks
    // below show.
    ScenarioSession s(R"({
        "source": {"computer": {"vmName": "Old", "vmMustCreated": false}},
        "results": {"ZlvZRVMigration_GetVmProfileType": {"rc": "0x80000001", "out": 3},
                    "ZlvZRVMigration_PrepareToMigrate#2": {"out": "0x8B52003"},
                    "ZlvZRVMigration_GetDestinationDir": {"out": "/media/usb/Win7.zvm"}}})");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    // Read before and after the setter: first the scenario's text, then the one that was set, so a
    // starting value does not shadow a later call.
    EXPECT_EQ("Old", text(ZlvZRVMigration_GetVmName, s.migration));
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_SetVmName(s.migration, "Win7"));
    EXPECT_EQ("Win7", text(ZlvZRVMigration_GetVmName, s.migration));
    EXPECT_EQ(ZRV_E_INVALID_ARG, ZlvZRVMigration_SetVmName(s.migration, nullptr));
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_SetType(s.migration, MT_P2V_WITHIN_USB));
    EXPECT_EQ(MT_P2V_WITHIN_USB, value(ZlvZRVMigration_GetType, s.migration));
    // Without the scenario's false this would be true, as the VmByDefault row shows for a
    // migration that nobody changed.
    EXPECT_EQ(ZLV_FALSE, value(ZlvZRVMigration_IsVmMustCreated, s.migration));   // the scenario's word

    // An override answers its code and still writes its out value: callers keep what was written.
    ZLV_INT32 profile = 0;
    // The code has its top bit set and is negative as a ZLV_INT32, hence the cast of the unsigned
    // literal. value() cannot be used here because it expects ZRV_S_OK.
    EXPECT_EQ(ZLV_INT32(0x80000001u), ZlvZRVMigration_GetVmProfileType(s.migration, &profile));
    EXPECT_EQ(3, profile);
    // Only the second call of PrepareToMigrate is overridden.
    EXPECT_EQ(ZRV_STATUS_SUCCESS, value(ZlvZRVMigration_PrepareToMigrate, s.migration));
    // The three calls in a row answer success, the override, success. Another call of
    // PrepareToMigrate placed before them would shift the count and break the test.
    EXPECT_EQ(0x8B52003u, value(ZlvZRVMigration_PrepareToMigrate, s.migration));
    EXPECT_EQ(ZRV_STATUS_SUCCESS, value(ZlvZRVMigration_PrepareToMigrate, s.migration));
    // A string override keeps the getter convention.
    ZLV_UINT32 size = 0;
    // With a null buffer and size 0 the getter answers success and the size needed, terminating
    // zero included: the path has 19 characters, so 20.
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_GetDestinationDir(s.migration, nullptr, &size));
    EXPECT_EQ(20u, size);
    EXPECT_EQ("/media/usb/Win7.zvm", text(ZlvZRVMigration_GetDestinationDir, s.migration));
}

// The numbers are chosen so that each sum tells which parts were counted: 400 and 50 used bytes in
// the two layouts of disk 0, and 7 in the volume. Only the second layout says "selected": false;
// the others leave it out and count as selected. Disk 1 has no layouts at all. Numbers may also be
// written as hexadecimal strings, like the version.
const char kSource[] = R"({"source": {
    "computer": {"name": "PC1", "os": {"type": 2, "version": "0x906", "fullName": "Windows 7"}},
    "disks": [
      {"number": 0, "size": 1000, "iface": 2, "devName": "/dev/sda", "layouts": [
         {"type": 1, "partitionNumber": 1, "total": 500, "free": 100, "used": 400,
          "os": [{"type": 2, "fullName": "Windows 7", "active": false}]},
         {"type": 2, "partitionNumber": 5, "partitionType": 142, "used": 50, "selected": false}]},
      {"number": 1, "type": 2, "size": 2000}],
    "volumes": [{"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/home", "used": 7}]}})";

// The system configuration is the scenario's source; selections are kept and add up.
TEST(ZrAgentScenario, SystemConfiguration)
{
    ScenarioSession s(kSource);
    ASSERT_EQ(ZRV_S_OK, s.rc);
    ZRV_HANDLE hSysCfg = 0, hDisks = 0, hVolumes = 0, hOs = 0;
    ASSERT_EQ(ZRV_S_OK, ZlvZRAgent_GetSysCfg(s.agent, &hSysCfg));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVSysCfg_GetDiskList(hSysCfg, &hDisks));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVSysCfg_GetVolumeList(hSysCfg, &hVolumes));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVSysCfg_GetVmOs(hSysCfg, &hOs));
    EXPECT_EQ(0x906u, value(ZlvZRVSysCfgOsInfo_GetZlvOsVersion, hOs));
    EXPECT_EQ("Windows 7", text(ZlvZRVSysCfgOsInfo_GetFullName, hOs));
    EXPECT_EQ(2u, value(ZlvZRVHndlList_GetItemsCount, hDisks));

    const ZRV_HANDLE hDisk0 = item(hDisks, 0), hDisk1 = item(hDisks, 1);
    ZRV_HANDLE none = 0;
    // The list has two items, so 2 is the first index past its end.
    EXPECT_EQ(ZRV_E_INVALID_ARG, ZlvZRVHndlList_GetItem(hDisks, 2, &none));
    EXPECT_EQ("/dev/sda", text(ZlvZRVSysCfgDisk_GetDevName, hDisk0));
    EXPECT_EQ(1000u, value(ZlvZRVSysCfgDisk_GetSize, hDisk0));
    EXPECT_EQ(2u, value(ZlvZRVSysCfgDisk_GetType, hDisk1));
    // Layout 0 is selected by default and layout 1 is not, so the disk is neither wholly selected
    // nor wholly unselected, and the answer has to be the third state.
    EXPECT_EQ(ZLV_TERNARY_UNDEFINED, value(ZlvZRVSysCfgItem_GetSelection, hDisk0));   // one of two layouts
    // 400 for the first layout plus 7 for the volume. The 50 of the unselected layout is left out,
    // and disk sizes and free space play no part.
    EXPECT_EQ(407u, value(ZlvZRVMigration_GetDiskSpaceRequired, s.migration));   // the used bytes selected

    ZRV_HANDLE hLayouts = 0;
    ASSERT_EQ(ZRV_S_OK, ZlvZRVSysCfgDisk_GetVolumeList(hDisk0, &hLayouts));
    const ZRV_HANDLE hLayout0 = item(hLayouts, 0), hLayout1 = item(hLayouts, 1);
    ZLV_UINT64 total = 0, free = 0, used = 0;
    EXPECT_EQ(ZRV_S_OK, ZlvZRVSysCfgVolume_GetFsSpace(hLayout0, &total, &free, &used));
    // Comparing the three numbers as one vector also catches values written to the wrong out
    // parameter, and a failure prints all of them together.
    EXPECT_EQ((std::vector<ZLV_UINT64>{500, 100, 400}), (std::vector<ZLV_UINT64>{total, free, used}));
    // The scenario's decimal 142 is 0x8E.
    EXPECT_EQ(0x8Eu, value(ZlvZRVSysCfgVolume_GetPartitionType, hLayout1));
    ZRV_HANDLE hOsList = 0;
    ASSERT_EQ(ZRV_S_OK, ZlvZRVSysCfgVolume_GetOsInfoList(hLayout0, &hOsList));
    const ZRV_HANDLE hLayoutOs = item(hOsList, 0);
    EXPECT_EQ(ZLV_FALSE, value(ZlvZRVSysCfgOsInfo_IsActiveOs, hLayoutOs));

    // Selecting the disk selects its layouts; a later system configuration sees the same.
    EXPECT_EQ(ZRV_S_OK, ZlvZRVSysCfgItem_SetSelected(hDisk0, ZLV_TRUE));
    // hLayout1 was fetched before the disk was selected, so an open handle must read the current
    // selection and not a copy from the time it was made.
    EXPECT_EQ(ZLV_TERNARY_TRUE, value(ZlvZRVSysCfgItem_GetSelection, hLayout1));
    EXPECT_EQ(ZRV_S_OK, ZlvZRVSysCfgItem_SetSelected(item(hVolumes, 0), ZLV_FALSE));
    // Both layouts now count and the volume no longer does: 400 + 50 = 450.
    EXPECT_EQ(450u, value(ZlvZRVMigration_GetDiskSpaceRequired, s.migration));
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_CaptureAllSupportedLayouts(s.migration));
    // Matches the two layouts of disk 0, which are both selected by now; the volume was deselected
    // above.
    EXPECT_EQ(2u, value(ZlvZRVMigration_GetCapturedLayoutsCount, s.migration));

    // Lists come before their items in this order, so an item's handle must stay valid, and must
    // be freed on its own, after its list has gone.
    for (ZRV_HANDLE h : {hSysCfg, hDisks, hVolumes, hOs, hDisk0, hDisk1, hLayouts, hLayout0, hLayout1, hOsList, hLayoutOs})
        EXPECT_EQ(ZRV_S_OK, ZlvZRVHandle_Free(h));
}

// Filled by the handler on the library's thread, hence the mutex. The test reads the lines without
// locking, which is right only after zragent_test_wait_idle has returned and no event is under
// way.
struct UdpSeen {
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Reads what a UDP event carries, as the network page does, into one line.
ZLV_INT32 readUdpEvent(void* event, void* user)
{
    const ZRV_HANDLE hEvent = ZRV_EVENT_HANDLE(event);
    ZLV_INT32 type = 0;
    // All start at 0 because one branch below leaves hData unset; the loop at the end frees only
    // what was really fetched.
    ZRV_HANDLE hFirst = 0, hSecond = 0, hInfo = 0, hEndpoint = 0, hIAm = 0, hData = 0;
    ZlvZRVEvent_GetType(hEvent, &type);
    ZlvZRVEvent_GetParam(hEvent, 0, &hFirst);
    ZlvZRVEvent_GetParam(hEvent, 1, &hSecond);
    std::string line = std::to_string(type);
    // The two kinds of event order their parameters differently. Who-is-here carries the packet
    // number first and the info second; the passcode request carries the info first and the digest
    // and salt second. Either way hInfo is set, and the code after the branches is shared.
    if (type == ZRV_EVENT_UDP_WHOISHERE) {
        // Starts at -1 so that a packet number that could not be read shows up in the line.
        ZLV_INT32 packet = -1;
        ZlvZRVEvtPrm_ToInt32(hFirst, &packet);
        ZlvZRVEvtPrm_ToHandle(hSecond, &hInfo);
        line += " packet " + std::to_string(packet);
    } else {
        ZlvZRVEvtPrm_ToHandle(hFirst, &hInfo);
        ZlvZRVEvtPrm_ToHandle(hSecond, &hData);
        char digest[64] = "", salt[64] = "";
        ZLV_UINT32 n1 = sizeof digest, n2 = sizeof salt;
        ZlvZRVUdpPasscodeData_GetDigest(hData, digest, &n1);
        ZlvZRVUdpPasscodeData_GetSalt(hData, salt, &n2);
        line += std::string(" ") + digest + "/" + salt;
    }
    ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo(hInfo, &hEndpoint);
    ZlvZRVUdpWhoIsHereInfo_GetIAmInfo(hInfo, &hIAm);
    ZLV_INT32 endpointType = 0;
    ZLV_UINT32 port = 0, proto = 0;
    ZlvZRVUdpEndpointInfo_GetType(hEndpoint, &endpointType);
    ZlvZRVUdpWhoIsHereInfo_ExtractListenPort(hInfo, &port);
    ZlvZRVUdpIAmInfo_GetProtoVerUsed(hIAm, &proto);
    line += " " + text(ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr, hInfo) + ":" + std::to_string(port) + " endpoint "
            + std::to_string(endpointType) + " " + text(ZlvZRVUdpIAmInfo_GetHostName, hIAm) + " v" + std::to_string(proto);
    // Each parameter and each object taken from it has its own handle. One left open here would
    // show in the live-handle count at the end of the test.
    for (ZRV_HANDLE h : {hFirst, hSecond, hInfo, hEndpoint, hIAm, hData}) {
        if (h)
            ZlvZRVHandle_Free(h);
    }
    // This is the pointer given to ZlvZRVUdp_RegHandler, so the UdpSeen must outlive the
    // registration.
    auto* seen = static_cast<UdpSeen*>(user);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->lines.push_back(line);
    return ZRV_S_OK;
}

TEST(ZrAgentScenario, UdpDiscoveryAndPasscodeRequests)
{
    // Taken before the session exists, so that the handles of the session itself are part of the
    // comparison at the end.
    const ZLV_UINT32 before = zragent_test_live_handles();
    // The entries leave out different fields on purpose, to show the defaults. The delay on the
    // second who-is-here answer keeps it behind the first, and the second passcode request names a
    // passcode of its own.
    ScenarioSession s(R"({"udp": {
        "whoishere": [{"packet": 2, "addr": "192.0.2.7", "host": "PC1", "proto": 8},
                      {"packet": 1, "addr": "192.0.2.9", "port": 1700, "endpoint": 1, "delay_ms": 20}],
        "passcode": [{"addr": "192.0.2.7", "digest": "d1", "salt": "s1"},
                     {"addr": "192.0.2.8", "digest": "d2", "salt": "s2", "passcode": "999999"}]}})");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    UdpSeen seen;
    ZRV_HANDLE hWho = 0, hPass = 0;
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdp_GetPlugin(s.agent, ZRV_UDP_PLUGIN_WHOISHERE, &hWho));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdp_GetPlugin(s.agent, ZRV_UDP_PLUGIN_PASSCODE, &hPass));
    ZRV_HANDLE hNone = 0;
    // 2 is the number of neither plugin and must be refused, not mapped to one of them.
    EXPECT_EQ(ZRV_E_INVALID_ARG, ZlvZRVUdp_GetPlugin(s.agent, 2, &hNone));
    // Both plugins report into the same record, so the expected list also fixes the order of
    // events across them.
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdp_RegHandler(hWho, readUdpEvent, &seen));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdp_RegHandler(hPass, readUdpEvent, &seen));

    // A valid handle of the wrong plugin is refused just like a bad argument.
    EXPECT_EQ(ZRV_E_INVALID_ARG, ZlvZRVUdpWhoIsHere_Lookup(hPass));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdpWhoIsHere_Lookup(hWho));
    // The wait that follows gives a wrongly sent request time to arrive. It would then appear as
    // an extra line in the exact list below.
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdpPasscode_Set(hPass, ""));          // no offer, no request
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(10000));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdpPasscode_Set(hPass, "123456"));    // the second request names another
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(10000));
    // Fields missing from the scenario show their defaults: port 1622, endpoint 2 and protocol 9.
    // Only one passcode request is listed, since the other does not match the passcode that was
    // set.
    EXPECT_EQ((std::vector<std::string>{"100 packet 2 192.0.2.7:1622 endpoint 2 PC1 v8",
                                        "100 packet 1 192.0.2.9:1700 endpoint 1 <none> v9",
                                        "101 d1/s1 192.0.2.7:1622 endpoint 2 <none> v9"}),
              seen.lines);

    // A null callback ends the registration. The lookup still succeeds, but the count stays at the
    // three lines from before.
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdp_RegHandler(hWho, nullptr, nullptr));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVUdpWhoIsHere_Lookup(hWho));
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(10000));
    EXPECT_EQ(3u, seen.lines.size());
    ZlvZRVHandle_Free(hWho);
    ZlvZRVHandle_Free(hPass);
    // The agent and the migration belong to the session, so the handles can be counted only after
    // it has ended.
    s.end();
    EXPECT_EQ(before, zragent_test_live_handles());
}

// Each journal line is one JSON object; secrets are "***" there and nowhere in the clear, while
// the library still holds them (the automatic-logon resource through the test interface).
TEST(ZrAgentJournal, LinesAreJsonAndSecretsHidden)
{
    // The password here reaches the caller through a getter and not a setter, so out values have
    // to be hidden as well as arguments. The pair under "notify" becomes the event's parameters;
    // 0x8000000 is the 134217728 expected at the end.
    ScenarioSession s(R"({"source": {"computer": {"auth": {"password": "Pa55-old"}}},
                          "notify": {"ZlvZRVMigration_CheckCredentials": [[17, "0x8000000"]]}})");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    ZRV_HANDLE hAuth = 0, hPlugin = 0, hReconfig = 0;
    ASSERT_EQ(ZRV_S_OK, ZlvZRAgent_GetAuthInfo(s.agent, &hAuth));
    EXPECT_EQ("Pa55-old", text(ZlvZRAuthInfo_GetPassword, hAuth));
    ZlvZRAuthInfo_SetUser(hAuth, "jdoe");
    ZlvZRAuthInfo_SetPassword(hAuth, "S3cr\xC3\xA9t!");
    ZlvZRAuthInfo_SetDigest(hAuth, "digest-9f3a");
    ZlvZRAuthInfo_SetSalt(hAuth, "salt-77c1");
    // Hiding concerns the journal only: the caller still reads back the real text, with the
    // accented letter as its two UTF-8 bytes.
    EXPECT_EQ("S3cr\xC3\xA9t!", text(ZlvZRAuthInfo_GetPassword, hAuth));
    ZlvZRVUdp_GetPlugin(s.agent, ZRV_UDP_PLUGIN_PASSCODE, &hPlugin);
    ZlvZRVUdpPasscode_Set(hPlugin, "482913");
    ZlvZRVMigration_GetReconfigParams(s.migration, &hReconfig);
    // Three fields divided by zero bytes, 18 bytes in all. The length is passed as sizeof minus 1,
    // which drops the literal's own terminator; a length taken with strlen would end after the
    // first field.
    const char kUserInfo[] = "jdoe\0ACME\0S3cr\xC3\xA9t!";
    ZlvZRVReconfigParams_AddReconfigAction(hReconfig, OA_ENABLE_AUTOLOGON);
    ZlvZRVReconfigParams_AddReconfigResource(hReconfig, OA_RSRC_AUTOLOGON_USER_INFO, ZRVFD_STRING_LIST, kUserInfo,
                                             sizeof kUserInfo - 1);
    // A plain string may be given with size 0. The library then takes the length from the text,
    // and the value read back below has no terminator.
    ZlvZRVReconfigParams_AddReconfigResource(hReconfig, OA_RSRC_APPLIST_FILE, ZRVFD_STRING, "/opt/AppLists.xml", 0);
    // A quote and a tab have to be escaped inside a JSON string, so this text breaks a journal
    // that writes arguments as they are.
    ZlvZRVMigration_SaveMigrationStatistic(s.migration, "quote \" and\ttab");
    // The handler does nothing but has to be there: the event is expected in the journal with
    // 'delivered' true.
    ZlvZRVMigration_RegHandler(s.migration, [](void*, void*) { return ZRV_S_OK; }, nullptr);
    ZlvZRVMigration_CheckCredentials(s.migration);
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(10000));
    // The parameters' handle is freed before the resources are read back, which shows that they
    // live with the migration and not with this handle.
    ZlvZRVHandle_Free(hReconfig);

    char resource[64];
    ZLV_UINT32 size = sizeof resource;
    ASSERT_EQ(ZRV_S_OK, zragent_test_reconfig_resource(s.migration, OA_RSRC_AUTOLOGON_USER_INFO, resource, &size));
    EXPECT_EQ(QByteArray(kUserInfo, sizeof kUserInfo - 1), QByteArray(resource, int(size)));
    // size is both input and output: the call above replaced the capacity with the length of the
    // first resource, so it is set again.
    size = sizeof resource;
    ASSERT_EQ(ZRV_S_OK, zragent_test_reconfig_resource(s.migration, OA_RSRC_APPLIST_FILE, resource, &size));
    EXPECT_EQ(QByteArray("/opt/AppLists.xml"), QByteArray(resource, int(size)));
    ZlvZRVHandle_Free(hAuth);
    ZlvZRVHandle_Free(hPlugin);
    s.end();

    const QByteArray journal = s.journalBytes();
    // The search uses only the plain letters before the accented one, so it finds the password
    // however the journal writes the accent. This also covers the resource, which holds the same
    // password among its fields.
    for (const char* secret : {"Pa55-old", "S3cr", "digest-9f3a", "salt-77c1", "482913"})
        EXPECT_FALSE(journal.contains(secret)) << secret << " in\n" << journal.constData();

    // Python's json module reads every line; the checks run on its reading.
    EXPECT_EQ("***\n***\n***\n/opt/AppLists.xml\nquote \" and\ttab\njdoe 0\n"
              "{'event': 12, 'to': 'migration', 'params': [17, 134217728], 'delivered': True}\n",
              toolOutput("python3", {"-c", R"(
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]
def call(name):
    return [l for l in lines if l.get('call') == name]
print(call('ZlvZRAuthInfo_SetPassword')[0]['args'][1])
print(call('ZlvZRAuthInfo_GetPassword')[-1]['out'][0])
print(call('ZlvZRVReconfigParams_AddReconfigResource')[0]['args'][3])
print(call('ZlvZRVReconfigParams_AddReconfigResource')[1]['args'][3])
print(call('ZlvZRVMigration_SaveMigrationStatistic')[0]['args'][1])
print(call('ZlvZRAuthInfo_SetUser')[0]['args'][1], call('ZlvZRAuthInfo_SetUser')[0]['rc'])
print([l for l in lines if 'event' in l][0])
)", s.journalPath()}));
}

} // namespace
