// The exported functions of zragent.h: each describes its values to the library, which journals
// the call and hands it to the backend.

#include "platform/zragent/Library.h"

#include <cstring>
#include <initializer_list>

using zrv::In;
using zrv::Out;

namespace {

In H(ZRV_HANDLE h) { return In::handle(h); }
In I(ZLV_INT32 v) { return In::i32(v); }
In U(ZLV_UINT32 v) { return In::u32(v); }
In U64(ZLV_UINT64 v) { return In::u64(v); }
In S(const char* s) { return In::str(s); }
In Secret(const char* s) { return In::str(s).hidden(); }
In Fn(ZRV_EVENT_CALLBACK_FN f) { return In::callback(f); }
In P(const void* p) { return In::ptr(p); }
Out W(void* p) { return Out::word(p); }
Out W64(ZLV_UINT64* p) { return Out::wide(p); }
Out Str(char* buf, ZLV_UINT32* size) { return Out::string(buf, size); }

ZLV_INT32 run(const char* name, std::initializer_list<In> in, std::initializer_list<Out> out = {})
{
    Out outs[4];
    size_t count = 0;
    for (const Out& o : out)
        outs[count++] = o;
    zrv::Call call{name, in.begin(), in.size(), outs, count};
    return zrv::library().call(call);
}

// An agent parameter as the backend reads it: a host name as text, the others as numbers.
In agentParam(ZLV_INT32 param, const void* value, ZLV_UINT32 size)
{
    if (!value)
        return In::ptr(nullptr);
    if (param == ZRV_AGENT_PARAM_HOST)
        return In::bytes(value, size ? size : ZLV_UINT32(strlen(static_cast<const char*>(value))));
    if (size == sizeof(ZLV_UINT32)) {
        ZLV_UINT32 number;
        memcpy(&number, value, sizeof number);
        return In::u32(number);
    }
    return In::bytes(value, size);
}

} // namespace

ZLV_INT32 ZlvZRVApi_Init(ZLV_UINT32 flags, ZLV_UINT32 reserved, void* pReserved)
{
    const In in[] = {U(flags), U(reserved), P(pReserved)};
    zrv::Call call{__func__, in, 3, nullptr, 0};
    return zrv::library().init(call);
}

ZLV_INT32 ZlvZRVApi_Deinit(void)
{
    zrv::Call call{__func__, nullptr, 0, nullptr, 0};
    return zrv::library().deinit(call);
}

ZLV_INT32 ZlvZRVHandle_AddRef(ZRV_HANDLE h)
{
    const In in[] = {H(h)};
    zrv::Call call{__func__, in, 1, nullptr, 0};
    return zrv::library().addRef(call);
}

ZLV_INT32 ZlvZRVHandle_Free(ZRV_HANDLE h)
{
    const In in[] = {H(h)};
    zrv::Call call{__func__, in, 1, nullptr, 0};
    return zrv::library().release(call);
}

