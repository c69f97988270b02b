#pragma once
// Layouts of the x86-64 Linux core notes and of the dynamic linker's records that the light core
// carries, as the kernel and the C library lay them out (little-endian).

#include <stddef.h>
#include <stdint.h>
#include <sys/user.h>

namespace LightCore {

// NT_PRSTATUS: one per thread.
struct PrStatus {
    int32_t signo;          // signal information: number, code, errno
    int32_t code;
    int32_t err;
    int16_t cursig;         // the signal a debugger reports (it reads the last note's)
    uint16_t pad0;
    uint64_t sigpend;
    uint64_t sighold;
    int32_t pid;            // the thread id
    int32_t ppid;
    int32_t pgrp;           // the thread-group id
    int32_t sid;
    int64_t times[8];       // user, system, children's user and system times: seconds, microseconds
    struct user_regs_struct regs;
    int32_t fpvalid;
    int32_t pad1;
};
static_assert(sizeof(PrStatus) == 336, "x86-64 elf_prstatus");
static_assert(offsetof(PrStatus, regs) == 112, "x86-64 elf_prstatus registers");

// NT_PRPSINFO: the process.
struct PrPsInfo {
    char state;
    char sname;
    char zomb;
    char nice;
    uint32_t pad0;
    uint64_t flag;
    uint32_t uid;
    uint32_t gid;
    int32_t pid;
    int32_t ppid;
    int32_t pgrp;
    int32_t sid;
    char fname[16];
    char psargs[80];
};
static_assert(sizeof(PrPsInfo) == 136, "x86-64 elf_prpsinfo");

// The dynamic linker's debug record (struct r_debug); version 2 adds the next namespace's record.
struct RDebug {
    int32_t version;
    int32_t pad0;
    uint64_t map;           // the first link map
    uint64_t brk;
    int32_t state;
    int32_t pad1;
    uint64_t ldbase;
    uint64_t next;          // version >= 2 only
};
constexpr size_t kRDebugSize = 40;
constexpr size_t kRDebugExtendedSize = 48;
static_assert(sizeof(RDebug) == kRDebugExtendedSize, "r_debug_extended");
static_assert(offsetof(RDebug, next) == kRDebugSize, "r_debug");

// The public head of a link map (struct link_map).
struct LinkMap {
    uint64_t addr;
    uint64_t name;          // the module's path, NUL-terminated
    uint64_t ld;
    uint64_t next;
    uint64_t prev;
};
static_assert(sizeof(LinkMap) == 40, "link_map");
static_assert(offsetof(LinkMap, name) == 8 && offsetof(LinkMap, next) == 24, "link_map fields");

} // namespace LightCore
