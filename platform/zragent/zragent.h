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
#define ZRV_EVENT_UDP_PASSCODE_SPENT 102    /* none: the passcode on offer answered all the asks it may; a new one must be shown */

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
    MN_ROLLBACK_STEP = 22           /* 0x8000005 created data removed; else not removed for good (before 15 on a cancel) */
} MigrationNotification;

/* Status of MN_MIGRATION_ERROR when the destination ran out of space. */
#define ZRV_STATUS_DESTINATION_FULL 0x8B52004u
/* Status of MN_MIGRATION_ERROR when the destination's storage failed otherwise (an I/O error). */
#define ZRV_STATUS_DESTINATION_WRITE_FAILED 0x8B52005u
/* Status of MN_MIGRATION_ERROR when the destination's device ran out of space below a file
   system that had room (a thin volume, a disk image whose host storage filled). */
#define ZRV_STATUS_DESTINATION_DEVICE_FULL 0x8B52006u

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

/* The functions, each described once in zragent.calls and declared from there at build time. */
#include "platform/zragent/zragent_calls.h"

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
