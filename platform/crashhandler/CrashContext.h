#pragma once
// What the signal handler keeps of a crash for the dumper: the signal, the crashing thread and
// its registers. Filled in preallocated memory; the dumper child reads its own copy.

#include <signal.h>
#include <sys/types.h>
#include <sys/ucontext.h>

namespace CrashLayer {

struct CrashContext {
    siginfo_t siginfo;
    pid_t tid;                      // the crashing thread
    ucontext_t context;             // uc_mcontext.fpregs points at floatState below
    struct _libc_fpstate floatState;
};

} // namespace CrashLayer
