#pragma once
/* The migration-agent library (libzlv_zragent): the migration object, the agent connection, the
 * source computer's system configuration, authentication information, the UDP discovery and
 * passcode plug-ins, events and handles.
 *
 * Results. Every call returns a 32-bit result: negative is a failure (ZRV_E_*), 0 or a positive
 * value success. Operations that run a step of the migration report its status (ZRV_STATUS,
 * ZRV_STATUS_SUCCESS on success) through an out value; operations that only start work answer
 * later through events.
 *
 * Handles. Objects are 32-bit handles, 0 is none. A handle returned through an out-parameter
 * carries one reference owned by the caller; ZlvZRVHandle_AddRef takes another, ZlvZRVHandle_Free
 * drops one. Freeing a handle that holds no reference (0, one freed already) answers
 * ZRV_E_INVALID_HANDLE and is logged; handles are not reused, so no other object loses one.
 *
 * Strings go in as UTF-8 and come out through getters of one form:
 *     ZLV_INT32 Get(ZRV_HANDLE h, char* buffer, ZLV_UINT32* size)
 * A null buffer (or one smaller than needed) stores the size the string needs, its terminating
 * zero included, and answers ZRV_E_BUFFER_TOO_SMALL; a large enough buffer receives the string
 * and its terminator, and *size the bytes written. ZRV_S_NO_VALUE (positive) means there is no
 * string to read.
 *
 * Events. A callback registered on a migration or a UDP plug-in is called on a thread of the
 * library with the event handle (which the library holds for the duration of the call) and the
 * user data. Once the call that unregisters it (or replaces it) has returned, the old callback is
 * not running and is not called again. The backend is chosen by the environment variable
 * ZLV_ZRAGENT_BACKEND ("live", the default, or "scenario:FILE" where the tests' library
 * libzlv_zragent_testing is loaded) at the first ZlvZRVApi_Init. */

#include "common/ZlvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZRV_API __attribute__((visibility("default")))
#else
#define ZRV_API
#endif

typedef ZLV_UINT32 ZRV_HANDLE;
#define ZRV_INVALID_HANDLE 0u

/* Status of a migration step (the agent's status codes). */
typedef ZLV_UINT32 ZRV_STATUS;
#define ZRV_STATUS_SUCCESS 0x8000000u

/* Results of the calls. */
#define ZRV_S_OK 0
#define ZRV_S_NO_VALUE 1                               /* a string getter has nothing to read */
#define ZRV_E_FAIL ((ZLV_INT32)0x80000000u)
#define ZRV_E_OUT_OF_MEMORY ((ZLV_INT32)0x80000002u)
#define ZRV_E_INVALID_ARG ((ZLV_INT32)0x80000003u)      /* a missing or unusable argument */
#define ZRV_E_NOT_IMPLEMENTED ((ZLV_INT32)0x80000004u)
#define ZRV_E_BUFFER_TOO_SMALL ((ZLV_INT32)0x80000006u)
#define ZRV_E_INVALID_HANDLE ((ZLV_INT32)0x80000007u)   /* none, freed, or of another kind */
#define ZRV_E_NOT_INITIALIZED ((ZLV_INT32)0x80000008u)
#define ZRV_E_WRONG_STATE ((ZLV_INT32)0x80000009u)
#define ZRV_E_TIMEOUT ((ZLV_INT32)0x8000000Au)

/* The event callback; the event handle arrives as the pointer's value. */
typedef ZLV_INT32 (*ZRV_EVENT_CALLBACK_FN)(void* hEvent, void* pUserData);
#define ZRV_EVENT_HANDLE(p) ((ZRV_HANDLE)(uintptr_t)(p))

