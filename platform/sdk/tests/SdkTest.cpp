/*
 * Checks the life cycle of the SDK within one process: nested starts and ends, loading the mspack
 * library, and reference-counted server handles. The start count, the loaded library and the
 * number of live handles are state of the whole process, so a test that leaves a start open breaks
 * the first check of the start test. Handles are therefore counted against a baseline taken at the
 * beginning.
 */
#include "platform/sdk/ZlvSdk.h"
#include "platform/sdk/ZlvSdkServer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(SdkTest, StartsAreCountedAndEachEndedOnce)
{
    ASSERT_FALSE(ZlvApi_IsInitialized());
    EXPECT_EQ(ZlvApi_Deinit(), ZLV_SDK_ERR_NOT_STARTED);
    // A refused start must not be counted, or the SDK would stay started after the matching ends.
    EXPECT_LT(ZlvApi_InitEx(0x40000, 1, 0, 0), 0) << "an interface version it does not serve";
    EXPECT_FALSE(ZlvApi_IsInitialized());

    // Two starts need two ends: after the first end the count is still one and the SDK stays up.
    ASSERT_EQ(ZlvApi_InitEx(ZLV_API_VER_5, 1, 0, 0), ZLV_SDK_OK);
    ASSERT_EQ(ZlvApi_InitEx(ZLV_API_VER_5, 1, 0, 0), ZLV_SDK_OK);
    EXPECT_EQ(ZlvApi_Deinit(), ZLV_SDK_OK);
    EXPECT_TRUE(ZlvApi_IsInitialized());
    EXPECT_EQ(ZlvApi_Deinit(), ZLV_SDK_OK);
    EXPECT_FALSE(ZlvApi_IsInitialized());
    EXPECT_EQ(ZlvApi_Deinit(), ZLV_SDK_ERR_NOT_STARTED);
}

TEST(SdkTest, MsPackLibraryLoadsOnlyFromALibrary)
{
    TraceLogCapture log;
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("libzlv_mspack.so"));
    ASSERT_TRUE(writeFile(text, "not a library\n"));

    EXPECT_FALSE(LoadMsPackLib(nullptr));
    EXPECT_FALSE(LoadMsPackLib(""));
    EXPECT_FALSE(LoadMsPackLib(text.toUtf8().constData()));
    EXPECT_TRUE(log.contains(QStringLiteral("The mspack library '%1' did not load").arg(text)));
    EXPECT_FALSE(LoadMsPackLib(dir.filePath(QStringLiteral("missing.so")).toUtf8().constData()));

    // With RTLD_NOLOAD, dlopen returns a handle only for a library already in the process, so a
    // non-null result proves that the load above lasted.
    ASSERT_TRUE(LoadMsPackLib(MSPACK_FIXTURE));
    // Loaded for the rest of the process: its symbol is there without loading it again.
    EXPECT_NE(dlopen(MSPACK_FIXTURE, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(SdkTest, ServerHandleIsCountedAndRefusedOnceGone)
{
    const unsigned before = ZlvSdk_TestLiveHandles();
    EXPECT_EQ(ZlvSrv_Create(nullptr), int(ZLV_ERR_SDK_INVALID_HANDLE));
    ZLV_SDK_HANDLE server = 0;
    ASSERT_EQ(ZlvSrv_Create(&server), 0);
    ASSERT_NE(server, 0u);
    int connected = -1;
    EXPECT_EQ(ZlvSrv_IsConnected(server, &connected), 0);
    EXPECT_EQ(connected, 0) << "no dispatcher session before a login";
    // A null result pointer gets the same error code as a bad handle.
    EXPECT_EQ(ZlvSrv_IsConnected(server, nullptr), int(ZLV_ERR_SDK_INVALID_HANDLE));

    // Creation gives the first reference and this call the second, so only the second free below
    // destroys the object.
    ASSERT_EQ(ZlvHandle_AddRef(server), 0);
    EXPECT_EQ(ZlvHandle_Free(server), 0);
    EXPECT_EQ(ZlvSdk_TestLiveHandles(), before + 1) << "one reference is still held";
    EXPECT_EQ(ZlvHandle_Free(server), 0);
    EXPECT_EQ(ZlvSdk_TestLiveHandles(), before);

    EXPECT_EQ(ZlvHandle_Free(server), int(ZLV_ERR_SDK_INVALID_HANDLE));
    EXPECT_EQ(ZlvHandle_AddRef(server), int(ZLV_ERR_SDK_INVALID_HANDLE));
    EXPECT_EQ(ZlvSrv_IsConnected(server, &connected), int(ZLV_ERR_SDK_INVALID_HANDLE));

    ZLV_SDK_HANDLE next = 0;
    ASSERT_EQ(ZlvSrv_Create(&next), 0);
    EXPECT_NE(next, server) << "a freed handle is not handed out again at once";
    EXPECT_EQ(ZlvHandle_Free(next), 0);
}
