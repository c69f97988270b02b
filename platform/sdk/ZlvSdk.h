#pragma once
// The platform SDK as the agent uses it: started once per run before anything else of it, ended
// once at the end, and the loader of the platform's mspack library. A C interface, so that a
// test may put its own start in front of it (LD_PRELOAD).

#ifdef __cplusplus
extern "C" {
#endif

#define ZLV_SDK_EXPORT __attribute__((visibility("default")))

// Results of the SDK: 0 success, negative values failures.
enum ZlvSdkResult {
    ZLV_SDK_OK = 0,
    ZLV_SDK_ERR_NOT_STARTED = -2,   // ZlvApi_Deinit without a started SDK
    ZLV_SDK_ERR_VERSION = -3,       // a version of the interface this SDK does not serve
};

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

#ifdef __cplusplus
}
#endif
