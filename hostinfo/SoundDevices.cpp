// The sound section: playback and capture devices through PortAudio, with system names that
// find a device again after PortAudio renumbers its list.
#include "hostinfo/CDspHostInfo.h"
#include "hostinfo/CPowerWatcher.h"
#include "hostinfo/PortAudioWrap.h"

#include "common/Logger.h"

#include <QCryptographicHash>

#include <string.h>

namespace {

const char kTag[] = "zvsHostInfo";
const int kNoDevice = -1;

// The SHA-1 of the display name, as 40 hexadecimal digits. It holds no '|', so it can stand as a
// field of a system name.
QString nameHash(const QString& userName)
{
    return QString::fromLatin1(QCryptographicHash::hash(userName.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool isDefaultOf(const PaHostApiInfo* api, int device)
{
    return device == api->defaultInputDevice || device == api->defaultOutputDevice;
}

// Adds one entry to the playback (type 12) or capture (type 13) list with its log line.
void addSoundEntry(CHostHardwareInfo& model, bool capture, const QString& user, const QString& system,
                   const char* line)
{
    if (capture)
        model.addSoundMixerDevice(new CHwGenericDevice(PDE_MIXER_DEVICE, user, system));
    else
        model.addSoundOutputDevice(new CHwGenericDevice(PDE_SOUND_DEVICE, user, system));
    // `line` is a format with two %s, the system name first and the display name second.
    ZLV_LOG(3, kTag, line, qUtf8Printable(system), qUtf8Printable(user));
}

} // namespace

// Returns the device index, -1 when there is no usable default, or another negative PortAudio
// code. The sleep lock is released on both ways out. A true result from lockNoSleep only leads to
// a log line; the lookup still runs.
int CDspHostInfo::get_default_sound_id(bool input)
{
    if (CPowerWatcher::lockNoSleep())
        log_release("", kTag, 0, "[HostInfo] Unsafe get_default_sound_id(): system is sleeping");
    PaError rc = Pa_InitializeSafe();
    if (rc != paNoError) {
        log_release("", kTag, 0, "[HostInfo] Pa_InitializeSafe() failed: %d (%s)", rc, Pa_GetErrorText(rc));
        CPowerWatcher::unlockNoSleep();
        return kNoDevice;
    }
    // May be negative. The plug-in test then answers with an error code instead of 1, and the
    // value is returned as it is.
    int id = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    const char* plugin = nullptr;
    // A default that goes through the PulseAudio plug-in is no device of its own.
    if (PaAlsa_IsPluginDeviceSafe(id, &plugin) == 1 && plugin && strcmp(plugin, "pulse") == 0) {
        ZLV_LOG(1, kTag, "[HostInfo] Default audio device %d forced to \"Null\", ALSA->Pulse workaround", id);
        id = kNoDevice;
    }
    rc = Pa_TerminateSafe();
    if (rc != paNoError)
        log_release("", kTag, 0, "[HostInfo] Pa_TerminateSafe() failed: %d (%s)", rc, Pa_GetErrorText(rc));
    CPowerWatcher::unlockNoSleep();
    return id;
}

// Builds the display name. Index -1 needs no PortAudio and gives "Default" or "None"; for a real
// index `isDefault` has no effect. The result is also what system names hash, so any change to its
// form makes stored names miss their device.
QString CDspHostInfo::make_sound_user_name(int index, bool isDefault)
{
    if (index == kNoDevice)
        return isDefault ? QStringLiteral("Default") : QStringLiteral("None");
    // The answer when PortAudio cannot be asked or does not know the index: "[?] 3" for index 3.
    QString name = QStringLiteral("[?] %1").arg(index);
    PaError rc = Pa_InitializeSafe();
    if (rc != paNoError) {
        log_release("", kTag, 0, "[HostInfo] make_sound_user_name(), Pa_InitializeSafe() failed: %d (%s)", rc,
                    Pa_GetErrorText(rc));
        return name;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info) {
        log_release("", kTag, 0, "[HostInfo] make_sound_user_name(), Pa_GetDeviceInfo(%d) failed", index);
    } else {
        name = QString::fromLocal8Bit(info->name);
        const PaHostApiIndex apis = Pa_GetHostApiCount();
        if (apis < 0) {
            log_release("", kTag, 0, "[HostInfo] make_sound_user_name(), Pa_GetHostApiCount() failed: %s",
                        Pa_GetErrorText(apis));
            name.prepend(QLatin1String("[?] "));
        } else if (apis >= 2) {
            // With several host APIs the same device can appear once per API.
            const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
            if (api) {
                // Gives for example "[ALSA] HDA Intel: Analog (hw:0,0)"; with a single host API
                // the bare device name is used.
                name.prepend(QStringLiteral("[%1] ").arg(QString::fromLocal8Bit(api->name)));
            } else {
                log_release("", kTag, 0, "[HostInfo] make_sound_user_name(), Pa_GetHostApiInfo(%d) failed", index);
                name.prepend(QLatin1String("[?] "));
            }
        }
    }
    rc = Pa_TerminateSafe();
    if (rc != paNoError)
        log_release("", kTag, 0, "[HostInfo] make_sound_user_name(), Pa_TerminateSafe() failed: %d (%s)", rc,
                    Pa_GetErrorText(rc));
    return name;
}

// Three fields: index, default flag and hash of the display name. Device 3 chosen as itself is
// "3|0|<hash>", as the default "3|1|<hash>" with the same hash. ParseSoundSystemName takes this
// form apart again.
QString CDspHostInfo::make_sound_system_name(int index, bool isDefault)
{
    return QStringLiteral("%1|%2|%3").arg(index).arg(isDefault ? 1 : 0).arg(nameHash(make_sound_user_name(index, isDefault)));
}

void CDspHostInfo::GetSoundLists()
{
    // A value of 0 or 1 in m_soundRanBefore decides; a negative one leaves it to PortAudio, which
    // answers paNotInitialized if nobody has it open. PortAudio builds its device list at the
    // first initialization, so a library already open keeps showing the older list.
    const bool ranBefore =
        m_soundRanBefore >= 0 ? m_soundRanBefore == 1 : Pa_GetDefaultHostApi() != paNotInitialized;
    if (ranBefore)
        ZLV_LOG(1, kTag, "[HostInfo] GetSoundLists(): device list may be obsolete");
    // Held open until the end of the method. PortAudio counts initializations, so the helpers' own
    // initialize and terminate pairs nest inside this one; without it each helper could rebuild
    // the list and make the indexes and info pointers used below invalid.
    const PaError init = Pa_InitializeSafe();
    const bool initialized = init == paNoError;
    if (!initialized)
        log_release("", kTag, 0, "[HostInfo] Pa_InitializeSafe() failed: %d (%s)", init, Pa_GetErrorText(init));

    CHostHardwareInfo& model = *m_pHostHwInfo;
    const struct {
        bool capture;
        const char* failure;
        const char* added;
    } defaults[] = {
        {false, "[HostInfo] get_default_sound_id(\"playback\") failed: %d (%s)",
         "[HostInfo] Add sound playback device:\"%s\" (%s)"},
        {true, "[HostInfo] get_default_sound_id(\"capture\") failed: %d (%s)",
         "[HostInfo] Add sound capture device:\"%s\" (%s)"},
    };
    // The default entries go in first, so each list begins with "Default" and, after the real
    // devices, ends with "None".
    for (const auto& entry : defaults) {
        int id = get_default_sound_id(entry.capture);
        // -1 only means that there is no default and is not logged; anything lower is an error
        // code and is treated as -1.
        if (id < kNoDevice) {
            log_release("", kTag, 0, entry.failure, id, Pa_GetErrorText(id));
            id = kNoDevice;
        }
        // The display name stays "Default" while the system name carries the real device: default
        // 2 gives "2|1|<hash of device 2's name>".
        addSoundEntry(model, entry.capture, make_sound_user_name(kNoDevice, true), make_sound_system_name(id, true),
                      entry.added);
    }

    const char kPlayback[] = "[HostInfo] Add sound playback device: \"%s\" (%s)";
    const char kCapture[] = "[HostInfo] Add sound capture device: \"%s\" (%s)";
    int count = 0;
    // If PortAudio did not start, the count stays 0 and the lists hold only their "Default" and
    // "None" entries.
    if (initialized) {
        count = Pa_GetDeviceCount();
        if (count < 0) {
            log_release("", kTag, 0, "[HostInfo] Pa_GetDeviceCount() failed: %d (%s)", count, Pa_GetErrorText(count));
            count = 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) {
            ZLV_LOG(1, kTag, "[HostInfo] Device %d not valid: Pa_GetDeviceInfo() failed", i);
            continue;
        }
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        if (!api) {
            ZLV_LOG(1, kTag, "[HostInfo] Device %d not valid: Pa_GetHostApiInfo() failed", i);
            continue;
        }
        // The host APIs' own "default" devices stand for the default entries above.
        if (api->type == paALSA && isDefaultOf(api, i)) {
            ZLV_LOG(3, kTag, "[HostInfo] Device %d skipped: ALSA \"default\" device", i);
            continue;
        }
        if (api->type == paDirectSound && isDefaultOf(api, i)) {
            ZLV_LOG(3, kTag, "[HostInfo] Device %d skipped: DirectSound \"default\" device", i);
            continue;
        }
        // Only the answer 1 skips the device. The negative codes, such as the one given without
        // the ALSA host API, let it through.
        if (PaAlsa_IsPluginDeviceSafe(i, nullptr) == 1) {
            ZLV_LOG(3, kTag, "[HostInfo] Device %d skipped: ALSA \"plugin\" device", i);
            continue;
        }
        const QString user = make_sound_user_name(i, false);
        const QString system = make_sound_system_name(i, false);
        // A device with channels in both directions goes into both lists under the same names.
        if (info->maxOutputChannels >= 1)
            addSoundEntry(model, false, user, system, kPlayback);
        if (info->maxInputChannels >= 1)
            addSoundEntry(model, true, user, system, kCapture);
    }

    // The system name is "-1|0|<hash of "None">"; the flag 0 tells it from a default without a
    // device, "-1|1|<hash of "Default">".
    const QString none = make_sound_user_name(kNoDevice, false);
    const QString noneSystem = make_sound_system_name(kNoDevice, false);
    addSoundEntry(model, false, none, noneSystem, kPlayback);
    addSoundEntry(model, true, none, noneSystem, kCapture);
    // Counts the devices PortAudio reported, including those skipped above.
    model.setSoundDefaultEnabled(count > 0);

    // Only a successful initialization may be paired with a terminate.
    if (initialized) {
        const PaError rc = Pa_TerminateSafe();
        if (rc != paNoError)
            log_release("", kTag, 0, "[HostInfo] Pa_TerminateSafe() failed: %d (%s)", rc, Pa_GetErrorText(rc));
    }
}

// Has the form of the "Default" playback entry made by GetSoundLists, with the default looked up
// afresh.
QString CDspHostInfo::GetDefaultSoundOutputSystemName()
{
    return make_sound_system_name(get_default_sound_id(false), true);
}

QString CDspHostInfo::GetDefaultSoundInputSystemName()
{
    return make_sound_system_name(get_default_sound_id(true), true);
}

// Turns a stored system name into a current device index. An empty name means the default device.
// The three output pointers may be null, and they are written only when the method returns true.
bool CDspHostInfo::ParseSoundSystemName(bool input, const QString& systemName, int* index, bool* isDefault,
                                        bool* isNone)
{
    int id = kNoDevice;
    bool byDefault = true;
    if (systemName.isEmpty()) {
        id = get_default_sound_id(input);
    } else {
        const QStringList parts = systemName.split('|');
        bool ok = false;
        // The comma expression stores the index first and then tests whether the conversion
        // worked; a name with fewer than two fields is refused.
        if (parts.size() < 2 || (id = parts[0].toInt(&ok), !ok))
            return false;
        const int flag = parts[1].toInt(&ok);
        if (!ok)
            return false;
        byDefault = flag != 0;
        // When only the flag is wanted, the text answers it and PortAudio is not opened.
        if (!index && !isNone) {
            if (isDefault)
                *isDefault = byDefault;
            return true;
        }
        // A name flagged as default follows today's default, not the stored index. "3|0" has no
        // hash to find the device by, so it becomes the default too, while "-1|0" stays "None".
        if (byDefault || (parts.size() < 3 && id != kNoDevice)) {
            id = get_default_sound_id(input);
            byDefault = true;
        } else if (id != kNoDevice && !findSoundDevice(input, parts[2], &id)) {
            return false;
        }
    }
    if (index)
        *index = id;
    if (isDefault)
        *isDefault = byDefault;
    // Also true when the default was asked for and the lookup found none.
    if (isNone)
        *isNone = id == kNoDevice;
    return true;
}

// Finds a device of the wanted direction by the hash of its display name. *id holds the stored
// index on entry and is replaced only on a match: with "3|0|<hash>" and the device now at 5, it
// becomes 5. Returns false when no device matches.
bool CDspHostInfo::findSoundDevice(bool input, const QString& hash, int* id)
{
    // Keeps the list steady during the loop, since make_sound_user_name initializes and terminates
    // PortAudio for each device.
    const PaError init = Pa_InitializeSafe();
    if (init != paNoError) {
        log_release("", kTag, 0, "[HostInfo] Pa_InitializeSafe() failed: %d (%s)", init, Pa_GetErrorText(init));
        return true;  // keeps the index as stored
    }
    bool found = false;
    const int count = Pa_GetDeviceCount();
    // A negative count is an error code and ends the loop before it starts. The first match wins,
    // so of two devices with equal display names the lower index is taken.
    for (int j = 0; j < count && !found; ++j) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(j);
        if (!info) {
            log_release("", kTag, 0, "[HostInfo] ParseSoundSystemName(), Pa_GetDeviceInfo(%d) failed", j);
            continue;
        }
        if ((input ? info->maxInputChannels : info->maxOutputChannels) < 1)
            continue;
        if (nameHash(make_sound_user_name(j, false)) != hash)
            continue;
        if (j != *id)
            ZLV_LOG(3, kTag, "[HostInfo] Real sound device ID is %d instead %d", j, *id);
        *id = j;
        found = true;
    }
    const PaError rc = Pa_TerminateSafe();
    if (rc != paNoError)
        log_release("", kTag, 0, "[HostInfo] Pa_TerminateSafe() failed: %d (%s)", rc, Pa_GetErrorText(rc));
    return found;
}
