/*
 * Answers the PortAudio C calls from one script object instead of from sound hardware.
 * Pa_Initialize counts nested starts and on the first one copies the script's host APIs and
 * devices into PortAudio's own structures; the list queries read those copies and fail while the
 * count is zero. The default devices and the stream answers are read from the script at each call,
 * so a test may change them while started. The names in the copies are pointers into the script's
 * strings, so the script's lists must stay as they are while started.
 */
#include "hostinfo/tests/PortAudioStandIn.h"

namespace {

PortAudioScript s_script;
int s_open = 0;
void (*s_debugPrint)(const char*) = nullptr;
std::vector<PaDeviceInfo> s_deviceInfos;
std::vector<PaHostApiInfo> s_apiInfos;

bool started()
{
    return s_open > 0;
}

} // namespace

PortAudioScript& portAudioScript()
{
    return s_script;
}

// Leaves the debug-print hook and the copied lists alone: with the count at 0 no query reads the
// copies, and the next first start rebuilds them.
void resetPortAudioScript()
{
    s_script = PortAudioScript();
    s_open = 0;
}

int portAudioOpenCount()
{
    return s_open;
}

extern "C" {

void PaUtil_SetDebugPrintFunction(void (*print)(const char*))
{
    s_debugPrint = print;
}

PaError Pa_Initialize(void)
{
    ++s_script.initializeCalls;
    // A failing start returns before the count goes up, so it needs no Pa_Terminate.
    if (s_script.initialize != paNoError)
        return s_script.initialize;
    // Only the step from 0 to 1 builds the lists; a nested start keeps info pointers given out
    // earlier valid.
    if (s_open++ == 0) {
        s_apiInfos.clear();
        for (const StandInHostApi& api : s_script.hostApis) {
            s_apiInfos.push_back({1, api.type, api.name.c_str(), 0, api.defaultInput, api.defaultOutput});
        }
        s_deviceInfos.clear();
        for (const StandInDevice& device : s_script.devices) {
            PaDeviceInfo info = {};
            info.structVersion = 2;
            info.name = device.name.c_str();
            info.hostApi = device.hostApi;
            info.maxInputChannels = device.inputs;
            info.maxOutputChannels = device.outputs;
            info.defaultSampleRate = 48000;
            s_deviceInfos.push_back(info);
        }
    }
    if (s_debugPrint && !s_script.debugText.empty())
        s_debugPrint(s_script.debugText.c_str());
    return paNoError;
}

PaError Pa_Terminate(void)
{
    ++s_script.terminateCalls;
    // A surplus call is recorded in terminateCalls but does not take the open count below 0.
    if (!started())
        return paNotInitialized;
    --s_open;
    // The count has already dropped here, so a scripted error still ends the start.
    return s_script.terminate;
}

const char* Pa_GetErrorText(PaError error)
{
    switch (error) {
    case paNoError:
        return "Success";
    case paNotInitialized:
        return "PortAudio not initialized";
    case paUnanticipatedHostError:
        return "Unanticipated host error";
    case paInvalidDevice:
        return "Invalid device";
    default:
        return "Stand-in error";
    }
}

PaHostApiIndex Pa_GetHostApiCount(void)
{
    return started() ? PaHostApiIndex(s_apiInfos.size()) : paNotInitialized;
}

PaHostApiIndex Pa_GetDefaultHostApi(void)
{
    return started() ? 0 : paNotInitialized;
}

const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex api)
{
    return started() && api >= 0 && api < PaHostApiIndex(s_apiInfos.size()) ? &s_apiInfos[size_t(api)] : nullptr;
}

PaHostApiIndex Pa_HostApiTypeIdToHostApiIndex(PaHostApiTypeId type)
{
    if (!started())
        return paNotInitialized;
    for (size_t i = 0; i < s_apiInfos.size(); ++i) {
        if (s_apiInfos[i].type == type)
            return PaHostApiIndex(i);
    }
    return paHostApiNotFound;
}

PaDeviceIndex Pa_GetDeviceCount(void)
{
    return started() ? PaDeviceIndex(s_deviceInfos.size()) : paNotInitialized;
}

PaDeviceIndex Pa_GetDefaultInputDevice(void)
{
    return started() ? s_script.defaultInput : paNoDevice;
}

PaDeviceIndex Pa_GetDefaultOutputDevice(void)
{
    return started() ? s_script.defaultOutput : paNoDevice;
}

const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device)
{
    return started() && device >= 0 && device < PaDeviceIndex(s_deviceInfos.size()) ? &s_deviceInfos[size_t(device)]
                                                                                    : nullptr;
}

static PaError streamAnswer()
{
    ++s_script.streamCalls;
    // With streamFailures = 2, calls 1 and 2 fail and call 3 gets the scripted answer.
    if (s_script.streamCalls <= s_script.streamFailures)
        return paUnanticipatedHostError;
    return s_script.stream;
}

// The script's address serves as the stream handle, the one value Pa_CloseStream accepts.
PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters*, const PaStreamParameters*, double, unsigned long,
                      PaStreamFlags, PaStreamCallback*, void*)
{
    const PaError answer = streamAnswer();
    *stream = answer == paNoError ? &s_script : nullptr;
    return answer;
}

PaError Pa_IsFormatSupported(const PaStreamParameters*, const PaStreamParameters*, double)
{
    return streamAnswer();
}

PaError Pa_CloseStream(PaStream* stream)
{
    return stream == &s_script ? paNoError : paBadStreamPtr;
}

} // extern "C"
