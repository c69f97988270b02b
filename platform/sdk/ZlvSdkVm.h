#pragma once
// The virtual machines of the platform SDK: VM, configuration, device, boot-device, job and
// information handles. This SDK serves them over libvirt: a VM is a domain of the connection
// named by ZlvSdk_SetConnectionUri (else the environment variable ZLV_SDK_URI, else
// "qemu:///system"); its configuration is the domain's persistent XML, and committing it defines
// the domain anew. Jobs finish when they are made. All calls return 0 or a ZLV_RESULT failure.

#include "platform/sdk/ZlvSdkCodes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZLV_SDK_EXPORT __attribute__((visibility("default")))

// Device kinds.
enum ZlvDeviceType {
    ZDE_FLOPPY_DISK = 4,
    ZDE_OPTICAL_DISK = 5,
    ZDE_HARD_DISK = 6,
    ZDE_GENERIC_NETWORK_ADAPTER = 8,
    ZDE_SERIAL_PORT = 10,
};

// How a serial port is connected: a host device, a named pipe, an output file, a terminal.
enum ZlvSerialPortEmulatedType {
    ZDT_USE_REAL_DEVICE = 0,
    ZDT_USE_PIPE = 1,
    ZDT_USE_OUTPUT_FILE = 2,
    ZDT_USE_TERMINAL = 3,
};

// Bus of a disk: IDE, SCSI, SATA.
enum ZlvIfaceType { ZIT_IDE = 0, ZIT_SCSI = 1, ZIT_SATA = 2 };

// VM states.
enum ZlvVmState {
    ZVS_STOPPED = 0x30000001u,
    ZVS_RUNNING = 0x30000002u,
    ZVS_PAUSED = 0x30000003u,
    ZVS_UNKNOWN = 0x30000000u,
};

// The connection that VMs are looked up on; effective for VMs found afterwards.
ZLV_SDK_EXPORT void ZlvSdk_SetConnectionUri(const char* uri);
// A handle on the VM of that name.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVm_Find(const char* name, ZLV_HANDLE* vm);

// 0, or ZLV_ERR_SDK_INVALID_HANDLE for a handle that holds no reference.
ZLV_SDK_EXPORT int ZlvHandle_AddRef(ZLV_SDK_HANDLE handle);
ZLV_SDK_EXPORT int ZlvHandle_Free(ZLV_SDK_HANDLE handle);
// Frees a text that the SDK handed out.
ZLV_SDK_EXPORT void ZlvBuffer_Free(void* buffer);

// Jobs: each of these gives a job handle, 0 when the job could not be made.
ZLV_SDK_EXPORT ZLV_HANDLE ZlvVm_RefreshConfig(ZLV_HANDLE vm);
ZLV_SDK_EXPORT ZLV_HANDLE ZlvVm_BeginEdit(ZLV_HANDLE vm);
ZLV_SDK_EXPORT ZLV_HANDLE ZlvVm_Commit(ZLV_HANDLE vm);
ZLV_SDK_EXPORT ZLV_HANDLE ZlvVm_Start(ZLV_HANDLE vm);
// A shutdown the guest is asked for.
ZLV_SDK_EXPORT ZLV_HANDLE ZlvVm_StopEx(ZLV_HANDLE vm, unsigned int mode, unsigned int flags);
// Power off.
ZLV_SDK_EXPORT ZLV_HANDLE ZlvVm_Stop(ZLV_HANDLE vm, int acpi);
ZLV_SDK_EXPORT ZLV_RESULT ZlvJob_Wait(ZLV_HANDLE job, unsigned int milliseconds);
ZLV_SDK_EXPORT ZLV_RESULT ZlvJob_GetRetCode(ZLV_HANDLE job, ZLV_RESULT* result);

// The configuration the last refresh read; separate from the VM's own until committed.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVm_GetConfig(ZLV_HANDLE vm, ZLV_HANDLE* config);
// The XML text of a configuration (or of the VM's), freed with ZlvBuffer_Free.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVm_ToString(ZLV_HANDLE configOrVm, void** text);
// The text the next commit of the VM defines.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVm_FromString(ZLV_HANDLE vm, const char* text);