ZLV_INT32 ZlvZRVHndlList_GetItemsCount(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVHndlList_GetItem(ZRV_HANDLE h, ZLV_UINT32 i, ZRV_HANDLE* v) { return run(__func__, {H(h), U(i)}, {W(v)}); }

ZLV_INT32 ZlvZRVEvent_GetType(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVEvent_GetParam(ZRV_HANDLE h, ZLV_UINT32 i, ZRV_HANDLE* v) { return run(__func__, {H(h), U(i)}, {W(v)}); }
ZLV_INT32 ZlvZRVEvtPrm_ToInt32(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVEvtPrm_ToUint32(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVEvtPrm_ToUint64(ZRV_HANDLE h, ZLV_UINT64* v) { return run(__func__, {H(h)}, {W64(v)}); }
ZLV_INT32 ZlvZRVEvtPrm_ToHandle(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }

ZLV_INT32 ZlvZRAgent_Create(ZRV_HANDLE* v) { return run(__func__, {}, {W(v)}); }
ZLV_INT32 ZlvZRAgent_Configure(ZRV_HANDLE h, ZLV_INT32 param, const void* value, ZLV_UINT32 size, ZLV_UINT32 flags)
{
    return run(__func__, {H(h), I(param), agentParam(param, value, size), U(size), U(flags)});
}
ZLV_INT32 ZlvZRAgent_ResetSession(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRAgent_IsConnected(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRAgent_GetSysCfg(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRAgent_GetPeerInfo(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRAgent_GetAuthInfo(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRAgent_GetInfo(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRAgentInfo_GetHostName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRAgentInfo_GetHostAddress(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVPeerInfo_SetProductType(ZRV_HANDLE h, ZLV_INT32 v) { return run(__func__, {H(h), I(v)}); }
ZLV_INT32 ZlvZRVPeerInfo_GetModes(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }

ZLV_INT32 ZlvZRAuthInfo_Clear(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRAuthInfo_GetAuthType(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRAuthInfo_SetAuthType(ZRV_HANDLE h, ZLV_INT32 v) { return run(__func__, {H(h), I(v)}); }
ZLV_INT32 ZlvZRAuthInfo_GetUser(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRAuthInfo_SetUser(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), S(s)}); }
ZLV_INT32 ZlvZRAuthInfo_GetDomain(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRAuthInfo_SetDomain(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), S(s)}); }
ZLV_INT32 ZlvZRAuthInfo_GetPassword(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n).hidden()}); }
ZLV_INT32 ZlvZRAuthInfo_SetPassword(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), Secret(s)}); }
ZLV_INT32 ZlvZRAuthInfo_SetDigest(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), Secret(s)}); }
ZLV_INT32 ZlvZRAuthInfo_SetSalt(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), Secret(s)}); }

ZLV_INT32 ZlvZRVUdp_GetPlugin(ZRV_HANDLE h, ZLV_UINT32 i, ZRV_HANDLE* v) { return run(__func__, {H(h), U(i)}, {W(v)}); }
ZLV_INT32 ZlvZRVUdp_RegHandler(ZRV_HANDLE h, ZRV_EVENT_CALLBACK_FN f, void* u) { return run(__func__, {H(h), Fn(f), P(u)}); }
ZLV_INT32 ZlvZRVUdpWhoIsHere_Lookup(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVUdpPasscode_Set(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), Secret(s)}); }
ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_ExtractListenPort(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_GetIAmInfo(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVUdpEndpointInfo_GetType(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVUdpIAmInfo_GetModes(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVUdpIAmInfo_GetHostName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVUdpIAmInfo_GetProtoVerUsed(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVUdpPasscodeData_GetDigest(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n).hidden()}); }
ZLV_INT32 ZlvZRVUdpPasscodeData_GetSalt(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n).hidden()}); }

