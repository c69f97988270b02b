#pragma once
// Every PortAudio call of the program goes through these wrappers: one process-wide mutex around
// each call, a short retry for the host errors a busy sound server gives, and PortAudio's debug
// text routed into the trace log ("PortAudioWrap").

#include <portaudio.h>

#include <QMutex>

extern QMutex g_pa_mutex;

PaError Pa_InitializeSafe();
PaError Pa_TerminateSafe();
// Retried up to 10 times, 10 ms apart, while PortAudio answers paUnanticipatedHostError.
PaError Pa_OpenStreamSafe(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                          double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                          PaStreamCallback* callback, void* userData);
PaError Pa_IsFormatSupportedSafe(const PaStreamParameters* input, const PaStreamParameters* output, double sampleRate);
PaError Pa_CloseStreamSafe(void* stream);
int PaAlsa_IsPluginDeviceSafe(int device, const char** name);

// PortAudio's debug-print hook.
extern "C" void PaZlv_DebugPrint(const char* text);

// For a device of the ALSA host API: 1 when it is a PCM of the ALSA configuration (a plug-in),
// with the `type` of its definition in *name ("pulse", "null" ...; the name PortAudio gives when
// the definition cannot be read), 0 for a card's hardware PCM. paInvalidDevice for an index
// outside the device list, a negative code without the ALSA host API. The name stays valid for
// the life of the process.
extern "C" int PaAlsa_IsPluginDevice(int device, const char** name);
