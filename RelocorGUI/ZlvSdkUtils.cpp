/*
 * Drives a VM through the virtualisation SDK in two runs: reconfiguring it from a boot image, and
 * waiting until its guest tools answer. Both follow one path: fetch a configuration handle, change
 * devices on it, commit it to the VM, start, run a command in the guest, stop, then fetch a fresh
 * configuration to put devices back. Settings to be restored are held in local variables between
 * the two commits. Both polling loops take their time from the shared clock pointer, which
 * setClock can replace.
 */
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
// A hundred seconds, in the unit ZlvJob_Wait takes; the limits in the header are in seconds.
constexpr unsigned kEditWaitMilliseconds = 100000;

class SystemClock : public SdkUtilsClock {
public:
    uint64_t ticks() override { return ZlvGetTickCount64(); }
    uint64_t ticksPerSecond() override { return ZlvGetTicksPerSecond(); }
    void pause(unsigned microseconds) override { usleep(microseconds); }
};

SystemClock g_systemClock;
// The two polling loops read time and sleep through this pointer, so a replacement clock governs
// both their deadlines and their pauses.
SdkUtilsClock* g_clock = &g_systemClock;

// The text is joined to the format by literal concatenation, so it must be a string literal, and a
// percent sign in it would be read as a format. The result is evaluated twice, so pass a plain
// variable.
#define SDK_FAILED(rc, text) \
    ZLV_LOG(0, kLog, text " has failed with  RC = %.8X [%s]", toZlvResult(rc), sdkResultName(rc))

// Holds one SDK handle and frees it.
class Handle {
public:
    Handle() = default;
    explicit Handle(ZLV_HANDLE h) : m_h(h) {}
    ~Handle() { reset(); }
    // Copying is barred because two owners of one handle would both free it.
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
        // A held handle is freed before the SDK writes a new one, so one Handle can serve several
        // fetches in a row. The old handle is gone even when the call that follows fails.
        reset();
        return &m_h;
    }
    // Lets a Handle go straight into SDK calls and be tested like a number, as in !optical.
    // Ownership stays with the Handle.
    operator ZLV_HANDLE() const { return m_h; }

private:
    ZLV_HANDLE m_h = 0;
};

// What a serial port is set to, or what it was before.
struct SerialPortSettings {
    // Set once the settings of an existing port have been read in full. False at restore time
    // means the port was added for the reconfiguration and is to be removed.
    bool saved = false;
    char outputName[kNameBufferSize] = {};
    char friendlyName[kNameBufferSize] = {};
    int emulationType = 0;
    int enabled = 0;
};

// Copies at most 4095 bytes, leaving room for the terminator: a text of 5000 bytes is cut to 4095
// with the zero at index 4095, one of 10 bytes gets it at index 10.
void copyCut(char (&target)[kNameBufferSize], const QByteArray& text)
{
    const size_t n = qMin(size_t(text.size()), sizeof(target) - 1);
    memcpy(target, text.constData(), n);
    target[n] = '\0';
}

// Refreshes the VM's configuration before asking for it, so that changes since the last call are
// seen. The new handle replaces whatever the caller's Handle held, which lets callers fetch
// repeatedly into the same variable.
SdkResult getVmConfig(ZLV_HANDLE vm, Handle& config)
{
    SdkResult rc = ZlvSdk::WaitJob(ZlvVm_RefreshConfig(vm), "update VM configuration");
    if (rc != SdkResult::Ok)
        return rc;
    rc = asSdkResult(ZlvVm_GetConfig(vm, config.out()));
    if (rc != SdkResult::Ok)
        SDK_FAILED(rc, "Failed to get VM configuration. ZlvVm_GetConfig");
    return rc;
}

