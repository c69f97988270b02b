/*
 * Reads another process's threads, memory mappings and auxiliary vector from /proc, stops its
 * threads through ptrace, and reads their registers and its memory. The lists come first, from
 * init(); suspendThreads() then narrows the thread list to the threads it really stopped, and
 * threadInfo() and resumeThreads() work on that narrowed list. Buffers come from m_allocator and
 * are not released one by one, so a failed read simply leaves its pages there.
 */
#include "platform/crashhandler/PtraceDumper.h"

#include "platform/crashhandler/SafeText.h"
#include "platform/crashhandler/Syscalls.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>

namespace CrashLayer {

namespace {

// Bounds of what is read from /proc: far above any real process.
constexpr size_t kMapsLimit = 64 * 1024 * 1024;
constexpr size_t kSmallFileLimit = 64 * 1024;

// The layout getdents64 writes. The name runs on past its declared single byte, so reclen, not
// sizeof, leads to the next record.
struct LinuxDirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Takes digits only, which turns away the "." and ".." entries of a directory as well as an empty
// name.
bool parseDecimal(const char* text, pid_t* value)
{
    long n = 0;
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || n > 0x7fffffff / 10)
            return false;
        n = n * 10 + (*text - '0');
    }
    *value = pid_t(n);
    return true;
}

// Reads hex digits at *text, moving past them.
uintptr_t parseHex(const char** text)
{
    uintptr_t value = 0;
    // Stops at the first character that is not a lowercase hex digit: "7f00-8f00" gives 0x7f00 and
    // leaves *text at the '-'. Without digits the result is 0 and *text stays put.
    for (const char* p = *text;; ++p) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else {
            *text = p;
            return value;
        }
        value = value * 16 + uintptr_t(digit);
    }
}

// Stops at the end of the text, so a line with too few fields gives an empty string.
const char* skipField(const char* p)
{
    while (*p && *p != ' ' && *p != '\n')
        ++p;
    while (*p == ' ')
        ++p;
    return p;
}

// The decimal after "Name:" in a status file; -1 when absent.
pid_t statusField(const char* text, const char* name)
{
    const char* p = findText(text, name);
    if (!p)
        return -1;
    p += textLength(name);
    while (*p == '\t' || *p == ' ')
        ++p;
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');
    return pid_t(value);
}

} // namespace

PtraceDumper::PtraceDumper(pid_t pid) : m_pid(pid) {}

PtraceDumper::~PtraceDumper()
{
    // Runs before the members are destroyed, while the thread and signal arrays can still be read.
    if (m_bSuspended)
        resumeThreads();
}

bool PtraceDumper::buildProcPath(char* path, size_t size, pid_t pid, const char* node)
{
    TextBuffer text(path, size);
    text.append("/proc/").appendDecimal(uint64_t(pid)).appendChar('/').append(node);
    return !text.truncated();
}

char* PtraceDumper::readProcFile(const char* node, size_t limit, size_t* length)
{
    char path[256];
    if (!buildProcPath(path, sizeof path, m_pid, node))
        return nullptr;
    const long fd = sys::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    size_t capacity = 4096;
    size_t used = 0;
    // Files in /proc do not report their size, so the buffer doubles until a read returns 0. The
    // extra byte is for the closing zero.
    char* buffer = m_allocator.allocArray<char>(capacity + 1);
    while (buffer) {
        if (used == capacity) {
            // Tested as soon as the buffer is full, so a file of exactly 65536 bytes already fails
            // a limit of 65536.
            if (capacity >= limit) {
                buffer = nullptr;   // larger than any real file of its kind
                break;
            }
            capacity *= 2;
            buffer = m_allocator.grow(buffer, used, capacity + 1);
            continue;
        }
        const long n = sys::read(int(fd), buffer + used, capacity - used);
        if (n < 0)
            buffer = nullptr;
        else if (n == 0)
            break;
        else
            used += size_t(n);
    }
    sys::close(int(fd));
    if (buffer) {
        buffer[used] = '\0';
        *length = used;
    }
    return buffer;
}

