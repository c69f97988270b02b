#pragma once
// The platform SDK as the agent uses it: started once per run before anything else of it, ended
// once at the end, the loader of the platform's mspack library, and handles with the server
// handle of the wizard. A C interface, so that a test may put its own start in front of it
// (LD_PRELOAD).

#ifdef __cplusplus
extern "C" {
#endif

#define ZLV_SDK_EXPORT __attribute__((visibility("default")))

// Results of the SDK: 0 success, negative values failures.
enum ZlvSdkResult {
    ZLV_SDK_OK = 0,
    ZLV_SDK_ERR_NOT_STARTED = -2,   // ZlvApi_Deinit without a started SDK
    ZLV_SDK_ERR_VERSION = -3,       // a version of the interface this SDK does not serve
    ZLV_SDK_ERR_INVALID_ARG = -4,   // a null out-parameter
    ZLV_SDK_ERR_INVALID_HANDLE = -5, // none, freed, or of another kind
};

// An object of the SDK: 0 is none. A handle returned through an out-parameter carries one
// reference owned by the caller; ZlvHandle_AddRef takes another, ZlvHandle_Free drops one and
// the last drop ends the object. A handle that holds no reference is refused, never reused.
typedef unsigned long long ZLV_SDK_HANDLE;
#define ZLV_SDK_INVALID_HANDLE 0ull

// The interface version the agent asks for.
#define ZLV_API_VER_5 0x50000u

// Starts the SDK for a program of that application mode; the flags and the reserved word are 0.
// Counted: every successful start is ended by one ZlvApi_Deinit.
ZLV_SDK_EXPORT int ZlvApi_InitEx(unsigned int version, int applicationMode, unsigned int flags,
                                 unsigned int reserved);
ZLV_SDK_EXPORT int ZlvApi_Deinit(void);
// True while the SDK is started.
ZLV_SDK_EXPORT int ZlvApi_IsInitialized(void);

// Loads the mspack library at that path for the rest of the process; false (0) when the path is
// empty or the file is no loadable library.
ZLV_SDK_EXPORT int LoadMsPackLib(const char* path);

ZLV_SDK_EXPORT int ZlvHandle_AddRef(ZLV_SDK_HANDLE handle);
ZLV_SDK_EXPORT int ZlvHandle_Free(ZLV_SDK_HANDLE handle);

// A server handle: the SDK's session with the local dispatcher, not connected when made.
ZLV_SDK_EXPORT int ZlvSrv_Create(ZLV_SDK_HANDLE* phServer);
// *pbConnected: 1 when the server handle has a dispatcher session, else 0.
ZLV_SDK_EXPORT int ZlvSrv_IsConnected(ZLV_SDK_HANDLE hServer, int* pbConnected);

// Test interface: handles that hold at least one reference.
ZLV_SDK_EXPORT unsigned int ZlvSdk_TestLiveHandles(void);

#ifdef __cplusplus
}
#endif
