// The exported functions of zragent.h: each calls its method of the chosen backend (through the
// journal) with its out values as slots.

#include "platform/zragent/Library.h"

using zrv::OutNumber;
using zrv::OutString;

namespace {

// The chosen backend, held until the end of the call's full expression.
std::shared_ptr<zrv::IZrAgentBackend> calls()
{
    // Returned by value, so each caller has a share of its own: if the library lets go of this
    // backend while a call is running, the object still lives until that call is done. The
    // functions below use the pointer at once without a null test, so library().calls() has to
    // supply a backend.
    return zrv::library().calls();
}

// A slot made in the call's expression lives until the call has returned.
template <typename Slot>
Slot& slot(Slot&& s)
{
    // Given a temporary, Slot is deduced as the plain slot type and the result is an lvalue, which
    // can bind to a non-const reference parameter. Use it only inside the expression that makes
    // the temporary; a reference stored from it would dangle after the semicolon. Returning s this
    // way relies on a named rvalue reference counting as an lvalue in a return statement, which
    // holds up to C++20.
    return s;
}

} // namespace

// Goes to the library object itself and not through calls(), as do Free, Init and Deinit. These
// four don't pass through the backend interface that the rest of the functions use.
ZLV_INT32 ZlvZRVHandle_AddRef(ZRV_HANDLE handle)
{
    return zrv::library().addRef(handle);
}

// The counterpart of AddRef; the library's method is called release(), and its result is returned
// unchanged.
ZLV_INT32 ZlvZRVHandle_Free(ZRV_HANDLE handle)
{
    return zrv::library().release(handle);
}

// The reserved arguments are passed on as they come. Nothing is checked here, so any rule about
// their values is applied in the library.
ZLV_INT32 ZlvZRVApi_Init(ZLV_UINT32 nFlags, ZLV_UINT32 nReserved, void* pReserved)
{
    return zrv::library().init(nFlags, nReserved, pReserved);
}

// A backend call still running on another thread keeps its own share of the backend, so its object
// isn't destroyed under it by the library dropping its pointer.
ZLV_INT32 ZlvZRVApi_Deinit(void)
{
    return zrv::library().deinit();
}

// The pattern for a numeric out value: the caller's pointer is wrapped in a slot, the backend
// works on the slot, and the return value carries the status separately. The pointer isn't tested
// here. Since C++17 the backend pointer is evaluated before the arguments, so the slot is
// destroyed first, while the backend is still held.
ZLV_INT32 ZlvZRVHndlList_GetItemsCount(ZRV_HANDLE hList, ZLV_UINT32* pnCount)
{
    return calls()->hndlListGetItemsCount(hList, slot(OutNumber<ZLV_UINT32>(pnCount)));
}

// The index goes down unchecked, so a value beyond the count is for the backend to answer. Handles
// use the same slot type as numbers.
ZLV_INT32 ZlvZRVHndlList_GetItem(ZRV_HANDLE hList, ZLV_UINT32 nIndex, ZRV_HANDLE* phItem)
{
    return calls()->hndlListGetItem(hList, nIndex, slot(OutNumber<ZRV_HANDLE>(phItem)));
}

ZLV_INT32 ZlvZRVEvent_GetType(ZRV_HANDLE hEvent, ZLV_INT32* pnType)
{
    return calls()->eventGetType(hEvent, slot(OutNumber<ZLV_INT32>(pnType)));
}

// Gives a handle to the parameter, not its value; the value is then read with one of the EvtPrm_To
// functions.
ZLV_INT32 ZlvZRVEvent_GetParam(ZRV_HANDLE hEvent, ZLV_UINT32 nIndex, ZRV_HANDLE* phParam)
{
    return calls()->eventGetParam(hEvent, nIndex, slot(OutNumber<ZRV_HANDLE>(phParam)));
}

// Each target type has a backend method of its own. No conversion or range check is done here, so
// a value that doesn't fit the chosen type is the backend's matter.
ZLV_INT32 ZlvZRVEvtPrm_ToInt32(ZRV_HANDLE hParam, ZLV_INT32* pnValue)
{
    return calls()->evtPrmToInt32(hParam, slot(OutNumber<ZLV_INT32>(pnValue)));
}

ZLV_INT32 ZlvZRVEvtPrm_ToUint32(ZRV_HANDLE hParam, ZLV_UINT32* pnValue)
{
    return calls()->evtPrmToUint32(hParam, slot(OutNumber<ZLV_UINT32>(pnValue)));
}

ZLV_INT32 ZlvZRVEvtPrm_ToUint64(ZRV_HANDLE hParam, ZLV_UINT64* pnValue)
{
    return calls()->evtPrmToUint64(hParam, slot(OutNumber<ZLV_UINT64>(pnValue)));
}

// Two handles are involved: hParam names the parameter, and *phValue receives the handle carried
// in it. Don't mix them up when releasing.
ZLV_INT32 ZlvZRVEvtPrm_ToHandle(ZRV_HANDLE hParam, ZRV_HANDLE* phValue)
{
    return calls()->evtPrmToHandle(hParam, slot(OutNumber<ZRV_HANDLE>(phValue)));
}

// Takes no handle, only a place to put one. The result is what the other functions expect as
// hAgent.
ZLV_INT32 ZlvZRAgent_Create(ZRV_HANDLE* phAgent)
{
    return calls()->agentCreate(slot(OutNumber<ZRV_HANDLE>(phAgent)));
}

// The value is an untyped block described by pointer and size. It is passed on without a copy, so
// it must stay readable at least until the call returns, and nSize must not exceed the memory
// behind pValue.
ZLV_INT32 ZlvZRAgent_Configure(ZRV_HANDLE hAgent, ZLV_INT32 nParam, const void* pValue, ZLV_UINT32 nSize, ZLV_UINT32 nFlags)
{
    return calls()->agentConfigure(hAgent, nParam, pValue, nSize, nFlags);
}