/* Event types. */
#define ZRV_EVENT_NOTIFICATION 10           /* NOTIFICATION_WORKING type, datum */
#define ZRV_EVENT_NOTIFICATION_PROGRESS 11  /* type, two 16-bit counts, two 64-bit amounts */
#define ZRV_EVENT_MIGRATION_NOTIFY 12       /* MigrationNotification, ZRV_STATUS */
#define ZRV_EVENT_MIGRATION_PROGRESS 13     /* stage, percent of the stage, overall percent */
#define ZRV_EVENT_MIGRATION_STATE 14        /* migration state */
#define ZRV_EVENT_UDP_WHOISHERE 100         /* ZRV_UDP_PACKET_TYPE, who-is-here info handle */
#define ZRV_EVENT_UDP_PASSCODE_CONNECT 101  /* sender's who-is-here info, passcode data handle */

/* Client notifications of a migration (event ZRV_EVENT_MIGRATION_NOTIFY, parameter 0). */
typedef enum MigrationNotification {
    MN_CONNECT = 1,                 /* connection result */
    MN_DISCONNECT = 2,              /* connection lost */
    MN_HANDSHAKE = 3,               /* handshake done */
    MN_INITIALIZE_COMPUTER = 5,     /* source computer initialised */
    MN_MIGRATE_DATA = 6,            /* data migration */
    MN_MIGRATE_DATA_NEXT = 7,       /* data migration, next item */
    MN_MIGRATION_FINISHED = 9,
    MN_MIGRATION_ERROR = 12,
    MN_MIGRATION_STARTED = 13,
    MN_MIGRATION_RESUMED = 14,
    MN_MIGRATION_CANCELLED = 15,
    MN_CHECK_CREDENTIALS = 17,      /* credentials checked */
    MN_COLLECT_USER_INFO = 18,      /* the users' documents collected */
    MN_COLLECT_DOC_ITEMS_TREE = 19, /* documents tree collected */
    MN_CHECK_BATTERY = 20,          /* source battery checked */
    MN_BROWSER_STATE = 21,
    MN_ROLLBACK_STEP = 22
} MigrationNotification;

/* Status of MN_MIGRATION_ERROR when the destination ran out of space. */
#define ZRV_STATUS_DESTINATION_FULL 0x8B52004u

/* Sides of a migration (ZlvZRVMigration_Create). */
#define ZRV_SIDE_AGENT 1
#define ZRV_SIDE_CLIENT 2

/* Migration types. */
typedef enum ZRV_MIGRATION_TYPE {
    MT_UNKNOWN = 0,
    MT_P2V_WITHIN_NET = 1,
    MT_P2V_WITHIN_USB = 2,
    MT_P2V_WITHIN_EXTSTOR = 3,
    MT_P2V_WITHIN_NET_NO_RSM = 4
} ZRV_MIGRATION_TYPE;

/* VM profiles; 1 to 3 are the further profiles of the GUI library's list. */
#define VMP_PRODUCTIVITY 0

/* Documents migration modes. */
#define DMM_NONE 0
#define DMM_CURRENT_USER 1
#define DMM_ALL_USERS 2

/* Integration types. */
#define IT_LIKE_A_MAC 0

/* Guest operating-system type of Windows (ZlvZRVSysCfgOsInfo_GetOsType). */
#define ZRV_OS_TYPE_WINDOWS 2

/* Product type of a peer (ZlvZRVPeerInfo_SetProductType). */
#define ZR_PROD_APPSTORE 12

/* Reconfiguration actions and resources of the new virtual machine, and resource data formats. */
#define OA_DEPLOY_TOOLS_INST_HLPR 4
#define OA_DISABLE_AUTORUNS 13
#define OA_ENABLE_AUTOLOGON 14
#define OA_DISABLE_ZRV_AUTORUN 15
#define OA_RSRC_APPLIST_FILE 11
#define OA_RSRC_AUTOLOGON_USER_INFO 13  /* user, domain and password: never logged */
#define ZRVFD_STRING 5                  /* a zero-terminated string; size 0 */
#define ZRVFD_STRING_LIST 6             /* strings separated by one zero byte; size in bytes */

/* Agent parameters (ZlvZRAgent_Configure). */
#define ZRV_AGENT_PARAM_USED_PROTOCOL_VERSION 0
#define ZRV_AGENT_PARAM_HOST 1          /* UTF-8 text; size 0 for a zero-terminated one */
#define ZRV_AGENT_PARAM_PORT 2          /* 4-byte value */
#define ZRV_AGENT_PARAM_SEC_LEVEL 3     /* 4-byte value */

