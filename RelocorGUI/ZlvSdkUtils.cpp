#include "RelocorGUI/ZlvSdkUtils.h"

#include "common/Logger.h"
#include "platform/sdk/SdkResultNames.h"

#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

#include <cstring>

using namespace ZlvSdkUtils;

namespace {

const char kLog[] = "ZlvSdkUtils";
// The SDK's values for a guest shutdown (mode and flags), a power-off and the wait for an edit.
constexpr unsigned kShutdownMode = 0;
constexpr unsigned kShutdownFlags = 0x800;
constexpr int kPowerOff = 1;
constexpr unsigned kEditWaitMilliseconds = 100000;

class SystemClock : public SdkUtilsClock {
public:
    uint64_t ticks() override { return ZlvGetTickCount64(); }
    uint64_t ticksPerSecond() override { return ZlvGetTicksPerSecond(); }
    void pause(unsigned microseconds) override { usleep(microseconds); }
};

SystemClock g_systemClock;
SdkUtilsClock* g_clock = &g_systemClock;

#define SDK_FAILED(rc, text) \
    ZLV_LOG(0, kLog, text " has failed with  RC = %.8X [%s]", (rc), sdkResultName(rc))

// Holds one SDK handle and frees it.
class Handle {
public:
    Handle() = default;
    explicit Handle(ZLV_HANDLE h) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset()
    {
        if (m_h)
            ZlvHandle_Free(m_h);
        m_h = 0;
    }
    ZLV_HANDLE* out()
    {
        reset();
        return &m_h;
    }
    operator ZLV_HANDLE() const { return m_h; }

private:
    ZLV_HANDLE m_h = 0;
};

// What a serial port is set to, or what it was before.
struct SerialPortSettings {
    bool saved = false;
    char outputName[kNameBufferSize] = {};
    char friendlyName[kNameBufferSize] = {};
    int emulationType = 0;
    int enabled = 0;
};

void copyCut(char (&target)[kNameBufferSize], const QByteArray& text)
{
    const size_t n = qMin(size_t(text.size()), sizeof(target) - 1);
    memcpy(target, text.constData(), n);
    target[n] = '\0';
}

ZLV_RESULT getVmConfig(ZLV_HANDLE vm, Handle& config)
{
    ZLV_RESULT rc = ZlvSdk::WaitJob(ZlvVm_RefreshConfig(vm), "update VM configuration");
    if (rc != ZLV_S_OK)
        return rc;
    rc = ZlvVm_GetConfig(vm, config.out());
    if (rc != ZLV_S_OK)
        SDK_FAILED(rc, "Failed to get VM configuration. ZlvVm_GetConfig");
    return rc;
}

ZLV_RESULT commitVmConfig(ZLV_HANDLE vm, ZLV_HANDLE config)
{
    void* text = nullptr;
    ZLV_RESULT rc = ZlvVm_ToString(config, &text);
    if (rc != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to generate config ZlvVm_ToString");
        return rc;
    }
    const ZLV_HANDLE edit = ZlvVm_BeginEdit(vm);
    rc = edit ? ZlvJob_Wait(edit, kEditWaitMilliseconds) : ZLV_E_FAIL;
    if (rc == ZLV_S_OK)
        ZlvJob_GetRetCode(edit, &rc);
    if (edit)
        ZlvHandle_Free(edit);
    if (rc != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to edit VM configuration. ZlvVm_BeginEdit");
    } else if ((rc = ZlvVm_FromString(vm, static_cast<const char*>(text))) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to set config ZlvVm_FromString");
    } else {
        rc = ZlvSdk::WaitJob(ZlvVm_Commit(vm), "commit VM");
    }
    ZlvBuffer_Free(text);
    return rc;
}

ZLV_RESULT startVm(ZLV_HANDLE vm)
{
    return ZlvSdk::WaitJob(ZlvVm_Start(vm), "start VM");
}

ZLV_RESULT stopVm(ZLV_HANDLE vm)
{
    return ZlvSdk::WaitJob(ZlvVm_StopEx(vm, kShutdownMode, kShutdownFlags), "stop VM");
}

ZLV_RESULT setCdRom(ZLV_HANDLE config, const QString& imagePath)
{
    unsigned count = 0;
    ZLV_RESULT rc = ZlvVmCfg_GetOpticalDisksCount(config, &count);
    if (rc != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to get count of CD-ROM ZlvVmCfg_GetOpticalDisksCount");
        return rc;
    }
    ZLV_LOG(0, kLog, " CD-ROM count %d", int(count));
    if (count == 0) {
        if (imagePath.isEmpty())
            return ZLV_S_OK;
        Handle created;
        if ((rc = ZlvVmCfg_CreateVmDev(config, ZDE_OPTICAL_DISK, created.out())) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to create the optical disk device configuration ZlvVmCfg_CreateVmDev");
            return rc;
        }
        if ((rc = ZlvVmDev_SetIfaceType(created, ZIT_IDE)) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to set the optical device iface type ZlvVmDev_SetIfaceType");
            return rc;
        }
    }
    Handle drive;
    if ((rc = ZlvVmCfg_GetOpticalDisk(config, 0, drive.out())) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to get CD-ROM ZlvVmCfg_GetOpticalDisk");
        return rc;
    }
    if (!imagePath.isEmpty())
        return ZlvSdk::ConfigureCDROM(drive, imagePath);
    if ((rc = ZlvVmDev_SetConnected(drive, false)) != ZLV_S_OK)
        ZLV_LOG(0, kLog, "Failed to set connected the optical disk deviceZlvVmDev_SetConnected has failed with  RC = %.8X", rc);
    return rc;
}

// The optical drive first, every other boot device after it in the order they are walked.
ZLV_RESULT setBootOrder(ZLV_HANDLE config)
{
    unsigned count = 0;
    ZLV_RESULT rc = ZlvVmCfg_GetBootDevCount(config, &count);
    if (rc != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to get boot device count,  ZlvVmCfg_GetBootDevCount");
        return rc;
    }
    Handle optical;
    unsigned sequence = 1;
    for (unsigned i = 0; i < count; ++i) {
        Handle device;
        if ((rc = ZlvVmCfg_GetBootDev(config, i, device.out())) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to get boot device,  ZlvVmCfg_GetBootDev");
            return rc;
        }
        int type = 0;
        if ((rc = ZlvBootDev_GetType(device, &type)) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to get boot device type,  ZlvBootDev_GetType");
            return rc;
        }
        if (type == ZDE_OPTICAL_DISK && !optical) {
            ZLV_LOG(0, kLog, "found optical. place %d ", int(i));
            ZlvHandle_AddRef(device);
            *optical.out() = device;
            continue;
        }
        ZLV_LOG(0, kLog, "found device type %d ", type);
        if ((rc = ZlvBootDev_SetSequenceIndex(device, sequence++)) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to set sequence index,  ZlvBootDev_SetSequenceIndex");
            return rc;
        }
    }
    if (!optical && (rc = ZlvVmCfg_CreateBootDev(config, optical.out())) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to create the hdd boot device,  ZlvVmCfg_CreateBootDev");
        return rc;
    }
    if ((rc = ZlvBootDev_SetType(optical, ZDE_OPTICAL_DISK)) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to set the hdd boot device type,  ZlvBootDev_SetType");
    } else if ((rc = ZlvBootDev_SetIndex(optical, 0)) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to set the hdd boot device index,  ZlvBootDev_SetIndex");
    } else if ((rc = ZlvBootDev_SetSequenceIndex(optical, 0)) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to set the boot device sequence index, ZlvBootDev_SetSequenceIndex(");
    } else if ((rc = ZlvBootDev_SetInUse(optical, true)) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to set the hdd boot device used, ZlvBootDev_SetInUse");
    }
    return rc;
}

ZLV_RESULT setSerialPort(ZLV_HANDLE port, const SerialPortSettings& settings)
{
    ZLV_RESULT rc = ZlvVmDev_SetEmulatedType(port, settings.emulationType);
    if (rc != ZLV_S_OK)
        SDK_FAILED(rc, "Failed to set Serial port emulation type ZlvVmDev_SetEmulatedType");
    else if ((rc = ZlvVmDev_SetSysName(port, settings.outputName)) != ZLV_S_OK)
        SDK_FAILED(rc, "Failed to set Serial port output file sys name ZlvVmDev_SetSysName");
    else if ((rc = ZlvVmDev_SetFriendlyName(port, settings.friendlyName)) != ZLV_S_OK)
        SDK_FAILED(rc, "Failed to set Serial port output file friendly name ZlvVmDev_SetFriendlyName");
    else if ((rc = ZlvVmDev_SetEnabled(port, settings.enabled)) != ZLV_S_OK)
        SDK_FAILED(rc, "Failed to enable Serial port ZlvVmDev_SetEnabled");
    return rc;
}

ZLV_RESULT restoreSerialPort(ZLV_HANDLE config, const SerialPortSettings& saved)
{
    Handle port;
    ZLV_RESULT rc = ZlvVmCfg_GetSerialPort(config, 0, port.out());
    if (rc != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to get Serial port ZlvVmCfg_GetSerialPort");
        return rc;
    }
    if (saved.saved)
        return setSerialPort(port, saved);
    if ((rc = ZlvVmDev_Remove(port)) != ZLV_S_OK)
        SDK_FAILED(rc, "Failed to remove Serial port ZlvVmDev_Remove");
    return rc;
}

ZLV_RESULT waitForVmStopped(ZLV_HANDLE vm, unsigned timeoutSeconds)
{
    const uint64_t deadline = g_clock->ticks() + uint64_t(timeoutSeconds) * g_clock->ticksPerSecond();
    for (;;) {
        Handle config;
        Handle info;
        unsigned state = 0;
        if (getVmConfig(vm, config) != ZLV_S_OK) {
            ZLV_LOG(0, kLog, "Failed to get VM config");
        } else if (ZlvVmCfg_GetVmInfo(config, info.out()) != ZLV_S_OK) {
            ZLV_LOG(0, kLog, "Failed to get VM info");
        } else if (ZlvVmInfo_GetState(info, &state) != ZLV_S_OK) {
            ZLV_LOG(0, kLog, "Failed to get VM info state");
        } else if (state == ZVS_STOPPED) {
            return ZLV_S_OK;
        }
        if (g_clock->ticks() >= deadline) {
            ZLV_LOG(0, kLog, "Timeout waiting for VM shutdown");
            return toZlvResult(Result::Failed);
        }
        g_clock->pause(kPollMicroseconds);
    }
}

ZLV_RESULT execInGuest(ZLV_HANDLE vm, const QString& command, const QStringList& arguments, uint64_t timeoutSeconds)
{
    const uint64_t deadline = g_clock->ticks() + timeoutSeconds * g_clock->ticksPerSecond();
    const QStringList argv = QStringList(command) + arguments;
    for (;;) {
        g_clock->pause(kPollMicroseconds);
        int exitCode = 0;
        QString output;
        QString errors;
        const ZLV_RESULT rc = ZlvSdk::ExecInGuest(vm, argv, &exitCode, &output, &errors);
        ZLV_LOG(3, kLog, "ZlvSdk::ExecInGuest RC = %.8X [%s]", rc, sdkResultName(rc));
        if (rc == ZLV_ERR_GUEST_TOOLS_NOT_READY) {
            if (g_clock->ticks() >= deadline) {
                ZLV_LOG(0, kLog, "Timeout of wait start guest tools, please look at screen");
                return rc;
            }
            // The command ran after all, only its answer came as "not ready".
            if (exitCode != 0)
                return ZLV_S_OK;
            continue;
        }
        if (rc != ZLV_S_OK)
            return rc;
        ZLV_LOG(0, kLog, "reconfiguration return %d", exitCode);
        if (exitCode == 0)
            return ZLV_S_OK;
        ZLV_LOG(0, kLog, "Failed to configure");
        return toZlvResult(Result::Failed);
    }
}

// Step 2 of the reconfiguration: a serial port that writes beside the VM, its earlier settings kept.
ZLV_RESULT setReconfigurationSerialPort(ZLV_HANDLE config, SerialPortSettings& saved)
{
    unsigned count = 0;
    ZLV_RESULT rc = ZlvVmCfg_GetSerialPortsCount(config, &count);
    if (rc != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to get count of Serial ports ZlvVmCfg_GetSerialPortsCount");
        return rc;
    }
    ZLV_LOG(0, kLog, " Serial ports count %d", int(count));
    if (count == 0) {
        Handle created;
        if ((rc = ZlvVmCfg_CreateVmDev(config, ZDE_SERIAL_PORT, created.out())) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to create the serial port device configuration ZlvVmCfg_CreateVmDev");
            return rc;
        }
    }
    Handle port;
    if ((rc = ZlvVmCfg_GetSerialPort(config, 0, port.out())) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to get Serial port ZlvVmCfg_GetSerialPort");
        return rc;
    }
    if (count > 0) {
        unsigned length = kNameBufferSize;
        rc = ZlvVmDev_GetSysName(port, saved.outputName, &length);
        if (rc != ZLV_S_OK && rc != ZLV_ERR_SDK_BUFFER_OVERRUN) {
            SDK_FAILED(rc, "Failed to get Serial port output sys name ZlvVmDev_GetSysName");
            return rc;
        }
        length = kNameBufferSize;
        rc = ZlvVmDev_GetFriendlyName(port, saved.friendlyName, &length);
        if (rc != ZLV_S_OK && rc != ZLV_ERR_SDK_BUFFER_OVERRUN) {
            SDK_FAILED(rc, "Failed to get Serial port friendly name ZlvVmDev_GetFriendlyName");
            return rc;
        }
        if ((rc = ZlvVmDev_GetEmulatedType(port, &saved.emulationType)) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to get Serial port emulation type ZlvVmDev_GetEmulatedType");
            return rc;
        }
        if ((rc = ZlvVmDev_IsEnabled(port, &saved.enabled)) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to get Serial port enabled state ZlvVmDev_IsEnabled");
            return rc;
        }
        saved.saved = true;
    }
    QByteArray home;
    if ((rc = ZlvSdk::GetZlvStr(ZlvVmCfg_GetHomePath, config, home)) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to get the VM folder GetZlvStr(ZlvVmCfg_GetHomePath)");
        return rc;
    }
    const QString output = QFileInfo(QString::fromUtf8(home)).absolutePath() + QStringLiteral("/reconfiguration.log");
    SerialPortSettings settings;
    settings.emulationType = ZDT_USE_OUTPUT_FILE;
    copyCut(settings.outputName, output.toUtf8());
    copyCut(settings.friendlyName, output.toUtf8());
    settings.enabled = true;
    return setSerialPort(port, settings);
}

} // namespace

const char* ZlvSdkUtils::resultName(ZLV_RESULT code)
{
    const char* name = codeName(kResultNames, Result(code));
    return name ? name : sdkResultName(code);
}

void ZlvSdkUtils::setClock(SdkUtilsClock* clock)
{
    g_clock = clock ? clock : &g_systemClock;
}

ZLV_RESULT ReconfigureVm(ZLV_HANDLE vm, const QString& command, const QString& reconfigurationImage,
                         const QString& toolsImage)
{
    Handle config;
    SerialPortSettings saved;
    ZLV_RESULT rc = getVmConfig(vm, config);
    if (rc == ZLV_S_OK)
        rc = setCdRom(config, reconfigurationImage);
    if (rc == ZLV_S_OK)
        rc = setReconfigurationSerialPort(config, saved);
    if (rc == ZLV_S_OK)
        rc = setBootOrder(config);
    if (rc == ZLV_S_OK)
        rc = commitVmConfig(vm, config);
    if (rc == ZLV_S_OK)
        rc = startVm(vm);
    if (rc != ZLV_S_OK)
        return rc;

    const ZLV_RESULT exec = execInGuest(vm, command, QStringList(), kReconfigureTimeoutSeconds);
    if (exec != ZLV_S_OK) {
        // The image leaves the drive; the status stays that of the command.
        stopVm(vm);
        if (getVmConfig(vm, config) == ZLV_S_OK && setCdRom(config, QString()) == ZLV_S_OK)
            commitVmConfig(vm, config);
        return exec;
    }
    rc = stopVm(vm);
    if (rc == ZLV_S_OK)
        rc = waitForVmStopped(vm, kStopTimeoutSeconds);
    if (rc == ZLV_S_OK)
        rc = getVmConfig(vm, config);
    if (rc == ZLV_S_OK)
        rc = restoreSerialPort(config, saved);
    if (rc == ZLV_S_OK) {
        ZLV_LOG(0, kLog, "Reconnect CD-ROM with tools");
        rc = setCdRom(config, toolsImage);
    }
    if (rc == ZLV_S_OK)
        rc = commitVmConfig(vm, config);
    return rc;
}

ZLV_RESULT WaitForGuestTools(ZLV_HANDLE vm, const QString& image)
{
    Handle config;
    ZLV_RESULT rc = getVmConfig(vm, config);
    if (rc != ZLV_S_OK)
        return rc;
    unsigned count = 0;
    if ((rc = ZlvVmCfg_GetNetAdaptersCount(config, &count)) != ZLV_S_OK) {
        SDK_FAILED(rc, "Failed to get network adapters count,  ZlvVmCfg_GetNetAdaptersCount");
        return rc;
    }
    QStringList adapters;
    for (unsigned i = 0; i < count; ++i) {
        Handle adapter;
        if ((rc = ZlvVmCfg_GetNetAdapter(config, i, adapter.out())) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to get network adapter,  ZlvVmCfg_GetNetAdapter");
            return rc;
        }
        void* text = nullptr;
        if ((rc = ZlvVmDev_ToString(adapter, &text)) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to get XML config of network adapter, ZlvVmDev_ToString");
            return rc;
        }
        adapters.append(QString::fromUtf8(static_cast<const char*>(text)));
        ZlvBuffer_Free(text);
        if ((rc = ZlvVmDevNet_SetAutoApply(adapter, false)) != ZLV_S_OK) {
            SDK_FAILED(rc, "Failed to set auto apply to network adapter, ZlvVmDevNet_SetAutoApply");
            return rc;
        }
    }
    if ((rc = setCdRom(config, image)) != ZLV_S_OK || (rc = commitVmConfig(vm, config)) != ZLV_S_OK
        || (rc = startVm(vm)) != ZLV_S_OK)
        return rc;

    const ZLV_RESULT result = execInGuest(vm, QStringLiteral("bash"),
                                          {QStringLiteral("-c"), QStringLiteral("/bin/ls / >/dev/null 2>&1")},
                                          kToolsTimeoutSeconds);

    ZlvSdk::WaitJob(ZlvVm_Stop(vm, kPowerOff), "stop VM");
    if (waitForVmStopped(vm, kStopTimeoutSeconds) != ZLV_S_OK) {
        stopVm(vm);
        if ((rc = waitForVmStopped(vm, kStopTimeoutSeconds)) != ZLV_S_OK) {
            ZLV_LOG(0, kLog, "Failed to stop VM");
            return rc;
        }
    }
    if (getVmConfig(vm, config) == ZLV_S_OK) {
        for (int i = 0; i < adapters.size(); ++i) {
            Handle adapter;
            if ((rc = ZlvVmCfg_GetNetAdapter(config, unsigned(i), adapter.out())) != ZLV_S_OK) {
                SDK_FAILED(rc, "Failed to get network adapter,  ZlvVmCfg_GetNetAdapter");
                break;
            }
            if ((rc = ZlvVmDev_FromString(adapter, adapters.at(i).toUtf8().constData())) != ZLV_S_OK)
                SDK_FAILED(rc, "Failed to set XML config of network adapter, ZlvVmDev_FromString");
        }
        commitVmConfig(vm, config);
    }
    return result;
}
