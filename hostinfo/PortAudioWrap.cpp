/*
 * Serialises PortAudio calls behind one mutex and sends the diagnostics of PortAudio and alsa-lib
 * to the trace log. The wrappers take the lock, make the plain call and return its result; opening
 * a stream and testing a format also go through a retry loop that gives up the lock between
 * attempts. Initialization installs the log hooks first. The plug-in test itself takes no lock, so
 * callers reach it through its locking wrapper, and it reads the ALSA configuration to find a
 * PCM's type.
 */
#include "hostinfo/PortAudioWrap.h"

#include "common/HostUtils.h"
#include "common/Logger.h"

#include <alsa/asoundlib.h>

#include <QRegularExpression>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>

// Not recursive: code that holds it must call the plain Pa_ functions, since calling another
// wrapper would deadlock.
QMutex g_pa_mutex;

namespace {

const char kTag[] = "PortAudioWrap";
const int kRetryAttempts = 10;
const unsigned int kRetryPauseMs = 10;

using DebugPrintHook = void (*)(const char*);
using SetDebugPrintFunction = void (*)(DebugPrintHook);

// Messages are formatted only at log level 3 or above, and text beyond 511 characters is cut.
void alsaError(const char*, int, const char*, int, const char* format, ...)
{
    if (GetLogLevel() < 3)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_release("", kTag, 3, "ALSA: %s", text);
}

// PortAudio's debug text and alsa-lib's complaints (a missing card, say) go to the trace log, not
// to standard error. PortAudio builds without debug output (the distribution's among them) do not
// export the hook.
void routeLibraryOutput()
{
    // Looked up at run time, so a PortAudio library without the symbol gives a null pointer here
    // instead of a link error.
    const auto set = reinterpret_cast<SetDebugPrintFunction>(dlsym(RTLD_DEFAULT, "PaUtil_SetDebugPrintFunction"));
    if (set)
        set(PaZlv_DebugPrint);
    snd_lib_error_set_handler(alsaError);
}

template <class Call>
PaError retried(Call call)
{
    PaError result = paNoError;
    for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
        {
            // Held for one attempt only, so other threads can use PortAudio during the pause.
            QMutexLocker lock(&g_pa_mutex);
            result = call();
        }
        // Success and every other error return at once. Ten failing attempts add about 100 ms of
        // pauses, and the last result is returned.
        if (result != paUnanticipatedHostError)
            break;
        HostUtils::Sleep(kRetryPauseMs);
    }
    return result;
}

// The `type` of the PCM's definition in the ALSA configuration, kept for the process.
const char* alsaPcmType(const char* pcm)
{
    static std::mutex mutex;
    static std::set<std::string> names;

    std::string type = pcm;
    snd_config_t* top = nullptr;
    // The reference keeps this configuration tree alive until the unref, even if another thread
    // reloads the configuration meanwhile.
    if (snd_config_update_ref(&top) >= 0) {
        snd_config_t* definition = nullptr;
        if (snd_config_search_definition(top, "pcm", pcm, &definition) >= 0) {
            snd_config_t* node = nullptr;
            const char* text = nullptr;
            // The string belongs to the definition, so it is copied into `type` before the
            // definition is deleted.
            if (snd_config_search(definition, "type", &node) >= 0 && snd_config_get_string(node, &text) >= 0)
                type = text;
            snd_config_delete(definition);
        }
        snd_config_unref(top);
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A set never moves its elements, so the returned pointer survives later inserts; repeated
    // types share one entry.
    return names.insert(type).first->c_str();
}

} // namespace

PaError Pa_InitializeSafe()
{
    QMutexLocker lock(&g_pa_mutex);
    // Must come before Pa_Initialize, which probes the devices and can already produce messages.
    routeLibraryOutput();
    return Pa_Initialize();
}

PaError Pa_TerminateSafe()
{
    QMutexLocker lock(&g_pa_mutex);
    return Pa_Terminate();
}

PaError Pa_OpenStreamSafe(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                          double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                          PaStreamCallback* callback, void* userData)
{
    return retried([&] {
        return Pa_OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
    });
}

PaError Pa_IsFormatSupportedSafe(const PaStreamParameters* input, const PaStreamParameters* output, double sampleRate)
{
    return retried([&] { return Pa_IsFormatSupported(input, output, sampleRate); });
}

PaError Pa_CloseStreamSafe(void* stream)
{
    QMutexLocker lock(&g_pa_mutex);
    return Pa_CloseStream(stream);
}

int PaAlsa_IsPluginDeviceSafe(int device, const char** name)
{
    QMutexLocker lock(&g_pa_mutex);
    return PaAlsa_IsPluginDevice(device, name);
}

extern "C" void PaZlv_DebugPrint(const char* text)
{
    if (!text)
        return;
    // The precision in the format leaves out one trailing newline without changing the caller's
    // text: "abc\n" is logged with length 3.
    int length = int(strlen(text));
    if (length > 0 && text[length - 1] == '\n')
        --length;
    ZLV_LOG(3, kTag, "PortAudio: %.*s", length, text);
}

extern "C" int PaAlsa_IsPluginDevice(int device, const char** name)
{
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code, for example when the library is not initialized,
    // and is passed on.
    if (count < 0)
        return count;
    if (device < 0 || device >= count)
        return paInvalidDevice;
    const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    if (alsa < 0)
        return alsa;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->hostApi != alsa)
        return 0;
    // The ALSA host API names a card's PCMs "<card>: <device> (hw:N,M)" and the configuration's
    // PCMs by their own names.
    static const QRegularExpression hardware(QStringLiteral("\\(hw:\\d+,\\d+\\)$"));
    // A name ending in "(hw:0,0)" is a card's own PCM and answers 0; a name such as "pulse" goes
    // on to the type lookup.
    if (hardware.match(QString::fromLocal8Bit(info->name)).hasMatch())
        return 0;
    if (name)
        *name = alsaPcmType(info->name);
    return 1;
}
