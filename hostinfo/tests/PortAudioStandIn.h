#pragma once
// A PortAudio stand-in for tests (never shipped): the same C functions, compiled into the test
// program so that they take the place of the library's, answering from a script each test sets.
// It shows what no device of a test machine can: host errors, renumbered devices, a failing
// start, a default device through the PulseAudio plug-in.

#include <portaudio.h>

#include <string>
#include <vector>

struct StandInHostApi {
    std::string name;
    PaHostApiTypeId type;
    int defaultInput = paNoDevice;
    int defaultOutput = paNoDevice;
};

struct StandInDevice {
    std::string name;
    int hostApi;    // an index of the script's host APIs; others have no host API info
    int inputs;
    int outputs;
};

struct PortAudioScript {
    PaError initialize = paNoError;
    PaError terminate = paNoError;
    std::vector<StandInHostApi> hostApis;
    std::vector<StandInDevice> devices;
    int defaultInput = paNoDevice;
    int defaultOutput = paNoDevice;
    PaError stream = paNoError;           // what Pa_OpenStream and Pa_IsFormatSupported answer
    int streamFailures = 0;               // ... after this many paUnanticipatedHostError answers
    std::string debugText;                // handed to the debug-print hook by Pa_Initialize

    // What the code did.
    int streamCalls = 0;
    int initializeCalls = 0;
    int terminateCalls = 0;
};

// The script in use; reset() gives the defaults (no host API, no device, not started).
PortAudioScript& portAudioScript();
void resetPortAudioScript();
// Initializations not yet terminated.
int portAudioOpenCount();
