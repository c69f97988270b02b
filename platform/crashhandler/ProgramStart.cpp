/*
 * Starts a program through a child that shares the caller's memory, runs on a static stack, clears
 * its signal mask and then calls execve.
 */
#include "platform/crashhandler/ProgramStart.h"

#include "platform/crashhandler/Syscalls.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace CrashLayer {

namespace {

alignas(16) char g_childStack[64 * 1024];

struct StartRequest {
    const char* path;
    char* const* arguments;
};

int childEntry(void* arg)
{
    const StartRequest* request = static_cast<const StartRequest*>(arg);
    // A crash handler runs with signals blocked; the program must not inherit that.
    const uint64_t none = 0;
    sys::call(__NR_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    sys::call(__NR_execve, request->path, request->arguments, environ);
    sys::exitGroup(1);
    return 1;
}

} // namespace

pid_t startProgram(const char* path, char* const arguments[])
{
    // This can live on the caller's frame: CLONE_VFORK holds the caller here until the child has
    // finished reading it.
    StartRequest request{path, arguments};
    // The stack grows downwards, so clone gets its end.
    const pid_t child = clone(childEntry, g_childStack + sizeof g_childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
    return child < 0 ? -errno : child;
}

} // namespace CrashLayer