ZLV_INT32 ZlvZRVMigration_Create(ZRV_HANDLE h, ZLV_UINT64 server, ZLV_INT32 side, ZRV_HANDLE* v)
{
    return run(__func__, {H(h), U64(server), I(side)}, {W(v)});
}
ZLV_INT32 ZlvZRVMigration_RegHandler(ZRV_HANDLE h, ZRV_EVENT_CALLBACK_FN f, void* u) { return run(__func__, {H(h), Fn(f), P(u)}); }
ZLV_INT32 ZlvZRVMigration_UnregHandler(ZRV_HANDLE h, ZRV_EVENT_CALLBACK_FN f, void* u) { return run(__func__, {H(h), Fn(f), P(u)}); }
ZLV_INT32 ZlvZRVMigration_SetType(ZRV_HANDLE h, ZLV_INT32 v) { return run(__func__, {H(h), I(v)}); }
ZLV_INT32 ZlvZRVMigration_GetType(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_SetMigrateAsData(ZRV_HANDLE h, ZLV_BOOL v) { return run(__func__, {H(h), U(v)}); }
ZLV_INT32 ZlvZRVMigration_IsMigrateAsData(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_IsVmMustCreated(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_IsExtStorModeOnClient(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_GetMigrationState(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_SetVmProfileType(ZRV_HANDLE h, ZLV_INT32 v) { return run(__func__, {H(h), I(v)}); }
ZLV_INT32 ZlvZRVMigration_GetVmProfileType(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_SetBrowserSettingsMigrationEnabled(ZRV_HANDLE h, ZLV_BOOL v) { return run(__func__, {H(h), U(v)}); }
ZLV_INT32 ZlvZRVMigration_SkipBrowserSettingsMigration(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_SetIntegrationType(ZRV_HANDLE h, ZLV_INT32 v) { return run(__func__, {H(h), I(v)}); }
ZLV_INT32 ZlvZRVMigration_SetSandboxed(ZRV_HANDLE h, ZLV_BOOL v) { return run(__func__, {H(h), U(v)}); }
ZLV_INT32 ZlvZRVMigration_TurnAppListsUpdate(ZRV_HANDLE h, ZLV_BOOL v) { return run(__func__, {H(h), U(v)}); }
ZLV_INT32 ZlvZRVMigration_SetZlvConfigFile(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), S(s)}); }
ZLV_INT32 ZlvZRVMigration_GetVmConfigOsType(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_SetVmName(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), S(s)}); }
ZLV_INT32 ZlvZRVMigration_GetVmName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVMigration_SetGeneralHddName(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), S(s)}); }
ZLV_INT32 ZlvZRVMigration_SetDestinationDir(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), S(s)}); }
ZLV_INT32 ZlvZRVMigration_GetDestinationDir(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVMigration_GetInitialVmDirectory(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVMigration_GetTempDataDir(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVMigration_GetComputerName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVMigration_GetCompatibilityInfo(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_GetUserInfo(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_GetUserProfilesCount(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_GetReconfigParams(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }

ZLV_INT32 ZlvZRVMigration_CreateComputer(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_ConnectComputer(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_InitializeComputer(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_IsComputerConnected(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_CloseComputer(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_ClearComputer(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_CheckCredentials(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_CheckBattery(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_GetLocalBatteryStatus(ZLV_BOOL* online, ZRV_STATUS* status)
{
    return run(__func__, {}, {W(online), W(status)});
}

ZLV_INT32 ZlvZRVMigration_CaptureAllSupportedLayouts(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_GetCapturedLayoutsCount(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_ValidateVmOs(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_GetDiskSpaceRequired(ZRV_HANDLE h, ZLV_UINT64* v) { return run(__func__, {H(h)}, {W64(v)}); }
ZLV_INT32 ZlvZRVMigration_CopyVmOsInstallFiles(ZRV_HANDLE h, const char* src, const char* dst, ZRV_STATUS* v)
{
    return run(__func__, {H(h), S(src), S(dst)}, {W(v)});
}
ZLV_INT32 ZlvZRVMigration_IsDocsMigrationEnabled(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_HasDocsEncryptedFiles(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_IsDocsOnlyMigration(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_SetDocsMigrationMode(ZRV_HANDLE h, ZLV_INT32 v) { return run(__func__, {H(h), I(v)}); }
ZLV_INT32 ZlvZRVMigration_GetDocsMigrationMode(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_SetExcludeDocItemsMigration(ZRV_HANDLE h, ZLV_BOOL v) { return run(__func__, {H(h), U(v)}); }
ZLV_INT32 ZlvZRVMigration_IsDocItemsMigrationExcluded(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_IsSingleAccountOnSource(ZRV_HANDLE h, ZLV_BOOL* v, ZRV_STATUS* status)
{
    return run(__func__, {H(h)}, {W(v), W(status)});
}
ZLV_INT32 ZlvZRVMigration_CollectUserInfo(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_CollectDocItemsTree(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_GetDocRootPath(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVMigration_RemoveInaccessiblePaths(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_GetDocsDiskSpaceRequired(ZRV_HANDLE h, ZLV_UINT64* v) { return run(__func__, {H(h)}, {W64(v)}); }
ZLV_INT32 ZlvZRVMigration_GetDocsDiskSpaceReserved(ZRV_HANDLE h, ZLV_UINT64 vm, ZLV_UINT64 docs, ZLV_UINT64* v)
{
    return run(__func__, {H(h), U64(vm), U64(docs)}, {W64(v)});
}

ZLV_INT32 ZlvZRVMigration_PrepareToCopy(ZRV_HANDLE h, ZRV_STATUS* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_PrepareToMigrate(ZRV_HANDLE h, ZRV_STATUS* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVMigration_Migrate(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_Resume(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_Cancel(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_RemoveCreatedData(ZRV_HANDLE h) { return run(__func__, {H(h)}); }
ZLV_INT32 ZlvZRVMigration_SaveMigrationStatistic(ZRV_HANDLE h, const char* s) { return run(__func__, {H(h), S(s)}); }

ZLV_INT32 ZlvZRVCompatibilityInfo_IsCompatibilityMode(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVCompatibilityInfo_IsAutologonSupported(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVCompatibilityInfo_IsBatteryCheckSupported(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVCompatibilityInfo_IsCollectDocItemsTreeSupported(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVCompatibilityInfo_IsBookmarksMigrationSupported(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVCompatibilityInfo_IsCollectUserDataSupported(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }

ZLV_INT32 ZlvZRVUserInfo_GetName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVUserInfo_GetDomain(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVUserInfo_GetDisplayName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVUserInfo_GetInetPrincipalName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVUserInfo_IsAutoLogonCanEnable(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVUserInfo_IsAutoLogonEnabled(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }

ZLV_INT32 ZlvZRVReconfigParams_AddReconfigAction(ZRV_HANDLE h, ZLV_INT32 v) { return run(__func__, {H(h), I(v)}); }
ZLV_INT32 ZlvZRVReconfigParams_AddReconfigResource(ZRV_HANDLE h, ZLV_INT32 resource, ZLV_INT32 format,
                                                   const void* data, ZLV_UINT32 size)
{
    // A string resource may give its size as 0: up to its terminator.
    const ZLV_UINT32 count = data && size == 0 && format == ZRVFD_STRING
                                 ? ZLV_UINT32(strlen(static_cast<const char*>(data))) : size;
    In bytes = In::bytes(data, count);
    if (resource == OA_RSRC_AUTOLOGON_USER_INFO)
        bytes.hidden();
    return run(__func__, {H(h), I(resource), I(format), bytes, U(size)});
}

ZLV_INT32 ZlvZRVSysCfg_GetVmOs(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfg_GetDiskList(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfg_GetVolumeList(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgItem_GetSelection(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgItem_SetSelected(ZRV_HANDLE h, ZLV_BOOL v) { return run(__func__, {H(h), U(v)}); }
ZLV_INT32 ZlvZRVSysCfgDisk_GetNumber(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgDisk_GetSize(ZRV_HANDLE h, ZLV_UINT64* v) { return run(__func__, {H(h)}, {W64(v)}); }
ZLV_INT32 ZlvZRVSysCfgDisk_GetType(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgDisk_GetIfaceType(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgDisk_GetDevName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVSysCfgDisk_GetVolumeList(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetType(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetSize(ZRV_HANDLE h, ZLV_UINT64* v) { return run(__func__, {H(h)}, {W64(v)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetCustomFlags(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetPartitionType(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetPartitionNumber(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetFsType(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetFsLabel(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetFsSpace(ZRV_HANDLE h, ZLV_UINT64* total, ZLV_UINT64* free, ZLV_UINT64* used)
{
    return run(__func__, {H(h)}, {W64(total), W64(free), W64(used)});
}
ZLV_INT32 ZlvZRVSysCfgVolume_GetDevName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetGuid(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetMountPoint(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetLvmName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetLvmGroupName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVSysCfgVolume_GetOsInfoList(ZRV_HANDLE h, ZRV_HANDLE* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgOsInfo_GetOsType(ZRV_HANDLE h, ZLV_INT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgOsInfo_GetZlvOsVersion(ZRV_HANDLE h, ZLV_UINT32* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgOsInfo_GetFullName(ZRV_HANDLE h, char* b, ZLV_UINT32* n) { return run(__func__, {H(h)}, {Str(b, n)}); }
ZLV_INT32 ZlvZRVSysCfgOsInfo_IsReconfigDataPresent(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgOsInfo_IsX64(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
ZLV_INT32 ZlvZRVSysCfgOsInfo_IsActiveOs(ZRV_HANDLE h, ZLV_BOOL* v) { return run(__func__, {H(h)}, {W(v)}); }
