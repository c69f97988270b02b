#pragma once
// Starting a program from a crashed process: what vfork() does, but the child runs on a stack of
// its own until it calls exec, so it cannot spoil the stack the parent's signal handler runs on
// (an alternate signal stack included), and no library interposes.

#include <sys/types.h>

namespace CrashLayer {

// Starts `path` with `arguments` (null-terminated) and the process's environment, all signals
// unblocked. Returns once the child has called exec or ended: its pid, or -errno when it could
// not be made. A failed exec ends the child with status 1. One caller at a time.
pid_t startProgram(const char* path, char* const arguments[]);

} // namespace CrashLayer