/* Authentication types (ZlvZRAuthInfo_SetAuthType). */
#define ZRV_AUTH_TYPE_NONE 0
#define ZRV_AUTH_TYPE_PASSWORD 1        /* user, domain and password */
#define ZRV_AUTH_TYPE_PASSCODE 4        /* passcode digest and salt */

/* UDP plug-ins (ZlvZRVUdp_GetPlugin) and what they report. */
#define ZRV_UDP_PLUGIN_WHOISHERE 0
#define ZRV_UDP_PLUGIN_PASSCODE 1
typedef enum ZRV_UDP_PACKET_TYPE {
    ZRV_UDP_PACKET_IAM = 0,         /* an agent announces itself */
    ZRV_UDP_PACKET_BYE = 1,         /* an agent withdraws */
    ZRV_UDP_PACKET_IAM_REPLY = 2    /* an agent answers a lookup */
} ZRV_UDP_PACKET_TYPE;
#define ZRV_UDP_ENDPOINT_AGENT 2

/* Library. */
ZRV_API ZLV_INT32 ZlvZRVApi_Init(ZLV_UINT32 nFlags, ZLV_UINT32 nReserved, void* pReserved);
ZRV_API ZLV_INT32 ZlvZRVApi_Deinit(void);

/* Handles. */
ZRV_API ZLV_INT32 ZlvZRVHandle_AddRef(ZRV_HANDLE handle);
ZRV_API ZLV_INT32 ZlvZRVHandle_Free(ZRV_HANDLE handle);

/* Lists of handles (disks, volumes, layouts, operating systems). */
ZRV_API ZLV_INT32 ZlvZRVHndlList_GetItemsCount(ZRV_HANDLE hList, ZLV_UINT32* pnCount);
ZRV_API ZLV_INT32 ZlvZRVHndlList_GetItem(ZRV_HANDLE hList, ZLV_UINT32 nIndex, ZRV_HANDLE* phItem);

/* Events and their parameters. */
ZRV_API ZLV_INT32 ZlvZRVEvent_GetType(ZRV_HANDLE hEvent, ZLV_INT32* pnType);
ZRV_API ZLV_INT32 ZlvZRVEvent_GetParam(ZRV_HANDLE hEvent, ZLV_UINT32 nIndex, ZRV_HANDLE* phParam);
ZRV_API ZLV_INT32 ZlvZRVEvtPrm_ToInt32(ZRV_HANDLE hParam, ZLV_INT32* pnValue);
ZRV_API ZLV_INT32 ZlvZRVEvtPrm_ToUint32(ZRV_HANDLE hParam, ZLV_UINT32* pnValue);
ZRV_API ZLV_INT32 ZlvZRVEvtPrm_ToUint64(ZRV_HANDLE hParam, ZLV_UINT64* pnValue);
ZRV_API ZLV_INT32 ZlvZRVEvtPrm_ToHandle(ZRV_HANDLE hParam, ZRV_HANDLE* phValue);

/* Agent: the connection to the agent on the source computer. */
ZRV_API ZLV_INT32 ZlvZRAgent_Create(ZRV_HANDLE* phAgent);
ZRV_API ZLV_INT32 ZlvZRAgent_Configure(ZRV_HANDLE hAgent, ZLV_INT32 nParam, const void* pValue,
                                       ZLV_UINT32 nSize, ZLV_UINT32 nFlags);
