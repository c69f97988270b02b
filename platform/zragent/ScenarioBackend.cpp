/*
 * Answers the library's calls from a scenario: canned results, a modelled source computer and
 * events posted after calls. invoke() counts each call by name, then uses an override of the
 * scenario if there is one, the shared code, or the handler that the function's table row names.
 * Handlers find their object through the handle in argument 0 and read or write its properties,
 * which begin as copies of the scenario's. When the result is not negative, the scenario's
 * notifications for that call are posted to a migration, and delivered() updates its state as they
 * arrive. Handlers run under m_mutex, but shared calls run without it.
 */
#include "platform/zragent/ScenarioBackend.h"

#include "platform/zragent/InstallFilesCopy.h"
#include "platform/zragent/Library.h"

#include "common/Logger.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

// A wide output takes all 64 bits and any other gets the low 32, so 4294967297 would arrive there
// as 1. An output that refuses the value turns into ZRV_E_INVALID_ARG.
ZLV_INT32 storeNumber(Out& out, uint64_t value)
{
    const bool stored = out.kind == Out::Wide ? out.setWide(value) : out.setWord(uint32_t(value));
    return stored ? ZRV_S_OK : ZRV_E_INVALID_ARG;
}

ZLV_INT32 storeBool(Out& out, bool value)
{
    return storeNumber(out, value ? ZLV_TRUE : ZLV_FALSE);
}

// A number property is given as decimal text, so a scenario may write a name or passcode as a bare
// number and still have it read as a string.
std::string textOf(const Prop& p)
{
    return p.type == Prop::Text ? p.text : std::to_string(p.number);
}

// The number a property holds, or the default when there is none. A text that holds no number
// is a fault of the scenario and logged.
bool numberOf(const Props& props, const char* name, uint64_t def, uint64_t& out)
{
    const auto it = props.find(name);
    out = def;
    if (it == props.end())
        return true;
    if (it->second.toNumber(out))
        return true;
    log_release("", kCategory, 0, "Error: scenario: property '%s' holds '%s', not a number", name,
                it->second.text.c_str());
    return false;
}

// For callers that cannot fail: a text that holds no number is logged by numberOf() and then
// treated like an absent property.
uint64_t numberOr(const Props& props, const char* name, uint64_t def)
{
    uint64_t value;
    return numberOf(props, name, def, value) ? value : def;
}

// Only a full selection counts. ZLV_TERNARY_UNDEFINED, the state of a partly selected disk, is not
// selected.
bool isSelected(ZLV_UINT32 selection)
{
    return selection == ZLV_TERNARY_TRUE;
}

// "selection" gives the ternary value itself and wins over "selected", which is a plain yes or no.
// With neither property the item is selected; with only selected = 0 it is ZLV_TERNARY_FALSE.
ZLV_UINT32 selectionOf(const Props& props)
{
    if (props.count("selection"))
        return ZLV_UINT32(numberOr(props, "selection", ZLV_TERNARY_TRUE));
    return numberOr(props, "selected", 1) ? ZLV_TERNARY_TRUE : ZLV_TERNARY_FALSE;
}

// The selection is copied out of the properties into its own field, so later changes by
// itemSelect() leave the properties as the scenario gave them.
std::shared_ptr<SVolume> makeVolume(const VolumeSpec& spec)
{
    auto volume = std::make_shared<SVolume>(spec.props);
    volume->selection = selectionOf(spec.props);
    for (const Props& os : spec.os)
        volume->osList.push_back(std::make_shared<SObject>(Kind::OsInfo, os));
    return volume;
}

// Splits one flat scenario entry over the three objects a reader walks: the address and port on
// the info itself, the endpoint type on one child, and the modes, host and protocol on the other.
// Names the entry lacks are not copied, so the defaults in the function table apply, such as port
// 1622 or protocol 9.
std::shared_ptr<SUdpInfo> makeUdpInfo(const Props& p)
{
    auto info = std::make_shared<SUdpInfo>(Props{});
    for (const char* name : {"addr", "port"}) {
        if (p.count(name))
            info->props[name] = p.at(name);
    }
    info->endpoint = std::make_shared<SObject>(Kind::UdpEndpointInfo,
                                               Props{{"type", Prop::of(numberOr(p, "endpoint", ZRV_UDP_ENDPOINT_AGENT))}});
    info->iam = std::make_shared<SObject>(Kind::UdpIAmInfo);
    for (const char* name : {"modes", "host", "proto"}) {
        if (p.count(name))
            info->iam->props[name] = p.at(name);
    }
    return info;
}

// The object behind argument 0, or null when the handle is not a live one of this kind. Handlers
// test the result before they touch anything else.
template <typename T>
std::shared_ptr<T> handleAs(const Call& c, Kind kind)
{
    return library().handles().as<T>(c.handle(0), kind);
}

// Does not check the kind; callers that accept several kinds must tell them apart themselves.
std::shared_ptr<Object> objectAt(const Call& c)
{
    return library().handles().get(c.handle(0));
}

} // namespace

// A disk with layouts has no selection of its own; it is worked out from them on each call. With
// two layouts of which one is selected, on is 1, which is neither 2 nor 0, so the answer is
// ZLV_TERNARY_UNDEFINED.
ZLV_UINT32 SDisk::selection() const
{
    // Must come before the count: with no layouts, on and size() would both be 0 and the disk
    // would always read as selected.
    if (layouts.empty())
        return ownSelection;
    size_t on = 0;
    for (const auto& layout : layouts)
        on += isSelected(layout->selection);
    return on == layouts.size() ? ZLV_TERNARY_TRUE : on == 0 ? ZLV_TERNARY_FALSE : ZLV_TERNARY_UNDEFINED;
}

// Sets the disk's own value and pushes it down to each layout, so selection() gives the same
// answer whichever of the two it reads.
void SDisk::select(bool on)
{
    ownSelection = on ? ZLV_TERNARY_TRUE : ZLV_TERNARY_FALSE;
    for (const auto& layout : layouts)
        layout->selection = ownSelection;
}

// Keeps the migration's state in step with the scenario's events. As this runs before the
// callback, a callback that asks for the state or the connection already sees the new value.
void SMigration::delivered(const Event& event)
{
    if (event.type == ZRV_EVENT_MIGRATION_NOTIFY && event.params.size() >= 2) {
        const auto notification = ZLV_INT32(event.params[0].number);
        // The second parameter is the status of the connection attempt, so a failed connect event
        // leaves the migration unconnected, and clears the flag if it was set.
        if (notification == MN_CONNECT)
            connected = uint32_t(event.params[1].number) == ZRV_STATUS_SUCCESS;
        else if (notification == MN_DISCONNECT)
            connected = false;
    } else if (event.type == ZRV_EVENT_MIGRATION_STATE && !event.params.empty()) {
        state = ZLV_INT32(event.params[0].number);
    }
}

// One row of the function table. The row is passed to its handler, so that one handler such as
// getNumber() can serve many functions that differ only in kind, property and default. Handlers
// for a single function mostly know their kind and ignore the one in the row.
struct ScenarioBackend::Entry {
    const char* name;
    ZLV_INT32 (ScenarioBackend::*run)(Call&, const Entry&);   // null: a call every backend shares
    Kind kind;            // of the handle in argument 0
    const char* prop;     // the property the operation reads or writes
    uint64_t def;         // a number property's value when the scenario gives none
};

// One line per function of the library; the sizeof makes the compiler check every name.
#define ZRV_ENTRY(fn, run, kind, prop, def) {((void)sizeof(&::fn), #fn), run, Kind::kind, prop, def}
// The kind is only a filler here: invoke() sends a row without a handler to invokeCommon() and
// does not pass the row on.
#define ZRV_SHARED(fn) ZRV_ENTRY(fn, nullptr, Event, nullptr, 0)

