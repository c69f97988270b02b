#pragma once
// What carries out the calls of zragent.h: one typed method per function, with its input values
// as the C interface has them and its out values as slots (CallRecord.h). The exported functions
// call the backend the library chose through this interface; the journal wraps it
// (JournalBackend) and so may a backend made outside the library (Runtime.h). Handle references
// (ZlvZRVHandle_AddRef, _Free) are the library's own and never reach a backend.

#include "platform/zragent/CallRecord.h"

namespace zrv {

class IZrAgentBackend {
public:
    virtual ~IZrAgentBackend() = default;

    // Library start and end.
    virtual ZLV_INT32 apiInit(ZLV_UINT32 nFlags, ZLV_UINT32 nReserved, void* pReserved) = 0;
    virtual ZLV_INT32 apiDeinit() = 0;

    // Lists of handles.
    virtual ZLV_INT32 hndlListGetItemsCount(ZRV_HANDLE hList, OutNumber<ZLV_UINT32>& count) = 0;
    virtual ZLV_INT32 hndlListGetItem(ZRV_HANDLE hList, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& item) = 0;

    // Events and their parameters.
    virtual ZLV_INT32 eventGetType(ZRV_HANDLE hEvent, OutNumber<ZLV_INT32>& type) = 0;
    virtual ZLV_INT32 eventGetParam(ZRV_HANDLE hEvent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& param) = 0;
    virtual ZLV_INT32 evtPrmToInt32(ZRV_HANDLE hParam, OutNumber<ZLV_INT32>& value) = 0;
    virtual ZLV_INT32 evtPrmToUint32(ZRV_HANDLE hParam, OutNumber<ZLV_UINT32>& value) = 0;
    virtual ZLV_INT32 evtPrmToUint64(ZRV_HANDLE hParam, OutNumber<ZLV_UINT64>& value) = 0;
    virtual ZLV_INT32 evtPrmToHandle(ZRV_HANDLE hParam, OutNumber<ZRV_HANDLE>& value) = 0;

