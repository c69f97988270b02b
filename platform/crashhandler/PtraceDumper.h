#pragma once
// A crashed process seen from the dumper child: its threads, memory mappings and auxiliary vector
// read from /proc, its threads held still under ptrace, their registers, and its memory. Raw
// system calls and this object's own pages only; nothing of the C library's state is used.

#include "platform/crashhandler/PageAllocator.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/user.h>

namespace CrashLayer {

struct MappingInfo {
    uintptr_t start;
    size_t size;
    bool readable;
    const char* name;   // path or "[stack]", "[vdso]" ...; empty for anonymous memory

    bool contains(uintptr_t address) const { return address >= start && address - start < size; }
    uintptr_t end() const { return start + size; }
};

struct ThreadInfo {
    pid_t tgid;
    pid_t ppid;
    uintptr_t stackPointer;
    struct user_regs_struct regs;
};

class PtraceDumper {
public:
    explicit PtraceDumper(pid_t pid);
    // Lets the threads go if they are still held.
    ~PtraceDumper();
    PtraceDumper(const PtraceDumper&) = delete;
    PtraceDumper& operator=(const PtraceDumper&) = delete;

    pid_t pid() const { return m_pid; }
    void setCrashAddress(uintptr_t address) { m_crashAddress = address; }
    uintptr_t crashAddress() const { return m_crashAddress; }
    void setCrashSignal(int sig) { m_crashSignal = sig; }
    int crashSignal() const { return m_crashSignal; }
    void setCrashThread(pid_t tid) { m_crashThread = tid; }
    pid_t crashThread() const { return m_crashThread; }

    // Lists the threads, the mappings and the auxiliary vector; false when one cannot be read.
    bool init();

    size_t threadCount() const { return m_threadCount; }
    pid_t threadId(size_t index) const { return m_threads[index]; }
    size_t mappingCount() const { return m_mappingCount; }
    const MappingInfo& mapping(size_t index) const { return m_mappings[index]; }
    // The mapping that holds the address, or null.
    const MappingInfo* findMapping(uintptr_t address) const;
    // The value of an auxiliary-vector entry; 0 when the vector lacks it.
    uintptr_t auxv(unsigned long type) const;

    // Stops every listed thread under ptrace. Threads that cannot be held (gone, refused) leave
    // the list; false when none is left.
    bool suspendThreads();
    // Lets the held threads go, handing back signals that arrived while they were held.
    void resumeThreads();

    bool threadInfo(size_t index, ThreadInfo* info);

    // Copies process memory; a short count where unreadable memory begins, -errno when nothing
    // could be read.
    long copyFromProcess(void* destination, pid_t tid, uintptr_t source, size_t length);

    // "/proc/<pid>/<node>" into the buffer; false when it does not fit.
    static bool buildProcPath(char* path, size_t size, pid_t pid, const char* node);

    PageAllocator& allocator() { return m_allocator; }

private:
    bool readThreads();
    bool readMappings();
    bool readAuxv();
    // The whole of a /proc file in the allocator's pages, NUL-terminated; null when unreadable.
    char* readProcFile(const char* node, size_t limit, size_t* length);

    pid_t m_pid;
    uintptr_t m_crashAddress = 0;
    int m_crashSignal = 0;
    pid_t m_crashThread = 0;

    PageAllocator m_allocator;
    pid_t* m_threads = nullptr;
    int* m_heldSignals = nullptr;   // per thread: 0, or the signal its stop reported
    size_t m_threadCount = 0;
    bool m_bSuspended = false;
    MappingInfo* m_mappings = nullptr;
    size_t m_mappingCount = 0;
    const uint64_t* m_auxv = nullptr;   // type, value pairs
    size_t m_auxvCount = 0;
};

} // namespace CrashLayer
