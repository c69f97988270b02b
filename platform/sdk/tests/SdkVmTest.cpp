// The SDK's VM handles over libvirt's test driver: what libvirt has no place for survives a
// commit, and handles name what they were made for only.

#include "platform/sdk/ZlvSdkVm.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The whole virtual host for the test driver: one domain with a hard disk, a network adapter and a
// serial port, booting from the disk. The tests depend on there being exactly one serial port and
// no optical drive.
const char kNode[] =
    "<node><domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'>"
    "<name>vm</name><memory>1048576</memory><os><type>hvm</type><boot dev='hd'/></os><devices>"
    "<disk type='file' device='disk'><source file='/vms/vm/hd.img'/><target dev='hda' bus='ide'/></disk>"
    "<interface type='network'><mac address='52:54:00:00:00:07'/><source network='default'/></interface>"
    "<serial type='pty'><target port='0'/></serial>"
    "</devices><test:runstate>5</test:runstate></domain></node>";

// Gives each test its own libvirt node, read from a file in a temporary folder, and an open handle
// to the domain "vm" in it. Tests take a configuration with freshConfig(), change it through
// device handles and store it with commit(); taking a fresh one afterwards shows what really
// lasted.
class SdkVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile node(dir.filePath(QStringLiteral("node.xml")));
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        node.write(kNode);
        // The file must be closed, and so written out, before the lookup below makes the driver
        // read it.
        node.close();
        ZlvSdk_SetConnectionUri((QStringLiteral("test://") + node.fileName()).toUtf8().constData());
        ASSERT_EQ(ZlvVm_Find("vm", &vm), ZLV_S_OK);
    }
    void TearDown() override { ZlvHandle_Free(vm); }

    // Refreshes the VM's configuration before taking a handle to it, so that the caller does not
    // read an older state. The caller owns the handle and frees it; a failed call is reported and
    // may leave it 0.
    ZLV_HANDLE freshConfig()
    {
        ZLV_HANDLE config = 0;
        EXPECT_EQ(ZlvSdk::WaitJob(ZlvVm_RefreshConfig(vm), "update VM configuration"), SdkResult::Ok);
        EXPECT_EQ(ZlvVm_GetConfig(vm, &config), ZLV_S_OK);
        return config;
    }

    // Stores an edited configuration in the VM: the configuration becomes text, an edit is begun,
    // the text is read into the VM, and the edit is committed. The first failure skips the
    // remaining steps and is returned. The text is freed on either path.
    ZLV_RESULT commit(ZLV_HANDLE config)
    {
        void* text = nullptr;
        ZLV_RESULT rc = ZlvVm_ToString(config, &text);
        if (rc == ZLV_S_OK)
            rc = toZlvResult(ZlvSdk::WaitJob(ZlvVm_BeginEdit(vm), "edit VM"));
        if (rc == ZLV_S_OK)
            rc = ZlvVm_FromString(vm, static_cast<const char*>(text));
        if (rc == ZLV_S_OK)
            rc = toZlvResult(ZlvSdk::WaitJob(ZlvVm_Commit(vm), "commit VM"));
        ZlvBuffer_Free(text);
        return rc;
    }

    QTemporaryDir dir;
    ZLV_HANDLE vm = 0;
};