    // The agent connection, its peer and authentication information.
    virtual ZLV_INT32 agentCreate(OutNumber<ZRV_HANDLE>& agent) = 0;
    virtual ZLV_INT32 agentConfigure(ZRV_HANDLE hAgent, ZLV_INT32 nParam, const void* pValue, ZLV_UINT32 nSize, ZLV_UINT32 nFlags) = 0;
    virtual ZLV_INT32 agentResetSession(ZRV_HANDLE hAgent) = 0;
    virtual ZLV_INT32 agentIsConnected(ZRV_HANDLE hAgent, OutNumber<ZLV_BOOL>& connected) = 0;
    virtual ZLV_INT32 agentGetSysCfg(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& sysCfg) = 0;
    virtual ZLV_INT32 agentGetPeerInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& peerInfo) = 0;
    virtual ZLV_INT32 agentGetAuthInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& authInfo) = 0;
    virtual ZLV_INT32 agentGetInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& agentInfo) = 0;
    virtual ZLV_INT32 agentInfoGetHostName(ZRV_HANDLE hAgentInfo, OutString& text) = 0;
    virtual ZLV_INT32 agentInfoGetHostAddress(ZRV_HANDLE hAgentInfo, OutString& text) = 0;
    virtual ZLV_INT32 peerInfoSetProductType(ZRV_HANDLE hPeerInfo, ZLV_INT32 nProductType) = 0;
    virtual ZLV_INT32 peerInfoGetModes(ZRV_HANDLE hPeerInfo, OutNumber<ZLV_UINT32>& modes) = 0;
    virtual ZLV_INT32 authInfoClear(ZRV_HANDLE hAuthInfo) = 0;
    virtual ZLV_INT32 authInfoGetAuthType(ZRV_HANDLE hAuthInfo, OutNumber<ZLV_INT32>& type) = 0;
    virtual ZLV_INT32 authInfoSetAuthType(ZRV_HANDLE hAuthInfo, ZLV_INT32 nType) = 0;
    virtual ZLV_INT32 authInfoGetUser(ZRV_HANDLE hAuthInfo, OutString& text) = 0;
    virtual ZLV_INT32 authInfoSetUser(ZRV_HANDLE hAuthInfo, const char* sUser) = 0;
    virtual ZLV_INT32 authInfoGetDomain(ZRV_HANDLE hAuthInfo, OutString& text) = 0;
    virtual ZLV_INT32 authInfoSetDomain(ZRV_HANDLE hAuthInfo, const char* sDomain) = 0;
    virtual ZLV_INT32 authInfoGetPassword(ZRV_HANDLE hAuthInfo, OutString& text) = 0;
    virtual ZLV_INT32 authInfoSetPassword(ZRV_HANDLE hAuthInfo, const char* sPassword) = 0;
    virtual ZLV_INT32 authInfoSetDigest(ZRV_HANDLE hAuthInfo, const char* sDigest) = 0;
    virtual ZLV_INT32 authInfoSetSalt(ZRV_HANDLE hAuthInfo, const char* sSalt) = 0;

    // UDP discovery and passcode plug-ins.
    virtual ZLV_INT32 udpGetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& plugin) = 0;
    virtual ZLV_INT32 udpRegHandler(ZRV_HANDLE hPlugin, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) = 0;
    virtual ZLV_INT32 udpWhoIsHereLookup(ZRV_HANDLE hPlugin) = 0;
    virtual ZLV_INT32 udpPasscodeSet(ZRV_HANDLE hPlugin, const char* sPasscode) = 0;
    virtual ZLV_INT32 udpWhoIsHereInfoGetEndpointInfo(ZRV_HANDLE hInfo, OutNumber<ZRV_HANDLE>& endpoint) = 0;
    virtual ZLV_INT32 udpWhoIsHereInfoExtractListenAddr(ZRV_HANDLE hInfo, OutString& text) = 0;
    virtual ZLV_INT32 udpWhoIsHereInfoExtractListenPort(ZRV_HANDLE hInfo, OutNumber<ZLV_UINT32>& port) = 0;
    virtual ZLV_INT32 udpWhoIsHereInfoGetIAmInfo(ZRV_HANDLE hInfo, OutNumber<ZRV_HANDLE>& iAm) = 0;
    virtual ZLV_INT32 udpEndpointInfoGetType(ZRV_HANDLE hEndpoint, OutNumber<ZLV_INT32>& type) = 0;
    virtual ZLV_INT32 udpIAmInfoGetModes(ZRV_HANDLE hIAm, OutNumber<ZLV_UINT32>& modes) = 0;
    virtual ZLV_INT32 udpIAmInfoGetHostName(ZRV_HANDLE hIAm, OutString& text) = 0;
    virtual ZLV_INT32 udpIAmInfoGetProtoVerUsed(ZRV_HANDLE hIAm, OutNumber<ZLV_UINT32>& version) = 0;
    virtual ZLV_INT32 udpPasscodeDataGetDigest(ZRV_HANDLE hData, OutString& text) = 0;
    virtual ZLV_INT32 udpPasscodeDataGetSalt(ZRV_HANDLE hData, OutString& text) = 0;

    // The migration.
    virtual ZLV_INT32 migrationCreate(ZRV_HANDLE hAgent, ZLV_UINT64 hSdkServer, ZLV_INT32 nSide, OutNumber<ZRV_HANDLE>& migration) = 0;
    virtual ZLV_INT32 migrationRegHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) = 0;
    virtual ZLV_INT32 migrationUnregHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData) = 0;
    virtual ZLV_INT32 migrationSetType(ZRV_HANDLE hMigration, ZLV_INT32 nType) = 0;
    virtual ZLV_INT32 migrationGetType(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& type) = 0;
    virtual ZLV_INT32 migrationSetMigrateAsData(ZRV_HANDLE hMigration, ZLV_BOOL bAsData) = 0;
    virtual ZLV_INT32 migrationIsMigrateAsData(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& asData) = 0;
    virtual ZLV_INT32 migrationIsVmMustCreated(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& mustCreate) = 0;
    virtual ZLV_INT32 migrationIsExtStorModeOnClient(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& extStor) = 0;
    virtual ZLV_INT32 migrationGetMigrationState(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& state) = 0;
    virtual ZLV_INT32 migrationSetVmProfileType(ZRV_HANDLE hMigration, ZLV_INT32 nProfile) = 0;
    virtual ZLV_INT32 migrationGetVmProfileType(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& profile) = 0;
    virtual ZLV_INT32 migrationSetBrowserSettingsMigrationEnabled(ZRV_HANDLE hMigration, ZLV_BOOL bEnabled) = 0;
    virtual ZLV_INT32 migrationSkipBrowserSettingsMigration(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationSetIntegrationType(ZRV_HANDLE hMigration, ZLV_INT32 nType) = 0;
    virtual ZLV_INT32 migrationSetSandboxed(ZRV_HANDLE hMigration, ZLV_BOOL bSandboxed) = 0;
    virtual ZLV_INT32 migrationTurnAppListsUpdate(ZRV_HANDLE hMigration, ZLV_BOOL bOn) = 0;
    virtual ZLV_INT32 migrationSetZlvConfigFile(ZRV_HANDLE hMigration, const char* sPath) = 0;
    virtual ZLV_INT32 migrationGetVmConfigOsType(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& osType) = 0;
    virtual ZLV_INT32 migrationSetVmName(ZRV_HANDLE hMigration, const char* sName) = 0;
    virtual ZLV_INT32 migrationGetVmName(ZRV_HANDLE hMigration, OutString& text) = 0;
    virtual ZLV_INT32 migrationSetGeneralHddName(ZRV_HANDLE hMigration, const char* sName) = 0;
    virtual ZLV_INT32 migrationSetDestinationDir(ZRV_HANDLE hMigration, const char* sPath) = 0;
    virtual ZLV_INT32 migrationGetDestinationDir(ZRV_HANDLE hMigration, OutString& text) = 0;
    virtual ZLV_INT32 migrationGetInitialVmDirectory(ZRV_HANDLE hMigration, OutString& text) = 0;
    virtual ZLV_INT32 migrationGetTempDataDir(ZRV_HANDLE hMigration, OutString& text) = 0;
    virtual ZLV_INT32 migrationGetComputerName(ZRV_HANDLE hMigration, OutString& text) = 0;
    virtual ZLV_INT32 migrationGetCompatibilityInfo(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& info) = 0;
    virtual ZLV_INT32 migrationGetUserInfo(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& userInfo) = 0;
    virtual ZLV_INT32 migrationGetUserProfilesCount(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& count) = 0;
    virtual ZLV_INT32 migrationGetReconfigParams(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& params) = 0;
    virtual ZLV_INT32 migrationCreateComputer(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationConnectComputer(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationInitializeComputer(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationIsComputerConnected(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& connected) = 0;
    virtual ZLV_INT32 migrationCloseComputer(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationClearComputer(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationCheckCredentials(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationCheckBattery(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationGetLocalBatteryStatus(OutNumber<ZLV_BOOL>& online, OutNumber<ZRV_STATUS>& status) = 0;
    virtual ZLV_INT32 migrationCaptureAllSupportedLayouts(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationGetCapturedLayoutsCount(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& count) = 0;
    virtual ZLV_INT32 migrationValidateVmOs(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& result) = 0;
    virtual ZLV_INT32 migrationGetDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& bytes) = 0;
    virtual ZLV_INT32 migrationCopyVmOsInstallFiles(ZRV_HANDLE hMigration, const char* sSourcePath, const char* sDestPath, OutNumber<ZRV_STATUS>& status) = 0;
    virtual ZLV_INT32 migrationIsDocsMigrationEnabled(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& enabled) = 0;
    virtual ZLV_INT32 migrationHasDocsEncryptedFiles(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& encrypted) = 0;
    virtual ZLV_INT32 migrationIsDocsOnlyMigration(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& docsOnly) = 0;
    virtual ZLV_INT32 migrationSetDocsMigrationMode(ZRV_HANDLE hMigration, ZLV_INT32 nMode) = 0;
    virtual ZLV_INT32 migrationGetDocsMigrationMode(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& mode) = 0;
    virtual ZLV_INT32 migrationSetExcludeDocItemsMigration(ZRV_HANDLE hMigration, ZLV_BOOL bExclude) = 0;
    virtual ZLV_INT32 migrationIsDocItemsMigrationExcluded(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& excluded) = 0;
    virtual ZLV_INT32 migrationIsSingleAccountOnSource(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& single, OutNumber<ZRV_STATUS>& status) = 0;
    virtual ZLV_INT32 migrationCollectUserInfo(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationCollectDocItemsTree(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationGetDocRootPath(ZRV_HANDLE hMigration, OutString& text) = 0;
    virtual ZLV_INT32 migrationRemoveInaccessiblePaths(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationGetDocsDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& bytes) = 0;
    virtual ZLV_INT32 migrationGetDocsDiskSpaceReserved(ZRV_HANDLE hMigration, ZLV_UINT64 nVmBytes, ZLV_UINT64 nDocsBytes, OutNumber<ZLV_UINT64>& reserved) = 0;
    virtual ZLV_INT32 migrationPrepareToCopy(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status) = 0;
    virtual ZLV_INT32 migrationPrepareToMigrate(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status) = 0;
    virtual ZLV_INT32 migrationMigrate(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationResume(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationCancel(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationRemoveCreatedData(ZRV_HANDLE hMigration) = 0;
    virtual ZLV_INT32 migrationSaveMigrationStatistic(ZRV_HANDLE hMigration, const char* sText) = 0;

    // Compatibility information and the source computer's user.
    virtual ZLV_INT32 compatibilityInfoIsCompatibilityMode(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 compatibilityInfoIsAutologonSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 compatibilityInfoIsBatteryCheckSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 compatibilityInfoIsCollectDocItemsTreeSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 compatibilityInfoIsBookmarksMigrationSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 compatibilityInfoIsCollectUserDataSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 userInfoGetName(ZRV_HANDLE hUserInfo, OutString& text) = 0;
    virtual ZLV_INT32 userInfoGetDomain(ZRV_HANDLE hUserInfo, OutString& text) = 0;
    virtual ZLV_INT32 userInfoGetDisplayName(ZRV_HANDLE hUserInfo, OutString& text) = 0;
    virtual ZLV_INT32 userInfoGetInetPrincipalName(ZRV_HANDLE hUserInfo, OutString& text) = 0;
    virtual ZLV_INT32 userInfoIsAutoLogonCanEnable(ZRV_HANDLE hUserInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 userInfoIsAutoLogonEnabled(ZRV_HANDLE hUserInfo, OutNumber<ZLV_BOOL>& value) = 0;

    // Reconfiguration parameters of the new virtual machine.
    virtual ZLV_INT32 reconfigParamsAddReconfigAction(ZRV_HANDLE hParams, ZLV_INT32 nAction) = 0;
    virtual ZLV_INT32 reconfigParamsAddReconfigResource(ZRV_HANDLE hParams, ZLV_INT32 nResource, ZLV_INT32 nFormat, const void* pData, ZLV_UINT32 nSize) = 0;

    // The source computer's system configuration.
    virtual ZLV_INT32 sysCfgGetVmOs(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& osInfo) = 0;
    virtual ZLV_INT32 sysCfgGetDiskList(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& list) = 0;
    virtual ZLV_INT32 sysCfgGetVolumeList(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& list) = 0;
    virtual ZLV_INT32 sysCfgItemGetSelection(ZRV_HANDLE hItem, OutNumber<ZLV_UINT32>& selection) = 0;
    virtual ZLV_INT32 sysCfgItemSetSelected(ZRV_HANDLE hItem, ZLV_BOOL bSelected) = 0;
    virtual ZLV_INT32 sysCfgDiskGetNumber(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& number) = 0;
    virtual ZLV_INT32 sysCfgDiskGetSize(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT64>& bytes) = 0;
    virtual ZLV_INT32 sysCfgDiskGetType(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& type) = 0;
    virtual ZLV_INT32 sysCfgDiskGetIfaceType(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& ifaceType) = 0;
    virtual ZLV_INT32 sysCfgDiskGetDevName(ZRV_HANDLE hDisk, OutString& text) = 0;
    virtual ZLV_INT32 sysCfgDiskGetVolumeList(ZRV_HANDLE hDisk, OutNumber<ZRV_HANDLE>& layoutList) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& type) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetSize(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT64>& bytes) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetCustomFlags(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& flags) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetPartitionType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& type) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetPartitionNumber(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& number) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetFsType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& fsType) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetFsLabel(ZRV_HANDLE hVolume, OutString& text) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetFsSpace(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT64>& total, OutNumber<ZLV_UINT64>& free, OutNumber<ZLV_UINT64>& used) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetDevName(ZRV_HANDLE hVolume, OutString& text) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetGuid(ZRV_HANDLE hVolume, OutString& text) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetMountPoint(ZRV_HANDLE hVolume, OutString& text) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetLvmName(ZRV_HANDLE hVolume, OutString& text) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetLvmGroupName(ZRV_HANDLE hVolume, OutString& text) = 0;
    virtual ZLV_INT32 sysCfgVolumeGetOsInfoList(ZRV_HANDLE hVolume, OutNumber<ZRV_HANDLE>& list) = 0;
    virtual ZLV_INT32 sysCfgOsInfoGetOsType(ZRV_HANDLE hOsInfo, OutNumber<ZLV_INT32>& type) = 0;
    virtual ZLV_INT32 sysCfgOsInfoGetZlvOsVersion(ZRV_HANDLE hOsInfo, OutNumber<ZLV_UINT32>& version) = 0;
    virtual ZLV_INT32 sysCfgOsInfoGetFullName(ZRV_HANDLE hOsInfo, OutString& text) = 0;
    virtual ZLV_INT32 sysCfgOsInfoIsReconfigDataPresent(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 sysCfgOsInfoIsX64(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) = 0;
    virtual ZLV_INT32 sysCfgOsInfoIsActiveOs(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value) = 0;
};

} // namespace zrv