ZLV_INT32 ZlvZRAgent_ResetSession(ZRV_HANDLE hAgent)
{
    return calls()->agentResetSession(hAgent);
}

// The answer is in *pbConnected and the return value is only the status, so the two must not be
// confused: a failed call is not the same as "not connected".
ZLV_INT32 ZlvZRAgent_IsConnected(ZRV_HANDLE hAgent, ZLV_BOOL* pbConnected)
{
    return calls()->agentIsConnected(hAgent, slot(OutNumber<ZLV_BOOL>(pbConnected)));
}

// The handle leads to the SysCfg functions near the end, which read disks, volumes and operating
// systems from it.
ZLV_INT32 ZlvZRAgent_GetSysCfg(ZRV_HANDLE hAgent, ZRV_HANDLE* phSysCfg)
{
    return calls()->agentGetSysCfg(hAgent, slot(OutNumber<ZRV_HANDLE>(phSysCfg)));
}

ZLV_INT32 ZlvZRAgent_GetPeerInfo(ZRV_HANDLE hAgent, ZRV_HANDLE* phPeerInfo)
{
    return calls()->agentGetPeerInfo(hAgent, slot(OutNumber<ZRV_HANDLE>(phPeerInfo)));
}

// The AuthInfo functions work on the handle obtained here and not on the agent's own handle.
ZLV_INT32 ZlvZRAgent_GetAuthInfo(ZRV_HANDLE hAgent, ZRV_HANDLE* phAuthInfo)
{
    return calls()->agentGetAuthInfo(hAgent, slot(OutNumber<ZRV_HANDLE>(phAuthInfo)));
}

ZLV_INT32 ZlvZRAgent_GetInfo(ZRV_HANDLE hAgent, ZRV_HANDLE* phAgentInfo)
{
    return calls()->agentGetInfo(hAgent, slot(OutNumber<ZRV_HANDLE>(phAgentInfo)));
}

