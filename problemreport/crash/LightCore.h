#pragma once
// The light core: a small ELF core file of a crashed process that a debugger opens with the same
// executable and libraries. It holds every thread's status and stack (from the stack pointer up),
// the process information, the auxiliary vector, the dynamic linker's module list (the
// executable's dynamic section, the linker's debug record, the link-map chain and the module
// names) and the vDSO; no heap and no data or code of the modules.
//
// Runs in the crash layer's dumper child: raw system calls, pages of its own, no heap, messages
// to standard error prefixed "(lightcore_generator) ".

#include <stddef.h>
#include <sys/types.h>

// Writes the light core of process `pid` to `path` (made new, 0600, in a folder reached without
// following a link that only root or this user can have made and may change). `context` is the
// crash layer's CrashContext and `contextSize` its size. True when the whole core was written.
bool WriteLightCore(const char* path, pid_t pid, const void* context, size_t contextSize);