// Carries the changed configuration over to the VM as text: serialise it, begin the edit, load the
// text into the VM handle, commit. Device changes made by the other helpers reach the VM through
// this call, so a caller that leaves early drops them.
SdkResult commitVmConfig(ZLV_HANDLE vm, ZLV_HANDLE config)
{
    void* text = nullptr;
    SdkResult rc = asSdkResult(ZlvVm_ToString(config, &text));
    if (rc != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to generate config ZlvVm_ToString");
        return rc;
    }
    const ZLV_HANDLE edit = ZlvVm_BeginEdit(vm);
    // Two results are checked in turn: that of the wait, then the job's own return code, which
    // replaces it in the same variable. A zero edit handle counts as Fail without any wait.
    ZLV_RESULT code = edit ? ZlvJob_Wait(edit, kEditWaitMilliseconds) : toZlvResult(SdkResult::Fail);
    // The job was found by the wait, so its return code is at hand.
    if (code == toZlvResult(SdkResult::Ok) && ZlvJob_GetRetCode(edit, &code) != toZlvResult(SdkResult::Ok))
        code = toZlvResult(SdkResult::InvalidHandle);
    if (edit)
        ZlvHandle_Free(edit);
    rc = asSdkResult(code);
    if (rc != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to edit VM configuration. ZlvVm_BeginEdit");
    } else if ((rc = asSdkResult(ZlvVm_FromString(vm, static_cast<const char*>(text)))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to set config ZlvVm_FromString");
    } else {
        rc = ZlvSdk::WaitJob(ZlvVm_Commit(vm), "commit VM");
    }
    // Reached by success and by each failure after the text was made, which is why the branches
    // above set rc instead of returning.
    ZlvBuffer_Free(text);
    return rc;
}

SdkResult startVm(ZLV_HANDLE vm)
{
    return ZlvSdk::WaitJob(ZlvVm_Start(vm), "start VM");
}

SdkResult stopVm(ZLV_HANDLE vm)
{
    return ZlvSdk::WaitJob(ZlvVm_StopEx(vm, kShutdownMode, kShutdownFlags), "stop VM");
}

// Puts an image into the first optical drive, or disconnects that drive when the path is empty.
// The change is made on the configuration and still needs commitVmConfig.
SdkResult setCdRom(ZLV_HANDLE config, const QString& imagePath)
{
    unsigned count = 0;
    SdkResult rc = asSdkResult(ZlvVmCfg_GetOpticalDisksCount(config, &count));
    if (rc != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to get count of CD-ROM ZlvVmCfg_GetOpticalDisksCount");
        return rc;
    }
    ZLV_LOG(0, kLog, " CD-ROM count %d", int(count));
    // With no drive, an empty path is already satisfied; creating a drive just to disconnect it
    // would change the VM for nothing. For a real image an IDE drive is added first.
    if (count == 0) {
        if (imagePath.isEmpty())
            return SdkResult::Ok;
        Handle created;
        if ((rc = asSdkResult(ZlvVmCfg_CreateVmDev(config, ZDE_OPTICAL_DISK, created.out()))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to create the optical disk device configuration ZlvVmCfg_CreateVmDev");
            return rc;
        }
        if ((rc = asSdkResult(ZlvVmDev_SetIfaceType(created, ZIT_IDE))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to set the optical device iface type ZlvVmDev_SetIfaceType");
            return rc;
        }
    }
    // Index 0 covers both cases, a drive that was there and the one just created.
    Handle drive;
    if ((rc = asSdkResult(ZlvVmCfg_GetOpticalDisk(config, 0, drive.out()))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to get CD-ROM ZlvVmCfg_GetOpticalDisk");
        return rc;
    }
    if (!imagePath.isEmpty())
        return ZlvSdk::ConfigureCDROM(drive, imagePath);
    if ((rc = asSdkResult(ZlvVmDev_SetConnected(drive, false))) != SdkResult::Ok)
        ZLV_LOG(0, kLog, "Failed to set connected the optical disk deviceZlvVmDev_SetConnected has failed with  RC = %.8X",
                toZlvResult(rc));
    return rc;
}

// The optical drive first, every other boot device after it in the order they are walked.
SdkResult setBootOrder(ZLV_HANDLE config)
{
    unsigned count = 0;
    SdkResult rc = asSdkResult(ZlvVmCfg_GetBootDevCount(config, &count));
    if (rc != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to get boot device count,  ZlvVmCfg_GetBootDevCount");
        return rc;
    }
    Handle optical;
    // Position 0 is kept for the optical drive. With devices disk, optical, network, the disk gets
    // 1, the network 2, and the optical drive 0 after the loop.
    unsigned sequence = 1;
    for (unsigned i = 0; i < count; ++i) {
        Handle device;
        if ((rc = asSdkResult(ZlvVmCfg_GetBootDev(config, i, device.out()))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to get boot device,  ZlvVmCfg_GetBootDev");
            return rc;
        }
        int type = 0;
        if ((rc = asSdkResult(ZlvBootDev_GetType(device, &type))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to get boot device type,  ZlvBootDev_GetType");
            return rc;
        }
        // Just the first optical entry is set aside. A further one falls through and is numbered
        // like the other devices.
        if (type == ZDE_OPTICAL_DISK && !optical) {
            ZLV_LOG(0, kLog, "found optical. place %d ", int(i));
            // The loop's Handle frees its reference at the end of this pass, so the one kept in
            // optical needs a reference of its own.
            ZlvHandle_AddRef(device);
            *optical.out() = device;
            continue;
        }
        ZLV_LOG(0, kLog, "found device type %d ", type);
        if ((rc = asSdkResult(ZlvBootDev_SetSequenceIndex(device, sequence++))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to set sequence index,  ZlvBootDev_SetSequenceIndex");
            return rc;
        }
    }
    // A boot list without an optical entry gets a new one; from here on a found and a created
    // entry are set up alike.
    if (!optical && (rc = asSdkResult(ZlvVmCfg_CreateBootDev(config, optical.out()))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to create the hdd boot device,  ZlvVmCfg_CreateBootDev");
        return rc;
    }
    if ((rc = asSdkResult(ZlvBootDev_SetType(optical, ZDE_OPTICAL_DISK))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to set the hdd boot device type,  ZlvBootDev_SetType");
    } else if ((rc = asSdkResult(ZlvBootDev_SetIndex(optical, 0))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to set the hdd boot device index,  ZlvBootDev_SetIndex");
    } else if ((rc = asSdkResult(ZlvBootDev_SetSequenceIndex(optical, 0))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to set the boot device sequence index, ZlvBootDev_SetSequenceIndex(");
    } else if ((rc = asSdkResult(ZlvBootDev_SetInUse(optical, true))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to set the hdd boot device used, ZlvBootDev_SetInUse");
    }
    return rc;
}

// Applies the settings in a chain that ends at the first failure. Enabling comes last, after the
// type and both names are in place. Used for the reconfiguration's log output as well as for
// putting the earlier settings back.
SdkResult setSerialPort(ZLV_HANDLE port, const SerialPortSettings& settings)
{
    SdkResult rc = asSdkResult(ZlvVmDev_SetEmulatedType(port, settings.emulationType));
    if (rc != SdkResult::Ok)
        SDK_FAILED(rc, "Failed to set Serial port emulation type ZlvVmDev_SetEmulatedType");
    else if ((rc = asSdkResult(ZlvVmDev_SetSysName(port, settings.outputName))) != SdkResult::Ok)
        SDK_FAILED(rc, "Failed to set Serial port output file sys name ZlvVmDev_SetSysName");
    else if ((rc = asSdkResult(ZlvVmDev_SetFriendlyName(port, settings.friendlyName))) != SdkResult::Ok)
        SDK_FAILED(rc, "Failed to set Serial port output file friendly name ZlvVmDev_SetFriendlyName");
    else if ((rc = asSdkResult(ZlvVmDev_SetEnabled(port, settings.enabled))) != SdkResult::Ok)
        SDK_FAILED(rc, "Failed to enable Serial port ZlvVmDev_SetEnabled");
    return rc;
}

// Works on port 0, the same one setReconfigurationSerialPort changed, and expects the record that
// call filled. It either writes the earlier settings back or removes the added port; the caller
// commits.
SdkResult restoreSerialPort(ZLV_HANDLE config, const SerialPortSettings& saved)
{
    Handle port;
    SdkResult rc = asSdkResult(ZlvVmCfg_GetSerialPort(config, 0, port.out()));
    if (rc != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to get Serial port ZlvVmCfg_GetSerialPort");
        return rc;
    }
    if (saved.saved)
        return setSerialPort(port, saved);
    if ((rc = asSdkResult(ZlvVmDev_Remove(port))) != SdkResult::Ok)
        SDK_FAILED(rc, "Failed to remove Serial port ZlvVmDev_Remove");
    return rc;
}

// Polls the VM's state until it reads ZVS_STOPPED or the time is up. A failed query is logged and
// tried again, so a passing SDK error does not end the wait.
Result waitForVmStopped(ZLV_HANDLE vm, unsigned timeoutSeconds)
{
    // The limit is turned into ticks: at 1000 ticks a second, 60 seconds put the deadline 60000
    // ticks ahead.
    const uint64_t deadline = g_clock->ticks() + uint64_t(timeoutSeconds) * g_clock->ticksPerSecond();
    for (;;) {
        Handle config;
        Handle info;
        unsigned state = 0;
        if (getVmConfig(vm, config) != SdkResult::Ok) {
            ZLV_LOG(0, kLog, "Failed to get VM config");
        } else if (asSdkResult(ZlvVmCfg_GetVmInfo(config, info.out())) != SdkResult::Ok) {
            ZLV_LOG(0, kLog, "Failed to get VM info");
        } else if (asSdkResult(ZlvVmInfo_GetState(info, &state)) != SdkResult::Ok) {
            ZLV_LOG(0, kLog, "Failed to get VM info state");
        } else if (state == ZVS_STOPPED) {
            return Result::Ok;
        }
        // Checked after the state, so even a limit of 0 gets one look and a VM that stopped during
        // the last pause still counts as stopped.
        if (g_clock->ticks() >= deadline) {
            ZLV_LOG(0, kLog, "Timeout waiting for VM shutdown");
            return Result::Failed;
        }
        g_clock->pause(kPollMicroseconds);
    }
}

// An SDK failure, or the reconfiguration's own failure of the command: the two families meet here.
ZLV_RESULT execInGuest(ZLV_HANDLE vm, const QString& command, const QStringList& arguments, uint64_t timeoutSeconds)
{
    const uint64_t deadline = g_clock->ticks() + timeoutSeconds * g_clock->ticksPerSecond();
    // The command is one list element and is not split at spaces. "bash" with the arguments "-c"
    // and a script gives three elements.
    const QStringList argv = QStringList(command) + arguments;
    for (;;) {
        // The pause stands at the top so that the retries by continue also pass through it; the
        // first attempt therefore starts half a second late.
        g_clock->pause(kPollMicroseconds);
        int exitCode = 0;
        QString output;
        QString errors;
        const SdkResult rc = ZlvSdk::ExecInGuest(vm, argv, &exitCode, &output, &errors);
        ZLV_LOG(3, kLog, "ZlvSdk::ExecInGuest RC = %.8X [%s]", toZlvResult(rc), sdkResultName(rc));
        if (rc == SdkResult::GuestToolsNotReady) {
            if (g_clock->ticks() >= deadline) {
                ZLV_LOG(0, kLog, "Timeout of wait start guest tools, please look at screen");
                return toZlvResult(rc);
            }
            // The command ran after all, only its answer came as "not ready".
            if (exitCode != 0)
                return toZlvResult(Result::Ok);
            continue;
        }
        if (rc != SdkResult::Ok)
            return toZlvResult(rc);
        ZLV_LOG(0, kLog, "reconfiguration return %d", exitCode);
        // Here the SDK call itself succeeded and the guest's exit code decides: 0 gives Ok, while
        // 3, say, gives Failed and is itself found in the log alone.
        if (exitCode == 0)
            return toZlvResult(Result::Ok);
        ZLV_LOG(0, kLog, "Failed to configure");
        return toZlvResult(Result::Failed);
    }
}

// Step 2 of the reconfiguration: a serial port that writes beside the VM, its earlier settings kept.
SdkResult setReconfigurationSerialPort(ZLV_HANDLE config, SerialPortSettings& saved)
{
    unsigned count = 0;
    SdkResult rc = asSdkResult(ZlvVmCfg_GetSerialPortsCount(config, &count));
    if (rc != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to get count of Serial ports ZlvVmCfg_GetSerialPortsCount");
        return rc;
    }
    ZLV_LOG(0, kLog, " Serial ports count %d", int(count));
    // An added port has no earlier settings, so the record stays unsaved and restoreSerialPort
    // later removes the port.
    if (count == 0) {
        Handle created;
        if ((rc = asSdkResult(ZlvVmCfg_CreateVmDev(config, ZDE_SERIAL_PORT, created.out()))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to create the serial port device configuration ZlvVmCfg_CreateVmDev");
            return rc;
        }
    }
    Handle port;
    if ((rc = asSdkResult(ZlvVmCfg_GetSerialPort(config, 0, port.out()))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to get Serial port ZlvVmCfg_GetSerialPort");
        return rc;
    }
    if (count > 0) {
        unsigned length = kNameBufferSize;
        rc = asSdkResult(ZlvVmDev_GetSysName(port, saved.outputName, &length));
        // An overrun is accepted because a name longer than the buffer should not stop the
        // reconfiguration; such a name is kept cut.
        if (rc != SdkResult::Ok && rc != SdkResult::BufferOverrun) {
            SDK_FAILED(rc, "Failed to get Serial port output sys name ZlvVmDev_GetSysName");
            return rc;
        }
        // The length is passed by pointer and may have been changed by the first call, so the full
        // buffer size is set again.
        length = kNameBufferSize;
        rc = asSdkResult(ZlvVmDev_GetFriendlyName(port, saved.friendlyName, &length));
        if (rc != SdkResult::Ok && rc != SdkResult::BufferOverrun) {
            SDK_FAILED(rc, "Failed to get Serial port friendly name ZlvVmDev_GetFriendlyName");
            return rc;
        }
        if ((rc = asSdkResult(ZlvVmDev_GetEmulatedType(port, &saved.emulationType))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to get Serial port emulation type ZlvVmDev_GetEmulatedType");
            return rc;
        }
        if ((rc = asSdkResult(ZlvVmDev_IsEnabled(port, &saved.enabled))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to get Serial port enabled state ZlvVmDev_IsEnabled");
            return rc;
        }
        // Set after the last read has succeeded, so a partly filled record is never taken for the
        // port's earlier settings.
        saved.saved = true;
    }
    QByteArray home;
    if ((rc = ZlvSdk::GetZlvStr(ZlvVmCfg_GetHomePath, config, home)) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to get the VM folder GetZlvStr(ZlvVmCfg_GetHomePath)");
        return rc;
    }
    // absolutePath drops the last path component: a home path of "/vms/one/config" gives
    // "/vms/one/reconfiguration.log".
    const QString output = QFileInfo(QString::fromUtf8(home)).absolutePath() + QStringLiteral("/reconfiguration.log");
    SerialPortSettings settings;
    settings.emulationType = ZDT_USE_OUTPUT_FILE;
    copyCut(settings.outputName, output.toUtf8());
    copyCut(settings.friendlyName, output.toUtf8());
    settings.enabled = true;
    return setSerialPort(port, settings);
}

} // namespace

// Looks in the reconfiguration's own table first, so 0 reads "ZLV_S_OK" and 0x80000009
// "ZLV_E_RECONFIGURE_FAILED"; other codes get the SDK's name.
const char* ZlvSdkUtils::resultName(ZLV_RESULT code)
{
    const char* name = codeName(kResultNames, Result(code));
    return name ? name : sdkResultName(code);
}

void ZlvSdkUtils::setClock(SdkUtilsClock* clock)
{
    // The pointer is kept, not owned: a clock set here must outlive its use, or be taken back with
    // null first.
    g_clock = clock ? clock : &g_systemClock;
}

ZLV_RESULT ReconfigureVm(ZLV_HANDLE vm, const QString& command, const QString& reconfigurationImage,
                         const QString& toolsImage)
{
    Handle config;
    SerialPortSettings saved;
    // From here each step runs only if the one before succeeded. The three device changes gather
    // on one configuration handle and go to the VM in a single commit, before the start.
    SdkResult rc = getVmConfig(vm, config);
    if (rc == SdkResult::Ok)
        rc = setCdRom(config, reconfigurationImage);
    if (rc == SdkResult::Ok)
        rc = setReconfigurationSerialPort(config, saved);
    if (rc == SdkResult::Ok)
        rc = setBootOrder(config);
    if (rc == SdkResult::Ok)
        rc = commitVmConfig(vm, config);
    if (rc == SdkResult::Ok)
        rc = startVm(vm);
    if (rc != SdkResult::Ok)
        return toZlvResult(rc);

    // The VM has only just been started, so this call also waits for the guest tools to come up.
    const ZLV_RESULT exec = execInGuest(vm, command, QStringList(), kReconfigureTimeoutSeconds);
    if (exec != toZlvResult(Result::Ok)) {
        // The image leaves the drive as far as it can; the status stays that of the command.
        static_cast<void>(stopVm(vm));
        if (getVmConfig(vm, config) == SdkResult::Ok && setCdRom(config, QString()) == SdkResult::Ok)
            static_cast<void>(commitVmConfig(vm, config));
        return exec;
    }
    rc = stopVm(vm);
    if (rc != SdkResult::Ok)
        return toZlvResult(rc);
    // The finished stop job is not taken as proof of a stopped VM; the state itself is polled
    // before the configuration is changed again.
    if (waitForVmStopped(vm, kStopTimeoutSeconds) != Result::Ok)
        return toZlvResult(Result::Failed);
    // Fetched anew, since the first handle dates from before the run; the old one is freed on the
    // way.
    rc = getVmConfig(vm, config);
    if (rc == SdkResult::Ok)
        rc = restoreSerialPort(config, saved);
    if (rc == SdkResult::Ok) {
        ZLV_LOG(0, kLog, "Reconnect CD-ROM with tools");
        rc = setCdRom(config, toolsImage);
    }
    if (rc == SdkResult::Ok)
        rc = commitVmConfig(vm, config);
    return toZlvResult(rc);
}

ZLV_RESULT WaitForGuestTools(ZLV_HANDLE vm, const QString& image)
{
    Handle config;
    SdkResult rc = getVmConfig(vm, config);
    if (rc != SdkResult::Ok)
        return toZlvResult(rc);
    unsigned count = 0;
    if ((rc = asSdkResult(ZlvVmCfg_GetNetAdaptersCount(config, &count))) != SdkResult::Ok) {
        SDK_FAILED(rc, "Failed to get network adapters count,  ZlvVmCfg_GetNetAdaptersCount");
        return toZlvResult(rc);
    }
    // The adapters' texts in index order; the position in this list is what matches a text to its
    // adapter when they are put back.
    QStringList adapters;
    for (unsigned i = 0; i < count; ++i) {
        Handle adapter;
        if ((rc = asSdkResult(ZlvVmCfg_GetNetAdapter(config, i, adapter.out()))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to get network adapter,  ZlvVmCfg_GetNetAdapter");
            return toZlvResult(rc);
        }
        void* text = nullptr;
        // The text must be taken before auto apply is switched off below, or the restore would
        // bring back the changed value.
        if ((rc = asSdkResult(ZlvVmDev_ToString(adapter, &text))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to get XML config of network adapter, ZlvVmDev_ToString");
            return toZlvResult(rc);
        }
        // fromUtf8 makes its own copy, so the SDK's buffer can be freed right after.
        adapters.append(QString::fromUtf8(static_cast<const char*>(text)));
        ZlvBuffer_Free(text);
        if ((rc = asSdkResult(ZlvVmDevNet_SetAutoApply(adapter, false))) != SdkResult::Ok) {
            SDK_FAILED(rc, "Failed to set auto apply to network adapter, ZlvVmDevNet_SetAutoApply");
            return toZlvResult(rc);
        }
    }
    if ((rc = setCdRom(config, image)) != SdkResult::Ok || (rc = commitVmConfig(vm, config)) != SdkResult::Ok
        || (rc = startVm(vm)) != SdkResult::Ok)
        return toZlvResult(rc);

    // A harmless listing with its output thrown away: what counts is that the guest runs it and
    // exits with 0, which shows that the tools answer.
    const ZLV_RESULT result = execInGuest(vm, QStringLiteral("bash"),
                                          {QStringLiteral("-c"), QStringLiteral("/bin/ls / >/dev/null 2>&1")},
                                          kToolsTimeoutSeconds);

    // Whether the power-off took is what the wait for the stopped state below finds out.
    static_cast<void>(ZlvSdk::WaitJob(ZlvVm_Stop(vm, kPowerOff), "stop VM"));
    // A power-off is tried first, then a shutdown, each followed by a wait of up to 60 seconds.
    // The adapters are restored only once the VM is seen stopped.
    if (waitForVmStopped(vm, kStopTimeoutSeconds) != Result::Ok) {
        // Whether the shutdown took is what the second wait finds out.
        static_cast<void>(stopVm(vm));
        if (waitForVmStopped(vm, kStopTimeoutSeconds) != Result::Ok) {
            ZLV_LOG(0, kLog, "Failed to stop VM");
            return toZlvResult(Result::Failed);
        }
    }
    // A VM whose adapters could not be put back is a failure, also when the tools answered.
    SdkResult restored = getVmConfig(vm, config);
    if (restored == SdkResult::Ok) {
        for (int i = 0; i < adapters.size(); ++i) {
            Handle adapter;
            if ((rc = asSdkResult(ZlvVmCfg_GetNetAdapter(config, unsigned(i), adapter.out()))) != SdkResult::Ok) {
                SDK_FAILED(rc, "Failed to get network adapter,  ZlvVmCfg_GetNetAdapter");
                restored = rc;
                break;
            }
            if ((rc = asSdkResult(ZlvVmDev_FromString(adapter, adapters.at(i).toUtf8().constData()))) != SdkResult::Ok) {
                SDK_FAILED(rc, "Failed to set XML config of network adapter, ZlvVmDev_FromString");
                if (restored == SdkResult::Ok)
                    restored = rc;
            }
        }
        // Runs even when an adapter failed, so that those already put back are still saved. The
        // commit's own failure is reported if nothing failed before it.
        const SdkResult committed = commitVmConfig(vm, config);
        if (restored == SdkResult::Ok)
            restored = committed;
    }
    // A failure of the guest command outranks one of the restore; the latter shows when the
    // command succeeded.
    return result != toZlvResult(Result::Ok) ? result : toZlvResult(restored);
}