ZRV_API ZLV_INT32 ZlvZRAgent_ResetSession(ZRV_HANDLE hAgent);
ZRV_API ZLV_INT32 ZlvZRAgent_IsConnected(ZRV_HANDLE hAgent, ZLV_BOOL* pbConnected);
ZRV_API ZLV_INT32 ZlvZRAgent_GetSysCfg(ZRV_HANDLE hAgent, ZRV_HANDLE* phSysCfg);
ZRV_API ZLV_INT32 ZlvZRAgent_GetPeerInfo(ZRV_HANDLE hAgent, ZRV_HANDLE* phPeerInfo);
ZRV_API ZLV_INT32 ZlvZRAgent_GetAuthInfo(ZRV_HANDLE hAgent, ZRV_HANDLE* phAuthInfo);
ZRV_API ZLV_INT32 ZlvZRAgent_GetInfo(ZRV_HANDLE hAgent, ZRV_HANDLE* phAgentInfo);
ZRV_API ZLV_INT32 ZlvZRAgentInfo_GetHostName(ZRV_HANDLE hAgentInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRAgentInfo_GetHostAddress(ZRV_HANDLE hAgentInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVPeerInfo_SetProductType(ZRV_HANDLE hPeerInfo, ZLV_INT32 nProductType);
ZRV_API ZLV_INT32 ZlvZRVPeerInfo_GetModes(ZRV_HANDLE hPeerInfo, ZLV_UINT32* pnModes);

/* Authentication information of the agent connection. Passwords, digests and salts are never
 * logged. */
ZRV_API ZLV_INT32 ZlvZRAuthInfo_Clear(ZRV_HANDLE hAuthInfo);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_GetAuthType(ZRV_HANDLE hAuthInfo, ZLV_INT32* pnType);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_SetAuthType(ZRV_HANDLE hAuthInfo, ZLV_INT32 nType);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_GetUser(ZRV_HANDLE hAuthInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_SetUser(ZRV_HANDLE hAuthInfo, const char* sUser);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_GetDomain(ZRV_HANDLE hAuthInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_SetDomain(ZRV_HANDLE hAuthInfo, const char* sDomain);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_GetPassword(ZRV_HANDLE hAuthInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_SetPassword(ZRV_HANDLE hAuthInfo, const char* sPassword);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_SetDigest(ZRV_HANDLE hAuthInfo, const char* sDigest);
ZRV_API ZLV_INT32 ZlvZRAuthInfo_SetSalt(ZRV_HANDLE hAuthInfo, const char* sSalt);

/* UDP discovery ('whoishere') and passcode plug-ins of an agent. */
ZRV_API ZLV_INT32 ZlvZRVUdp_GetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 nIndex, ZRV_HANDLE* phPlugin);
/* A null callback unregisters; the user data goes to the callback as given, null too. */
ZRV_API ZLV_INT32 ZlvZRVUdp_RegHandler(ZRV_HANDLE hPlugin, ZRV_EVENT_CALLBACK_FN pCallback,
                                       void* pUserData);
ZRV_API ZLV_INT32 ZlvZRVUdpWhoIsHere_Lookup(ZRV_HANDLE hPlugin);
/* The passcode on offer, zero-terminated; "" withdraws it. Never logged. */
ZRV_API ZLV_INT32 ZlvZRVUdpPasscode_Set(ZRV_HANDLE hPlugin, const char* sPasscode);
ZRV_API ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo(ZRV_HANDLE hInfo, ZRV_HANDLE* phEndpoint);
ZRV_API ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr(ZRV_HANDLE hInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_ExtractListenPort(ZRV_HANDLE hInfo, ZLV_UINT32* pnPort);
ZRV_API ZLV_INT32 ZlvZRVUdpWhoIsHereInfo_GetIAmInfo(ZRV_HANDLE hInfo, ZRV_HANDLE* phIAm);
ZRV_API ZLV_INT32 ZlvZRVUdpEndpointInfo_GetType(ZRV_HANDLE hEndpoint, ZLV_INT32* pnType);
ZRV_API ZLV_INT32 ZlvZRVUdpIAmInfo_GetModes(ZRV_HANDLE hIAm, ZLV_UINT32* pnModes);
ZRV_API ZLV_INT32 ZlvZRVUdpIAmInfo_GetHostName(ZRV_HANDLE hIAm, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVUdpIAmInfo_GetProtoVerUsed(ZRV_HANDLE hIAm, ZLV_UINT32* pnVersion);
ZRV_API ZLV_INT32 ZlvZRVUdpPasscodeData_GetDigest(ZRV_HANDLE hData, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVUdpPasscodeData_GetSalt(ZRV_HANDLE hData, char* sBuf, ZLV_UINT32* pnSize);

/* Migration: creation, events and settings. nSide is ZRV_SIDE_AGENT or ZRV_SIDE_CLIENT;
 * hSdkServer is the SDK's server handle (0: none), which the library does not keep. */
ZRV_API ZLV_INT32 ZlvZRVMigration_Create(ZRV_HANDLE hAgent, ZLV_UINT64 hSdkServer, ZLV_INT32 nSide,
                                         ZRV_HANDLE* phMigration);
/* A null callback unregisters, as ZlvZRVMigration_UnregHandler does; the user data goes to the
 * callback as given, null too. */
ZRV_API ZLV_INT32 ZlvZRVMigration_RegHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback,
                                             void* pUserData);
ZRV_API ZLV_INT32 ZlvZRVMigration_UnregHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback,
                                               void* pUserData);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetType(ZRV_HANDLE hMigration, ZLV_INT32 nType);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetType(ZRV_HANDLE hMigration, ZLV_INT32* pnType);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetMigrateAsData(ZRV_HANDLE hMigration, ZLV_BOOL bAsData);
ZRV_API ZLV_INT32 ZlvZRVMigration_IsMigrateAsData(ZRV_HANDLE hMigration, ZLV_BOOL* pbAsData);
ZRV_API ZLV_INT32 ZlvZRVMigration_IsVmMustCreated(ZRV_HANDLE hMigration, ZLV_BOOL* pbMustCreate);
ZRV_API ZLV_INT32 ZlvZRVMigration_IsExtStorModeOnClient(ZRV_HANDLE hMigration, ZLV_BOOL* pbExtStor);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetMigrationState(ZRV_HANDLE hMigration, ZLV_INT32* pnState);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetVmProfileType(ZRV_HANDLE hMigration, ZLV_INT32 nProfile);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetVmProfileType(ZRV_HANDLE hMigration, ZLV_INT32* pnProfile);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetBrowserSettingsMigrationEnabled(ZRV_HANDLE hMigration, ZLV_BOOL bEnabled);
ZRV_API ZLV_INT32 ZlvZRVMigration_SkipBrowserSettingsMigration(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetIntegrationType(ZRV_HANDLE hMigration, ZLV_INT32 nType);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetSandboxed(ZRV_HANDLE hMigration, ZLV_BOOL bSandboxed);
ZRV_API ZLV_INT32 ZlvZRVMigration_TurnAppListsUpdate(ZRV_HANDLE hMigration, ZLV_BOOL bOn);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetZlvConfigFile(ZRV_HANDLE hMigration, const char* sPath);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetVmConfigOsType(ZRV_HANDLE hMigration, ZLV_UINT32* pnOsType);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetVmName(ZRV_HANDLE hMigration, const char* sName);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetVmName(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetGeneralHddName(ZRV_HANDLE hMigration, const char* sName);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetDestinationDir(ZRV_HANDLE hMigration, const char* sPath);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetDestinationDir(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetInitialVmDirectory(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetTempDataDir(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetComputerName(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetCompatibilityInfo(ZRV_HANDLE hMigration, ZRV_HANDLE* phInfo);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetUserInfo(ZRV_HANDLE hMigration, ZRV_HANDLE* phUserInfo);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetUserProfilesCount(ZRV_HANDLE hMigration, ZLV_UINT32* pnCount);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetReconfigParams(ZRV_HANDLE hMigration, ZRV_HANDLE* phParams);

/* Migration: the source computer. These only start work; the outcome arrives as a notification. */
ZRV_API ZLV_INT32 ZlvZRVMigration_CreateComputer(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_ConnectComputer(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_InitializeComputer(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_IsComputerConnected(ZRV_HANDLE hMigration, ZLV_BOOL* pbConnected);
ZRV_API ZLV_INT32 ZlvZRVMigration_CloseComputer(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_ClearComputer(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_CheckCredentials(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_CheckBattery(ZRV_HANDLE hMigration);
/* This computer's power supply: whether it runs on line power, and the status of the query. */
ZRV_API ZLV_INT32 ZlvZRVMigration_GetLocalBatteryStatus(ZLV_BOOL* pbOnline, ZRV_STATUS* pnStatus);

/* Migration: disks, the guest operating system and the documents. */
ZRV_API ZLV_INT32 ZlvZRVMigration_CaptureAllSupportedLayouts(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetCapturedLayoutsCount(ZRV_HANDLE hMigration, ZLV_UINT32* pnCount);
/* *pnResult: the validation result (1 to 11) of the operating system for a virtual machine. */
ZRV_API ZLV_INT32 ZlvZRVMigration_ValidateVmOs(ZRV_HANDLE hMigration, ZLV_INT32* pnResult);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetDiskSpaceRequired(ZRV_HANDLE hMigration, ZLV_UINT64* pnBytes);
ZRV_API ZLV_INT32 ZlvZRVMigration_CopyVmOsInstallFiles(ZRV_HANDLE hMigration, const char* sSourcePath,
                                                       const char* sDestPath, ZRV_STATUS* pnStatus);
ZRV_API ZLV_INT32 ZlvZRVMigration_IsDocsMigrationEnabled(ZRV_HANDLE hMigration, ZLV_BOOL* pbEnabled);
ZRV_API ZLV_INT32 ZlvZRVMigration_HasDocsEncryptedFiles(ZRV_HANDLE hMigration, ZLV_BOOL* pbEncrypted);
ZRV_API ZLV_INT32 ZlvZRVMigration_IsDocsOnlyMigration(ZRV_HANDLE hMigration, ZLV_BOOL* pbDocsOnly);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetDocsMigrationMode(ZRV_HANDLE hMigration, ZLV_INT32 nMode);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetDocsMigrationMode(ZRV_HANDLE hMigration, ZLV_INT32* pnMode);
ZRV_API ZLV_INT32 ZlvZRVMigration_SetExcludeDocItemsMigration(ZRV_HANDLE hMigration, ZLV_BOOL bExclude);
ZRV_API ZLV_INT32 ZlvZRVMigration_IsDocItemsMigrationExcluded(ZRV_HANDLE hMigration, ZLV_BOOL* pbExcluded);
ZRV_API ZLV_INT32 ZlvZRVMigration_IsSingleAccountOnSource(ZRV_HANDLE hMigration, ZLV_BOOL* pbSingle,
                                                          ZRV_STATUS* pnStatus);
ZRV_API ZLV_INT32 ZlvZRVMigration_CollectUserInfo(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_CollectDocItemsTree(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetDocRootPath(ZRV_HANDLE hMigration, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVMigration_RemoveInaccessiblePaths(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetDocsDiskSpaceRequired(ZRV_HANDLE hMigration, ZLV_UINT64* pnBytes);
ZRV_API ZLV_INT32 ZlvZRVMigration_GetDocsDiskSpaceReserved(ZRV_HANDLE hMigration, ZLV_UINT64 nVmBytes,
                                                           ZLV_UINT64 nDocsBytes, ZLV_UINT64* pnReserved);

/* Migration: the run. */
ZRV_API ZLV_INT32 ZlvZRVMigration_PrepareToCopy(ZRV_HANDLE hMigration, ZRV_STATUS* pnStatus);
ZRV_API ZLV_INT32 ZlvZRVMigration_PrepareToMigrate(ZRV_HANDLE hMigration, ZRV_STATUS* pnStatus);
ZRV_API ZLV_INT32 ZlvZRVMigration_Migrate(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_Resume(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_Cancel(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_RemoveCreatedData(ZRV_HANDLE hMigration);
ZRV_API ZLV_INT32 ZlvZRVMigration_SaveMigrationStatistic(ZRV_HANDLE hMigration, const char* sText);

/* Compatibility information of the source's agent. */
ZRV_API ZLV_INT32 ZlvZRVCompatibilityInfo_IsCompatibilityMode(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue);
ZRV_API ZLV_INT32 ZlvZRVCompatibilityInfo_IsAutologonSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue);
ZRV_API ZLV_INT32 ZlvZRVCompatibilityInfo_IsBatteryCheckSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue);
ZRV_API ZLV_INT32 ZlvZRVCompatibilityInfo_IsCollectDocItemsTreeSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue);
ZRV_API ZLV_INT32 ZlvZRVCompatibilityInfo_IsBookmarksMigrationSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue);
ZRV_API ZLV_INT32 ZlvZRVCompatibilityInfo_IsCollectUserDataSupported(ZRV_HANDLE hInfo, ZLV_BOOL* pbValue);

/* The source computer's current user. */
ZRV_API ZLV_INT32 ZlvZRVUserInfo_GetName(ZRV_HANDLE hUserInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVUserInfo_GetDomain(ZRV_HANDLE hUserInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVUserInfo_GetDisplayName(ZRV_HANDLE hUserInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVUserInfo_GetInetPrincipalName(ZRV_HANDLE hUserInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVUserInfo_IsAutoLogonCanEnable(ZRV_HANDLE hUserInfo, ZLV_BOOL* pbValue);
ZRV_API ZLV_INT32 ZlvZRVUserInfo_IsAutoLogonEnabled(ZRV_HANDLE hUserInfo, ZLV_BOOL* pbValue);

/* Reconfiguration parameters of the new virtual machine (OA_*, ZRVFD_*). */
ZRV_API ZLV_INT32 ZlvZRVReconfigParams_AddReconfigAction(ZRV_HANDLE hParams, ZLV_INT32 nAction);
ZRV_API ZLV_INT32 ZlvZRVReconfigParams_AddReconfigResource(ZRV_HANDLE hParams, ZLV_INT32 nResource,
                                                           ZLV_INT32 nFormat, const void* pData,
                                                           ZLV_UINT32 nSize);

/* System configuration of the source computer. Selections are ZLV_TERNARY_* values; a disk's is
 * that of its layouts (undefined when they differ). */
ZRV_API ZLV_INT32 ZlvZRVSysCfg_GetVmOs(ZRV_HANDLE hSysCfg, ZRV_HANDLE* phOsInfo);
ZRV_API ZLV_INT32 ZlvZRVSysCfg_GetDiskList(ZRV_HANDLE hSysCfg, ZRV_HANDLE* phList);
ZRV_API ZLV_INT32 ZlvZRVSysCfg_GetVolumeList(ZRV_HANDLE hSysCfg, ZRV_HANDLE* phList);
ZRV_API ZLV_INT32 ZlvZRVSysCfgItem_GetSelection(ZRV_HANDLE hItem, ZLV_UINT32* pnSelection);
ZRV_API ZLV_INT32 ZlvZRVSysCfgItem_SetSelected(ZRV_HANDLE hItem, ZLV_BOOL bSelected);
ZRV_API ZLV_INT32 ZlvZRVSysCfgDisk_GetNumber(ZRV_HANDLE hDisk, ZLV_UINT32* pnNumber);
ZRV_API ZLV_INT32 ZlvZRVSysCfgDisk_GetSize(ZRV_HANDLE hDisk, ZLV_UINT64* pnBytes);
ZRV_API ZLV_INT32 ZlvZRVSysCfgDisk_GetType(ZRV_HANDLE hDisk, ZLV_UINT32* pnType);
ZRV_API ZLV_INT32 ZlvZRVSysCfgDisk_GetIfaceType(ZRV_HANDLE hDisk, ZLV_UINT32* pnIfaceType);
ZRV_API ZLV_INT32 ZlvZRVSysCfgDisk_GetDevName(ZRV_HANDLE hDisk, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVSysCfgDisk_GetVolumeList(ZRV_HANDLE hDisk, ZRV_HANDLE* phLayoutList);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetType(ZRV_HANDLE hVolume, ZLV_UINT32* pnType);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetSize(ZRV_HANDLE hVolume, ZLV_UINT64* pnBytes);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetCustomFlags(ZRV_HANDLE hVolume, ZLV_UINT32* pnFlags);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetPartitionType(ZRV_HANDLE hVolume, ZLV_UINT32* pnType);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetPartitionNumber(ZRV_HANDLE hVolume, ZLV_UINT32* pnNumber);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetFsType(ZRV_HANDLE hVolume, ZLV_UINT32* pnFsType);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetFsLabel(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetFsSpace(ZRV_HANDLE hVolume, ZLV_UINT64* pnTotal, ZLV_UINT64* pnFree,
                                                ZLV_UINT64* pnUsed);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetDevName(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetGuid(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetMountPoint(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetLvmName(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetLvmGroupName(ZRV_HANDLE hVolume, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVSysCfgVolume_GetOsInfoList(ZRV_HANDLE hVolume, ZRV_HANDLE* phList);
ZRV_API ZLV_INT32 ZlvZRVSysCfgOsInfo_GetOsType(ZRV_HANDLE hOsInfo, ZLV_INT32* pnType);
/* Version: family in the high byte, release in the low one. */
ZRV_API ZLV_INT32 ZlvZRVSysCfgOsInfo_GetZlvOsVersion(ZRV_HANDLE hOsInfo, ZLV_UINT32* pnVersion);
ZRV_API ZLV_INT32 ZlvZRVSysCfgOsInfo_GetFullName(ZRV_HANDLE hOsInfo, char* sBuf, ZLV_UINT32* pnSize);
ZRV_API ZLV_INT32 ZlvZRVSysCfgOsInfo_IsReconfigDataPresent(ZRV_HANDLE hOsInfo, ZLV_BOOL* pbValue);
ZRV_API ZLV_INT32 ZlvZRVSysCfgOsInfo_IsX64(ZRV_HANDLE hOsInfo, ZLV_BOOL* pbValue);
ZRV_API ZLV_INT32 ZlvZRVSysCfgOsInfo_IsActiveOs(ZRV_HANDLE hOsInfo, ZLV_BOOL* pbValue);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "common/CodeNames.h"

/* The results above as one type for C++ callers; the calls keep returning ZLV_INT32. */
enum class ZrvResult : ZLV_INT32 {
    Ok = ZRV_S_OK,
    NoValue = ZRV_S_NO_VALUE,
    Fail = ZRV_E_FAIL,
    OutOfMemory = ZRV_E_OUT_OF_MEMORY,
    InvalidArg = ZRV_E_INVALID_ARG,
    NotImplemented = ZRV_E_NOT_IMPLEMENTED,
    BufferTooSmall = ZRV_E_BUFFER_TOO_SMALL,
    InvalidHandle = ZRV_E_INVALID_HANDLE,
    NotInitialized = ZRV_E_NOT_INITIALIZED,
    WrongState = ZRV_E_WRONG_STATE,
    Timeout = ZRV_E_TIMEOUT,
};

inline constexpr CodeName<ZrvResult> kZrvResultNames[] = {
    {ZrvResult::Ok, "ZRV_S_OK"},
    {ZrvResult::NoValue, "ZRV_S_NO_VALUE"},
    {ZrvResult::Fail, "ZRV_E_FAIL"},
    {ZrvResult::OutOfMemory, "ZRV_E_OUT_OF_MEMORY"},
    {ZrvResult::InvalidArg, "ZRV_E_INVALID_ARG"},
    {ZrvResult::NotImplemented, "ZRV_E_NOT_IMPLEMENTED"},
    {ZrvResult::BufferTooSmall, "ZRV_E_BUFFER_TOO_SMALL"},
    {ZrvResult::InvalidHandle, "ZRV_E_INVALID_HANDLE"},
    {ZrvResult::NotInitialized, "ZRV_E_NOT_INITIALIZED"},
    {ZrvResult::WrongState, "ZRV_E_WRONG_STATE"},
    {ZrvResult::Timeout, "ZRV_E_TIMEOUT"},
};

/* Any number a call returns; negative is a failure whether named or not. */
constexpr ZrvResult toZrvResult(ZLV_INT32 rc) { return ZrvResult(rc); }
constexpr ZLV_INT32 zrvCode(ZrvResult rc) { return codeValue(rc); }
constexpr bool zrvFailed(ZrvResult rc) { return codeValue(rc) < 0; }
#endif