// Returns a row of the static table, so the pointer stays valid for the life of the program, or
// null for a name that has no row.
const ScenarioBackend::Entry* ScenarioBackend::find(const char* name)
{
    using S = ScenarioBackend;
    // A getter and its setter work together only because their rows name the same property: what
    // SetType stores under "type", GetType reads back. The default matters in rows whose handler
    // reads a number; setters ignore it. Property names are also the keys a scenario uses, so
    // renaming one here changes what scenario files must say.
    static const Entry kTable[] = {
        ZRV_SHARED(ZlvZRVApi_Init),
        ZRV_SHARED(ZlvZRVApi_Deinit),
        ZRV_SHARED(ZlvZRVEvent_GetType),
        ZRV_SHARED(ZlvZRVEvent_GetParam),
        ZRV_SHARED(ZlvZRVEvtPrm_ToInt32),
        ZRV_SHARED(ZlvZRVEvtPrm_ToUint32),
        ZRV_SHARED(ZlvZRVEvtPrm_ToUint64),
        ZRV_SHARED(ZlvZRVEvtPrm_ToHandle),
        ZRV_SHARED(ZlvZRVMigration_RegHandler),
        ZRV_SHARED(ZlvZRVMigration_UnregHandler),
        ZRV_SHARED(ZlvZRVUdp_RegHandler),
        ZRV_SHARED(ZlvZRVReconfigParams_AddReconfigAction),
        ZRV_SHARED(ZlvZRVReconfigParams_AddReconfigResource),

        ZRV_ENTRY(ZlvZRVHndlList_GetItemsCount, &S::listCount, List, nullptr, 0),
        ZRV_ENTRY(ZlvZRVHndlList_GetItem, &S::listItem, List, nullptr, 0),

        ZRV_ENTRY(ZlvZRAgent_Create, &S::agentCreate, Agent, nullptr, 0),
        ZRV_ENTRY(ZlvZRAgent_Configure, &S::agentConfigure, Agent, nullptr, 0),
        ZRV_ENTRY(ZlvZRAgent_ResetSession, &S::action, Agent, nullptr, 0),
        ZRV_ENTRY(ZlvZRAgent_IsConnected, &S::agentIsConnected, Agent, nullptr, 0),
        ZRV_ENTRY(ZlvZRAgent_GetSysCfg, &S::agentChild, Agent, "sysCfg", 0),
        ZRV_ENTRY(ZlvZRAgent_GetPeerInfo, &S::agentChild, Agent, "peerInfo", 0),
        ZRV_ENTRY(ZlvZRAgent_GetAuthInfo, &S::agentChild, Agent, "authInfo", 0),
        ZRV_ENTRY(ZlvZRAgent_GetInfo, &S::agentChild, Agent, "info", 0),
        ZRV_ENTRY(ZlvZRAgentInfo_GetHostName, &S::getString, AgentInfo, "hostName", 0),
        ZRV_ENTRY(ZlvZRAgentInfo_GetHostAddress, &S::getString, AgentInfo, "hostAddress", 0),
        ZRV_ENTRY(ZlvZRVPeerInfo_SetProductType, &S::setNumber, PeerInfo, "productType", 0),
        ZRV_ENTRY(ZlvZRVPeerInfo_GetModes, &S::getNumber, PeerInfo, "modes", 1),

        ZRV_ENTRY(ZlvZRAuthInfo_Clear, &S::authClear, AuthInfo, nullptr, 0),
        ZRV_ENTRY(ZlvZRAuthInfo_GetAuthType, &S::getNumber, AuthInfo, "type", ZRV_AUTH_TYPE_NONE),
        ZRV_ENTRY(ZlvZRAuthInfo_SetAuthType, &S::setNumber, AuthInfo, "type", 0),
        ZRV_ENTRY(ZlvZRAuthInfo_GetUser, &S::getString, AuthInfo, "user", 0),
        ZRV_ENTRY(ZlvZRAuthInfo_SetUser, &S::setString, AuthInfo, "user", 0),
        ZRV_ENTRY(ZlvZRAuthInfo_GetDomain, &S::getString, AuthInfo, "domain", 0),
        ZRV_ENTRY(ZlvZRAuthInfo_SetDomain, &S::setString, AuthInfo, "domain", 0),
        ZRV_ENTRY(ZlvZRAuthInfo_GetPassword, &S::getString, AuthInfo, "password", 0),
        ZRV_ENTRY(ZlvZRAuthInfo_SetPassword, &S::setString, AuthInfo, "password", 0),
        ZRV_ENTRY(ZlvZRAuthInfo_SetDigest, &S::setString, AuthInfo, "digest", 0),
        ZRV_ENTRY(ZlvZRAuthInfo_SetSalt, &S::setString, AuthInfo, "salt", 0),

        ZRV_ENTRY(ZlvZRVUdp_GetPlugin, &S::udpPlugin, Agent, nullptr, 0),
        ZRV_ENTRY(ZlvZRVUdpWhoIsHere_Lookup, &S::udpLookup, UdpPlugin, nullptr, 0),
        ZRV_ENTRY(ZlvZRVUdpPasscode_Set, &S::udpPasscode, UdpPlugin, nullptr, 0),
        ZRV_ENTRY(ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo, &S::udpInfoChild, UdpWhoIsHereInfo, "endpoint", 0),
        ZRV_ENTRY(ZlvZRVUdpWhoIsHereInfo_GetIAmInfo, &S::udpInfoChild, UdpWhoIsHereInfo, "iam", 0),
        ZRV_ENTRY(ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr, &S::getString, UdpWhoIsHereInfo, "addr", 0),
        ZRV_ENTRY(ZlvZRVUdpWhoIsHereInfo_ExtractListenPort, &S::getNumber, UdpWhoIsHereInfo, "port", 1622),
        ZRV_ENTRY(ZlvZRVUdpEndpointInfo_GetType, &S::getNumber, UdpEndpointInfo, "type", ZRV_UDP_ENDPOINT_AGENT),
        ZRV_ENTRY(ZlvZRVUdpIAmInfo_GetModes, &S::getNumber, UdpIAmInfo, "modes", 1),
        ZRV_ENTRY(ZlvZRVUdpIAmInfo_GetHostName, &S::getString, UdpIAmInfo, "host", 0),
        ZRV_ENTRY(ZlvZRVUdpIAmInfo_GetProtoVerUsed, &S::getNumber, UdpIAmInfo, "proto", 9),
        ZRV_ENTRY(ZlvZRVUdpPasscodeData_GetDigest, &S::getString, UdpPasscodeData, "digest", 0),
        ZRV_ENTRY(ZlvZRVUdpPasscodeData_GetSalt, &S::getString, UdpPasscodeData, "salt", 0),

        ZRV_ENTRY(ZlvZRVMigration_Create, &S::migrationCreate, Agent, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_SetType, &S::setNumber, Migration, "type", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetType, &S::getNumber, Migration, "type", MT_UNKNOWN),
        ZRV_ENTRY(ZlvZRVMigration_SetMigrateAsData, &S::setNumber, Migration, "migrateAsData", 0),
        ZRV_ENTRY(ZlvZRVMigration_IsMigrateAsData, &S::getNumber, Migration, "migrateAsData", 0),
        ZRV_ENTRY(ZlvZRVMigration_IsVmMustCreated, &S::migrationFlag, Migration, "vmMustCreated", 0),
        ZRV_ENTRY(ZlvZRVMigration_IsExtStorModeOnClient, &S::migrationFlag, Migration, "extStorModeOnClient", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetMigrationState, &S::migrationState, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_SetVmProfileType, &S::setNumber, Migration, "vmProfileType", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetVmProfileType, &S::getNumber, Migration, "vmProfileType", VMP_PRODUCTIVITY),
        ZRV_ENTRY(ZlvZRVMigration_SetBrowserSettingsMigrationEnabled, &S::setNumber, Migration, "browserSettingsMigration", 0),
        ZRV_ENTRY(ZlvZRVMigration_SkipBrowserSettingsMigration, &S::action, Migration, "browserSettingsSkipped", 0),
        ZRV_ENTRY(ZlvZRVMigration_SetIntegrationType, &S::setNumber, Migration, "integrationType", 0),
        ZRV_ENTRY(ZlvZRVMigration_SetSandboxed, &S::setNumber, Migration, "sandboxed", 0),
        ZRV_ENTRY(ZlvZRVMigration_TurnAppListsUpdate, &S::setNumber, Migration, "appListsUpdate", 0),
        ZRV_ENTRY(ZlvZRVMigration_SetZlvConfigFile, &S::configFile, Migration, "zlvConfigFile", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetVmConfigOsType, &S::vmConfigOsType, Migration, "vmConfigOsType", 0),
        ZRV_ENTRY(ZlvZRVMigration_SetVmName, &S::setString, Migration, "vmName", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetVmName, &S::getString, Migration, "vmName", 0),
        ZRV_ENTRY(ZlvZRVMigration_SetGeneralHddName, &S::setString, Migration, "generalHddName", 0),
        ZRV_ENTRY(ZlvZRVMigration_SetDestinationDir, &S::setString, Migration, "destinationDir", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetDestinationDir, &S::getString, Migration, "destinationDir", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetInitialVmDirectory, &S::getString, Migration, "initialVmDirectory", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetTempDataDir, &S::getString, Migration, "tempDataDir", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetComputerName, &S::getString, Migration, "name", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetCompatibilityInfo, &S::migrationChild, Migration, "compatibility", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetUserInfo, &S::migrationChild, Migration, "user", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetUserProfilesCount, &S::getNumber, Migration, "userProfiles", 1),
        ZRV_ENTRY(ZlvZRVMigration_GetReconfigParams, &S::migrationChild, Migration, "reconfig", 0),
        ZRV_ENTRY(ZlvZRVMigration_CreateComputer, &S::computerStep, Migration, "create", 0),
        ZRV_ENTRY(ZlvZRVMigration_ConnectComputer, &S::computerStep, Migration, "connect", 0),
        ZRV_ENTRY(ZlvZRVMigration_InitializeComputer, &S::initializeComputer, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_IsComputerConnected, &S::migrationFlag, Migration, "connected", 0),
        ZRV_ENTRY(ZlvZRVMigration_CloseComputer, &S::computerStep, Migration, "close", 0),
        ZRV_ENTRY(ZlvZRVMigration_ClearComputer, &S::computerStep, Migration, "clear", 0),
        ZRV_ENTRY(ZlvZRVMigration_CheckCredentials, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_CheckBattery, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_GetLocalBatteryStatus, &S::localBattery, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_CaptureAllSupportedLayouts, &S::captureLayouts, Migration, "capturedLayouts", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetCapturedLayoutsCount, &S::getNumber, Migration, "capturedLayouts", 0),
        ZRV_ENTRY(ZlvZRVMigration_ValidateVmOs, &S::getNumber, Migration, "validateVmOs", 2),
        ZRV_ENTRY(ZlvZRVMigration_GetDiskSpaceRequired, &S::diskSpaceRequired, Migration, "diskSpaceRequired", 0),
        ZRV_ENTRY(ZlvZRVMigration_CopyVmOsInstallFiles, &S::copyInstallFiles, Migration, "copyInstallFilesStatus",
                  ZRV_STATUS_SUCCESS),
        ZRV_ENTRY(ZlvZRVMigration_IsDocsMigrationEnabled, &S::migrationFlag, Migration, "docsMigrationEnabled", 0),
        ZRV_ENTRY(ZlvZRVMigration_HasDocsEncryptedFiles, &S::getNumber, Migration, "docsEncryptedFiles", 0),
        ZRV_ENTRY(ZlvZRVMigration_IsDocsOnlyMigration, &S::getNumber, Migration, "docsOnly", 0),
        ZRV_ENTRY(ZlvZRVMigration_SetDocsMigrationMode, &S::setNumber, Migration, "docsMigrationMode", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetDocsMigrationMode, &S::getNumber, Migration, "docsMigrationMode", DMM_NONE),
        ZRV_ENTRY(ZlvZRVMigration_SetExcludeDocItemsMigration, &S::setNumber, Migration, "docItemsExcluded", 0),
        ZRV_ENTRY(ZlvZRVMigration_IsDocItemsMigrationExcluded, &S::getNumber, Migration, "docItemsExcluded", 0),
        ZRV_ENTRY(ZlvZRVMigration_IsSingleAccountOnSource, &S::singleAccount, Migration, "accounts", 1),
        ZRV_ENTRY(ZlvZRVMigration_CollectUserInfo, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_CollectDocItemsTree, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_GetDocRootPath, &S::getString, Migration, "docRootPath", 0),
        ZRV_ENTRY(ZlvZRVMigration_RemoveInaccessiblePaths, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_GetDocsDiskSpaceRequired, &S::getNumber, Migration, "docsSpaceRequired", 0),
        ZRV_ENTRY(ZlvZRVMigration_GetDocsDiskSpaceReserved, &S::docsSpaceReserved, Migration, "docsSpaceReserved", 0),
        ZRV_ENTRY(ZlvZRVMigration_PrepareToCopy, &S::getNumber, Migration, "prepareToCopyStatus", ZRV_STATUS_SUCCESS),
        ZRV_ENTRY(ZlvZRVMigration_PrepareToMigrate, &S::getNumber, Migration, "prepareToMigrateStatus",
                  ZRV_STATUS_SUCCESS),
        ZRV_ENTRY(ZlvZRVMigration_Migrate, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_Resume, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_Cancel, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_RemoveCreatedData, &S::action, Migration, nullptr, 0),
        ZRV_ENTRY(ZlvZRVMigration_SaveMigrationStatistic, &S::setString, Migration, "statistic", 0),

        ZRV_ENTRY(ZlvZRVCompatibilityInfo_IsCompatibilityMode, &S::getNumber, CompatibilityInfo, "compatibilityMode", 0),
        ZRV_ENTRY(ZlvZRVCompatibilityInfo_IsAutologonSupported, &S::getNumber, CompatibilityInfo, "autologon", 1),
        ZRV_ENTRY(ZlvZRVCompatibilityInfo_IsBatteryCheckSupported, &S::getNumber, CompatibilityInfo, "batteryCheck", 1),
        ZRV_ENTRY(ZlvZRVCompatibilityInfo_IsCollectDocItemsTreeSupported, &S::getNumber, CompatibilityInfo,
                  "docItemsTree", 1),
        ZRV_ENTRY(ZlvZRVCompatibilityInfo_IsBookmarksMigrationSupported, &S::getNumber, CompatibilityInfo,
                  "bookmarks", 1),
        ZRV_ENTRY(ZlvZRVCompatibilityInfo_IsCollectUserDataSupported, &S::getNumber, CompatibilityInfo, "userData", 1),

        ZRV_ENTRY(ZlvZRVUserInfo_GetName, &S::getString, UserInfo, "name", 0),
        ZRV_ENTRY(ZlvZRVUserInfo_GetDomain, &S::getString, UserInfo, "domain", 0),
        ZRV_ENTRY(ZlvZRVUserInfo_GetDisplayName, &S::getString, UserInfo, "displayName", 0),
        ZRV_ENTRY(ZlvZRVUserInfo_GetInetPrincipalName, &S::getString, UserInfo, "principal", 0),
        ZRV_ENTRY(ZlvZRVUserInfo_IsAutoLogonCanEnable, &S::getNumber, UserInfo, "autoLogonCanEnable", 1),
        ZRV_ENTRY(ZlvZRVUserInfo_IsAutoLogonEnabled, &S::getNumber, UserInfo, "autoLogonEnabled", 0),

        ZRV_ENTRY(ZlvZRVSysCfg_GetVmOs, &S::sysCfgChild, SysCfg, "vmOs", 0),
        ZRV_ENTRY(ZlvZRVSysCfg_GetDiskList, &S::sysCfgChild, SysCfg, "disks", 0),
        ZRV_ENTRY(ZlvZRVSysCfg_GetVolumeList, &S::sysCfgChild, SysCfg, "volumes", 0),
        ZRV_ENTRY(ZlvZRVSysCfgItem_GetSelection, &S::itemSelection, Disk, nullptr, 0),
        ZRV_ENTRY(ZlvZRVSysCfgItem_SetSelected, &S::itemSelect, Disk, nullptr, 0),
        ZRV_ENTRY(ZlvZRVSysCfgDisk_GetNumber, &S::getNumber, Disk, "number", 0),
        ZRV_ENTRY(ZlvZRVSysCfgDisk_GetSize, &S::getNumber, Disk, "size", 0),
        ZRV_ENTRY(ZlvZRVSysCfgDisk_GetType, &S::getNumber, Disk, "type", 1),
        ZRV_ENTRY(ZlvZRVSysCfgDisk_GetIfaceType, &S::getNumber, Disk, "iface", 0),
        ZRV_ENTRY(ZlvZRVSysCfgDisk_GetDevName, &S::getString, Disk, "devName", 0),
        ZRV_ENTRY(ZlvZRVSysCfgDisk_GetVolumeList, &S::sysCfgChild, Disk, "layouts", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetType, &S::getNumber, Volume, "type", 1),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetSize, &S::getNumber, Volume, "size", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetCustomFlags, &S::getNumber, Volume, "customFlags", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetPartitionType, &S::getNumber, Volume, "partitionType", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetPartitionNumber, &S::getNumber, Volume, "partitionNumber", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetFsType, &S::getNumber, Volume, "fsType", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetFsLabel, &S::getString, Volume, "fsLabel", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetFsSpace, &S::fsSpace, Volume, nullptr, 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetDevName, &S::getString, Volume, "devName", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetGuid, &S::getString, Volume, "guid", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetMountPoint, &S::getString, Volume, "mountPoint", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetLvmName, &S::getString, Volume, "lvmName", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetLvmGroupName, &S::getString, Volume, "lvmGroup", 0),
        ZRV_ENTRY(ZlvZRVSysCfgVolume_GetOsInfoList, &S::sysCfgChild, Volume, "os", 0),
        ZRV_ENTRY(ZlvZRVSysCfgOsInfo_GetOsType, &S::getNumber, OsInfo, "type", 0),
        ZRV_ENTRY(ZlvZRVSysCfgOsInfo_GetZlvOsVersion, &S::getNumber, OsInfo, "version", 0),
        ZRV_ENTRY(ZlvZRVSysCfgOsInfo_GetFullName, &S::getString, OsInfo, "fullName", 0),
        ZRV_ENTRY(ZlvZRVSysCfgOsInfo_IsReconfigDataPresent, &S::getNumber, OsInfo, "reconfigData", 1),
        ZRV_ENTRY(ZlvZRVSysCfgOsInfo_IsX64, &S::getNumber, OsInfo, "x64", 1),
        ZRV_ENTRY(ZlvZRVSysCfgOsInfo_IsActiveOs, &S::getNumber, OsInfo, "active", 1),
    };
    // Compares the names themselves, so the order of the rows has no effect on the result.
    for (const Entry& entry : kTable) {
        if (strcmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

#undef ZRV_SHARED
#undef ZRV_ENTRY

// Tells whether the table has a row for the name. Shared calls have rows too, so they count as
// known.
bool ScenarioBackend::knows(const std::string& name)
{
    return find(name.c_str()) != nullptr;
}

// Null when loadScenario() fails; error is passed on to it for the reason.
std::shared_ptr<Backend> ScenarioBackend::load(const std::string& path, std::string& error)
{
    Scenario scenario;
    if (!loadScenario(path, scenario, error))
        return nullptr;
    return std::shared_ptr<Backend>(new ScenarioBackend(std::move(scenario)));
}

// Skips the file: the caller supplies a scenario it has already built.
std::shared_ptr<ScenarioBackend> ScenarioBackend::make(Scenario scenario)
{
    return std::shared_ptr<ScenarioBackend>(new ScenarioBackend(std::move(scenario)));
}

bool knownFunction(const std::string& name)
{
    return ScenarioBackend::knows(name);
}

// The path of every call into this backend. An override comes first and replaces the call
// entirely: no handler runs and no object changes, and it works even for a function without a
// table row. Without an override, a name that has no row gives ZRV_E_NOT_IMPLEMENTED.
ZLV_INT32 ScenarioBackend::invoke(Call& c)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts from 1 and per function name, whichever object is addressed. The number is kept in a
    // local, so calls made by other threads while the lock is released cannot change which
    // notifications this call gets.
    const uint32_t number = ++m_calls[c.name];
    const Entry* entry = find(c.name);
    ZLV_INT32 rc = ZRV_E_NOT_IMPLEMENTED;
    if (const Override* override = overrideFor(c.name, number)) {
        rc = applyOverride(c, *override);
    } else if (entry && !entry->run) {
        // Shared calls may wait for a running callback, which may call in here: not under the lock.
        lock.unlock();
        // invokeCommon() reports through its return value whether it handled the call at all; the
        // call's own result goes to rc.
        if (!invokeCommon(c, rc))
            rc = ZRV_E_NOT_IMPLEMENTED;
        // Taken again because notify() below may read m_lastMigration, which migrationCreate()
        // writes under this lock.
        lock.lock();
    } else if (entry) {
        rc = (this->*entry->run)(c, *entry);
    }
    // A failed call posts no events, whether the failure came from a handler or from an override.
    // An override that reports success does post them, so a scenario can play a whole operation
    // with canned results.
    if (rc >= 0) {
        if (const auto* notifications = notificationsFor(c.name, number))
            notify(c, *notifications);
    }
    return rc;
}

// An entry for one particular call wins over the entry for the function. The third call of
// ZlvZRVMigration_Migrate looks for "ZlvZRVMigration_Migrate#3" first, then for
// "ZlvZRVMigration_Migrate". Null means the call runs normally.
const Override* ScenarioBackend::overrideFor(const std::string& name, uint32_t callNumber) const
{
    auto it = m_scenario.results.find(name + "#" + std::to_string(callNumber));
    if (it == m_scenario.results.end())
        it = m_scenario.results.find(name);
    return it == m_scenario.results.end() ? nullptr : &it->second;
}

// Uses the same keys and order as overrideFor(). An entry for one call replaces the general one
// for that call, and the two lists are not joined.
const std::vector<Notification>* ScenarioBackend::notificationsFor(const std::string& name, uint32_t callNumber) const
{
    auto it = m_scenario.notify.find(name + "#" + std::to_string(callNumber));
    if (it == m_scenario.notify.end())
        it = m_scenario.notify.find(name);
    return it == m_scenario.notify.end() ? nullptr : &it->second;
}

// Fills as many outputs as both the scenario and the call have; surplus values are dropped and
// surplus outputs stay as they were. So does a numeric output whose scenario value holds no
// number. The scenario's result code is returned in each of these cases.
ZLV_INT32 ScenarioBackend::applyOverride(Call& c, const Override& o)
{
    for (size_t k = 0; k < o.out.size() && k < c.outCount; ++k) {
        Out& out = c.out[k];
        uint64_t value = 0;
        if (out.kind == Out::String)
            out.setString(textOf(o.out[k]));
        else if (o.out[k].toNumber(value))
            storeNumber(out, value);
    }
    return o.rc;
}

// Finds the migration that should receive a call's events. A migration handle names it directly,
// and an agent handle leads to its newest migration that still exists. For other calls, or an
// agent with none left, it is the last migration created, whichever agent it belongs to. Null when
// that one is gone too.
std::shared_ptr<SMigration> ScenarioBackend::migrationOf(const Call& c)
{
    if (c.inCount && c.in[0].kind == In::Handle) {
        const std::shared_ptr<Object> object = objectAt(c);
        if (object && object->kind == Kind::Migration)
            return std::dynamic_pointer_cast<SMigration>(object);
        if (const auto agent = std::dynamic_pointer_cast<SAgent>(object)) {
            const auto& migrations = agent->migrations;
            // Walks from the back because migrationCreate() appends; the weak pointers of
            // migrations already destroyed are passed over.
            for (auto it = migrations.rbegin(); it != migrations.rend(); ++it) {
                if (auto migration = it->lock())
                    return migration;
            }
        }
    }
    return m_lastMigration.lock();
}

// Queues the events and returns at once; the callback runs later on the library's thread. Without
// a target the events are dropped with a warning, and the call keeps its successful result.
void ScenarioBackend::notify(const Call& c, const std::vector<Notification>& notifications)
{
    const std::shared_ptr<SMigration> target = migrationOf(c);
    if (!target) {
        log_release("", kCategory, 1, "Warning: scenario: no migration for the events of %s", c.name);
        return;
    }
    for (const Notification& n : notifications) {
        std::vector<EventValue> values;
        // Scenario parameters are plain numbers, so the object half of each value stays null.
        for (uint64_t p : n.params)
            values.push_back(EventValue{p, nullptr});
        library().events().post(target, std::make_shared<Event>(n.type, std::move(values)), n.delayMs);
    }
}

// The last step of handlers that answer with an object: it makes a new handle on it. Two calls for
// the same object therefore give two handles, and the caller has to release each of them.
ZLV_INT32 ScenarioBackend::child(Call& c, std::shared_ptr<Object> object)
{
    if (!object)
        return ZRV_E_FAIL;
    // Checked before the handle is added; otherwise a handle would be made that no caller ever
    // learns of and nobody could release.
    if (!c.outCount || !c.out[0].p)
        return ZRV_E_INVALID_ARG;
    c.out[0].setWord(library().handles().add(std::move(object)));
    return ZRV_S_OK;
}

// Serves the number getters in the table. An absent property gives the row's default with success,
// while a text that holds no number gives ZRV_E_FAIL, so a mistake in the scenario shows up
// instead of passing for the default.
ZLV_INT32 ScenarioBackend::getNumber(Call& c, const Entry& e)
{
    const std::shared_ptr<Object> object = library().handles().get(c.handle(0), e.kind);
    // The cast gives null for a null object as well, so this one test covers a dead handle, a
    // handle of another kind and an object that has no properties.
    const auto* holder = dynamic_cast<const PropHolder*>(object.get());
    if (!holder)
        return ZRV_E_INVALID_HANDLE;
    uint64_t value;
    if (!numberOf(holder->props, e.prop, e.def, value))
        return ZRV_E_FAIL;
    return storeNumber(c.out[0], value);
}

// Unlike numbers, strings have no default in the table: an absent property gives ZRV_S_NO_VALUE
// and the output is not written.
ZLV_INT32 ScenarioBackend::getString(Call& c, const Entry& e)
{
    const std::shared_ptr<Object> object = library().handles().get(c.handle(0), e.kind);
    const auto* holder = dynamic_cast<const PropHolder*>(object.get());
    if (!holder)
        return ZRV_E_INVALID_HANDLE;
    const auto it = holder->props.find(e.prop);
    if (it == holder->props.end())
        return ZRV_S_NO_VALUE;
    return c.out[0].setString(textOf(it->second));
}

// Stores the value without a range check. A negative one keeps its bits: -1 is stored as
// 18446744073709551615, and a 32-bit output later reads it as 4294967295.
ZLV_INT32 ScenarioBackend::setNumber(Call& c, const Entry& e)
{
    const std::shared_ptr<Object> object = library().handles().get(c.handle(0), e.kind);
    auto* holder = dynamic_cast<PropHolder*>(object.get());
    if (!holder)
        return ZRV_E_INVALID_HANDLE;
    holder->props[e.prop] = Prop::of(uint64_t(c.number(1)));
    return ZRV_S_OK;
}

// A null string is refused, but an empty one is stored. Afterwards the getter answers it with an
// empty text, not with ZRV_S_NO_VALUE.
ZLV_INT32 ScenarioBackend::setString(Call& c, const Entry& e)
{
    const std::shared_ptr<Object> object = library().handles().get(c.handle(0), e.kind);
    auto* holder = dynamic_cast<PropHolder*>(object.get());
    if (!holder)
        return ZRV_E_INVALID_HANDLE;
    if (!c.str(1))
        return ZRV_E_INVALID_ARG;
    // Made in place: no temporary copy of a password is left unwiped.
    Prop value;
    value.type = Prop::Text;
    value.text.assign(c.str(1));
    holder->props[e.prop] = value;
    return ZRV_S_OK;
}

// For operations that have nothing to model: it checks the handle and succeeds. What the operation
// would bring about comes from the scenario's notifications, which invoke() posts after this
// returns.
ZLV_INT32 ScenarioBackend::action(Call& c, const Entry& e)
{
    const std::shared_ptr<Object> object = library().handles().get(c.handle(0), e.kind);
    if (!object)
        return ZRV_E_INVALID_HANDLE;
    // Most rows that use this handler name no property. The test of e.prop is needed because a map
    // key cannot be built from a null pointer.
    if (auto* holder = dynamic_cast<PropHolder*>(object.get()); holder && e.prop)
        holder->props[e.prop] = Prop::of(uint64_t(1));
    return ZRV_S_OK;
}

// The authentication data start as a copy of the scenario's, so changes made through one agent do
// not reach the next. The system configuration is not built here but by sysCfgOf() on first use.
ZLV_INT32 ScenarioBackend::agentCreate(Call& c, const Entry&)
{
    if (!library().initialised())
        return ZRV_E_NOT_INITIALIZED;
    auto agent = std::make_shared<SAgent>();
    agent->authInfo = std::make_shared<SObject>(Kind::AuthInfo, m_scenario.auth);
    agent->peerInfo = std::make_shared<SObject>(Kind::PeerInfo);
    // The scenario calls this "peerModes" among the computer's properties, while the getter reads
    // "modes" from the peer info. Without it the table's default of 1 is answered.
    if (m_scenario.computer.count("peerModes"))
        agent->peerInfo->props["modes"] = m_scenario.computer.at("peerModes");
    return child(c, agent);
}

// Argument 1 selects the parameter and argument 2 holds its value, whose type must fit: bytes for
// the host, an unsigned number for the others. A wrong type gives ZRV_E_INVALID_ARG and changes
// nothing.
ZLV_INT32 ScenarioBackend::agentConfigure(Call& c, const Entry&)
{
    const auto agent = handleAs<SAgent>(c, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    // Indexed by the parameter's number, so the entries must stay in the order of the
    // ZRV_AGENT_PARAM values. A new parameter needs an entry here as well as a higher limit in the
    // check below.
    static const char* const kParams[] = {"protocolVersion", "host", "port", "secLevel"};
    const int64_t param = c.number(1);
    const In& value = c.in[2];
    if (param < 0 || param > ZRV_AGENT_PARAM_SEC_LEVEL)
        return ZRV_E_INVALID_ARG;
    // The host comes as a pointer and a length, so it need not end in a zero byte, and exactly n
    // bytes are taken.
    if (param == ZRV_AGENT_PARAM_HOST && value.kind == In::Bytes && value.p)
        agent->props["host"] = Prop::of(std::string(static_cast<const char*>(value.p), value.n));
    else if (param != ZRV_AGENT_PARAM_HOST && value.kind == In::Unsigned)
        agent->props[kParams[param]] = Prop::of(value.u);
    else
        return ZRV_E_INVALID_ARG;
    return ZRV_S_OK;
}

// An agent has no connection state of its own: it is connected while at least one of its existing
// migrations is.
ZLV_INT32 ScenarioBackend::agentIsConnected(Call& c, const Entry&)
{
    const auto agent = handleAs<SAgent>(c, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    bool connected = false;
    for (const auto& weak : agent->migrations) {
        if (const auto migration = weak.lock())
            connected = connected || migration->connected;
    }
    return storeBool(c.out[0], connected);
}

// Builds the configuration on first use and then keeps it on the agent. All handles lead to the
// same disks and volumes, so a selection made through one of them is what captureLayouts() and
// diskSpaceRequired() count later.
std::shared_ptr<SSysCfg> ScenarioBackend::sysCfgOf(SAgent& agent)
{
    if (!agent.sysCfg)
        agent.sysCfg = makeSysCfg(m_scenario.disks, m_scenario.volumes);
    return agent.sysCfg;
}

// Makes new objects from the given disks and volumes. The OS does not come from the arguments:
// each reading gets the scenario's one OS entry.
std::shared_ptr<SSysCfg> ScenarioBackend::makeSysCfg(const std::vector<DiskSpec>& disks,
                                                     const std::vector<VolumeSpec>& volumes)
{
    auto sysCfg = std::make_shared<SSysCfg>();
    sysCfg->vmOs = std::make_shared<SObject>(Kind::OsInfo, m_scenario.os);
    for (const DiskSpec& spec : disks) {
        auto disk = std::make_shared<SDisk>(spec.props);
        disk->ownSelection = selectionOf(spec.props);
        for (const VolumeSpec& layout : spec.layouts)
            disk->layouts.push_back(makeVolume(layout));
        sysCfg->disks.push_back(disk);
    }
    for (const VolumeSpec& volume : volumes)
        sysCfg->volumes.push_back(makeVolume(volume));
    return sysCfg;
}

// If the scenario gives no further readings, the current configuration stays, together with the
// selections the user has made.
ZLV_INT32 ScenarioBackend::initializeComputer(Call& c, const Entry&)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    // The source computer is read anew: its disks as the scenario's next reading has them, with
    // their selections as the scenario gives them. Handles given out before keep the old objects.
    if (!m_scenario.reinit.empty()) {
        // Each call takes the next reading and the last one repeats: with two readings, successive
        // calls use 0, 1, 1 and so on. The counter belongs to the backend, so migrations share it.
        // The test for an empty list above keeps size() - 1 from wrapping around.
        const SourceSpec& spec = m_scenario.reinit[std::min(m_reinits++, m_scenario.reinit.size() - 1)];
        migration->agent->sysCfg = makeSysCfg(spec.disks, spec.volumes);
    }
    return ZRV_S_OK;
}

// The configuration, authentication and peer objects belong to the agent, so what is set through
// one handle shows through the next. The agent info is different: it is made anew for each call
// and reflects the host configured at that moment.
ZLV_INT32 ScenarioBackend::agentChild(Call& c, const Entry& e)
{
    const auto agent = handleAs<SAgent>(c, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    const std::string which = e.prop;
    if (which == "sysCfg")
        return child(c, sysCfgOf(*agent));
    if (which == "authInfo")
        return child(c, agent->authInfo);
    if (which == "peerInfo")
        return child(c, agent->peerInfo);
    // The agent the connection reached: the source computer's name and the address configured.
    Props info;
    const Props& computer = m_scenario.computer;
    // "hostName" wins over "name". With neither, the property is left out and the getter answers
    // ZRV_S_NO_VALUE.
    if (computer.count("hostName") || computer.count("name"))
        info["hostName"] = computer.count("hostName") ? computer.at("hostName") : computer.at("name");
    // The address given to agentConfigure() wins over the one in the scenario.
    if (agent->has("host") || computer.count("address"))
        info["hostAddress"] = agent->has("host") ? agent->props.at("host") : computer.at("address");
    return child(c, std::make_shared<SObject>(Kind::AgentInfo, info));
}

// Also drops the values that came from the scenario. The type getter then falls back to
// ZRV_AUTH_TYPE_NONE, and the string getters answer ZRV_S_NO_VALUE.
ZLV_INT32 ScenarioBackend::authClear(Call& c, const Entry&)
{
    const auto auth = handleAs<SObject>(c, Kind::AuthInfo);
    if (!auth)
        return ZRV_E_INVALID_HANDLE;
    auth->props.clear();
    return ZRV_S_OK;
}

// Each agent keeps one plug-in per index, made on first request. Repeated calls return the same
// object, so a handler registered through one handle still receives events that a lookup through
// another one starts.
ZLV_INT32 ScenarioBackend::udpPlugin(Call& c, const Entry&)
{
    const auto agent = handleAs<SAgent>(c, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    const int64_t index = c.number(1);
    // Must stay ahead of the array access below, because index comes straight from the caller.
    if (index != ZRV_UDP_PLUGIN_WHOISHERE && index != ZRV_UDP_PLUGIN_PASSCODE)
        return ZRV_E_INVALID_ARG;
    if (!agent->plugins[index])
        agent->plugins[index] = std::make_shared<SUdpPlugin>(ZLV_UINT32(index));
    return child(c, agent->plugins[index]);
}

// Posts one event for each answer in the scenario, each with its own delay, and returns without
// waiting for them. An empty list is a success that brings no events.
ZLV_INT32 ScenarioBackend::udpLookup(Call& c, const Entry&)
{
    const auto plugin = handleAs<SUdpPlugin>(c, Kind::UdpPlugin);
    if (!plugin)
        return ZRV_E_INVALID_HANDLE;
    if (plugin->index != ZRV_UDP_PLUGIN_WHOISHERE)
        return ZRV_E_INVALID_ARG;
    for (const Props& agent : m_scenario.whoIsHere) {
        // The order matters to the reader of the event: parameter 0 is the packet type and
        // parameter 1 is the info object.
        std::vector<EventValue> params{{numberOr(agent, "packet", ZRV_UDP_PACKET_IAM), nullptr},
                                       {0, makeUdpInfo(agent)}};
        library().events().post(plugin, std::make_shared<Event>(ZRV_EVENT_UDP_WHOISHERE, std::move(params)),
                                uint32_t(numberOr(agent, "delay_ms", 0)));
    }
    return ZRV_S_OK;
}

// Puts a passcode on offer, or withdraws it when the text is empty. The scenario's requests are
// gone through again on each call with a text, so offering the same passcode twice posts its
// events twice.
ZLV_INT32 ScenarioBackend::udpPasscode(Call& c, const Entry&)
{
    const auto plugin = handleAs<SUdpPlugin>(c, Kind::UdpPlugin);
    if (!plugin)
        return ZRV_E_INVALID_HANDLE;
    if (plugin->index != ZRV_UDP_PLUGIN_PASSCODE || !c.str(1))
        return ZRV_E_INVALID_ARG;
    plugin->passcode = c.str(1);
    if (plugin->passcode.empty())
        return ZRV_S_OK;
    // Requests come only while a passcode is on offer, and only for the one they name, if any.
    for (const Props& request : m_scenario.passcodeRequests) {
        // Compared as text, so a passcode the scenario writes as a number matches its decimal
        // digits. A request that names "1234" is passed over while "5678" is on offer.
        if (request.count("passcode") && textOf(request.at("passcode")) != plugin->passcode)
            continue;
        Props data;
        for (const char* name : {"digest", "salt"}) {
            if (request.count(name))
                data[name] = request.at(name);
        }
        // Here the info object is parameter 0 and the passcode data parameter 1, whereas a lookup
        // event has its info in parameter 1.
        std::vector<EventValue> params{{0, makeUdpInfo(request)},
                                       {0, std::make_shared<SObject>(Kind::UdpPasscodeData, data)}};
        library().events().post(plugin, std::make_shared<Event>(ZRV_EVENT_UDP_PASSCODE_CONNECT, std::move(params)),
                                uint32_t(numberOr(request, "delay_ms", 0)));
    }
    return ZRV_S_OK;
}

// Two rows use this handler, so anything that is not "endpoint" is the 'iam' info.
ZLV_INT32 ScenarioBackend::udpInfoChild(Call& c, const Entry& e)
{
    const auto info = handleAs<SUdpInfo>(c, Kind::UdpWhoIsHereInfo);
    if (!info)
        return ZRV_E_INVALID_HANDLE;
    return child(c, strcmp(e.prop, "endpoint") == 0 ? info->endpoint : info->iam);
}

// Argument 1 is not looked at. The migration keeps its agent, since later calls reach the system
// configuration through it.
ZLV_INT32 ScenarioBackend::migrationCreate(Call& c, const Entry&)
{
    if (!library().initialised())
        return ZRV_E_NOT_INITIALIZED;
    const auto agent = handleAs<SAgent>(c, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    const auto side = ZLV_INT32(c.number(2));
    if (side != ZRV_SIDE_AGENT && side != ZRV_SIDE_CLIENT)
        return ZRV_E_INVALID_ARG;
    auto migration = std::make_shared<SMigration>(agent, side);
    // The whole description of the computer is copied into the migration. That is how a scenario
    // presets any property that the getters read, and why a setter changes this migration alone.
    migration->props = m_scenario.computer;
    migration->state = ZLV_INT32(numberOr(m_scenario.computer, "migrationState", 0));
    const ZLV_INT32 rc = child(c, migration);
    // A migration is recorded only once the caller has its handle. If none could be given, the
    // object goes away on return and is never chosen as a target for events.
    if (rc >= 0) {
        agent->migrations.push_back(migration);
        m_lastMigration = migration;
    }
    return rc;
}

// Answers yes-or-no questions whose value depends on other settings, where getNumber() with a
// fixed default would not do.
ZLV_INT32 ScenarioBackend::migrationFlag(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const std::string which = e.prop;
    // Answered from the live state before the properties are looked at, so a "connected" property
    // in the scenario has no effect here.
    if (which == "connected")
        return storeBool(c.out[0], migration->connected);
    // A value the scenario gives wins; otherwise it follows from the migration's settings.
    uint64_t value = 0;
    if (migration->has(e.prop))
        return numberOf(migration->props, e.prop, 0, value) ? storeBool(c.out[0], value != 0) : ZRV_E_FAIL;
    const Props& props = migration->props;
    // Follows the setting made earlier: after SetMigrateAsData with 1, numberOr() gives 1 and the
    // answer is false. Without that setting it is true.
    if (which == "vmMustCreated")
        return storeBool(c.out[0], numberOr(props, "migrateAsData", 0) == 0);
    if (which == "extStorModeOnClient")
        return storeBool(c.out[0], migration->side == ZRV_SIDE_CLIENT && numberOr(props, "type", 0) == MT_P2V_WITHIN_EXTSTOR);
    // What is left is "docsMigrationEnabled". A new flag in the table needs its own branch above,
    // or it would get this answer.
    return storeBool(c.out[0], numberOr(props, "docsMigrationMode", DMM_NONE) != DMM_NONE);
}

// The state begins with the scenario's "migrationState", or 0, and changes only as state events
// are delivered. Calls such as Migrate or Cancel do not move it themselves.
ZLV_INT32 ScenarioBackend::migrationState(Call& c, const Entry&)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    return storeNumber(c.out[0], uint32_t(migration->state.load()));
}

// The reconfiguration parameters belong to the migration and collect what is added to them. The
// compatibility and user infos are new copies of the scenario's data on each call.
ZLV_INT32 ScenarioBackend::migrationChild(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const std::string which = e.prop;
    if (which == "reconfig")
        return child(c, migration->reconfig);
    if (which == "compatibility")
        return child(c, std::make_shared<SObject>(Kind::CompatibilityInfo, m_scenario.compatibility));
    return child(c, std::make_shared<SObject>(Kind::UserInfo, m_scenario.user));
}

// The steps have an order: connect is refused with ZRV_E_WRONG_STATE until create has run, and
// clear undoes create, so a new create is needed after it. Close ends only the connection, and a
// later connect is accepted.
ZLV_INT32 ScenarioBackend::computerStep(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const std::string step = e.prop;
    if (step == "create") {
        migration->computerCreated = true;
    } else if (step == "connect") {
        // A successful connect does not set the connected flag. That happens in delivered(), when
        // the scenario's MN_CONNECT event arrives with a success status.
        if (!migration->computerCreated)
            return ZRV_E_WRONG_STATE;
    } else if (step == "close") {
        migration->connected = false;
    } else {
        migration->computerCreated = false;
        migration->connected = false;
    }
    return ZRV_S_OK;
}

// Checks that the path leads to a regular file, so a directory is refused, and then stores the
// path. The content is not read: the OS type comes from the scenario.
ZLV_INT32 ScenarioBackend::configFile(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    struct stat st;
    const char* path = c.str(1);
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        log_release("", kCategory, 0, "Error: scenario: '%s' is no VM configuration file", path ? path : "");
        return ZRV_E_INVALID_ARG;
    }
    migration->props[e.prop] = Prop::of(std::string(path));
    return ZRV_S_OK;
}

// Asks for the configuration file first, as the order of calls demands. After that the scenario's
// type is answered, or the row's default of 0.
ZLV_INT32 ScenarioBackend::vmConfigOsType(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    if (!migration->has("zlvConfigFile"))
        return ZRV_E_WRONG_STATE;
    return getNumber(c, e);
}

// Stores the number of selected layouts and volumes for GetCapturedLayoutsCount, which reads the
// same property. It is a snapshot: a selection changed afterwards does not count until this is
// called again.
ZLV_INT32 ScenarioBackend::captureLayouts(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const auto sysCfg = sysCfgOf(*migration->agent);
    uint64_t count = 0;
    for (const auto& disk : sysCfg->disks) {
        // The layouts are counted, not the disks. A disk with two layouts of which one is
        // selected, plus one selected volume, gives 2; a disk without layouts adds nothing.
        for (const auto& layout : disk->layouts)
            count += isSelected(layout->selection);
    }
    for (const auto& volume : sysCfg->volumes)
        count += isSelected(volume->selection);
    migration->props[e.prop] = Prop::of(count);
    return ZRV_S_OK;
}

// A size given by the scenario wins and then does not depend on the selection. Otherwise the sum
// is formed on each call, so it follows the current selection.
ZLV_INT32 ScenarioBackend::diskSpaceRequired(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    if (migration->has(e.prop))
        return getNumber(c, e);
    // The used bytes of what is selected.
    const auto sysCfg = sysCfgOf(*migration->agent);
    uint64_t bytes = 0;
    for (const auto& disk : sysCfg->disks) {
        // Selected layouts with 10 and 20 bytes used and an unselected one with 40 give 30. An
        // item without a "used" property adds 0.
        for (const auto& layout : disk->layouts)
            bytes += isSelected(layout->selection) ? numberOr(layout->props, "used", 0) : 0;
    }
    for (const auto& volume : sysCfg->volumes)
        bytes += isSelected(volume->selection) ? numberOr(volume->props, "used", 0) : 0;
    return storeNumber(c.out[0], bytes);
}

// Differs from getNumber() in one case: a text that holds no number gives the default here, after
// the log line, and not a failure.
ZLV_INT32 ScenarioBackend::docsSpaceReserved(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    return storeNumber(c.out[0], numberOr(migration->props, e.prop, e.def));
}

// A count of 0 is treated like 1: the source has a single account. The second output is a status
// that is always success, and it is written only if the first could be stored.
ZLV_INT32 ScenarioBackend::singleAccount(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const ZLV_INT32 rc = storeBool(c.out[0], numberOr(migration->props, e.prop, e.def) <= 1);
    return rc < 0 ? rc : storeNumber(c.out[1], ZRV_STATUS_SUCCESS);
}

// The outcome of the copy goes into the output as a status, so a copy that fails still returns
// ZRV_S_OK when that status could be stored.
ZLV_INT32 ScenarioBackend::copyInstallFiles(Call& c, const Entry& e)
{
    const auto migration = handleAs<SMigration>(c, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    if (!c.str(1) || !c.str(2))
        return ZRV_E_INVALID_ARG;
    // A scenario that names the status stands in for the copy.
    if (migration->props.count(e.prop))
        return storeNumber(c.out[0], numberOr(migration->props, e.prop, e.def));
    // The qualification is needed: inside the class, the plain name means this member function.
    return storeNumber(c.out[0], zrv::copyInstallFiles(c.str(1), c.str(2)));
}

// One of the two properties is enough to replace the real supplies. The other then takes its
// default, which is online for the first and success for the second.
ZLV_INT32 ScenarioBackend::localBattery(Call& c, const Entry&)
{
    // This computer's own supplies, unless the scenario stands in for them.
    if (!m_scenario.computer.count("batteryOnline") && !m_scenario.computer.count("batteryStatus"))
        return hostBatteryStatus(c);
    const ZLV_INT32 rc = storeBool(c.out[0], numberOr(m_scenario.computer, "batteryOnline", 1) != 0);
    return rc < 0 ? rc : storeNumber(c.out[1], numberOr(m_scenario.computer, "batteryStatus", ZRV_STATUS_SUCCESS));
}

// The row's kind says which object argument 0 must be, and its property then picks the list. The
// list gets its own copy of the pointers: its length stays fixed, but its items are the same
// objects, so selecting one changes the configuration itself.
ZLV_INT32 ScenarioBackend::sysCfgChild(Call& c, const Entry& e)
{
    const std::string which = e.prop;
    std::vector<std::shared_ptr<Object>> items;
    if (e.kind == Kind::SysCfg) {
        const auto sysCfg = handleAs<SSysCfg>(c, Kind::SysCfg);
        if (!sysCfg)
            return ZRV_E_INVALID_HANDLE;
        if (which == "vmOs")
            return child(c, sysCfg->vmOs);
        if (which == "disks")
            items.assign(sysCfg->disks.begin(), sysCfg->disks.end());
        else
            items.assign(sysCfg->volumes.begin(), sysCfg->volumes.end());
    } else if (e.kind == Kind::Disk) {
        const auto disk = handleAs<SDisk>(c, Kind::Disk);
        if (!disk)
            return ZRV_E_INVALID_HANDLE;
        items.assign(disk->layouts.begin(), disk->layouts.end());
    } else {
        const auto volume = handleAs<SVolume>(c, Kind::Volume);
        if (!volume)
            return ZRV_E_INVALID_HANDLE;
        items.assign(volume->osList.begin(), volume->osList.end());
    }
    return child(c, std::make_shared<SList>(std::move(items)));
}

ZLV_INT32 ScenarioBackend::listCount(Call& c, const Entry&)
{
    const auto list = handleAs<SList>(c, Kind::List);
    if (!list)
        return ZRV_E_INVALID_HANDLE;
    return storeNumber(c.out[0], list->items.size());
}

// Each call adds a new handle on the item, even for the same index.
ZLV_INT32 ScenarioBackend::listItem(Call& c, const Entry&)
{
    const auto list = handleAs<SList>(c, Kind::List);
    if (!list)
        return ZRV_E_INVALID_HANDLE;
    // As an unsigned number, -1 becomes 18446744073709551615, so the one comparison below turns
    // away negative indexes too.
    const uint64_t index = uint64_t(c.number(1));
    if (index >= list->items.size())
        return ZRV_E_INVALID_ARG;
    return child(c, list->items[index]);
}

// One function serves disks and volumes, so the object's type decides and the kind in the table
// row is not used.
ZLV_INT32 ScenarioBackend::itemSelection(Call& c, const Entry&)
{
    const std::shared_ptr<Object> item = objectAt(c);
    if (const auto disk = std::dynamic_pointer_cast<SDisk>(item))
        return storeNumber(c.out[0], disk->selection());
    if (const auto volume = std::dynamic_pointer_cast<SVolume>(item))
        return storeNumber(c.out[0], volume->selection);
    return ZRV_E_INVALID_HANDLE;
}

// Any number other than 0 selects. For a disk the choice reaches all its layouts; for a single
// layout the disk's selection() works out the new state when it is next asked.
ZLV_INT32 ScenarioBackend::itemSelect(Call& c, const Entry&)
{
    const std::shared_ptr<Object> item = objectAt(c);
    const bool on = c.number(1) != 0;
    if (const auto disk = std::dynamic_pointer_cast<SDisk>(item))
        disk->select(on);
    else if (const auto volume = std::dynamic_pointer_cast<SVolume>(item))
        volume->selection = on ? ZLV_TERNARY_TRUE : ZLV_TERNARY_FALSE;
    else
        return ZRV_E_INVALID_HANDLE;
    return ZRV_S_OK;
}

// Fills three outputs in the order total, free, used, with 0 for a value the scenario does not
// give. The three are read as they stand and not checked against each other. If an output cannot
// be stored, the ones before it have already been written.
ZLV_INT32 ScenarioBackend::fsSpace(Call& c, const Entry&)
{
    const auto volume = handleAs<SVolume>(c, Kind::Volume);
    if (!volume)
        return ZRV_E_INVALID_HANDLE;
    const char* const names[] = {"total", "free", "used"};
    for (size_t k = 0; k < 3; ++k) {
        const ZLV_INT32 rc = storeNumber(c.out[k], numberOr(volume->props, names[k], 0));
        if (rc < 0)
            return rc;
    }
    return ZRV_S_OK;
}

} // namespace zrv
