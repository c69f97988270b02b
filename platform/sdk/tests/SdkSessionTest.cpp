// The SDK's local dispatcher session and the default folder and name of a new virtual machine.

#include "platform/sdk/ZlvSdk.h"
#include "platform/sdk/ZlvSdkServer.h"
#include "platform/sdk/ZlvSdkSession.h"
#include "platform/sdk/ZlvSdkVmConfig.h"

#include "testsupport/EnvGuard.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// A server handle for the test, freed at the end.
struct Server {
    // A failed creation is reported but does not stop the test; the handle then keeps whatever the
    // call left in it, 0 from the initializer if untouched.
    Server() { EXPECT_EQ(ZlvSrv_Create(&handle), 0); }
    ~Server() { ZlvHandle_Free(handle); }
    bool connected() const
    {
        // Starting at -1 keeps an answer that was never written apart from a real 0 or 1; it then
        // reads as not connected.
        int on = -1;
        EXPECT_EQ(ZlvSrv_IsConnected(handle, &on), 0);
        return on == 1;
    }
    ZLV_HANDLE handle = 0;
};

// The SDK is not started here, so a good handle gets as far as the dispatcher check and fails
// there. The failed folder query must leave the caller's text as it was.
TEST(SdkSessionTest, LocalLoginNeedsTheStartedSdk)
{
    Server server;
    QByteArray folder = "untouched";
    EXPECT_EQ(ZlvSdk::LoginLocal(server.handle, nullptr, 0, 2, 100000, 4), SdkResult::NoDispatcher);
    EXPECT_FALSE(server.connected());
    EXPECT_EQ(ZlvSdk::GetDefaultVmFolder(server.handle, folder, 100000), SdkResult::NotConnected);
    EXPECT_EQ(folder, "untouched");
    EXPECT_EQ(ZlvSdk::Logoff(server.handle, 100000), SdkResult::NotConnected);

    // The handle is checked before anything else: with the SDK still not started, these calls
    // report a bad handle, not a missing dispatcher or session.
    for (const ZLV_HANDLE bad : {ZLV_HANDLE(0), ZLV_HANDLE(0x7fffffff)}) {
        EXPECT_EQ(ZlvSdk::LoginLocal(bad, nullptr, 0, 2, 100000, 4), SdkResult::InvalidHandle);
        EXPECT_EQ(ZlvSdk::GetDefaultVmFolder(bad, folder, 100000), SdkResult::InvalidHandle);
        EXPECT_EQ(ZlvSdk::Logoff(bad, 100000), SdkResult::InvalidHandle);
    }
}

TEST(SdkSessionTest, SessionGivesTheDefaultFolderUntilLogoff)
{
    ASSERT_EQ(ZlvApi_InitEx(ZLV_API_VER_5, 1, 0, 0), ZLV_SDK_OK);
    Server server;
    EnvGuard env;
    env.set("ZLV_SDK_DEFAULT_VM_FOLDER", "/srv/vms/räume");

    ASSERT_EQ(ZlvSdk::LoginLocal(server.handle, nullptr, 0, 2, 100000, 4), SdkResult::Ok);
    EXPECT_TRUE(server.connected());
    QByteArray folder;
    EXPECT_EQ(ZlvSdk::GetDefaultVmFolder(server.handle, folder, 100000), SdkResult::Ok);
    EXPECT_EQ(QString::fromUtf8(folder), QString::fromUtf8("/srv/vms/räume"));

    // The same session now gives another answer, so the variable is read at the query and not kept
    // from the login. Without it the folder lies somewhere below the home directory.
    env.unset("ZLV_SDK_DEFAULT_VM_FOLDER");
    EXPECT_EQ(ZlvSdk::GetDefaultVmFolder(server.handle, folder, 100000), SdkResult::Ok);
    EXPECT_TRUE(QString::fromUtf8(folder).startsWith(QDir::homePath() + '/')) << folder.constData();

    EXPECT_EQ(ZlvSdk::Logoff(server.handle, 100000), SdkResult::Ok);
    EXPECT_FALSE(server.connected());
    // The session ends once: a second logoff and a later folder query both report that nothing is
    // connected, while the handle itself stays valid.
    EXPECT_EQ(ZlvSdk::Logoff(server.handle, 100000), SdkResult::NotConnected);
    EXPECT_EQ(ZlvSdk::GetDefaultVmFolder(server.handle, folder, 100000), SdkResult::NotConnected);
    EXPECT_EQ(ZlvApi_Deinit(), ZLV_SDK_OK);
}

TEST(SdkSessionTest, VmNameFollowsTheGuestVersion)
{
    // Versions with the same high byte share a family: 0x809 and 0x80E are both Windows, and 0x8F0
    // keeps the family name though its release is unknown.
    const struct {
        unsigned int version;
        const char* name;
    } cases[] = {
        {0x809, "Windows 7"},
        {0x80E, "Windows 11"},
        {0x8F0, "Windows"},          // an unknown release of a known family
        {0x906, "Linux"},
        {0x1003, "Linux"},
        {0x7FF, "macOS"},
        {0xffff, "Virtual Machine"}, // not known at all
        {0, "Virtual Machine"},
    };
    for (const auto& c : cases) {
        // A failure prints the version in decimal, so 0x809 shows up as 2057.
        SCOPED_TRACE(c.version);
        EXPECT_EQ(ZlvSdk::CVmConfig::GenerateVmName(c.version), QString::fromLatin1(c.name));
    }
}

} // namespace