// Texts: with a null buffer the length (terminator included) comes back in *length; a buffer too
// short gets the cut text and ZLV_ERR_SDK_BUFFER_OVERRUN.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetHomePath(ZLV_HANDLE config, char* buffer, unsigned int* length);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetVmInfo(ZLV_HANDLE config, ZLV_HANDLE* info);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmInfo_GetState(ZLV_HANDLE info, unsigned int* state);

ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_CreateVmDev(ZLV_HANDLE config, int deviceType, ZLV_HANDLE* device);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetOpticalDisksCount(ZLV_HANDLE config, unsigned int* count);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetOpticalDisk(ZLV_HANDLE config, unsigned int index, ZLV_HANDLE* device);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetSerialPortsCount(ZLV_HANDLE config, unsigned int* count);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetSerialPort(ZLV_HANDLE config, unsigned int index, ZLV_HANDLE* device);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetNetAdaptersCount(ZLV_HANDLE config, unsigned int* count);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetNetAdapter(ZLV_HANDLE config, unsigned int index, ZLV_HANDLE* device);

ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_SetIfaceType(ZLV_HANDLE device, int ifaceType);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_SetConnected(ZLV_HANDLE device, int connected);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_GetEmulatedType(ZLV_HANDLE device, int* type);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_SetEmulatedType(ZLV_HANDLE device, int type);
// The image or output path of the device.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_GetSysName(ZLV_HANDLE device, char* buffer, unsigned int* length);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_SetSysName(ZLV_HANDLE device, const char* name);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_GetFriendlyName(ZLV_HANDLE device, char* buffer, unsigned int* length);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_SetFriendlyName(ZLV_HANDLE device, const char* name);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_IsEnabled(ZLV_HANDLE device, int* enabled);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_SetEnabled(ZLV_HANDLE device, int enabled);
// Takes the device out of its configuration; its handle names nothing afterwards.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_Remove(ZLV_HANDLE device);
// The device's XML element, with the SDK's own settings of it.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_ToString(ZLV_HANDLE device, void** text);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDev_FromString(ZLV_HANDLE device, const char* text);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmDevNet_SetAutoApply(ZLV_HANDLE adapter, int autoApply);

// Boot devices, in boot order: a device kind and its index among the devices of that kind.
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetBootDevCount(ZLV_HANDLE config, unsigned int* count);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_GetBootDev(ZLV_HANDLE config, unsigned int index, ZLV_HANDLE* bootDevice);
ZLV_SDK_EXPORT ZLV_RESULT ZlvVmCfg_CreateBootDev(ZLV_HANDLE config, ZLV_HANDLE* bootDevice);
ZLV_SDK_EXPORT ZLV_RESULT ZlvBootDev_GetType(ZLV_HANDLE bootDevice, int* deviceType);
ZLV_SDK_EXPORT ZLV_RESULT ZlvBootDev_SetType(ZLV_HANDLE bootDevice, int deviceType);
ZLV_SDK_EXPORT ZLV_RESULT ZlvBootDev_SetIndex(ZLV_HANDLE bootDevice, unsigned int index);
ZLV_SDK_EXPORT ZLV_RESULT ZlvBootDev_SetSequenceIndex(ZLV_HANDLE bootDevice, unsigned int sequence);
ZLV_SDK_EXPORT ZLV_RESULT ZlvBootDev_SetInUse(ZLV_HANDLE bootDevice, int inUse);

#ifdef __cplusplus
}

#include "platform/sdk/SdkResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Helpers of the SDK over the handles above.
namespace ZlvSdk {
// Waits for the job, frees it and returns its result; a failure is logged naming what was done.
ZLV_SDK_EXPORT SdkResult WaitJob(ZLV_HANDLE job, const char* what);
// Runs the argument list (the program first) in the VM's guest through the QEMU guest agent of
// the running domain's "org.qemu.guest_agent.0" unix channel, and waits for its end; the outputs
// are the command's own bytes as UTF-8 text. ZLV_ERR_GUEST_TOOLS_NOT_READY while the VM does not
// run, has no such channel or no agent answers on it.
ZLV_SDK_EXPORT SdkResult ExecInGuest(ZLV_HANDLE vm, const QStringList& arguments, int* exitCode,
                                      QString* output, QString* errors);
// Puts the image into the optical drive, connected.
ZLV_SDK_EXPORT SdkResult ConfigureCDROM(ZLV_HANDLE device, const QString& imagePath);
// Reads a text property through a getter of the form above.
ZLV_SDK_EXPORT SdkResult GetZlvStr(ZLV_RESULT (*getter)(ZLV_HANDLE, char*, unsigned int*), ZLV_HANDLE handle,
                                    QByteArray& text);
} // namespace ZlvSdk
#endif
