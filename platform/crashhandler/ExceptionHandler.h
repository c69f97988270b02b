#pragma once
// The process's crash handler. Once installed it catches SIGSEGV, SIGABRT, SIGFPE, SIGILL and
// SIGBUS on a stack of its own and writes a dump from a child process while the crashed one
// waits:
//
//   1. the filter decides whether this crash is dumped (false: the signal goes on to the
//      handlers that were installed before);
//   2. the signal, the crashing thread and its registers go to preallocated memory;
//   3. a dumper child is cloned; it may trace this process, and calls the dump writer with the
//      descriptor's path (DoDump), ending with status 0 when the writer answered true;
//   4. the dump callback hears whether that worked. It normally ends the process; if it returns,
//      or after a refused or failed dump, the earlier handlers are put back and get the signal.
//
// Everything the crash path needs is reserved here, at installation: after it, nothing is taken
// from the heap and no C library lock is touched. One crash is handled at a time; a thread that
// crashes meanwhile waits. Only the installing thread gets the alternate signal stack, so only
// its stack overflows can be caught.

#include "platform/crashhandler/CrashContext.h"

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

namespace CrashLayer {

// Where the dump goes: a path fixed at installation.
class DumpDescriptor {
public:
    explicit DumpDescriptor(const char* path);
    const char* path() const { return m_path; }

private:
    char m_path[4096];
};

class ExceptionHandler {
public:
    // Writes the dump of the crashed process `pid` to `path`; `context` is a CrashContext of
    // `contextSize` bytes. Runs in the dumper child.
    using DumpWriter = bool (*)(const char* path, pid_t pid, const void* context, size_t contextSize);
    // Whether to dump this crash.
    using FilterCallback = bool (*)(void* callbackContext);
    // The dump is written (or failed); true means the crash is dealt with.
    using DumpCallback = bool (*)(const DumpDescriptor& descriptor, void* callbackContext, bool succeeded);

    // With installHandlers the signal handlers are installed at once. A null writer writes no
    // dump (every dump fails).
    ExceptionHandler(DumpWriter writer, const DumpDescriptor& descriptor, FilterCallback filter,
                     DumpCallback callback, void* callbackContext, bool installHandlers);
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    // False when the stacks could not be reserved or the handlers not installed: the object
    // catches nothing then.
    bool isReady() const { return m_bReady; }

    // The dump step, in the dumper child.
    bool DoDump(pid_t crashingPid, const void* context, size_t contextSize);

    // The signals the handler catches.
    static const int kSignals[5];

private:
    bool installHandlers();
    bool handleSignal(int sig, siginfo_t* info, void* ucontext);
    bool generateDump();
    static void signalHandler(int sig, siginfo_t* info, void* ucontext);
    static void restoreHandlers();
    static int dumperEntry(void* handler);

    DumpWriter m_writer;
    DumpDescriptor m_descriptor;
    FilterCallback m_filter;
    DumpCallback m_callback;
    void* m_callbackContext;
    bool m_bReady = false;

    void* m_signalStack = nullptr;
    void* m_dumperStack = nullptr;
    CrashContext m_crash;
    pid_t m_crashingPid = 0;
    int m_goPipe[2] = {-1, -1};
};

} // namespace CrashLayer