bool PtraceDumper::init()
{
    return readThreads() && readMappings() && readAuxv();
}

bool PtraceDumper::readThreads()
{
    char path[64];
    if (!buildProcPath(path, sizeof path, m_pid, "task"))
        return false;
    const long fd = sys::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t capacity = 64;
    m_threads = m_allocator.allocArray<pid_t>(capacity);
    char* entries = m_allocator.allocArray<char>(PageAllocator::kPageSize);
    bool ok = m_threads && entries;
    while (ok) {
        const long n = sys::getdents64(int(fd), entries, PageAllocator::kPageSize);
        if (n <= 0) {
            // Zero is the end of the directory; a negative result fails the whole list.
            ok = n == 0;
            break;
        }
        for (long offset = 0; ok && offset < n;) {
            const LinuxDirent64* entry = reinterpret_cast<const LinuxDirent64*>(entries + offset);
            // Advanced before the name is checked, because the continue below would otherwise read
            // the same record forever.
            offset += entry->reclen;
            pid_t tid;
            if (!parseDecimal(entry->name, &tid))
                continue;
            if (m_threadCount == capacity) {
                capacity *= 2;
                m_threads = m_allocator.grow(m_threads, m_threadCount, capacity);
                ok = m_threads != nullptr;
            }
            if (ok)
                m_threads[m_threadCount++] = tid;
        }
    }
    sys::close(int(fd));
    // Reserved now, one slot for each thread, so that stopping the threads needs no memory.
    m_heldSignals = ok ? m_allocator.allocArray<int>(m_threadCount + 1) : nullptr;
    return ok && m_heldSignals && m_threadCount > 0;
}

bool PtraceDumper::readMappings()
{
    size_t length = 0;
    char* text = readProcFile("maps", kMapsLimit, &length);
    if (!text)
        return false;
    size_t lines = 0;
    // A line gives at most one mapping, so the newline count bounds the array; one more item
    // covers a last line without a newline.
    for (size_t i = 0; i < length; ++i)
        lines += text[i] == '\n';
    m_mappings = m_allocator.allocArray<MappingInfo>(lines + 1);
    if (!m_mappings)
        return false;

    // "start-end perms offset dev inode   path"
    for (char* line = text; *line;) {
        char* next = line;
        while (*next && *next != '\n')
            ++next;
        if (*next)
            *next++ = '\0';
        const char* p = line;
        const uintptr_t start = parseHex(&p);
        if (*p == '-') {
            ++p;
            const uintptr_t end = parseHex(&p);
            while (*p == ' ')
                ++p;
            const bool readable = *p == 'r';
            // In "7f00-8f00 r-xp 0 08:01 42   /lib/x" four skips lead from "r-xp" to "/lib/x". An
            // anonymous mapping ends with an empty name.
            for (int field = 0; field < 4; ++field)   // perms, offset, dev, inode
                p = skipField(p);
            if (end > start)
                m_mappings[m_mappingCount++] = MappingInfo{start, size_t(end - start), readable, p};
        }
        line = next;
    }
    return m_mappingCount > 0;
}

bool PtraceDumper::readAuxv()
{
    size_t length = 0;
    const char* bytes = readProcFile("auxv", kSmallFileLimit, &length);
    if (!bytes)
        return false;
    m_auxv = reinterpret_cast<const uint64_t*>(bytes);
    // An entry is a type and a value of 8 bytes each, so 320 bytes make 20 entries.
    m_auxvCount = length / (2 * sizeof(uint64_t));
    return m_auxvCount > 0;
}

uintptr_t PtraceDumper::auxv(unsigned long type) const
{
    // AT_NULL ends the vector. A result of 0 can mean an absent type or a value that is itself 0.
    for (size_t i = 0; i < m_auxvCount && m_auxv[2 * i] != AT_NULL; ++i)
        if (m_auxv[2 * i] == type)
            return uintptr_t(m_auxv[2 * i + 1]);
    return 0;
}