// The pattern for a text out value: the buffer and the address of its size go into a single slot.
// The size is passed by address, so the slot can both read what the caller put there and write to
// it. The two must belong together, and neither is tested here.
ZLV_INT32 ZlvZRAgentInfo_GetHostName(ZRV_HANDLE hAgentInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->agentInfoGetHostName(hAgentInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRAgentInfo_GetHostAddress(ZRV_HANDLE hAgentInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->agentInfoGetHostAddress(hAgentInfo, slot(OutString(sBuf, pnSize)));
}

// A setter has no slot; the number is passed by value and its range isn't checked here.
ZLV_INT32 ZlvZRVPeerInfo_SetProductType(ZRV_HANDLE hPeerInfo, ZLV_INT32 nProductType)
{
    return calls()->peerInfoSetProductType(hPeerInfo, nProductType);
}

ZLV_INT32 ZlvZRVPeerInfo_GetModes(ZRV_HANDLE hPeerInfo, ZLV_UINT32* pnModes)
{
    return calls()->peerInfoGetModes(hPeerInfo, slot(OutNumber<ZLV_UINT32>(pnModes)));
}

ZLV_INT32 ZlvZRAuthInfo_Clear(ZRV_HANDLE hAuthInfo)
{
    return calls()->authInfoClear(hAuthInfo);
}

ZLV_INT32 ZlvZRAuthInfo_GetAuthType(ZRV_HANDLE hAuthInfo, ZLV_INT32* pnType)
{
    return calls()->authInfoGetAuthType(hAuthInfo, slot(OutNumber<ZLV_INT32>(pnType)));
}

// Has the same integer type as GetAuthType, so a type that was read can be handed back without a
// cast.
ZLV_INT32 ZlvZRAuthInfo_SetAuthType(ZRV_HANDLE hAuthInfo, ZLV_INT32 nType)
{
    return calls()->authInfoSetAuthType(hAuthInfo, nType);
}

ZLV_INT32 ZlvZRAuthInfo_GetUser(ZRV_HANDLE hAuthInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->authInfoGetUser(hAuthInfo, slot(OutString(sBuf, pnSize)));
}

// No length is passed, so the text must end with a zero byte. The caller's pointer goes down as it
// is and has to stay valid for the whole call.
ZLV_INT32 ZlvZRAuthInfo_SetUser(ZRV_HANDLE hAuthInfo, const char* sUser)
{
    return calls()->authInfoSetUser(hAuthInfo, sUser);
}

ZLV_INT32 ZlvZRAuthInfo_GetDomain(ZRV_HANDLE hAuthInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->authInfoGetDomain(hAuthInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRAuthInfo_SetDomain(ZRV_HANDLE hAuthInfo, const char* sDomain)
{
    return calls()->authInfoSetDomain(hAuthInfo, sDomain);
}

ZLV_INT32 ZlvZRAuthInfo_GetPassword(ZRV_HANDLE hAuthInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->authInfoGetPassword(hAuthInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRAuthInfo_SetPassword(ZRV_HANDLE hAuthInfo, const char* sPassword)
{
    return calls()->authInfoSetPassword(hAuthInfo, sPassword);
}

// The digest and the salt are set by separate calls, each with a status of its own. Nothing at
// this level ties them together or demands an order.
ZLV_INT32 ZlvZRAuthInfo_SetDigest(ZRV_HANDLE hAuthInfo, const char* sDigest)
{
    return calls()->authInfoSetDigest(hAuthInfo, sDigest);
}

ZLV_INT32 ZlvZRAuthInfo_SetSalt(ZRV_HANDLE hAuthInfo, const char* sSalt)
{
    return calls()->authInfoSetSalt(hAuthInfo, sSalt);
}

// The plugin is chosen by its index under an agent. The handle it yields, not the agent's, goes to
// RegHandler, Lookup and Passcode_Set.
ZLV_INT32 ZlvZRVUdp_GetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 nIndex, ZRV_HANDLE* phPlugin)
{
    return calls()->udpGetPlugin(hAgent, nIndex, slot(OutNumber<ZRV_HANDLE>(phPlugin)));
}

// The function pointer and the user data are passed on unchanged and not stored here. Since the
// callback may run after this call has returned, whatever pUserData points to must live as long as
// the handler can be called, so don't pass the address of a short-lived local.
ZLV_INT32 ZlvZRVUdp_RegHandler(ZRV_HANDLE hPlugin, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData)
{
    return calls()->udpRegHandler(hPlugin, pCallback, pUserData);
}

// Has no out parameter, so the caller gets nothing but a status from the call itself.
ZLV_INT32 ZlvZRVUdpWhoIsHere_Lookup(ZRV_HANDLE hPlugin)
{
    return calls()->udpWhoIsHereLookup(hPlugin);
}

ZLV_INT32 ZlvZRVUdpPasscode_Set(ZRV_HANDLE hPlugin, const char* sPasscode)
{
    return calls()->udpPasscodeSet(hPlugin, sPasscode);
}

// One of two nested objects reached from hInfo. This one goes to UdpEndpointInfo_GetType, the one
// from GetIAmInfo to the UdpIAmInfo functions.
ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo(ZRV_HANDLE hInfo, ZRV_HANDLE* phEndpoint)
{
    return calls()->udpWhoIsHereInfoGetEndpointInfo(hInfo, slot(OutNumber<ZRV_HANDLE>(phEndpoint)));
}

// Address and port come from two separate calls, one as text and the other as a number, so a
// caller who needs both has two statuses to check.
ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr(ZRV_HANDLE hInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->udpWhoIsHereInfoExtractListenAddr(hInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_ExtractListenPort(ZRV_HANDLE hInfo, ZLV_UINT32* pnPort)
{
    return calls()->udpWhoIsHereInfoExtractListenPort(hInfo, slot(OutNumber<ZLV_UINT32>(pnPort)));
}

ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_GetIAmInfo(ZRV_HANDLE hInfo, ZRV_HANDLE* phIAm)
{
    return calls()->udpWhoIsHereInfoGetIAmInfo(hInfo, slot(OutNumber<ZRV_HANDLE>(phIAm)));
}

ZLV_INT32 ZlvZRVUdpEndpointInfo_GetType(ZRV_HANDLE hEndpoint, ZLV_INT32* pnType)
{
    return calls()->udpEndpointInfoGetType(hEndpoint, slot(OutNumber<ZLV_INT32>(pnType)));
}

ZLV_INT32 ZlvZRVUdpIAmInfo_GetModes(ZRV_HANDLE hIAm, ZLV_UINT32* pnModes)
{
    return calls()->udpIAmInfoGetModes(hIAm, slot(OutNumber<ZLV_UINT32>(pnModes)));
}

ZLV_INT32 ZlvZRVUdpIAmInfo_GetHostName(ZRV_HANDLE hIAm, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->udpIAmInfoGetHostName(hIAm, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVUdpIAmInfo_GetProtoVerUsed(ZRV_HANDLE hIAm, ZLV_UINT32* pnVersion)
{
    return calls()->udpIAmInfoGetProtoVerUsed(hIAm, slot(OutNumber<ZLV_UINT32>(pnVersion)));
}

ZLV_INT32 ZlvZRVUdpPasscodeData_GetDigest(ZRV_HANDLE hData, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->udpPasscodeDataGetDigest(hData, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVUdpPasscodeData_GetSalt(ZRV_HANDLE hData, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->udpPasscodeDataGetSalt(hData, slot(OutString(sBuf, pnSize)));
}

// hSdkServer is a plain 64-bit number, unlike the ZRV_HANDLE arguments beside it. It is passed on
// untouched, so it shouldn't be given to the handle functions of this interface.
ZLV_INT32 ZlvZRVMigration_Create(ZRV_HANDLE hAgent, ZLV_UINT64 hSdkServer, ZLV_INT32 nSide, ZRV_HANDLE* phMigration)
{
    return calls()->migrationCreate(hAgent, hSdkServer, nSide, slot(OutNumber<ZRV_HANDLE>(phMigration)));
}

// The same rule holds as for the plugin handler: the callback's data must outlive the
// registration.
ZLV_INT32 ZlvZRVMigration_RegHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData)
{
    return calls()->migrationRegHandler(hMigration, pCallback, pUserData);
}

// Takes the user data as well as the callback, so pass the same pair that was given to RegHandler;
// with only one of them matching, the result depends on the backend.
ZLV_INT32 ZlvZRVMigration_UnregHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData)
{
    return calls()->migrationUnregHandler(hMigration, pCallback, pUserData);
}

ZLV_INT32 ZlvZRVMigration_SetType(ZRV_HANDLE hMigration, ZLV_INT32 nType)
{
    return calls()->migrationSetType(hMigration, nType);
}

ZLV_INT32 ZlvZRVMigration_GetType(ZRV_HANDLE hMigration, ZLV_INT32* pnType)
{
    return calls()->migrationGetType(hMigration, slot(OutNumber<ZLV_INT32>(pnType)));
}

ZLV_INT32 ZlvZRVMigration_SetMigrateAsData(ZRV_HANDLE hMigration, ZLV_BOOL bAsData)
{
    return calls()->migrationSetMigrateAsData(hMigration, bAsData);
}

ZLV_INT32 ZlvZRVMigration_IsMigrateAsData(ZRV_HANDLE hMigration, ZLV_BOOL* pbAsData)
{
    return calls()->migrationIsMigrateAsData(hMigration, slot(OutNumber<ZLV_BOOL>(pbAsData)));
}

ZLV_INT32 ZlvZRVMigration_IsVmMustCreated(ZRV_HANDLE hMigration, ZLV_BOOL* pbMustCreate)
{
    return calls()->migrationIsVmMustCreated(hMigration, slot(OutNumber<ZLV_BOOL>(pbMustCreate)));
}

ZLV_INT32 ZlvZRVMigration_IsExtStorModeOnClient(ZRV_HANDLE hMigration, ZLV_BOOL* pbExtStor)
{
    return calls()->migrationIsExtStorModeOnClient(hMigration, slot(OutNumber<ZLV_BOOL>(pbExtStor)));
}

// Reads the state at the moment of the call. It is a snapshot, and a migration running elsewhere
// may change it before the caller looks at the value.
ZLV_INT32 ZlvZRVMigration_GetMigrationState(ZRV_HANDLE hMigration, ZLV_INT32* pnState)
{
    return calls()->migrationGetMigrationState(hMigration, slot(OutNumber<ZLV_INT32>(pnState)));
}

ZLV_INT32 ZlvZRVMigration_SetVmProfileType(ZRV_HANDLE hMigration, ZLV_INT32 nProfile)
{
    return calls()->migrationSetVmProfileType(hMigration, nProfile);
}

ZLV_INT32 ZlvZRVMigration_GetVmProfileType(ZRV_HANDLE hMigration, ZLV_INT32* pnProfile)
{
    return calls()->migrationGetVmProfileType(hMigration, slot(OutNumber<ZLV_INT32>(pnProfile)));
}

ZLV_INT32 ZlvZRVMigration_SetBrowserSettingsMigrationEnabled(ZRV_HANDLE hMigration, ZLV_BOOL bEnabled)
{
    return calls()->migrationSetBrowserSettingsMigrationEnabled(hMigration, bEnabled);
}

// Takes no flag, unlike the setter above it, so this function offers no way to undo the skip.
ZLV_INT32 ZlvZRVMigration_SkipBrowserSettingsMigration(ZRV_HANDLE hMigration)
{
    return calls()->migrationSkipBrowserSettingsMigration(hMigration);
}

ZLV_INT32 ZlvZRVMigration_SetIntegrationType(ZRV_HANDLE hMigration, ZLV_INT32 nType)
{
    return calls()->migrationSetIntegrationType(hMigration, nType);
}

ZLV_INT32 ZlvZRVMigration_SetSandboxed(ZRV_HANDLE hMigration, ZLV_BOOL bSandboxed)
{
    return calls()->migrationSetSandboxed(hMigration, bSandboxed);
}

// One function serves both directions: bOn says whether the update is switched on or off.
ZLV_INT32 ZlvZRVMigration_TurnAppListsUpdate(ZRV_HANDLE hMigration, ZLV_BOOL bOn)
{
    return calls()->migrationTurnAppListsUpdate(hMigration, bOn);
}

ZLV_INT32 ZlvZRVMigration_SetZlvConfigFile(ZRV_HANDLE hMigration, const char* sPath)
{
    return calls()->migrationSetZlvConfigFile(hMigration, sPath);
}

// The type is unsigned here, but SysCfgOsInfo_GetOsType delivers a signed one, so comparing the
// two needs a deliberate cast.
ZLV_INT32 ZlvZRVMigration_GetVmConfigOsType(ZRV_HANDLE hMigration, ZLV_UINT32* pnOsType)
{
    return calls()->migrationGetVmConfigOsType(hMigration, slot(OutNumber<ZLV_UINT32>(pnOsType)));
}

ZLV_INT32 ZlvZRVMigration_SetVmName(ZRV_HANDLE hMigration, const char* sName)
{
    return calls()->migrationSetVmName(hMigration, sName);
}

// Reads into the caller's buffer, while SetVmName takes a zero-terminated text with no size. The
// two argument lists are therefore not interchangeable.
ZLV_INT32 ZlvZRVMigration_GetVmName(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->migrationGetVmName(hMigration, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVMigration_SetGeneralHddName(ZRV_HANDLE hMigration, const char* sName)
{
    return calls()->migrationSetGeneralHddName(hMigration, sName);
}

ZLV_INT32 ZlvZRVMigration_SetDestinationDir(ZRV_HANDLE hMigration, const char* sPath)
{
    return calls()->migrationSetDestinationDir(hMigration, sPath);
}

ZLV_INT32 ZlvZRVMigration_GetDestinationDir(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->migrationGetDestinationDir(hMigration, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVMigration_GetInitialVmDirectory(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->migrationGetInitialVmDirectory(hMigration, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVMigration_GetTempDataDir(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->migrationGetTempDataDir(hMigration, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVMigration_GetComputerName(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->migrationGetComputerName(hMigration, slot(OutString(sBuf, pnSize)));
}

// Leads to the CompatibilityInfo queries, which take this handle in place of the migration's.
ZLV_INT32 ZlvZRVMigration_GetCompatibilityInfo(ZRV_HANDLE hMigration, ZRV_HANDLE* phInfo)
{
    return calls()->migrationGetCompatibilityInfo(hMigration, slot(OutNumber<ZRV_HANDLE>(phInfo)));
}

ZLV_INT32 ZlvZRVMigration_GetUserInfo(ZRV_HANDLE hMigration, ZRV_HANDLE* phUserInfo)
{
    return calls()->migrationGetUserInfo(hMigration, slot(OutNumber<ZRV_HANDLE>(phUserInfo)));
}

ZLV_INT32 ZlvZRVMigration_GetUserProfilesCount(ZRV_HANDLE hMigration, ZLV_UINT32* pnCount)
{
    return calls()->migrationGetUserProfilesCount(hMigration, slot(OutNumber<ZLV_UINT32>(pnCount)));
}

// The actions and resources are added through the handle returned here, with the two
// ReconfigParams functions.
ZLV_INT32 ZlvZRVMigration_GetReconfigParams(ZRV_HANDLE hMigration, ZRV_HANDLE* phParams)
{
    return calls()->migrationGetReconfigParams(hMigration, slot(OutNumber<ZRV_HANDLE>(phParams)));
}

// This and the other Computer calls are separate steps on the same migration handle. No order is
// enforced at this level, so a call made too early reaches the backend like any other.
ZLV_INT32 ZlvZRVMigration_CreateComputer(ZRV_HANDLE hMigration)
{
    return calls()->migrationCreateComputer(hMigration);
}

ZLV_INT32 ZlvZRVMigration_ConnectComputer(ZRV_HANDLE hMigration)
{
    return calls()->migrationConnectComputer(hMigration);
}

ZLV_INT32 ZlvZRVMigration_InitializeComputer(ZRV_HANDLE hMigration)
{
    return calls()->migrationInitializeComputer(hMigration);
}

ZLV_INT32 ZlvZRVMigration_IsComputerConnected(ZRV_HANDLE hMigration, ZLV_BOOL* pbConnected)
{
    return calls()->migrationIsComputerConnected(hMigration, slot(OutNumber<ZLV_BOOL>(pbConnected)));
}

ZLV_INT32 ZlvZRVMigration_CloseComputer(ZRV_HANDLE hMigration)
{
    return calls()->migrationCloseComputer(hMigration);
}

ZLV_INT32 ZlvZRVMigration_ClearComputer(ZRV_HANDLE hMigration)
{
    return calls()->migrationClearComputer(hMigration);
}

ZLV_INT32 ZlvZRVMigration_CheckCredentials(ZRV_HANDLE hMigration)
{
    return calls()->migrationCheckCredentials(hMigration);
}

ZLV_INT32 ZlvZRVMigration_CheckBattery(ZRV_HANDLE hMigration)
{
    return calls()->migrationCheckBattery(hMigration);
}

// Needs no migration handle, as the name speaks of the local machine. Two slots are made in one
// argument list, and C++ doesn't fix which is built first, so neither may depend on the other.
// Both live until the backend has returned.
ZLV_INT32 ZlvZRVMigration_GetLocalBatteryStatus(ZLV_BOOL* pbOnline, ZRV_STATUS* pnStatus)
{
    return calls()->migrationGetLocalBatteryStatus(slot(OutNumber<ZLV_BOOL>(pbOnline)), slot(OutNumber<ZRV_STATUS>(pnStatus)));
}

ZLV_INT32 ZlvZRVMigration_CaptureAllSupportedLayouts(ZRV_HANDLE hMigration)
{
    return calls()->migrationCaptureAllSupportedLayouts(hMigration);
}

// Yields only a number; the layouts themselves are not handed out by this call.
ZLV_INT32 ZlvZRVMigration_GetCapturedLayoutsCount(ZRV_HANDLE hMigration, ZLV_UINT32* pnCount)
{
    return calls()->migrationGetCapturedLayoutsCount(hMigration, slot(OutNumber<ZLV_UINT32>(pnCount)));
}

// There are two results to look at: the return value tells whether the call worked, *pnResult what
// the validation found.
ZLV_INT32 ZlvZRVMigration_ValidateVmOs(ZRV_HANDLE hMigration, ZLV_INT32* pnResult)
{
    return calls()->migrationValidateVmOs(hMigration, slot(OutNumber<ZLV_INT32>(pnResult)));
}

// Sizes in bytes use 64 bits because 32 are soon too few: 5 GiB is 5368709120, above the 32-bit
// limit of 4294967295.
ZLV_INT32 ZlvZRVMigration_GetDiskSpaceRequired(ZRV_HANDLE hMigration, ZLV_UINT64* pnBytes)
{
    return calls()->migrationGetDiskSpaceRequired(hMigration, slot(OutNumber<ZLV_UINT64>(pnBytes)));
}

// Both paths have the same type, so the compiler won't notice if they are swapped: the source
// comes first. Besides the return value, a second status comes back through pnStatus.
ZLV_INT32 ZlvZRVMigration_CopyVmOsInstallFiles(ZRV_HANDLE hMigration, const char* sSourcePath, const char* sDestPath, ZRV_STATUS* pnStatus)
{
    return calls()->migrationCopyVmOsInstallFiles(hMigration, sSourcePath, sDestPath, slot(OutNumber<ZRV_STATUS>(pnStatus)));
}

ZLV_INT32 ZlvZRVMigration_IsDocsMigrationEnabled(ZRV_HANDLE hMigration, ZLV_BOOL* pbEnabled)
{
    return calls()->migrationIsDocsMigrationEnabled(hMigration, slot(OutNumber<ZLV_BOOL>(pbEnabled)));
}

ZLV_INT32 ZlvZRVMigration_HasDocsEncryptedFiles(ZRV_HANDLE hMigration, ZLV_BOOL* pbEncrypted)
{
    return calls()->migrationHasDocsEncryptedFiles(hMigration, slot(OutNumber<ZLV_BOOL>(pbEncrypted)));
}

ZLV_INT32 ZlvZRVMigration_IsDocsOnlyMigration(ZRV_HANDLE hMigration, ZLV_BOOL* pbDocsOnly)
{
    return calls()->migrationIsDocsOnlyMigration(hMigration, slot(OutNumber<ZLV_BOOL>(pbDocsOnly)));
}

ZLV_INT32 ZlvZRVMigration_SetDocsMigrationMode(ZRV_HANDLE hMigration, ZLV_INT32 nMode)
{
    return calls()->migrationSetDocsMigrationMode(hMigration, nMode);
}

ZLV_INT32 ZlvZRVMigration_GetDocsMigrationMode(ZRV_HANDLE hMigration, ZLV_INT32* pnMode)
{
    return calls()->migrationGetDocsMigrationMode(hMigration, slot(OutNumber<ZLV_INT32>(pnMode)));
}

// Its reader is IsDocItemsMigrationExcluded; both use ZLV_BOOL, where true means excluded, the
// opposite sense of an "enabled" flag.
ZLV_INT32 ZlvZRVMigration_SetExcludeDocItemsMigration(ZRV_HANDLE hMigration, ZLV_BOOL bExclude)
{
    return calls()->migrationSetExcludeDocItemsMigration(hMigration, bExclude);
}

ZLV_INT32 ZlvZRVMigration_IsDocItemsMigrationExcluded(ZRV_HANDLE hMigration, ZLV_BOOL* pbExcluded)
{
    return calls()->migrationIsDocItemsMigrationExcluded(hMigration, slot(OutNumber<ZLV_BOOL>(pbExcluded)));
}

// As with the battery query, an answer and a status come back through two slots, in addition to
// the return value. The answer alone doesn't tell whether it could be determined.
ZLV_INT32 ZlvZRVMigration_IsSingleAccountOnSource(ZRV_HANDLE hMigration, ZLV_BOOL* pbSingle, ZRV_STATUS* pnStatus)
{
    return calls()->migrationIsSingleAccountOnSource(hMigration, slot(OutNumber<ZLV_BOOL>(pbSingle)), slot(OutNumber<ZRV_STATUS>(pnStatus)));
}

ZLV_INT32 ZlvZRVMigration_CollectUserInfo(ZRV_HANDLE hMigration)
{
    return calls()->migrationCollectUserInfo(hMigration);
}

// Reports only a status. The collected tree isn't returned through this call.
ZLV_INT32 ZlvZRVMigration_CollectDocItemsTree(ZRV_HANDLE hMigration)
{
    return calls()->migrationCollectDocItemsTree(hMigration);
}

ZLV_INT32 ZlvZRVMigration_GetDocRootPath(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->migrationGetDocRootPath(hMigration, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVMigration_RemoveInaccessiblePaths(ZRV_HANDLE hMigration)
{
    return calls()->migrationRemoveInaccessiblePaths(hMigration);
}

ZLV_INT32 ZlvZRVMigration_GetDocsDiskSpaceRequired(ZRV_HANDLE hMigration, ZLV_UINT64* pnBytes)
{
    return calls()->migrationGetDocsDiskSpaceRequired(hMigration, slot(OutNumber<ZLV_UINT64>(pnBytes)));
}

// The two sizes are inputs passed by value and share one type, so a swap would compile unnoticed:
// the virtual machine's bytes come first, the documents' second. Only the last argument is
// written.
ZLV_INT32 ZlvZRVMigration_GetDocsDiskSpaceReserved(ZRV_HANDLE hMigration, ZLV_UINT64 nVmBytes, ZLV_UINT64 nDocsBytes, ZLV_UINT64* pnReserved)
{
    return calls()->migrationGetDocsDiskSpaceReserved(hMigration, nVmBytes, nDocsBytes, slot(OutNumber<ZLV_UINT64>(pnReserved)));
}

// Returns two statuses, the function's own and *pnStatus, so testing just one can miss what the
// other says. PrepareToMigrate has the same form.
ZLV_INT32 ZlvZRVMigration_PrepareToCopy(ZRV_HANDLE hMigration, ZRV_STATUS* pnStatus)
{
    return calls()->migrationPrepareToCopy(hMigration, slot(OutNumber<ZRV_STATUS>(pnStatus)));
}

ZLV_INT32 ZlvZRVMigration_PrepareToMigrate(ZRV_HANDLE hMigration, ZRV_STATUS* pnStatus)
{
    return calls()->migrationPrepareToMigrate(hMigration, slot(OutNumber<ZRV_STATUS>(pnStatus)));
}

// Takes no options: whatever the migration is to do must have been set on the handle beforehand
// through the Set functions.
ZLV_INT32 ZlvZRVMigration_Migrate(ZRV_HANDLE hMigration)
{
    return calls()->migrationMigrate(hMigration);
}

ZLV_INT32 ZlvZRVMigration_Resume(ZRV_HANDLE hMigration)
{
    return calls()->migrationResume(hMigration);
}

// Takes its own share of the backend and no lock in this function, so it can be entered while
// another thread is inside a different call. Any locking between them lies below this layer.
ZLV_INT32 ZlvZRVMigration_Cancel(ZRV_HANDLE hMigration)
{
    return calls()->migrationCancel(hMigration);
}

ZLV_INT32 ZlvZRVMigration_RemoveCreatedData(ZRV_HANDLE hMigration)
{
    return calls()->migrationRemoveCreatedData(hMigration);
}

// The text is passed by pointer without a size, so it must be zero-terminated.
ZLV_INT32 ZlvZRVMigration_SaveMigrationStatistic(ZRV_HANDLE hMigration, const char* sText)
{
    return calls()->migrationSaveMigrationStatistic(hMigration, sText);
}

// All six CompatibilityInfo queries have this shape. The answer is in *pbValue, so "not supported"
// can be told apart from a query that failed.
ZLV_INT32 ZlvZRVCompatibilityInfo_IsCompatibilityMode(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue)
{
    return calls()->compatibilityInfoIsCompatibilityMode(hInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

ZLV_INT32 ZlvZRVCompatibilityInfo_IsAutologonSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue)
{
    return calls()->compatibilityInfoIsAutologonSupported(hInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

ZLV_INT32 ZlvZRVCompatibilityInfo_IsBatteryCheckSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue)
{
    return calls()->compatibilityInfoIsBatteryCheckSupported(hInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

ZLV_INT32 ZlvZRVCompatibilityInfo_IsCollectDocItemsTreeSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue)
{
    return calls()->compatibilityInfoIsCollectDocItemsTreeSupported(hInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

ZLV_INT32 ZlvZRVCompatibilityInfo_IsBookmarksMigrationSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue)
{
    return calls()->compatibilityInfoIsBookmarksMigrationSupported(hInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

ZLV_INT32 ZlvZRVCompatibilityInfo_IsCollectUserDataSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue)
{
    return calls()->compatibilityInfoIsCollectUserDataSupported(hInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

// Name and domain are fetched by separate calls, each with its own buffer and size. Set the size
// variable anew before reusing it, since it is passed by address and may have been changed.
ZLV_INT32 ZlvZRVUserInfo_GetName(ZRV_HANDLE hUserInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->userInfoGetName(hUserInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVUserInfo_GetDomain(ZRV_HANDLE hUserInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->userInfoGetDomain(hUserInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVUserInfo_GetDisplayName(ZRV_HANDLE hUserInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->userInfoGetDisplayName(hUserInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVUserInfo_GetInetPrincipalName(ZRV_HANDLE hUserInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->userInfoGetInetPrincipalName(hUserInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVUserInfo_IsAutoLogonCanEnable(ZRV_HANDLE hUserInfo, ZLV_BOOL* pbValue)
{
    return calls()->userInfoIsAutoLogonCanEnable(hUserInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

ZLV_INT32 ZlvZRVUserInfo_IsAutoLogonEnabled(ZRV_HANDLE hUserInfo, ZLV_BOOL* pbValue)
{
    return calls()->userInfoIsAutoLogonEnabled(hUserInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

// Adds one action per call, so a caller with several makes several calls on the same handle.
ZLV_INT32 ZlvZRVReconfigParams_AddReconfigAction(ZRV_HANDLE hParams, ZLV_INT32 nAction)
{
    return calls()->reconfigParamsAddReconfigAction(hParams, nAction);
}

// nFormat goes down beside the data and isn't compared with it here. The block is not copied at
// this level, so it must remain readable during the call.
ZLV_INT32 ZlvZRVReconfigParams_AddReconfigResource(ZRV_HANDLE hParams, ZLV_INT32 nResource, ZLV_INT32 nFormat, const void* pData, ZLV_UINT32 nSize)
{
    return calls()->reconfigParamsAddReconfigResource(hParams, nResource, nFormat, pData, nSize);
}

ZLV_INT32 ZlvZRVSysCfg_GetVmOs(ZRV_HANDLE hSysCfg, ZRV_HANDLE* phOsInfo)
{
    return calls()->sysCfgGetVmOs(hSysCfg, slot(OutNumber<ZRV_HANDLE>(phOsInfo)));
}

// The result is a list handle, to be walked with HndlList_GetItemsCount and HndlList_GetItem, with
// indexes given as unsigned numbers.
ZLV_INT32 ZlvZRVSysCfg_GetDiskList(ZRV_HANDLE hSysCfg, ZRV_HANDLE* phList)
{
    return calls()->sysCfgGetDiskList(hSysCfg, slot(OutNumber<ZRV_HANDLE>(phList)));
}

ZLV_INT32 ZlvZRVSysCfg_GetVolumeList(ZRV_HANDLE hSysCfg, ZRV_HANDLE* phList)
{
    return calls()->sysCfgGetVolumeList(hSysCfg, slot(OutNumber<ZRV_HANDLE>(phList)));
}

// Delivers a number, while SetSelected below takes a ZLV_BOOL. The two aren't mirror images, so
// don't pass the number read here straight to the setter.
ZLV_INT32 ZlvZRVSysCfgItem_GetSelection(ZRV_HANDLE hItem, ZLV_UINT32* pnSelection)
{
    return calls()->sysCfgItemGetSelection(hItem, slot(OutNumber<ZLV_UINT32>(pnSelection)));
}

ZLV_INT32 ZlvZRVSysCfgItem_SetSelected(ZRV_HANDLE hItem, ZLV_BOOL bSelected)
{
    return calls()->sysCfgItemSetSelected(hItem, bSelected);
}

ZLV_INT32 ZlvZRVSysCfgDisk_GetNumber(ZRV_HANDLE hDisk, ZLV_UINT32* pnNumber)
{
    return calls()->sysCfgDiskGetNumber(hDisk, slot(OutNumber<ZLV_UINT32>(pnNumber)));
}

ZLV_INT32 ZlvZRVSysCfgDisk_GetSize(ZRV_HANDLE hDisk, ZLV_UINT64* pnBytes)
{
    return calls()->sysCfgDiskGetSize(hDisk, slot(OutNumber<ZLV_UINT64>(pnBytes)));
}

ZLV_INT32 ZlvZRVSysCfgDisk_GetType(ZRV_HANDLE hDisk, ZLV_UINT32* pnType)
{
    return calls()->sysCfgDiskGetType(hDisk, slot(OutNumber<ZLV_UINT32>(pnType)));
}

ZLV_INT32 ZlvZRVSysCfgDisk_GetIfaceType(ZRV_HANDLE hDisk, ZLV_UINT32* pnIfaceType)
{
    return calls()->sysCfgDiskGetIfaceType(hDisk, slot(OutNumber<ZLV_UINT32>(pnIfaceType)));
}

ZLV_INT32 ZlvZRVSysCfgDisk_GetDevName(ZRV_HANDLE hDisk, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->sysCfgDiskGetDevName(hDisk, slot(OutString(sBuf, pnSize)));
}

// Starts from a disk, unlike SysCfg_GetVolumeList, which starts from the whole configuration. The
// out parameter speaks of a layout list, but the backend method called is the one for the disk's
// volume list.
ZLV_INT32 ZlvZRVSysCfgDisk_GetVolumeList(ZRV_HANDLE hDisk, ZRV_HANDLE* phLayoutList)
{
    return calls()->sysCfgDiskGetVolumeList(hDisk, slot(OutNumber<ZRV_HANDLE>(phLayoutList)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetType(ZRV_HANDLE hVolume, ZLV_UINT32* pnType)
{
    return calls()->sysCfgVolumeGetType(hVolume, slot(OutNumber<ZLV_UINT32>(pnType)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetSize(ZRV_HANDLE hVolume, ZLV_UINT64* pnBytes)
{
    return calls()->sysCfgVolumeGetSize(hVolume, slot(OutNumber<ZLV_UINT64>(pnBytes)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetCustomFlags(ZRV_HANDLE hVolume, ZLV_UINT32* pnFlags)
{
    return calls()->sysCfgVolumeGetCustomFlags(hVolume, slot(OutNumber<ZLV_UINT32>(pnFlags)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetPartitionType(ZRV_HANDLE hVolume, ZLV_UINT32* pnType)
{
    return calls()->sysCfgVolumeGetPartitionType(hVolume, slot(OutNumber<ZLV_UINT32>(pnType)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetPartitionNumber(ZRV_HANDLE hVolume, ZLV_UINT32* pnNumber)
{
    return calls()->sysCfgVolumeGetPartitionNumber(hVolume, slot(OutNumber<ZLV_UINT32>(pnNumber)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetFsType(ZRV_HANDLE hVolume, ZLV_UINT32* pnFsType)
{
    return calls()->sysCfgVolumeGetFsType(hVolume, slot(OutNumber<ZLV_UINT32>(pnFsType)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetFsLabel(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->sysCfgVolumeGetFsLabel(hVolume, slot(OutString(sBuf, pnSize)));
}

// Three slots of the same type stand side by side, so the compiler can't catch a mix-up. The order
// is total, free, used, and it must match the backend's method.
ZLV_INT32 ZlvZRVSysCfgVolume_GetFsSpace(ZRV_HANDLE hVolume, ZLV_UINT64* pnTotal, ZLV_UINT64* pnFree, ZLV_UINT64* pnUsed)
{
    return calls()->sysCfgVolumeGetFsSpace(hVolume, slot(OutNumber<ZLV_UINT64>(pnTotal)), slot(OutNumber<ZLV_UINT64>(pnFree)), slot(OutNumber<ZLV_UINT64>(pnUsed)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetDevName(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->sysCfgVolumeGetDevName(hVolume, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetGuid(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->sysCfgVolumeGetGuid(hVolume, slot(OutString(sBuf, pnSize)));
}

// Device name, GUID and mount point are three different texts for one volume, each with a getter
// of its own. Take care to call the one whose form the next step expects.
ZLV_INT32 ZlvZRVSysCfgVolume_GetMountPoint(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->sysCfgVolumeGetMountPoint(hVolume, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetLvmName(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->sysCfgVolumeGetLvmName(hVolume, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVSysCfgVolume_GetLvmGroupName(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->sysCfgVolumeGetLvmGroupName(hVolume, slot(OutString(sBuf, pnSize)));
}

// Gives a list, not a single entry, so a volume can have several operating systems to go through.
// SysCfg_GetVmOs, in contrast, yields one handle directly.
ZLV_INT32 ZlvZRVSysCfgVolume_GetOsInfoList(ZRV_HANDLE hVolume, ZRV_HANDLE* phList)
{
    return calls()->sysCfgVolumeGetOsInfoList(hVolume, slot(OutNumber<ZRV_HANDLE>(phList)));
}

ZLV_INT32 ZlvZRVSysCfgOsInfo_GetOsType(ZRV_HANDLE hOsInfo, ZLV_INT32* pnType)
{
    return calls()->sysCfgOsInfoGetOsType(hOsInfo, slot(OutNumber<ZLV_INT32>(pnType)));
}

// A packed or plain number is not distinguished here; the value is handed on as the backend gives
// it.
ZLV_INT32 ZlvZRVSysCfgOsInfo_GetZlvOsVersion(ZRV_HANDLE hOsInfo, ZLV_UINT32* pnVersion)
{
    return calls()->sysCfgOsInfoGetZlvOsVersion(hOsInfo, slot(OutNumber<ZLV_UINT32>(pnVersion)));
}

ZLV_INT32 ZlvZRVSysCfgOsInfo_GetFullName(ZRV_HANDLE hOsInfo, char* sBuf, ZLV_UINT32* pnSize)
{
    return calls()->sysCfgOsInfoGetFullName(hOsInfo, slot(OutString(sBuf, pnSize)));
}

ZLV_INT32 ZlvZRVSysCfgOsInfo_IsReconfigDataPresent(ZRV_HANDLE hOsInfo, ZLV_BOOL* pbValue)
{
    return calls()->sysCfgOsInfoIsReconfigDataPresent(hOsInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

ZLV_INT32 ZlvZRVSysCfgOsInfo_IsX64(ZRV_HANDLE hOsInfo, ZLV_BOOL* pbValue)
{
    return calls()->sysCfgOsInfoIsX64(hOsInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}

// Like the two queries above it, this answers for the one operating system named by hOsInfo, so
// finding the active one in a list means asking for each entry.
ZLV_INT32 ZlvZRVSysCfgOsInfo_IsActiveOs(ZRV_HANDLE hOsInfo, ZLV_BOOL* pbValue)
{
    return calls()->sysCfgOsInfoIsActiveOs(hOsInfo, slot(OutNumber<ZLV_BOOL>(pbValue)));
}