// Sets values on a serial port and a boot device, commits, drops all the handles, and reads the
// values back through new ones, so that nothing can come from the old objects.
TEST_F(SdkVm, SettingsWithoutAPlaceInLibvirtSurviveACommit)
{
    ZLV_HANDLE config = freshConfig();
    ZLV_HANDLE port = 0;
    ZLV_HANDLE boot = 0;
    ASSERT_EQ(ZlvVmCfg_GetSerialPort(config, 0, &port), ZLV_S_OK);
    ASSERT_EQ(ZlvVmDev_SetEmulatedType(port, ZDT_USE_OUTPUT_FILE), ZLV_S_OK);
    ASSERT_EQ(ZlvVmDev_SetSysName(port, "/vms/vm/port.log"), ZLV_S_OK);
    // The name holds characters that are special in XML, so it comes back unchanged only if it is
    // escaped and unescaped properly on the way.
    ASSERT_EQ(ZlvVmDev_SetFriendlyName(port, "Port <A> & \"B\""), ZLV_S_OK);
    ASSERT_EQ(ZlvVmDev_SetEnabled(port, 0), ZLV_S_OK);
    // The first boot device the OS section named gives way to a per-device order.
    ASSERT_EQ(ZlvVmCfg_CreateBootDev(config, &boot), ZLV_S_OK);
    ASSERT_EQ(ZlvBootDev_SetType(boot, ZDE_GENERIC_NETWORK_ADAPTER), ZLV_S_OK);
    ASSERT_EQ(ZlvBootDev_SetInUse(boot, 1), ZLV_S_OK);
    ASSERT_EQ(commit(config), ZLV_S_OK);
    ZlvHandle_Free(boot);
    ZlvHandle_Free(port);
    ZlvHandle_Free(config);

    config = freshConfig();
    ASSERT_EQ(ZlvVmCfg_GetSerialPort(config, 0, &port), ZLV_S_OK);
    // Neither start value is a valid expected answer, so a getter that succeeds without writing
    // its result still fails the test.
    int type = -1;
    int enabled = -1;
    char name[64];
    // The length goes in as the size of the buffer, 64 bytes here, which leaves room for the name
    // and its end.
    unsigned length = sizeof(name);
    EXPECT_EQ(ZlvVmDev_GetEmulatedType(port, &type), ZLV_S_OK);
    EXPECT_EQ(type, ZDT_USE_OUTPUT_FILE);
    EXPECT_EQ(ZlvVmDev_GetFriendlyName(port, name, &length), ZLV_S_OK);
    EXPECT_STREQ(name, "Port <A> & \"B\"");
    EXPECT_EQ(ZlvVmDev_IsEnabled(port, &enabled), ZLV_S_OK);
    EXPECT_EQ(enabled, 0);
    unsigned count = 0;
    int bootType = 0;
    ASSERT_EQ(ZlvVmCfg_GetBootDevCount(config, &count), ZLV_S_OK);
    // Exactly one entry is left: the new network entry has replaced the disk entry from the node's
    // OS section instead of joining it.
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(ZlvVmCfg_GetBootDev(config, 0, &boot), ZLV_S_OK);
    EXPECT_EQ(ZlvBootDev_GetType(boot, &bootType), ZLV_S_OK);
    EXPECT_EQ(bootType, ZDE_GENERIC_NETWORK_ADAPTER);

    // A removed port is gone from the configuration, and its handle names nothing.
    EXPECT_EQ(ZlvVmDev_Remove(port), ZLV_S_OK);
    EXPECT_EQ(ZlvVmDev_SetEnabled(port, 1), ZLV_ERR_SDK_OUT_OF_RANGE);
    // The port handle is already dead here, but the removal lives in the configuration, so it is
    // the configuration that is committed.
    ASSERT_EQ(commit(config), ZLV_S_OK);
    ZlvHandle_Free(boot);
    ZlvHandle_Free(port);
    ZlvHandle_Free(config);
    config = freshConfig();
    EXPECT_EQ(ZlvVmCfg_GetSerialPortsCount(config, &count), ZLV_S_OK);
    EXPECT_EQ(count, 0u);
    ZlvHandle_Free(config);
}

// Shows that a handle is refused when it is of the wrong kind, when its last reference is gone, or
// when its index names no device.
TEST_F(SdkVm, HandlesAreCheckedForKindAndLife)
{
    ZLV_HANDLE config = freshConfig();
    unsigned count = 0;
    // A VM handle is no configuration, and a freed handle is refused.
    EXPECT_EQ(ZlvVmCfg_GetOpticalDisksCount(vm, &count), ZLV_ERR_SDK_INVALID_HANDLE);
    ZLV_HANDLE drive = 0;
    // The node has no optical drive, so even index 0 is out of range.
    EXPECT_EQ(ZlvVmCfg_GetOpticalDisk(config, 0, &drive), ZLV_ERR_SDK_OUT_OF_RANGE);
    // With two references held, the first free leaves the configuration usable and the second one
    // ends it.
    EXPECT_EQ(ZlvHandle_AddRef(config), 0);
    EXPECT_EQ(ZlvHandle_Free(config), 0);
    EXPECT_EQ(ZlvVmCfg_GetOpticalDisksCount(config, &count), ZLV_S_OK);
    EXPECT_EQ(ZlvHandle_Free(config), 0);
    EXPECT_EQ(ZlvVmCfg_GetOpticalDisksCount(config, &count), ZLV_ERR_SDK_INVALID_HANDLE);
    EXPECT_EQ(ZLV_RESULT(ZlvHandle_Free(config)), ZLV_ERR_SDK_INVALID_HANDLE);
    // A commit needs a begun edit; an unknown VM is not found.
    EXPECT_EQ(ZlvSdk::WaitJob(ZlvVm_Commit(vm), "commit VM"), SdkResult::NotEditing);
    ZLV_HANDLE other = 0;
    EXPECT_EQ(ZlvVm_Find("no such vm", &other), ZLV_ERR_SDK_VM_NOT_FOUND);
}

} // namespace
