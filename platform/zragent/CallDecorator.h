#pragma once
// A backend that sees every call whole before it reaches the backend it wraps: the function's
// name, its input values and its out slots (CallRecord). The journal and the tests' scripted
// backend derive from it and say what happens around a call in one place. Header-only, so that a
// backend built outside the library can derive from it.

#include "platform/zragent/IZrAgentBackend.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace zrv {

class CallDecorator : public IZrAgentBackend {
public:
    // The inner backend may be null for a decorator that answers every call itself.
    explicit CallDecorator(std::shared_ptr<IZrAgentBackend> inner) : m_inner(std::move(inner)) {}

    ZLV_INT32 apiInit(ZLV_UINT32 nFlags, ZLV_UINT32 nReserved, void* pReserved) override
    {
        return pass("ZlvZRVApi_Init", {In::u32(nFlags), In::u32(nReserved), In::ptr(pReserved)}, {},
                    [&] { return m_inner->apiInit(nFlags, nReserved, pReserved); });
    }
    ZLV_INT32 apiDeinit() override
    {
        return pass("ZlvZRVApi_Deinit", {}, {},
                    [&] { return m_inner->apiDeinit(); });
    }
    ZLV_INT32 hndlListGetItemsCount(ZRV_HANDLE hList, OutNumber<ZLV_UINT32>& count) override
    {
        return pass("ZlvZRVHndlList_GetItemsCount", {In::handle(hList)}, {&count},
                    [&] { return m_inner->hndlListGetItemsCount(hList, count); });
    }
    ZLV_INT32 hndlListGetItem(ZRV_HANDLE hList, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& item) override
    {
        return pass("ZlvZRVHndlList_GetItem", {In::handle(hList), In::u32(nIndex)}, {&item},
                    [&] { return m_inner->hndlListGetItem(hList, nIndex, item); });
    }
    ZLV_INT32 eventGetType(ZRV_HANDLE hEvent, OutNumber<ZLV_INT32>& type) override
    {
        return pass("ZlvZRVEvent_GetType", {In::handle(hEvent)}, {&type},
                    [&] { return m_inner->eventGetType(hEvent, type); });
    }
    ZLV_INT32 eventGetParam(ZRV_HANDLE hEvent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& param) override
    {
        return pass("ZlvZRVEvent_GetParam", {In::handle(hEvent), In::u32(nIndex)}, {&param},
                    [&] { return m_inner->eventGetParam(hEvent, nIndex, param); });
    }
    ZLV_INT32 evtPrmToInt32(ZRV_HANDLE hParam, OutNumber<ZLV_INT32>& value) override
    {
        return pass("ZlvZRVEvtPrm_ToInt32", {In::handle(hParam)}, {&value},
                    [&] { return m_inner->evtPrmToInt32(hParam, value); });
    }
    ZLV_INT32 evtPrmToUint32(ZRV_HANDLE hParam, OutNumber<ZLV_UINT32>& value) override
    {
        return pass("ZlvZRVEvtPrm_ToUint32", {In::handle(hParam)}, {&value},
                    [&] { return m_inner->evtPrmToUint32(hParam, value); });
    }
    ZLV_INT32 evtPrmToUint64(ZRV_HANDLE hParam, OutNumber<ZLV_UINT64>& value) override
    {
        return pass("ZlvZRVEvtPrm_ToUint64", {In::handle(hParam)}, {&value},
                    [&] { return m_inner->evtPrmToUint64(hParam, value); });
    }
    ZLV_INT32 evtPrmToHandle(ZRV_HANDLE hParam, OutNumber<ZRV_HANDLE>& value) override
    {
        return pass("ZlvZRVEvtPrm_ToHandle", {In::handle(hParam)}, {&value},
                    [&] { return m_inner->evtPrmToHandle(hParam, value); });
    }
    ZLV_INT32 agentCreate(OutNumber<ZRV_HANDLE>& agent) override
    {
        return pass("ZlvZRAgent_Create", {}, {&agent},
                    [&] { return m_inner->agentCreate(agent); });
    }
    ZLV_INT32 agentConfigure(ZRV_HANDLE hAgent, ZLV_INT32 nParam, const void* pValue, ZLV_UINT32 nSize, ZLV_UINT32 nFlags) override
    {
        return pass("ZlvZRAgent_Configure", {In::handle(hAgent), In::i32(nParam), agentParam(nParam, pValue, nSize), In::u32(nSize), In::u32(nFlags)}, {},
                    [&] { return m_inner->agentConfigure(hAgent, nParam, pValue, nSize, nFlags); });
    }
    ZLV_INT32 agentResetSession(ZRV_HANDLE hAgent) override
    {
        return pass("ZlvZRAgent_ResetSession", {In::handle(hAgent)}, {},
                    [&] { return m_inner->agentResetSession(hAgent); });
    }
    ZLV_INT32 agentIsConnected(ZRV_HANDLE hAgent, OutNumber<ZLV_BOOL>& connected) override
    {
        return pass("ZlvZRAgent_IsConnected", {In::handle(hAgent)}, {&connected},
                    [&] { return m_inner->agentIsConnected(hAgent, connected); });
    }
    ZLV_INT32 agentGetSysCfg(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& sysCfg) override
    {
        return pass("ZlvZRAgent_GetSysCfg", {In::handle(hAgent)}, {&sysCfg},
                    [&] { return m_inner->agentGetSysCfg(hAgent, sysCfg); });
    }
    ZLV_INT32 agentGetPeerInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& peerInfo) override
    {
        return pass("ZlvZRAgent_GetPeerInfo", {In::handle(hAgent)}, {&peerInfo},
                    [&] { return m_inner->agentGetPeerInfo(hAgent, peerInfo); });
    }
    ZLV_INT32 agentGetAuthInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& authInfo) override
    {
        return pass("ZlvZRAgent_GetAuthInfo", {In::handle(hAgent)}, {&authInfo},
                    [&] { return m_inner->agentGetAuthInfo(hAgent, authInfo); });
    }
    ZLV_INT32 agentGetInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& agentInfo) override
    {
        return pass("ZlvZRAgent_GetInfo", {In::handle(hAgent)}, {&agentInfo},
                    [&] { return m_inner->agentGetInfo(hAgent, agentInfo); });
    }
    ZLV_INT32 agentInfoGetHostName(ZRV_HANDLE hAgentInfo, OutString& text) override
    {
        return pass("ZlvZRAgentInfo_GetHostName", {In::handle(hAgentInfo)}, {&text},
                    [&] { return m_inner->agentInfoGetHostName(hAgentInfo, text); });
    }
    ZLV_INT32 agentInfoGetHostAddress(ZRV_HANDLE hAgentInfo, OutString& text) override
    {
        return pass("ZlvZRAgentInfo_GetHostAddress", {In::handle(hAgentInfo)}, {&text},
                    [&] { return m_inner->agentInfoGetHostAddress(hAgentInfo, text); });
    }
    ZLV_INT32 peerInfoSetProductType(ZRV_HANDLE hPeerInfo, ZLV_INT32 nProductType) override
    {
        return pass("ZlvZRVPeerInfo_SetProductType", {In::handle(hPeerInfo), In::i32(nProductType)}, {},
                    [&] { return m_inner->peerInfoSetProductType(hPeerInfo, nProductType); });
    }
    ZLV_INT32 peerInfoGetModes(ZRV_HANDLE hPeerInfo, OutNumber<ZLV_UINT32>& modes) override
    {
        return pass("ZlvZRVPeerInfo_GetModes", {In::handle(hPeerInfo)}, {&modes},
                    [&] { return m_inner->peerInfoGetModes(hPeerInfo, modes); });
    }
    ZLV_INT32 authInfoClear(ZRV_HANDLE hAuthInfo) override
    {
        return pass("ZlvZRAuthInfo_Clear", {In::handle(hAuthInfo)}, {},
                    [&] { return m_inner->authInfoClear(hAuthInfo); });
    }
    ZLV_INT32 authInfoGetAuthType(ZRV_HANDLE hAuthInfo, OutNumber<ZLV_INT32>& type) override
    {
        return pass("ZlvZRAuthInfo_GetAuthType", {In::handle(hAuthInfo)}, {&type},
                    [&] { return m_inner->authInfoGetAuthType(hAuthInfo, type); });
    }
    ZLV_INT32 authInfoSetAuthType(ZRV_HANDLE hAuthInfo, ZLV_INT32 nType) override
    {
        return pass("ZlvZRAuthInfo_SetAuthType", {In::handle(hAuthInfo), In::i32(nType)}, {},
                    [&] { return m_inner->authInfoSetAuthType(hAuthInfo, nType); });
    }
    ZLV_INT32 authInfoGetUser(ZRV_HANDLE hAuthInfo, OutString& text) override
    {
        return pass("ZlvZRAuthInfo_GetUser", {In::handle(hAuthInfo)}, {&text},
                    [&] { return m_inner->authInfoGetUser(hAuthInfo, text); });
    }
    ZLV_INT32 authInfoSetUser(ZRV_HANDLE hAuthInfo, const char* sUser) override
    {
        return pass("ZlvZRAuthInfo_SetUser", {In::handle(hAuthInfo), In::str(sUser)}, {},
                    [&] { return m_inner->authInfoSetUser(hAuthInfo, sUser); });
    }
    ZLV_INT32 authInfoGetDomain(ZRV_HANDLE hAuthInfo, OutString& text) override
    {
        return pass("ZlvZRAuthInfo_GetDomain", {In::handle(hAuthInfo)}, {&text},
                    [&] { return m_inner->authInfoGetDomain(hAuthInfo, text); });
    }
    ZLV_INT32 authInfoSetDomain(ZRV_HANDLE hAuthInfo, const char* sDomain) override
    {
        return pass("ZlvZRAuthInfo_SetDomain", {In::handle(hAuthInfo), In::str(sDomain)}, {},
                    [&] { return m_inner->authInfoSetDomain(hAuthInfo, sDomain); });
    }
    ZLV_INT32 authInfoGetPassword(ZRV_HANDLE hAuthInfo, OutString& text) override
    {
        text.hidden();
        return pass("ZlvZRAuthInfo_GetPassword", {In::handle(hAuthInfo)}, {&text},
                    [&] { return m_inner->authInfoGetPassword(hAuthInfo, text); });
    }
    ZLV_INT32 authInfoSetPassword(ZRV_HANDLE hAuthInfo, const char* sPassword) override
    {
        return pass("ZlvZRAuthInfo_SetPassword", {In::handle(hAuthInfo), In::str(sPassword).hidden()}, {},
                    [&] { return m_inner->authInfoSetPassword(hAuthInfo, sPassword); });
    }
    ZLV_INT32 authInfoSetDigest(ZRV_HANDLE hAuthInfo, const char* sDigest) override
    {
        return pass("ZlvZRAuthInfo_SetDigest", {In::handle(hAuthInfo), In::str(sDigest).hidden()}, {},
                    [&] { return m_inner->authInfoSetDigest(hAuthInfo, sDigest); });
    }
    ZLV_INT32 authInfoSetSalt(ZRV_HANDLE hAuthInfo, const char* sSalt) override
    {
        return pass("ZlvZRAuthInfo_SetSalt", {In::handle(hAuthInfo), In::str(sSalt).hidden()}, {},
                    [&] { return m_inner->authInfoSetSalt(hAuthInfo, sSalt); });
    }
    ZLV_INT32 udpGetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& plugin) override
    {
        return pass("ZlvZRVUdp_GetPlugin", {In::handle(hAgent), In::u32(nIndex)}, {&plugin},
                    [&] { return m_inner->udpGetPlugin(hAgent, nIndex, plugin); });
    }
    ZLV_INT32 udpRegHandler(ZRV_HANDLE hPlugin, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) override
    {
        return pass("ZlvZRVUdp_RegHandler", {In::handle(hPlugin), In::callback(pCallback), In::ptr(pUserData)}, {},
                    [&] { return m_inner->udpRegHandler(hPlugin, pCallback, pUserData); });
    }
    ZLV_INT32 udpWhoIsHereLookup(ZRV_HANDLE hPlugin) override
    {
        return pass("ZlvZRVUdpWhoIsHere_Lookup", {In::handle(hPlugin)}, {},
                    [&] { return m_inner->udpWhoIsHereLookup(hPlugin); });
    }
    ZLV_INT32 udpPasscodeSet(ZRV_HANDLE hPlugin, const char* sPasscode) override
    {
        return pass("ZlvZRVUdpPasscode_Set", {In::handle(hPlugin), In::str(sPasscode).hidden()}, {},
                    [&] { return m_inner->udpPasscodeSet(hPlugin, sPasscode); });
    }
    ZLV_INT32 udpWhoIsHereInfoGetEndpointInfo(ZRV_HANDLE hInfo, OutNumber<ZRV_HANDLE>& endpoint) override
    {
        return pass("ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo", {In::handle(hInfo)}, {&endpoint},
                    [&] { return m_inner->udpWhoIsHereInfoGetEndpointInfo(hInfo, endpoint); });
    }
    ZLV_INT32 udpWhoIsHereInfoExtractListenAddr(ZRV_HANDLE hInfo, OutString& text) override
    {
        return pass("ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr", {In::handle(hInfo)}, {&text},
                    [&] { return m_inner->udpWhoIsHereInfoExtractListenAddr(hInfo, text); });
    }
    ZLV_INT32 udpWhoIsHereInfoExtractListenPort(ZRV_HANDLE hInfo, OutNumber<ZLV_UINT32>& port) override
    {
        return pass("ZlvZRVUdpWhoIsHereInfo_ExtractListenPort", {In::handle(hInfo)}, {&port},
                    [&] { return m_inner->udpWhoIsHereInfoExtractListenPort(hInfo, port); });
    }
    ZLV_INT32 udpWhoIsHereInfoGetIAmInfo(ZRV_HANDLE hInfo, OutNumber<ZRV_HANDLE>& iAm) override
    {
        return pass("ZlvZRVUdpWhoIsHereInfo_GetIAmInfo", {In::handle(hInfo)}, {&iAm},
                    [&] { return m_inner->udpWhoIsHereInfoGetIAmInfo(hInfo, iAm); });
    }
    ZLV_INT32 udpEndpointInfoGetType(ZRV_HANDLE hEndpoint, OutNumber<ZLV_INT32>& type) override
    {
        return pass("ZlvZRVUdpEndpointInfo_GetType", {In::handle(hEndpoint)}, {&type},
                    [&] { return m_inner->udpEndpointInfoGetType(hEndpoint, type); });
    }
    ZLV_INT32 udpIAmInfoGetModes(ZRV_HANDLE hIAm, OutNumber<ZLV_UINT32>& modes) override
    {
        return pass("ZlvZRVUdpIAmInfo_GetModes", {In::handle(hIAm)}, {&modes},
                    [&] { return m_inner->udpIAmInfoGetModes(hIAm, modes); });
    }
    ZLV_INT32 udpIAmInfoGetHostName(ZRV_HANDLE hIAm, OutString& text) override
    {
        return pass("ZlvZRVUdpIAmInfo_GetHostName", {In::handle(hIAm)}, {&text},
                    [&] { return m_inner->udpIAmInfoGetHostName(hIAm, text); });
    }
    ZLV_INT32 udpIAmInfoGetProtoVerUsed(ZRV_HANDLE hIAm, OutNumber<ZLV_UINT32>& version) override
    {
        return pass("ZlvZRVUdpIAmInfo_GetProtoVerUsed", {In::handle(hIAm)}, {&version},
                    [&] { return m_inner->udpIAmInfoGetProtoVerUsed(hIAm, version); });
    }
    ZLV_INT32 udpPasscodeDataGetDigest(ZRV_HANDLE hData, OutString& text) override
    {
        text.hidden();
        return pass("ZlvZRVUdpPasscodeData_GetDigest", {In::handle(hData)}, {&text},
                    [&] { return m_inner->udpPasscodeDataGetDigest(hData, text); });
    }
    ZLV_INT32 udpPasscodeDataGetSalt(ZRV_HANDLE hData, OutString& text) override
    {
        text.hidden();
        return pass("ZlvZRVUdpPasscodeData_GetSalt", {In::handle(hData)}, {&text},
                    [&] { return m_inner->udpPasscodeDataGetSalt(hData, text); });
    }
    ZLV_INT32 migrationCreate(ZRV_HANDLE hAgent, ZLV_UINT64 hSdkServer, ZLV_INT32 nSide, OutNumber<ZRV_HANDLE>& migration) override
    {
        return pass("ZlvZRVMigration_Create", {In::handle(hAgent), In::u64(hSdkServer), In::i32(nSide)}, {&migration},
                    [&] { return m_inner->migrationCreate(hAgent, hSdkServer, nSide, migration); });
    }
    ZLV_INT32 migrationRegHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) override
    {
        return pass("ZlvZRVMigration_RegHandler", {In::handle(hMigration), In::callback(pCallback), In::ptr(pUserData)}, {},
                    [&] { return m_inner->migrationRegHandler(hMigration, pCallback, pUserData); });
    }
    ZLV_INT32 migrationUnregHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) override
    {
        return pass("ZlvZRVMigration_UnregHandler", {In::handle(hMigration), In::callback(pCallback), In::ptr(pUserData)}, {},
                    [&] { return m_inner->migrationUnregHandler(hMigration, pCallback, pUserData); });
    }
    ZLV_INT32 migrationSetType(ZRV_HANDLE hMigration, ZLV_INT32 nType) override
    {
        return pass("ZlvZRVMigration_SetType", {In::handle(hMigration), In::i32(nType)}, {},
                    [&] { return m_inner->migrationSetType(hMigration, nType); });
    }
    ZLV_INT32 migrationGetType(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& type) override
    {
        return pass("ZlvZRVMigration_GetType", {In::handle(hMigration)}, {&type},
                    [&] { return m_inner->migrationGetType(hMigration, type); });
    }
    ZLV_INT32 migrationSetMigrateAsData(ZRV_HANDLE hMigration, ZLV_BOOL bAsData) override
    {
        return pass("ZlvZRVMigration_SetMigrateAsData", {In::handle(hMigration), In::u32(bAsData)}, {},
                    [&] { return m_inner->migrationSetMigrateAsData(hMigration, bAsData); });
    }
    ZLV_INT32 migrationIsMigrateAsData(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& asData) override
    {
        return pass("ZlvZRVMigration_IsMigrateAsData", {In::handle(hMigration)}, {&asData},
                    [&] { return m_inner->migrationIsMigrateAsData(hMigration, asData); });
    }
    ZLV_INT32 migrationIsVmMustCreated(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& mustCreate) override
    {
        return pass("ZlvZRVMigration_IsVmMustCreated", {In::handle(hMigration)}, {&mustCreate},
                    [&] { return m_inner->migrationIsVmMustCreated(hMigration, mustCreate); });
    }
    ZLV_INT32 migrationIsExtStorModeOnClient(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& extStor) override
    {
        return pass("ZlvZRVMigration_IsExtStorModeOnClient", {In::handle(hMigration)}, {&extStor},
                    [&] { return m_inner->migrationIsExtStorModeOnClient(hMigration, extStor); });
    }
    ZLV_INT32 migrationGetMigrationState(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& state) override
    {
        return pass("ZlvZRVMigration_GetMigrationState", {In::handle(hMigration)}, {&state},
                    [&] { return m_inner->migrationGetMigrationState(hMigration, state); });
    }
    ZLV_INT32 migrationSetVmProfileType(ZRV_HANDLE hMigration, ZLV_INT32 nProfile) override
    {
        return pass("ZlvZRVMigration_SetVmProfileType", {In::handle(hMigration), In::i32(nProfile)}, {},
                    [&] { return m_inner->migrationSetVmProfileType(hMigration, nProfile); });
    }
    ZLV_INT32 migrationGetVmProfileType(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& profile) override
    {
        return pass("ZlvZRVMigration_GetVmProfileType", {In::handle(hMigration)}, {&profile},
                    [&] { return m_inner->migrationGetVmProfileType(hMigration, profile); });
    }
    ZLV_INT32 migrationSetBrowserSettingsMigrationEnabled(ZRV_HANDLE hMigration, ZLV_BOOL bEnabled) override
    {
        return pass("ZlvZRVMigration_SetBrowserSettingsMigrationEnabled", {In::handle(hMigration), In::u32(bEnabled)}, {},
                    [&] { return m_inner->migrationSetBrowserSettingsMigrationEnabled(hMigration, bEnabled); });
    }
    ZLV_INT32 migrationSkipBrowserSettingsMigration(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_SkipBrowserSettingsMigration", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationSkipBrowserSettingsMigration(hMigration); });
    }
    ZLV_INT32 migrationSetIntegrationType(ZRV_HANDLE hMigration, ZLV_INT32 nType) override
    {
        return pass("ZlvZRVMigration_SetIntegrationType", {In::handle(hMigration), In::i32(nType)}, {},
                    [&] { return m_inner->migrationSetIntegrationType(hMigration, nType); });
    }
    ZLV_INT32 migrationSetSandboxed(ZRV_HANDLE hMigration, ZLV_BOOL bSandboxed) override
    {
        return pass("ZlvZRVMigration_SetSandboxed", {In::handle(hMigration), In::u32(bSandboxed)}, {},
                    [&] { return m_inner->migrationSetSandboxed(hMigration, bSandboxed); });
    }
    ZLV_INT32 migrationTurnAppListsUpdate(ZRV_HANDLE hMigration, ZLV_BOOL bOn) override
    {
        return pass("ZlvZRVMigration_TurnAppListsUpdate", {In::handle(hMigration), In::u32(bOn)}, {},
                    [&] { return m_inner->migrationTurnAppListsUpdate(hMigration, bOn); });
    }
    ZLV_INT32 migrationSetZlvConfigFile(ZRV_HANDLE hMigration, const char* sPath) override
    {
        return pass("ZlvZRVMigration_SetZlvConfigFile", {In::handle(hMigration), In::str(sPath)}, {},
                    [&] { return m_inner->migrationSetZlvConfigFile(hMigration, sPath); });
    }
    ZLV_INT32 migrationGetVmConfigOsType(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& osType) override
    {
        return pass("ZlvZRVMigration_GetVmConfigOsType", {In::handle(hMigration)}, {&osType},
                    [&] { return m_inner->migrationGetVmConfigOsType(hMigration, osType); });
    }
    ZLV_INT32 migrationSetVmName(ZRV_HANDLE hMigration, const char* sName) override
    {
        return pass("ZlvZRVMigration_SetVmName", {In::handle(hMigration), In::str(sName)}, {},
                    [&] { return m_inner->migrationSetVmName(hMigration, sName); });
    }
    ZLV_INT32 migrationGetVmName(ZRV_HANDLE hMigration, OutString& text) override
    {
        return pass("ZlvZRVMigration_GetVmName", {In::handle(hMigration)}, {&text},
                    [&] { return m_inner->migrationGetVmName(hMigration, text); });
    }
    ZLV_INT32 migrationSetGeneralHddName(ZRV_HANDLE hMigration, const char* sName) override
    {
        return pass("ZlvZRVMigration_SetGeneralHddName", {In::handle(hMigration), In::str(sName)}, {},
                    [&] { return m_inner->migrationSetGeneralHddName(hMigration, sName); });
    }
    ZLV_INT32 migrationSetDestinationDir(ZRV_HANDLE hMigration, const char* sPath) override
    {
        return pass("ZlvZRVMigration_SetDestinationDir", {In::handle(hMigration), In::str(sPath)}, {},
                    [&] { return m_inner->migrationSetDestinationDir(hMigration, sPath); });
    }
    ZLV_INT32 migrationGetDestinationDir(ZRV_HANDLE hMigration, OutString& text) override
    {
        return pass("ZlvZRVMigration_GetDestinationDir", {In::handle(hMigration)}, {&text},
                    [&] { return m_inner->migrationGetDestinationDir(hMigration, text); });
    }
    ZLV_INT32 migrationGetInitialVmDirectory(ZRV_HANDLE hMigration, OutString& text) override
    {
        return pass("ZlvZRVMigration_GetInitialVmDirectory", {In::handle(hMigration)}, {&text},
                    [&] { return m_inner->migrationGetInitialVmDirectory(hMigration, text); });
    }
    ZLV_INT32 migrationGetTempDataDir(ZRV_HANDLE hMigration, OutString& text) override
    {
        return pass("ZlvZRVMigration_GetTempDataDir", {In::handle(hMigration)}, {&text},
                    [&] { return m_inner->migrationGetTempDataDir(hMigration, text); });
    }
    ZLV_INT32 migrationGetComputerName(ZRV_HANDLE hMigration, OutString& text) override
    {
        return pass("ZlvZRVMigration_GetComputerName", {In::handle(hMigration)}, {&text},
                    [&] { return m_inner->migrationGetComputerName(hMigration, text); });
    }
    ZLV_INT32 migrationGetCompatibilityInfo(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& info) override
    {
        return pass("ZlvZRVMigration_GetCompatibilityInfo", {In::handle(hMigration)}, {&info},
                    [&] { return m_inner->migrationGetCompatibilityInfo(hMigration, info); });
    }
    ZLV_INT32 migrationGetUserInfo(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& userInfo) override
    {
        return pass("ZlvZRVMigration_GetUserInfo", {In::handle(hMigration)}, {&userInfo},
                    [&] { return m_inner->migrationGetUserInfo(hMigration, userInfo); });
    }
    ZLV_INT32 migrationGetUserProfilesCount(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& count) override
    {
        return pass("ZlvZRVMigration_GetUserProfilesCount", {In::handle(hMigration)}, {&count},
                    [&] { return m_inner->migrationGetUserProfilesCount(hMigration, count); });
    }
    ZLV_INT32 migrationGetReconfigParams(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& params) override
    {
        return pass("ZlvZRVMigration_GetReconfigParams", {In::handle(hMigration)}, {&params},
                    [&] { return m_inner->migrationGetReconfigParams(hMigration, params); });
    }
    ZLV_INT32 migrationCreateComputer(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_CreateComputer", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationCreateComputer(hMigration); });
    }
    ZLV_INT32 migrationConnectComputer(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_ConnectComputer", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationConnectComputer(hMigration); });
    }
    ZLV_INT32 migrationInitializeComputer(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_InitializeComputer", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationInitializeComputer(hMigration); });
    }
    ZLV_INT32 migrationIsComputerConnected(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& connected) override
    {
        return pass("ZlvZRVMigration_IsComputerConnected", {In::handle(hMigration)}, {&connected},
                    [&] { return m_inner->migrationIsComputerConnected(hMigration, connected); });
    }
    ZLV_INT32 migrationCloseComputer(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_CloseComputer", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationCloseComputer(hMigration); });
    }
    ZLV_INT32 migrationClearComputer(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_ClearComputer", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationClearComputer(hMigration); });
    }
    ZLV_INT32 migrationCheckCredentials(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_CheckCredentials", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationCheckCredentials(hMigration); });
    }
    ZLV_INT32 migrationCheckBattery(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_CheckBattery", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationCheckBattery(hMigration); });
    }
    ZLV_INT32 migrationGetLocalBatteryStatus(OutNumber<ZLV_BOOL>& online, OutNumber<ZRV_STATUS>& status) override
    {
        return pass("ZlvZRVMigration_GetLocalBatteryStatus", {}, {&online, &status},
                    [&] { return m_inner->migrationGetLocalBatteryStatus(online, status); });
    }
    ZLV_INT32 migrationCaptureAllSupportedLayouts(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_CaptureAllSupportedLayouts", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationCaptureAllSupportedLayouts(hMigration); });
    }
    ZLV_INT32 migrationGetCapturedLayoutsCount(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& count) override
    {
        return pass("ZlvZRVMigration_GetCapturedLayoutsCount", {In::handle(hMigration)}, {&count},
                    [&] { return m_inner->migrationGetCapturedLayoutsCount(hMigration, count); });
    }
    ZLV_INT32 migrationValidateVmOs(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& result) override
    {
        return pass("ZlvZRVMigration_ValidateVmOs", {In::handle(hMigration)}, {&result},
                    [&] { return m_inner->migrationValidateVmOs(hMigration, result); });
    }
    ZLV_INT32 migrationGetDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& bytes) override
    {
        return pass("ZlvZRVMigration_GetDiskSpaceRequired", {In::handle(hMigration)}, {&bytes},
                    [&] { return m_inner->migrationGetDiskSpaceRequired(hMigration, bytes); });
    }
    ZLV_INT32 migrationCopyVmOsInstallFiles(ZRV_HANDLE hMigration, const char* sSourcePath, const char* sDestPath, OutNumber<ZRV_STATUS>& status) override
    {
        return pass("ZlvZRVMigration_CopyVmOsInstallFiles", {In::handle(hMigration), In::str(sSourcePath), In::str(sDestPath)}, {&status},
                    [&] { return m_inner->migrationCopyVmOsInstallFiles(hMigration, sSourcePath, sDestPath, status); });
    }
    ZLV_INT32 migrationIsDocsMigrationEnabled(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& enabled) override
    {
        return pass("ZlvZRVMigration_IsDocsMigrationEnabled", {In::handle(hMigration)}, {&enabled},
                    [&] { return m_inner->migrationIsDocsMigrationEnabled(hMigration, enabled); });
    }
    ZLV_INT32 migrationHasDocsEncryptedFiles(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& encrypted) override
    {
        return pass("ZlvZRVMigration_HasDocsEncryptedFiles", {In::handle(hMigration)}, {&encrypted},
                    [&] { return m_inner->migrationHasDocsEncryptedFiles(hMigration, encrypted); });
    }
    ZLV_INT32 migrationIsDocsOnlyMigration(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& docsOnly) override
    {
        return pass("ZlvZRVMigration_IsDocsOnlyMigration", {In::handle(hMigration)}, {&docsOnly},
                    [&] { return m_inner->migrationIsDocsOnlyMigration(hMigration, docsOnly); });
    }
    ZLV_INT32 migrationSetDocsMigrationMode(ZRV_HANDLE hMigration, ZLV_INT32 nMode) override
    {
        return pass("ZlvZRVMigration_SetDocsMigrationMode", {In::handle(hMigration), In::i32(nMode)}, {},
                    [&] { return m_inner->migrationSetDocsMigrationMode(hMigration, nMode); });
    }
    ZLV_INT32 migrationGetDocsMigrationMode(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& mode) override
    {
        return pass("ZlvZRVMigration_GetDocsMigrationMode", {In::handle(hMigration)}, {&mode},
                    [&] { return m_inner->migrationGetDocsMigrationMode(hMigration, mode); });
    }
    ZLV_INT32 migrationSetExcludeDocItemsMigration(ZRV_HANDLE hMigration, ZLV_BOOL bExclude) override
    {
        return pass("ZlvZRVMigration_SetExcludeDocItemsMigration", {In::handle(hMigration), In::u32(bExclude)}, {},
                    [&] { return m_inner->migrationSetExcludeDocItemsMigration(hMigration, bExclude); });
    }
    ZLV_INT32 migrationIsDocItemsMigrationExcluded(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& excluded) override
    {
        return pass("ZlvZRVMigration_IsDocItemsMigrationExcluded", {In::handle(hMigration)}, {&excluded},
                    [&] { return m_inner->migrationIsDocItemsMigrationExcluded(hMigration, excluded); });
    }
    ZLV_INT32 migrationIsSingleAccountOnSource(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& single, OutNumber<ZRV_STATUS>& status) override
    {
        return pass("ZlvZRVMigration_IsSingleAccountOnSource", {In::handle(hMigration)}, {&single, &status},
                    [&] { return m_inner->migrationIsSingleAccountOnSource(hMigration, single, status); });
    }
    ZLV_INT32 migrationCollectUserInfo(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_CollectUserInfo", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationCollectUserInfo(hMigration); });
    }
    ZLV_INT32 migrationCollectDocItemsTree(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_CollectDocItemsTree", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationCollectDocItemsTree(hMigration); });
    }
    ZLV_INT32 migrationGetDocRootPath(ZRV_HANDLE hMigration, OutString& text) override
    {
        return pass("ZlvZRVMigration_GetDocRootPath", {In::handle(hMigration)}, {&text},
                    [&] { return m_inner->migrationGetDocRootPath(hMigration, text); });
    }
    ZLV_INT32 migrationRemoveInaccessiblePaths(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_RemoveInaccessiblePaths", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationRemoveInaccessiblePaths(hMigration); });
    }
    ZLV_INT32 migrationGetDocsDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& bytes) override
    {
        return pass("ZlvZRVMigration_GetDocsDiskSpaceRequired", {In::handle(hMigration)}, {&bytes},
                    [&] { return m_inner->migrationGetDocsDiskSpaceRequired(hMigration, bytes); });
    }
    ZLV_INT32 migrationGetDocsDiskSpaceReserved(ZRV_HANDLE hMigration, ZLV_UINT64 nVmBytes, ZLV_UINT64 nDocsBytes, OutNumber<ZLV_UINT64>& reserved) override
    {
        return pass("ZlvZRVMigration_GetDocsDiskSpaceReserved", {In::handle(hMigration), In::u64(nVmBytes), In::u64(nDocsBytes)}, {&reserved},
                    [&] { return m_inner->migrationGetDocsDiskSpaceReserved(hMigration, nVmBytes, nDocsBytes, reserved); });
    }
    ZLV_INT32 migrationPrepareToCopy(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status) override
    {
        return pass("ZlvZRVMigration_PrepareToCopy", {In::handle(hMigration)}, {&status},
                    [&] { return m_inner->migrationPrepareToCopy(hMigration, status); });
    }
    ZLV_INT32 migrationPrepareToMigrate(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status) override
    {
        return pass("ZlvZRVMigration_PrepareToMigrate", {In::handle(hMigration)}, {&status},
                    [&] { return m_inner->migrationPrepareToMigrate(hMigration, status); });
    }
    ZLV_INT32 migrationMigrate(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_Migrate", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationMigrate(hMigration); });
    }
    ZLV_INT32 migrationResume(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_Resume", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationResume(hMigration); });
    }
    ZLV_INT32 migrationCancel(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_Cancel", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationCancel(hMigration); });
    }
    ZLV_INT32 migrationRemoveCreatedData(ZRV_HANDLE hMigration) override
    {
        return pass("ZlvZRVMigration_RemoveCreatedData", {In::handle(hMigration)}, {},
                    [&] { return m_inner->migrationRemoveCreatedData(hMigration); });
    }
    ZLV_INT32 migrationSaveMigrationStatistic(ZRV_HANDLE hMigration, const char* sText) override
    {
        return pass("ZlvZRVMigration_SaveMigrationStatistic", {In::handle(hMigration), In::str(sText)}, {},
                    [&] { return m_inner->migrationSaveMigrationStatistic(hMigration, sText); });
    }
    ZLV_INT32 compatibilityInfoIsCompatibilityMode(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVCompatibilityInfo_IsCompatibilityMode", {In::handle(hInfo)}, {&value},
                    [&] { return m_inner->compatibilityInfoIsCompatibilityMode(hInfo, value); });
    }
    ZLV_INT32 compatibilityInfoIsAutologonSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVCompatibilityInfo_IsAutologonSupported", {In::handle(hInfo)}, {&value},
                    [&] { return m_inner->compatibilityInfoIsAutologonSupported(hInfo, value); });
    }
    ZLV_INT32 compatibilityInfoIsBatteryCheckSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVCompatibilityInfo_IsBatteryCheckSupported", {In::handle(hInfo)}, {&value},
                    [&] { return m_inner->compatibilityInfoIsBatteryCheckSupported(hInfo, value); });
    }
    ZLV_INT32 compatibilityInfoIsCollectDocItemsTreeSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVCompatibilityInfo_IsCollectDocItemsTreeSupported", {In::handle(hInfo)}, {&value},
                    [&] { return m_inner->compatibilityInfoIsCollectDocItemsTreeSupported(hInfo, value); });
    }
    ZLV_INT32 compatibilityInfoIsBookmarksMigrationSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVCompatibilityInfo_IsBookmarksMigrationSupported", {In::handle(hInfo)}, {&value},
                    [&] { return m_inner->compatibilityInfoIsBookmarksMigrationSupported(hInfo, value); });
    }
    ZLV_INT32 compatibilityInfoIsCollectUserDataSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVCompatibilityInfo_IsCollectUserDataSupported", {In::handle(hInfo)}, {&value},
                    [&] { return m_inner->compatibilityInfoIsCollectUserDataSupported(hInfo, value); });
    }
    ZLV_INT32 userInfoGetName(ZRV_HANDLE hUserInfo, OutString& text) override
    {
        return pass("ZlvZRVUserInfo_GetName", {In::handle(hUserInfo)}, {&text},
                    [&] { return m_inner->userInfoGetName(hUserInfo, text); });
    }
    ZLV_INT32 userInfoGetDomain(ZRV_HANDLE hUserInfo, OutString& text) override
    {
        return pass("ZlvZRVUserInfo_GetDomain", {In::handle(hUserInfo)}, {&text},
                    [&] { return m_inner->userInfoGetDomain(hUserInfo, text); });
    }
    ZLV_INT32 userInfoGetDisplayName(ZRV_HANDLE hUserInfo, OutString& text) override
    {
        return pass("ZlvZRVUserInfo_GetDisplayName", {In::handle(hUserInfo)}, {&text},
                    [&] { return m_inner->userInfoGetDisplayName(hUserInfo, text); });
    }
    ZLV_INT32 userInfoGetInetPrincipalName(ZRV_HANDLE hUserInfo, OutString& text) override
    {
        return pass("ZlvZRVUserInfo_GetInetPrincipalName", {In::handle(hUserInfo)}, {&text},
                    [&] { return m_inner->userInfoGetInetPrincipalName(hUserInfo, text); });
    }
    ZLV_INT32 userInfoIsAutoLogonCanEnable(ZRV_HANDLE hUserInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVUserInfo_IsAutoLogonCanEnable", {In::handle(hUserInfo)}, {&value},
                    [&] { return m_inner->userInfoIsAutoLogonCanEnable(hUserInfo, value); });
    }
    ZLV_INT32 userInfoIsAutoLogonEnabled(ZRV_HANDLE hUserInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVUserInfo_IsAutoLogonEnabled", {In::handle(hUserInfo)}, {&value},
                    [&] { return m_inner->userInfoIsAutoLogonEnabled(hUserInfo, value); });
    }
    ZLV_INT32 reconfigParamsAddReconfigAction(ZRV_HANDLE hParams, ZLV_INT32 nAction) override
    {
        return pass("ZlvZRVReconfigParams_AddReconfigAction", {In::handle(hParams), In::i32(nAction)}, {},
                    [&] { return m_inner->reconfigParamsAddReconfigAction(hParams, nAction); });
    }
    ZLV_INT32 reconfigParamsAddReconfigResource(ZRV_HANDLE hParams, ZLV_INT32 nResource, ZLV_INT32 nFormat, const void* pData, ZLV_UINT32 nSize) override
    {
        return pass("ZlvZRVReconfigParams_AddReconfigResource", {In::handle(hParams), In::i32(nResource), In::i32(nFormat), resourceIn(nResource, nFormat, pData, nSize), In::u32(nSize)}, {},
                    [&] { return m_inner->reconfigParamsAddReconfigResource(hParams, nResource, nFormat, pData, nSize); });
    }
    ZLV_INT32 sysCfgGetVmOs(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& osInfo) override
    {
        return pass("ZlvZRVSysCfg_GetVmOs", {In::handle(hSysCfg)}, {&osInfo},
                    [&] { return m_inner->sysCfgGetVmOs(hSysCfg, osInfo); });
    }
    ZLV_INT32 sysCfgGetDiskList(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& list) override
    {
        return pass("ZlvZRVSysCfg_GetDiskList", {In::handle(hSysCfg)}, {&list},
                    [&] { return m_inner->sysCfgGetDiskList(hSysCfg, list); });
    }
    ZLV_INT32 sysCfgGetVolumeList(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& list) override
    {
        return pass("ZlvZRVSysCfg_GetVolumeList", {In::handle(hSysCfg)}, {&list},
                    [&] { return m_inner->sysCfgGetVolumeList(hSysCfg, list); });
    }
    ZLV_INT32 sysCfgItemGetSelection(ZRV_HANDLE hItem, OutNumber<ZLV_UINT32>& selection) override
    {
        return pass("ZlvZRVSysCfgItem_GetSelection", {In::handle(hItem)}, {&selection},
                    [&] { return m_inner->sysCfgItemGetSelection(hItem, selection); });
    }
    ZLV_INT32 sysCfgItemSetSelected(ZRV_HANDLE hItem, ZLV_BOOL bSelected) override
    {
        return pass("ZlvZRVSysCfgItem_SetSelected", {In::handle(hItem), In::u32(bSelected)}, {},
                    [&] { return m_inner->sysCfgItemSetSelected(hItem, bSelected); });
    }
    ZLV_INT32 sysCfgDiskGetNumber(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& number) override
    {
        return pass("ZlvZRVSysCfgDisk_GetNumber", {In::handle(hDisk)}, {&number},
                    [&] { return m_inner->sysCfgDiskGetNumber(hDisk, number); });
    }
    ZLV_INT32 sysCfgDiskGetSize(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT64>& bytes) override
    {
        return pass("ZlvZRVSysCfgDisk_GetSize", {In::handle(hDisk)}, {&bytes},
                    [&] { return m_inner->sysCfgDiskGetSize(hDisk, bytes); });
    }
    ZLV_INT32 sysCfgDiskGetType(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& type) override
    {
        return pass("ZlvZRVSysCfgDisk_GetType", {In::handle(hDisk)}, {&type},
                    [&] { return m_inner->sysCfgDiskGetType(hDisk, type); });
    }
    ZLV_INT32 sysCfgDiskGetIfaceType(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& ifaceType) override
    {
        return pass("ZlvZRVSysCfgDisk_GetIfaceType", {In::handle(hDisk)}, {&ifaceType},
                    [&] { return m_inner->sysCfgDiskGetIfaceType(hDisk, ifaceType); });
    }
    ZLV_INT32 sysCfgDiskGetDevName(ZRV_HANDLE hDisk, OutString& text) override
    {
        return pass("ZlvZRVSysCfgDisk_GetDevName", {In::handle(hDisk)}, {&text},
                    [&] { return m_inner->sysCfgDiskGetDevName(hDisk, text); });
    }
    ZLV_INT32 sysCfgDiskGetVolumeList(ZRV_HANDLE hDisk, OutNumber<ZRV_HANDLE>& layoutList) override
    {
        return pass("ZlvZRVSysCfgDisk_GetVolumeList", {In::handle(hDisk)}, {&layoutList},
                    [&] { return m_inner->sysCfgDiskGetVolumeList(hDisk, layoutList); });
    }
    ZLV_INT32 sysCfgVolumeGetType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& type) override
    {
        return pass("ZlvZRVSysCfgVolume_GetType", {In::handle(hVolume)}, {&type},
                    [&] { return m_inner->sysCfgVolumeGetType(hVolume, type); });
    }
    ZLV_INT32 sysCfgVolumeGetSize(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT64>& bytes) override
    {
        return pass("ZlvZRVSysCfgVolume_GetSize", {In::handle(hVolume)}, {&bytes},
                    [&] { return m_inner->sysCfgVolumeGetSize(hVolume, bytes); });
    }
    ZLV_INT32 sysCfgVolumeGetCustomFlags(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& flags) override
    {
        return pass("ZlvZRVSysCfgVolume_GetCustomFlags", {In::handle(hVolume)}, {&flags},
                    [&] { return m_inner->sysCfgVolumeGetCustomFlags(hVolume, flags); });
    }
    ZLV_INT32 sysCfgVolumeGetPartitionType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& type) override
    {
        return pass("ZlvZRVSysCfgVolume_GetPartitionType", {In::handle(hVolume)}, {&type},
                    [&] { return m_inner->sysCfgVolumeGetPartitionType(hVolume, type); });
    }
    ZLV_INT32 sysCfgVolumeGetPartitionNumber(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& number) override
    {
        return pass("ZlvZRVSysCfgVolume_GetPartitionNumber", {In::handle(hVolume)}, {&number},
                    [&] { return m_inner->sysCfgVolumeGetPartitionNumber(hVolume, number); });
    }
    ZLV_INT32 sysCfgVolumeGetFsType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& fsType) override
    {
        return pass("ZlvZRVSysCfgVolume_GetFsType", {In::handle(hVolume)}, {&fsType},
                    [&] { return m_inner->sysCfgVolumeGetFsType(hVolume, fsType); });
    }
    ZLV_INT32 sysCfgVolumeGetFsLabel(ZRV_HANDLE hVolume, OutString& text) override
    {
        return pass("ZlvZRVSysCfgVolume_GetFsLabel", {In::handle(hVolume)}, {&text},
                    [&] { return m_inner->sysCfgVolumeGetFsLabel(hVolume, text); });
    }
    ZLV_INT32 sysCfgVolumeGetFsSpace(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT64>& total, OutNumber<ZLV_UINT64>& free, OutNumber<ZLV_UINT64>& used) override
    {
        return pass("ZlvZRVSysCfgVolume_GetFsSpace", {In::handle(hVolume)}, {&total, &free, &used},
                    [&] { return m_inner->sysCfgVolumeGetFsSpace(hVolume, total, free, used); });
    }
    ZLV_INT32 sysCfgVolumeGetDevName(ZRV_HANDLE hVolume, OutString& text) override
    {
        return pass("ZlvZRVSysCfgVolume_GetDevName", {In::handle(hVolume)}, {&text},
                    [&] { return m_inner->sysCfgVolumeGetDevName(hVolume, text); });
    }
    ZLV_INT32 sysCfgVolumeGetGuid(ZRV_HANDLE hVolume, OutString& text) override
    {
        return pass("ZlvZRVSysCfgVolume_GetGuid", {In::handle(hVolume)}, {&text},
                    [&] { return m_inner->sysCfgVolumeGetGuid(hVolume, text); });
    }
    ZLV_INT32 sysCfgVolumeGetMountPoint(ZRV_HANDLE hVolume, OutString& text) override
    {
        return pass("ZlvZRVSysCfgVolume_GetMountPoint", {In::handle(hVolume)}, {&text},
                    [&] { return m_inner->sysCfgVolumeGetMountPoint(hVolume, text); });
    }
    ZLV_INT32 sysCfgVolumeGetLvmName(ZRV_HANDLE hVolume, OutString& text) override
    {
        return pass("ZlvZRVSysCfgVolume_GetLvmName", {In::handle(hVolume)}, {&text},
                    [&] { return m_inner->sysCfgVolumeGetLvmName(hVolume, text); });
    }
    ZLV_INT32 sysCfgVolumeGetLvmGroupName(ZRV_HANDLE hVolume, OutString& text) override
    {
        return pass("ZlvZRVSysCfgVolume_GetLvmGroupName", {In::handle(hVolume)}, {&text},
                    [&] { return m_inner->sysCfgVolumeGetLvmGroupName(hVolume, text); });
    }
    ZLV_INT32 sysCfgVolumeGetOsInfoList(ZRV_HANDLE hVolume, OutNumber<ZRV_HANDLE>& list) override
    {
        return pass("ZlvZRVSysCfgVolume_GetOsInfoList", {In::handle(hVolume)}, {&list},
                    [&] { return m_inner->sysCfgVolumeGetOsInfoList(hVolume, list); });
    }
    ZLV_INT32 sysCfgOsInfoGetOsType(ZRV_HANDLE hOsInfo, OutNumber<ZLV_INT32>& type) override
    {
        return pass("ZlvZRVSysCfgOsInfo_GetOsType", {In::handle(hOsInfo)}, {&type},
                    [&] { return m_inner->sysCfgOsInfoGetOsType(hOsInfo, type); });
    }
    ZLV_INT32 sysCfgOsInfoGetZlvOsVersion(ZRV_HANDLE hOsInfo, OutNumber<ZLV_UINT32>& version) override
    {
        return pass("ZlvZRVSysCfgOsInfo_GetZlvOsVersion", {In::handle(hOsInfo)}, {&version},
                    [&] { return m_inner->sysCfgOsInfoGetZlvOsVersion(hOsInfo, version); });
    }
    ZLV_INT32 sysCfgOsInfoGetFullName(ZRV_HANDLE hOsInfo, OutString& text) override
    {
        return pass("ZlvZRVSysCfgOsInfo_GetFullName", {In::handle(hOsInfo)}, {&text},
                    [&] { return m_inner->sysCfgOsInfoGetFullName(hOsInfo, text); });
    }
    ZLV_INT32 sysCfgOsInfoIsReconfigDataPresent(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVSysCfgOsInfo_IsReconfigDataPresent", {In::handle(hOsInfo)}, {&value},
                    [&] { return m_inner->sysCfgOsInfoIsReconfigDataPresent(hOsInfo, value); });
    }
    ZLV_INT32 sysCfgOsInfoIsX64(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVSysCfgOsInfo_IsX64", {In::handle(hOsInfo)}, {&value},
                    [&] { return m_inner->sysCfgOsInfoIsX64(hOsInfo, value); });
    }
    ZLV_INT32 sysCfgOsInfoIsActiveOs(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) override
    {
        return pass("ZlvZRVSysCfgOsInfo_IsActiveOs", {In::handle(hOsInfo)}, {&value},
                    [&] { return m_inner->sysCfgOsInfoIsActiveOs(hOsInfo, value); });
    }

protected:
    // Runs around every call; `next` hands it to the inner backend and returns its result.
    virtual ZLV_INT32 around(const CallRecord& call, const std::function<ZLV_INT32()>& next) = 0;

    const std::shared_ptr<IZrAgentBackend>& inner() const { return m_inner; }

    // An agent parameter as it is recorded: a host name as text, the others as numbers.
    static In agentParam(ZLV_INT32 param, const void* value, ZLV_UINT32 size)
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

    // A reconfiguration resource's bytes as they are recorded; the automatic logon's hold a password.
    static In resourceIn(ZLV_INT32 resource, ZLV_INT32 format, const void* data, ZLV_UINT32 size)
    {
        In bytes = In::bytes(data, resourceSize(format, data, size));
        if (resource == OA_RSRC_AUTOLOGON_USER_INFO)
            bytes.hidden();
        return bytes;
    }

private:
    template <typename Next>
    ZLV_INT32 pass(const char* name, std::initializer_list<In> in, std::initializer_list<Out*> out, Next next)
    {
        const CallRecord call{name, in.begin(), in.size(), out.begin(), out.size()};
        return around(call, next);
    }

    const std::shared_ptr<IZrAgentBackend> m_inner;
};

} // namespace zrv