const MappingInfo* PtraceDumper::findMapping(uintptr_t address) const
{
    for (size_t i = 0; i < m_mappingCount; ++i)
        if (m_mappings[i].contains(address))
            return &m_mappings[i];
    return nullptr;
}

bool PtraceDumper::suspendThreads()
{
    // Seize and interrupt instead of attach: no SIGSTOP is queued that could outlive the dump.
    size_t held = 0;
    // The list is compacted in place: held never passes i, so only entries already visited are
    // overwritten. If 11 cannot be seized, 10, 11, 12 becomes 10, 12.
    for (size_t i = 0; i < m_threadCount; ++i) {
        const pid_t tid = m_threads[i];
        if (sys::ptrace(PTRACE_SEIZE, tid) < 0)
            continue;
        int status = 0;
        // Seizing does not stop a thread; the interrupt does, and the wait confirms it. __WALL is
        // needed because the threads may be clone children that a plain wait ignores.
        if (sys::ptrace(PTRACE_INTERRUPT, tid) < 0 || sys::wait4(tid, &status, __WALL) != tid ||
            !WIFSTOPPED(status)) {
            sys::ptrace(PTRACE_DETACH, tid);
            continue;
        }
        // A stop for a signal on its way keeps that signal for the thread's release.
        const bool interruptStop = (status >> 16) == PTRACE_EVENT_STOP;
        // A status of 0x80057f has 0x80, PTRACE_EVENT_STOP, above its low 16 bits, so nothing is
        // held. With 0x0a7f that part is 0 and signal 10 is held.
        m_heldSignals[held] = interruptStop ? 0 : WSTOPSIG(status);
        m_threads[held++] = tid;
    }
    m_threadCount = held;
    m_bSuspended = held > 0;
    return m_bSuspended;
}

void PtraceDumper::resumeThreads()
{
    // Detaching delivers the held signal, or none for 0. Clearing the flag afterwards keeps the
    // destructor from detaching again.
    for (size_t i = 0; i < m_threadCount; ++i)
        sys::ptrace(PTRACE_DETACH, m_threads[i], nullptr, reinterpret_cast<void*>(long(m_heldSignals[i])));
    m_bSuspended = false;
}

bool PtraceDumper::threadInfo(size_t index, ThreadInfo* info)
{
    if (index >= m_threadCount)
        return false;
    const pid_t tid = m_threads[index];
    // The registers can be read only while the thread is stopped, so suspendThreads() has to come
    // first.
    if (sys::ptrace(PTRACE_GETREGS, tid, nullptr, &info->regs) < 0)
        return false;
    info->stackPointer = uintptr_t(info->regs.rsp);

    TextLine<64> node;
    node.append("task/").appendDecimal(uint64_t(tid)).append("/status");
    size_t length = 0;
    const char* status = readProcFile(node.text(), kSmallFileLimit, &length);
    if (!status)
        return false;
    // The leading newline ties the match to the start of a line, so the same letters inside a
    // thread's name do not count.
    info->tgid = statusField(status, "\nTgid:");
    info->ppid = statusField(status, "\nPPid:");
    // A parent of 0 is valid, as for the first process of a namespace; an absent field is -1 and
    // fails.
    return info->tgid > 0 && info->ppid >= 0;
}

long PtraceDumper::copyFromProcess(void* destination, pid_t tid, uintptr_t source, size_t length)
{
    size_t done = 0;
    while (done < length) {
        struct iovec local = {static_cast<char*>(destination) + done, length - done};
        struct iovec remote = {reinterpret_cast<void*>(source + done), length - done};
        const long n = sys::process_vm_readv(tid, &local, 1, &remote, 1);
        // A read may end early at an unreadable page. If 8192 bytes are asked for and only the
        // first 4096 are readable, the next round fails and the result is 4096; an error is
        // returned only when nothing was copied.
        if (n <= 0)
            return done ? long(done) : (n < 0 ? n : -EFAULT);
        done += size_t(n);
    }
    return long(done);
}

} // namespace CrashLayer
