#pragma once
// The model backend: the objects of the library and their plain values over a description of the
// source computer (Model.h). Setters store what they are given and getters answer it back, or the
// description's value, or a default. The live backend derives from it for what needs no network;
// the tests' scripted backend wraps it.

#include "platform/zragent/IZrAgentBackend.h"
#include "platform/zragent/Model.h"

#include <memory>
#include <mutex>

namespace zrv {

class ModelBackend : public IZrAgentBackend {
public:
    explicit ModelBackend(SourceComputer source) : m_source(std::move(source)) {}

    ZLV_INT32 apiInit(ZLV_UINT32 nFlags, ZLV_UINT32 nReserved, void* pReserved) override;
    ZLV_INT32 apiDeinit() override;
    ZLV_INT32 hndlListGetItemsCount(ZRV_HANDLE hList, OutNumber<ZLV_UINT32>& count) override;
    ZLV_INT32 hndlListGetItem(ZRV_HANDLE hList, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& item) override;
    ZLV_INT32 eventGetType(ZRV_HANDLE hEvent, OutNumber<ZLV_INT32>& type) override;
    ZLV_INT32 eventGetParam(ZRV_HANDLE hEvent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& param) override;
    ZLV_INT32 evtPrmToInt32(ZRV_HANDLE hParam, OutNumber<ZLV_INT32>& value) override;
    ZLV_INT32 evtPrmToUint32(ZRV_HANDLE hParam, OutNumber<ZLV_UINT32>& value) override;
    ZLV_INT32 evtPrmToUint64(ZRV_HANDLE hParam, OutNumber<ZLV_UINT64>& value) override;
    ZLV_INT32 evtPrmToHandle(ZRV_HANDLE hParam, OutNumber<ZRV_HANDLE>& value) override;
    ZLV_INT32 agentCreate(OutNumber<ZRV_HANDLE>& agent) override;
    ZLV_INT32 agentConfigure(ZRV_HANDLE hAgent, ZLV_INT32 nParam, const void* pValue, ZLV_UINT32 nSize, ZLV_UINT32 nFlags) override;
    ZLV_INT32 agentResetSession(ZRV_HANDLE hAgent) override;
    ZLV_INT32 agentIsConnected(ZRV_HANDLE hAgent, OutNumber<ZLV_BOOL>& connected) override;
    ZLV_INT32 agentGetSysCfg(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& sysCfg) override;
    ZLV_INT32 agentGetPeerInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& peerInfo) override;
    ZLV_INT32 agentGetAuthInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& authInfo) override;
    ZLV_INT32 agentGetInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& agentInfo) override;
    ZLV_INT32 agentInfoGetHostName(ZRV_HANDLE hAgentInfo, OutString& text) override;
    ZLV_INT32 agentInfoGetHostAddress(ZRV_HANDLE hAgentInfo, OutString& text) override;
    ZLV_INT32 peerInfoSetProductType(ZRV_HANDLE hPeerInfo, ZLV_INT32 nProductType) override;
    ZLV_INT32 peerInfoGetModes(ZRV_HANDLE hPeerInfo, OutNumber<ZLV_UINT32>& modes) override;
    ZLV_INT32 authInfoClear(ZRV_HANDLE hAuthInfo) override;
    ZLV_INT32 authInfoGetAuthType(ZRV_HANDLE hAuthInfo, OutNumber<ZLV_INT32>& type) override;
    ZLV_INT32 authInfoSetAuthType(ZRV_HANDLE hAuthInfo, ZLV_INT32 nType) override;
    ZLV_INT32 authInfoGetUser(ZRV_HANDLE hAuthInfo, OutString& text) override;
    ZLV_INT32 authInfoSetUser(ZRV_HANDLE hAuthInfo, const char* sUser) override;
    ZLV_INT32 authInfoGetDomain(ZRV_HANDLE hAuthInfo, OutString& text) override;
    ZLV_INT32 authInfoSetDomain(ZRV_HANDLE hAuthInfo, const char* sDomain) override;
    ZLV_INT32 authInfoGetPassword(ZRV_HANDLE hAuthInfo, OutString& text) override;
    ZLV_INT32 authInfoSetPassword(ZRV_HANDLE hAuthInfo, const char* sPassword) override;
    ZLV_INT32 authInfoSetDigest(ZRV_HANDLE hAuthInfo, const char* sDigest) override;
    ZLV_INT32 authInfoSetSalt(ZRV_HANDLE hAuthInfo, const char* sSalt) override;
    ZLV_INT32 udpGetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& plugin) override;
    ZLV_INT32 udpRegHandler(ZRV_HANDLE hPlugin, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) override;
    ZLV_INT32 udpWhoIsHereLookup(ZRV_HANDLE hPlugin) override;
    ZLV_INT32 udpPasscodeSet(ZRV_HANDLE hPlugin, const char* sPasscode) override;
    ZLV_INT32 udpWhoIsHereInfoGetEndpointInfo(ZRV_HANDLE hInfo, OutNumber<ZRV_HANDLE>& endpoint) override;
    ZLV_INT32 udpWhoIsHereInfoExtractListenAddr(ZRV_HANDLE hInfo, OutString& text) override;
    ZLV_INT32 udpWhoIsHereInfoExtractListenPort(ZRV_HANDLE hInfo, OutNumber<ZLV_UINT32>& port) override;
    ZLV_INT32 udpWhoIsHereInfoGetIAmInfo(ZRV_HANDLE hInfo, OutNumber<ZRV_HANDLE>& iAm) override;
    ZLV_INT32 udpEndpointInfoGetType(ZRV_HANDLE hEndpoint, OutNumber<ZLV_INT32>& type) override;
    ZLV_INT32 udpIAmInfoGetModes(ZRV_HANDLE hIAm, OutNumber<ZLV_UINT32>& modes) override;
    ZLV_INT32 udpIAmInfoGetHostName(ZRV_HANDLE hIAm, OutString& text) override;
    ZLV_INT32 udpIAmInfoGetProtoVerUsed(ZRV_HANDLE hIAm, OutNumber<ZLV_UINT32>& version) override;
    ZLV_INT32 udpPasscodeDataGetDigest(ZRV_HANDLE hData, OutString& text) override;
    ZLV_INT32 udpPasscodeDataGetSalt(ZRV_HANDLE hData, OutString& text) override;
    ZLV_INT32 migrationCreate(ZRV_HANDLE hAgent, ZLV_UINT64 hSdkServer, ZLV_INT32 nSide, OutNumber<ZRV_HANDLE>& migration) override;
    ZLV_INT32 migrationRegHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) override;
    ZLV_INT32 migrationUnregHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) override;
    ZLV_INT32 migrationSetType(ZRV_HANDLE hMigration, ZLV_INT32 nType) override;
    ZLV_INT32 migrationGetType(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& type) override;
    ZLV_INT32 migrationSetMigrateAsData(ZRV_HANDLE hMigration, ZLV_BOOL bAsData) override;
    ZLV_INT32 migrationIsMigrateAsData(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& asData) override;
    ZLV_INT32 migrationIsVmMustCreated(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& mustCreate) override;
    ZLV_INT32 migrationIsExtStorModeOnClient(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& extStor) override;
    ZLV_INT32 migrationGetMigrationState(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& state) override;
    ZLV_INT32 migrationSetVmProfileType(ZRV_HANDLE hMigration, ZLV_INT32 nProfile) override;
    ZLV_INT32 migrationGetVmProfileType(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& profile) override;
    ZLV_INT32 migrationSetBrowserSettingsMigrationEnabled(ZRV_HANDLE hMigration, ZLV_BOOL bEnabled) override;
    ZLV_INT32 migrationSkipBrowserSettingsMigration(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationSetIntegrationType(ZRV_HANDLE hMigration, ZLV_INT32 nType) override;
    ZLV_INT32 migrationSetSandboxed(ZRV_HANDLE hMigration, ZLV_BOOL bSandboxed) override;
    ZLV_INT32 migrationTurnAppListsUpdate(ZRV_HANDLE hMigration, ZLV_BOOL bOn) override;
    ZLV_INT32 migrationSetZlvConfigFile(ZRV_HANDLE hMigration, const char* sPath) override;
    ZLV_INT32 migrationGetVmConfigOsType(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& osType) override;
    ZLV_INT32 migrationSetVmName(ZRV_HANDLE hMigration, const char* sName) override;
    ZLV_INT32 migrationGetVmName(ZRV_HANDLE hMigration, OutString& text) override;
    ZLV_INT32 migrationSetGeneralHddName(ZRV_HANDLE hMigration, const char* sName) override;
    ZLV_INT32 migrationSetDestinationDir(ZRV_HANDLE hMigration, const char* sPath) override;
    ZLV_INT32 migrationGetDestinationDir(ZRV_HANDLE hMigration, OutString& text) override;
    ZLV_INT32 migrationGetInitialVmDirectory(ZRV_HANDLE hMigration, OutString& text) override;
    ZLV_INT32 migrationGetTempDataDir(ZRV_HANDLE hMigration, OutString& text) override;
    ZLV_INT32 migrationGetComputerName(ZRV_HANDLE hMigration, OutString& text) override;
    ZLV_INT32 migrationGetCompatibilityInfo(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& info) override;
    ZLV_INT32 migrationGetUserInfo(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& userInfo) override;
    ZLV_INT32 migrationGetUserProfilesCount(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& count) override;
    ZLV_INT32 migrationGetReconfigParams(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& params) override;
    ZLV_INT32 migrationCreateComputer(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationConnectComputer(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationInitializeComputer(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationIsComputerConnected(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& connected) override;
    ZLV_INT32 migrationCloseComputer(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationClearComputer(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationCheckCredentials(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationCheckBattery(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationGetLocalBatteryStatus(OutNumber<ZLV_BOOL>& online, OutNumber<ZRV_STATUS>& status) override;
    ZLV_INT32 migrationCaptureAllSupportedLayouts(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationGetCapturedLayoutsCount(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& count) override;
    ZLV_INT32 migrationValidateVmOs(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& result) override;
    ZLV_INT32 migrationGetDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& bytes) override;
    ZLV_INT32 migrationCopyVmOsInstallFiles(ZRV_HANDLE hMigration, const char* sSourcePath, const char* sDestPath, OutNumber<ZRV_STATUS>& status) override;
    ZLV_INT32 migrationIsDocsMigrationEnabled(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& enabled) override;
    ZLV_INT32 migrationHasDocsEncryptedFiles(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& encrypted) override;
    ZLV_INT32 migrationIsDocsOnlyMigration(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& docsOnly) override;
    ZLV_INT32 migrationSetDocsMigrationMode(ZRV_HANDLE hMigration, ZLV_INT32 nMode) override;
    ZLV_INT32 migrationGetDocsMigrationMode(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& mode) override;
    ZLV_INT32 migrationSetExcludeDocItemsMigration(ZRV_HANDLE hMigration, ZLV_BOOL bExclude) override;
    ZLV_INT32 migrationIsDocItemsMigrationExcluded(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& excluded) override;
    ZLV_INT32 migrationIsSingleAccountOnSource(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& single, OutNumber<ZRV_STATUS>& status) override;
    ZLV_INT32 migrationCollectUserInfo(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationCollectDocItemsTree(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationGetDocRootPath(ZRV_HANDLE hMigration, OutString& text) override;
    ZLV_INT32 migrationRemoveInaccessiblePaths(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationGetDocsDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& bytes) override;
    ZLV_INT32 migrationGetDocsDiskSpaceReserved(ZRV_HANDLE hMigration, ZLV_UINT64 nVmBytes, ZLV_UINT64 nDocsBytes, OutNumber<ZLV_UINT64>& reserved) override;
    ZLV_INT32 migrationPrepareToCopy(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status) override;
    ZLV_INT32 migrationPrepareToMigrate(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status) override;
    ZLV_INT32 migrationMigrate(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationResume(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationCancel(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationRemoveCreatedData(ZRV_HANDLE hMigration) override;
    ZLV_INT32 migrationSaveMigrationStatistic(ZRV_HANDLE hMigration, const char* sText) override;
    ZLV_INT32 compatibilityInfoIsCompatibilityMode(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 compatibilityInfoIsAutologonSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 compatibilityInfoIsBatteryCheckSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 compatibilityInfoIsCollectDocItemsTreeSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 compatibilityInfoIsBookmarksMigrationSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 compatibilityInfoIsCollectUserDataSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 userInfoGetName(ZRV_HANDLE hUserInfo, OutString& text) override;
    ZLV_INT32 userInfoGetDomain(ZRV_HANDLE hUserInfo, OutString& text) override;
    ZLV_INT32 userInfoGetDisplayName(ZRV_HANDLE hUserInfo, OutString& text) override;
    ZLV_INT32 userInfoGetInetPrincipalName(ZRV_HANDLE hUserInfo, OutString& text) override;
    ZLV_INT32 userInfoIsAutoLogonCanEnable(ZRV_HANDLE hUserInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 userInfoIsAutoLogonEnabled(ZRV_HANDLE hUserInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 reconfigParamsAddReconfigAction(ZRV_HANDLE hParams, ZLV_INT32 nAction) override;
    ZLV_INT32 reconfigParamsAddReconfigResource(ZRV_HANDLE hParams, ZLV_INT32 nResource, ZLV_INT32 nFormat, const void* pData, ZLV_UINT32 nSize) override;
    ZLV_INT32 sysCfgGetVmOs(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& osInfo) override;
    ZLV_INT32 sysCfgGetDiskList(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& list) override;
    ZLV_INT32 sysCfgGetVolumeList(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& list) override;
    ZLV_INT32 sysCfgItemGetSelection(ZRV_HANDLE hItem, OutNumber<ZLV_UINT32>& selection) override;
    ZLV_INT32 sysCfgItemSetSelected(ZRV_HANDLE hItem, ZLV_BOOL bSelected) override;
    ZLV_INT32 sysCfgDiskGetNumber(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& number) override;
    ZLV_INT32 sysCfgDiskGetSize(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT64>& bytes) override;
    ZLV_INT32 sysCfgDiskGetType(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& type) override;
    ZLV_INT32 sysCfgDiskGetIfaceType(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& ifaceType) override;
    ZLV_INT32 sysCfgDiskGetDevName(ZRV_HANDLE hDisk, OutString& text) override;
    ZLV_INT32 sysCfgDiskGetVolumeList(ZRV_HANDLE hDisk, OutNumber<ZRV_HANDLE>& layoutList) override;
    ZLV_INT32 sysCfgVolumeGetType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& type) override;
    ZLV_INT32 sysCfgVolumeGetSize(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT64>& bytes) override;
    ZLV_INT32 sysCfgVolumeGetCustomFlags(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& flags) override;
    ZLV_INT32 sysCfgVolumeGetPartitionType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& type) override;
    ZLV_INT32 sysCfgVolumeGetPartitionNumber(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& number) override;
    ZLV_INT32 sysCfgVolumeGetFsType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& fsType) override;
    ZLV_INT32 sysCfgVolumeGetFsLabel(ZRV_HANDLE hVolume, OutString& text) override;
    ZLV_INT32 sysCfgVolumeGetFsSpace(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT64>& total, OutNumber<ZLV_UINT64>& free, OutNumber<ZLV_UINT64>& used) override;
    ZLV_INT32 sysCfgVolumeGetDevName(ZRV_HANDLE hVolume, OutString& text) override;
    ZLV_INT32 sysCfgVolumeGetGuid(ZRV_HANDLE hVolume, OutString& text) override;
    ZLV_INT32 sysCfgVolumeGetMountPoint(ZRV_HANDLE hVolume, OutString& text) override;
    ZLV_INT32 sysCfgVolumeGetLvmName(ZRV_HANDLE hVolume, OutString& text) override;
    ZLV_INT32 sysCfgVolumeGetLvmGroupName(ZRV_HANDLE hVolume, OutString& text) override;
    ZLV_INT32 sysCfgVolumeGetOsInfoList(ZRV_HANDLE hVolume, OutNumber<ZRV_HANDLE>& list) override;
    ZLV_INT32 sysCfgOsInfoGetOsType(ZRV_HANDLE hOsInfo, OutNumber<ZLV_INT32>& type) override;
    ZLV_INT32 sysCfgOsInfoGetZlvOsVersion(ZRV_HANDLE hOsInfo, OutNumber<ZLV_UINT32>& version) override;
    ZLV_INT32 sysCfgOsInfoGetFullName(ZRV_HANDLE hOsInfo, OutString& text) override;
    ZLV_INT32 sysCfgOsInfoIsReconfigDataPresent(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 sysCfgOsInfoIsX64(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) override;
    ZLV_INT32 sysCfgOsInfoIsActiveOs(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) override;

private:
    // The operations most calls are: a named property of the object of a kind behind the handle.
    ZLV_INT32 getNumber(ZRV_HANDLE h, Kind kind, const char* prop, uint64_t def, Out& out);
    ZLV_INT32 getString(ZRV_HANDLE h, Kind kind, const char* prop, Out& out);
    ZLV_INT32 setNumber(ZRV_HANDLE h, Kind kind, const char* prop, int64_t value);
    ZLV_INT32 setString(ZRV_HANDLE h, Kind kind, const char* prop, const char* value);
    // Marks the property (when one is named) on an object of that kind.
    ZLV_INT32 action(ZRV_HANDLE h, Kind kind, const char* prop);

    ZLV_INT32 numberOfObject(const Object* object, const char* prop, uint64_t def, Out& out);
    ZLV_INT32 agentChild(ZRV_HANDLE hAgent, const char* which, Out& out);
    ZLV_INT32 migrationFlag(ZRV_HANDLE hMigration, const char* which, Out& out);
    ZLV_INT32 migrationChild(ZRV_HANDLE hMigration, const char* which, Out& out);
    ZLV_INT32 computerStep(ZRV_HANDLE hMigration, const char* step);
    ZLV_INT32 udpInfoChild(ZRV_HANDLE hInfo, bool endpoint, Out& out);
    ZLV_INT32 list(Out& out, std::vector<std::shared_ptr<Object>> items);
    ZLV_INT32 registerHandler(ZRV_HANDLE h, Kind kind, ZRV_EVENT_CALLBACK_FN callback, void* user);
    ZLV_INT32 paramNumber(ZRV_HANDLE hParam, Out& out);
    std::shared_ptr<SSysCfg> sysCfgOf(SAgent& agent);

    std::mutex m_mutex;   // the objects' properties; not held by the calls that may wait for a callback
    const SourceComputer m_source;
};

} // namespace zrv
