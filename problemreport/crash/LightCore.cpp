/*
 * Writes an ELF core of a crashed process that holds registers, stacks, the loader's module
 * records and the vdso instead of all memory. WriteLightCore opens the output file, suspends the
 * process's threads and hands over to a LightCoreWriter, which first collects everything into
 * tables and then writes the file front to back. The tables fix the number and size of all
 * segments, so every file offset is known before the first byte is written. Memory is read only
 * during that last pass, so the threads must stay suspended until it ends.
 */
#include "problemreport/crash/LightCore.h"

#include "common/SharedFolder.h"

#include "platform/crashhandler/CrashContext.h"
#include "platform/crashhandler/PtraceDumper.h"
#include "platform/crashhandler/SafeText.h"
#include "platform/crashhandler/Syscalls.h"
#include "problemreport/crash/LightCoreFormat.h"

#include <elf.h>
#include <fcntl.h>

#include <type_traits>

using CrashLayer::CrashContext;
using CrashLayer::MappingInfo;
using CrashLayer::PageAllocator;
using CrashLayer::PtraceDumper;
using CrashLayer::TextLine;
namespace sys = CrashLayer::sys;

namespace {

constexpr size_t kPage = PageAllocator::kPageSize;
// Below the stack pointer the ABI's red zone may hold live data of the innermost function.
constexpr uintptr_t kRedZone = 128;
// A stack pointer in the guard gap under a stack (an overflow) belongs to the stack above it.
constexpr uintptr_t kGuardGap = 1024 * 1024;
// Longer module names are cut to this many bytes; collectModuleChain keeps one byte more for the
// terminator.
constexpr size_t kModuleNameBytes = 256;
// Bounds on what is read from the crashed process's own records.
constexpr size_t kMaxProgramHeaders = 4096;
constexpr size_t kMaxDynamicSize = 1024 * 1024;
// Counted over all namespaces together. The bound also ends the walk when a damaged link map chain
// points back into itself.
constexpr size_t kMaxModules = 65536;
constexpr size_t kMaxNamespaces = 16;
// e_phnum has 16 bits and PN_XNUM (0xffff) is reserved to mean that the real count is stored
// elsewhere, so 65534 is the largest count that can be written directly.
constexpr size_t kMaxHeaders = PN_XNUM - 1;

uintptr_t roundDown(uintptr_t value, uintptr_t unit) { return value / unit * unit; }
// Rounds up to a multiple of unit, which must not be zero: (5, 4) gives 8 / 4 * 4 = 8, while (20,
// 4) gives 23 / 4 * 4 = 20, so exact multiples stay as they are.
uint64_t roundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// "(lightcore_generator) Error: <text>\n" in one write.
class Message : public TextLine<1024> {
public:
    explicit Message(const char* kind) { append("(lightcore_generator) ").append(kind).append(": "); }
    // The line goes out when the object dies. For a temporary such as Warning() << ... that is the
    // end of the statement; a named Message is written only when its scope is left.
    ~Message()
    {
        appendChar('\n');
        writeTo(2);
    }
    Message& operator<<(const char* text)
    {
        append(text);
        return *this;
    }
    // Numbers in decimal.
    template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
    Message& operator<<(T value)
    {
        if (std::is_signed<T>::value)
            appendSigned(int64_t(value));
        else
            appendDecimal(uint64_t(value));
        return *this;
    }
};
struct Error : Message {
    Error() : Message("Error") {}
};
struct Warning : Message {
    Warning() : Message("Warning") {}
};

// One ELF note. The content is only pointed to, so it has to stay in place until writeNote has
// run.
struct Note {
    uint32_t type;
    uint32_t size;
    const void* content;

    // Must match what writeNote emits: a 20-byte head and the content padded to 4. A 5-byte
    // content gives 20 + 8 = 28. writeCore adds these sizes up to place the segments, so a
    // difference would shift all data behind the notes.
    uint64_t fileSize() const { return 20 + roundUp(size, 4); }
};

// A piece of memory to save: read from the process through a thread, or held here.
struct Region {
    uint64_t size;
    pid_t tid;              // -1 when held locally
    uintptr_t address;
    const void* local;
};

// All that is gathered about one thread. The note points at the status in the same entry, so an
// entry must not be moved or copied once fillStatus has run.
struct ThreadEntry {
    pid_t tid;
    size_t index;           // in the dumper's list, when listed
    bool listed;
    bool hasStack;
    Region stack;
    Note note;
    LightCore::PrStatus status;
    const ucontext_t* context;   // the crashing thread's only
};

// Builds and writes one core. write() runs the steps in the order they depend on: tables, threads,
// modules, process notes, vdso, output. The descriptor is borrowed and stays open, and tables come
// from the dumper's page allocator, so the dumper must outlive the writer.
class LightCoreWriter {
public:
    LightCoreWriter(int fd, PtraceDumper& dumper, const CrashContext& crash)
        : m_fd(fd), m_dumper(dumper), m_crash(crash), m_pages(dumper.allocator())
    {
    }

    bool write();

private:
    bool allocateTables();
    void collectThreads();
    void fillStatus(ThreadEntry& entry);
    bool findStack(uintptr_t sp, uintptr_t fsBase, Region* stack) const;
    bool collectModules();
    bool collectModuleChain(uintptr_t debugAddress);
    bool readProcFile(pid_t pid, const char* node, char* buffer, size_t size, long* length);
    void findVdso();
    bool addRegion(uintptr_t address, uint64_t size, pid_t tid, const void* local = nullptr);
    bool writeCore();
    bool writeBuffer(const void* buffer, size_t size);
    bool writeNote(const Note& note);
    bool writeRegion(const Region& region);

    int m_fd;
    PtraceDumper& m_dumper;
    const CrashContext& m_crash;
    PageAllocator& m_pages;

    LightCore::PrPsInfo m_processInfo = {};
    Note m_processNote = {};
    Note m_auxvNote = {};
    Region m_vdso = {};
    bool m_bHasVdso = false;
    Region* m_regions = nullptr;
    size_t m_regionCount = 0;
    size_t m_regionCapacity = 16;
    ThreadEntry* m_threads = nullptr;
    size_t m_threadCount = 0;
    char* m_copyBuffer = nullptr;
};

bool LightCoreWriter::allocateTables()
{
    m_regions = m_pages.allocArray<Region>(m_regionCapacity);
    // One entry more than listed: the crashing thread may be missing from the list.
    m_threads = m_pages.allocArray<ThreadEntry>(m_dumper.threadCount() + 1);
    // One page is enough, since writeRegion copies memory through it in pieces of at most that
    // size.
    m_copyBuffer = m_pages.allocArray<char>(kPage);
    return m_regions && m_threads && m_copyBuffer;
}

// Appends a segment; the order of the calls becomes the order in the file. The table starts with
// 16 places and doubles when full, so the 17th region makes it 32. A false result means no memory
// was left and ends the whole write.
bool LightCoreWriter::addRegion(uintptr_t address, uint64_t size, pid_t tid, const void* local)
{
    if (m_regionCount == m_regionCapacity) {
        m_regions = m_pages.grow(m_regions, m_regionCount, m_regionCapacity * 2);
        if (!m_regions)
            return false;
        m_regionCapacity *= 2;
    }
    m_regions[m_regionCount++] = Region{size, tid, address, local};
    return true;
}

// The crashing thread comes first, with the registers of the crash; every other listed thread
// follows in list order with the registers it was stopped with.
void LightCoreWriter::collectThreads()
{
    // Entry 0 is filled in from the crash context first, so it exists even when the dumper did not
    // list the thread. With threads 10, 11 and 12 listed and a crash in 11, the table becomes 11,
    // 10, 12; with 11 not listed it is 11, 10, 12 as well, but entry 0 has no list index.
    ThreadEntry& crashing = m_threads[0];
    crashing.tid = m_crash.tid;
    crashing.context = &m_crash.context;
    m_threadCount = 1;
    for (size_t i = 0; i < m_dumper.threadCount(); ++i) {
        ThreadEntry& entry = m_dumper.threadId(i) == m_crash.tid ? crashing : m_threads[m_threadCount++];
        entry.tid = m_dumper.threadId(i);
        entry.index = i;
        entry.listed = true;
    }

    size_t stacks = 0;
    for (size_t i = 0; i < m_threadCount; ++i) {
        fillStatus(m_threads[i]);
        stacks += m_threads[i].hasStack;
    }
    if (stacks < m_threadCount) {
        Warning() << "threads number is " << m_dumper.threadCount() << " but stacks number is " << stacks << "!";
    }
}

// Fills the thread's status note and finds its stack. Registers come from the dumper, and for the
// crashing thread they are then overlaid with those saved at the fault. The crash signal is put in
// the record of every thread, not just the one that raised it.
void LightCoreWriter::fillStatus(ThreadEntry& entry)
{
    LightCore::PrStatus& status = entry.status;
    const int sig = m_crash.siginfo.si_signo;
    status.signo = sig;
    status.cursig = int16_t(sig);
    status.pid = entry.tid;
    status.pgrp = m_dumper.pid();
    // Set before anything can fail, so that a thread whose registers or stack are not found still
    // gets its note in the core.
    entry.note = Note{NT_PRSTATUS, sizeof status, &status};

    CrashLayer::ThreadInfo info;
    // The index means something only for a listed thread, so the dumper is not asked about any
    // other.
    const bool haveInfo = entry.listed && m_dumper.threadInfo(entry.index, &info);
    uintptr_t sp = 0;
    uintptr_t fsBase = 0;
    if (haveInfo) {
        status.ppid = info.ppid;
        status.pgrp = info.tgid;
        status.regs = info.regs;
        sp = info.stackPointer;
        fsBase = uintptr_t(info.regs.fs_base);
    }
    // Only the registers assigned here are replaced. The segment bases, which the signal context
    // does not hold, keep the values from the dumper, and so does fsBase, which bounds the stack
    // below.
    if (entry.context) {
        // The registers at the fault, not those of the signal handler the thread now waits in.
        const greg_t* g = entry.context->uc_mcontext.gregs;
        struct user_regs_struct& r = status.regs;
        r.r8 = uint64_t(g[REG_R8]);
        r.r9 = uint64_t(g[REG_R9]);
        r.r10 = uint64_t(g[REG_R10]);
        r.r11 = uint64_t(g[REG_R11]);
        r.r12 = uint64_t(g[REG_R12]);
        r.r13 = uint64_t(g[REG_R13]);
        r.r14 = uint64_t(g[REG_R14]);
        r.r15 = uint64_t(g[REG_R15]);
        r.rdi = uint64_t(g[REG_RDI]);
        r.rsi = uint64_t(g[REG_RSI]);
        r.rbp = uint64_t(g[REG_RBP]);
        r.rbx = uint64_t(g[REG_RBX]);
        r.rdx = uint64_t(g[REG_RDX]);
        r.rax = uint64_t(g[REG_RAX]);
        r.rcx = uint64_t(g[REG_RCX]);
        r.rsp = uint64_t(g[REG_RSP]);
        r.rip = uint64_t(g[REG_RIP]);
        r.eflags = uint64_t(g[REG_EFL]);
        r.orig_rax = 0;
        // cs, gs, fs and ss selectors, 16 bits each; ss only from kernels that save it.
        const uint64_t selectors = uint64_t(g[REG_CSGSFS]);
        // For example 0x002b000000000033 gives cs 0x33 from the lowest 16 bits and ss 0x2b from
        // the highest. If the top bits are zero, the ss read by the dumper stays.
        r.cs = selectors & 0xffff;
        if (selectors >> 48)
            r.ss = selectors >> 48;
        sp = uintptr_t(r.rsp);
    } else if (!haveInfo) {
        // Reached only by threads other than the crashing one, which has its context to fall back
        // on.
        Warning() << "registers of thread " << entry.tid << " can't be read!";
        return;
    }

    entry.hasStack = findStack(sp, fsBase, &entry.stack);
    if (entry.hasStack)
        entry.stack.tid = entry.tid;
    else
        Error() << "stack bottom is not found for SP=" << sp;
}

// From the red zone under the stack pointer to the top of its mapping. A stack pointer outside
// readable memory (an overflow into the guard gap) takes the readable mapping that starts within
// the gap above it. Thread stacks end below their thread's control block, so that memory mapped
// right above one does not come along.
bool LightCoreWriter::findStack(uintptr_t sp, uintptr_t fsBase, Region* stack) const
{
    const MappingInfo* found = m_dumper.findMapping(sp);
    if (!found || !found->readable) {
        found = nullptr;
        // Takes the lowest suitable start, so the result does not depend on the order of the
        // mappings. With sp at 0x70000f00 in a guard page and a stack starting at 0x70001000, the
        // distance is 0x100 and that stack is chosen.
        for (size_t i = 0; i < m_dumper.mappingCount(); ++i) {
            const MappingInfo& m = m_dumper.mapping(i);
            if (m.readable && m.start > sp && m.start - sp <= kGuardGap && (!found || m.start < found->start))
                found = &m;
        }
        if (!found)
            return false;
    }
    // An sp of 0x7ffc1010 less 128 is 0x7ffc0f90, so the region starts at 0x7ffc0000, one page
    // below the page of sp. The test keeps a very small sp from wrapping around.
    const uintptr_t bottom = roundDown(sp > kRedZone ? sp - kRedZone : 0, kPage);
    // Keeps the start inside the mapping. After an overflow the computed bottom lies in the gap
    // below it, where nothing can be read.
    const uintptr_t start = bottom > found->start ? bottom : found->start;
    uintptr_t end = found->end();
    // fsBase counts only when it lies above sp in the same mapping; elsewhere, or when it is 0
    // because it could not be read, the end stays at the mapping's end. An fsBase of
    // 0x7f5500002740 moves the end to 0x7f5500003000, so the page that holds this address is still
    // saved.
    if (fsBase > sp && found->contains(fsBase) && roundUp(fsBase, kPage) < end)
        end = uintptr_t(roundUp(fsBase, kPage));
    // Without this an empty range would be reported as a stack, or the size below would wrap
    // around.
    if (start >= end)
        return false;
    *stack = Region{end - start, 0, start, nullptr};
    return true;
}

// The executable's dynamic section, the linker's debug record and the link-map chain, read
// through the crashing thread, become regions; the module names are held here.
bool LightCoreWriter::collectModules()
{
    const pid_t tid = m_crash.tid;
    // The kernel's auxiliary vector says where the program headers lie in memory, so the
    // executable's file need not be opened.
    const uintptr_t phdrAddress = m_dumper.auxv(AT_PHDR);
    const size_t phnum = m_dumper.auxv(AT_PHNUM);
    if (!phdrAddress || !phnum || phnum > kMaxProgramHeaders)
        return false;
    Elf64_Phdr* phdrs = m_pages.allocArray<Elf64_Phdr>(phnum);
    if (!phdrs || m_dumper.copyFromProcess(phdrs, tid, phdrAddress, phnum * sizeof *phdrs) != long(phnum * sizeof *phdrs))
        return false;

    // The load bias is the address where the file's start is mapped less the address it was linked
    // for. Headers at 0x555555554040 with a first segment at 0 give 0x555555554000; headers at
    // 0x400040 with a segment linked at 0x400000 give 0. This takes the program headers to lie in
    // the file's first page.
    uintptr_t bias = roundDown(phdrAddress, kPage);
    const Elf64_Phdr* dynamic = nullptr;
    for (size_t i = 0; i < phnum; ++i) {
        if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_offset == 0)
            bias -= phdrs[i].p_vaddr;
        else if (phdrs[i].p_type == PT_DYNAMIC)
            dynamic = &phdrs[i];
    }
    if (!dynamic || !dynamic->p_vaddr || dynamic->p_memsz > kMaxDynamicSize)
        return false;

    const uintptr_t dynamicAddress = dynamic->p_vaddr + bias;
    const size_t dynamicSize = dynamic->p_memsz;
    // The extra entry covers a size that is no multiple of 16: 40 bytes give 40 / 16 + 1 = 3
    // entries, room for 48 bytes.
    Elf64_Dyn* entries = m_pages.allocArray<Elf64_Dyn>(dynamicSize / sizeof(Elf64_Dyn) + 1);
    if (!entries || !addRegion(dynamicAddress, dynamicSize, tid))
        return false;
    const long got = m_dumper.copyFromProcess(entries, tid, dynamicAddress, dynamicSize);
    if (got < 0)
        return false;
    uintptr_t debugAddress = 0;
    // Looks only at entries that were read whole, and stops at the terminator. The loader stores
    // the address of its debug record in DT_DEBUG.
    for (size_t i = 0; i < size_t(got) / sizeof *entries && entries[i].d_tag != DT_NULL; ++i)
        if (entries[i].d_tag == DT_DEBUG)
            debugAddress = entries[i].d_un.d_ptr;
    // No debug record is not an error: the core is then written without a module list.
    return !debugAddress || collectModuleChain(debugAddress);
}

// Saves the debug records, link maps and names a debugger follows to find the loaded modules. An
// unreadable record ends the walk but keeps what was found, since part of a list is better than no
// core; false is returned only when memory runs out.
bool LightCoreWriter::collectModuleChain(uintptr_t debugAddress)
{
    const pid_t tid = m_crash.tid;
    size_t modules = 0;
    // One record per link-map namespace; the first is the executable's.
    for (size_t ns = 0; debugAddress && ns < kMaxNamespaces; ++ns) {
        LightCore::RDebug debug = {};
        // Reads just the part that every version of the record has. The larger form, with the link
        // to the next namespace, is tried only for version 2 and up, because reading it from an
        // older record would take unrelated bytes for that link.
        if (m_dumper.copyFromProcess(&debug, tid, debugAddress, LightCore::kRDebugSize) !=
            long(LightCore::kRDebugSize)) {
            Warning() << "debug record at " << debugAddress << " can't be read!";
            return true;
        }
        const bool extended = debug.version >= 2 &&
            m_dumper.copyFromProcess(&debug, tid, debugAddress, sizeof debug) == long(sizeof debug);
        if (!addRegion(debugAddress, extended ? sizeof debug : LightCore::kRDebugSize, tid))
            return false;

        for (uintptr_t mapAddress = debug.map; mapAddress && modules < kMaxModules; ++modules) {
            LightCore::LinkMap map;
            if (m_dumper.copyFromProcess(&map, tid, mapAddress, sizeof map) != long(sizeof map)) {
                Warning() << "link map at " << mapAddress << " can't be read!";
                return true;
            }
            if (!addRegion(mapAddress, sizeof map, tid))
                return false;
            if (map.name) {
                // Zeroed and one byte longer than the read, so the text is terminated even when
                // the name is cut. A short read is accepted, as a name may lie close to the end of
                // its mapping.
                char name[kModuleNameBytes + 1] = {};
                const long n = m_dumper.copyFromProcess(name, tid, map.name, kModuleNameBytes);
                // An unreadable name is saved as an empty string, so that the link map's name
                // pointer still leads to valid text in the core.
                if (n < 0)
                    name[0] = '\0';
                // A debugger that finds the threading library looks for its thread records,
                // which a light core lacks: the module is saved as "libathread".
                if (CrashLayer::findText(name, "/libpthread.so")) {
                    char* lastSlash = name;
                    for (char* p = name; *p; ++p)
                        if (*p == '/')
                            lastSlash = p;
                    // In "/lib/libpthread.so.0" the last slash is followed by "lib", so offset 4
                    // is the "p" and the name becomes "/lib/libathread.so.0". The length stays the
                    // same, and only the saved copy changes, not the process.
                    lastSlash[4] = 'a';
                }
                const size_t length = CrashLayer::textLength(name) + 1;
                char* copy = m_pages.allocArray<char>(length);
                if (!copy)
                    return false;
                CrashLayer::copyText(copy, length, name);
                // The copy is stored under the address the name has in the process, which the
                // saved link map still points to. The tid of -1 makes writeRegion take the bytes
                // from here.
                if (!addRegion(map.name, length, -1, copy))
                    return false;
            }
            mapAddress = map.next;
        }
        // Only the extended record has a link to follow; with the older form the walk ends after
        // the first namespace.
        debugAddress = extended ? debug.next : 0;
    }
    return true;
}

// Reads a file of a process under /proc once into the buffer (zeroed first).
bool LightCoreWriter::readProcFile(pid_t pid, const char* node, char* buffer, size_t size, long* length)
{
    char path[64];
    if (!PtraceDumper::buildProcPath(path, sizeof path, pid, node))
        return false;
    const long fd = sys::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error() << "can't open '" << path << "'";
        return false;
    }
    // Zeros behind the data let callers treat a file shorter than the buffer as terminated text.
    for (size_t i = 0; i < size; ++i)
        buffer[i] = 0;
    *length = sys::read(int(fd), buffer, size);
    sys::close(int(fd));
    // An empty file counts as a failure just like an error, and both callers then give up the
    // core.
    if (*length < 1) {
        Error() << "read of from '" << path << "'";
        return false;
    }
    return true;
}

// Notes the whole mapping that holds the vdso. Unlike the other steps this one cannot fail the
// write: without the vdso the core merely lacks that segment.
void LightCoreWriter::findVdso()
{
    const uintptr_t vdso = m_dumper.auxv(AT_SYSINFO_EHDR);
    if (!vdso) {
        Error() << "vdso should be found, but AT_SYSINFO is zero!";
        return;
    }
    const MappingInfo* mapping = m_dumper.findMapping(vdso);
    if (!mapping) {
        Error() << "vdso is not found!";
        return;
    }
    m_vdso = Region{mapping->size, m_crash.tid, mapping->start, nullptr};
    m_bHasVdso = true;
}

bool LightCoreWriter::write()
{
    if (!allocateTables())
        return false;
    collectThreads();
    if (!collectModules()) {
        Error() << "module iteration failed!";
        return false;
    }

    char* cmdline = m_pages.allocArray<char>(kPage);
    long length = 0;
    if (!cmdline || !readProcFile(m_dumper.pid(), "cmdline", cmdline, kPage, &length))
        return false;
    m_processInfo.pid = m_dumper.pid();
    // The program's name, as a debugger compares it with the executable it is given.
    const char* program = cmdline;
    // The arguments in cmdline are separated by NULs, so the loop sees only the first:
    // "/opt/app/bin/tool" gives "tool", and slashes in later arguments do not matter.
    for (const char* p = cmdline; *p; ++p)
        if (*p == '/')
            program = p + 1;
    CrashLayer::copyText(m_processInfo.fname, sizeof m_processInfo.fname, program);
    for (size_t i = 0; i < sizeof m_processInfo.psargs && long(i) < length; ++i)
        m_processInfo.psargs[i] = cmdline[i];
    m_processNote = Note{NT_PRPSINFO, sizeof m_processInfo, &m_processInfo};

    char* auxv = m_pages.allocArray<char>(kPage);
    if (!auxv || !readProcFile(m_crash.tid, "auxv", auxv, kPage, &length))
        return false;
    // The size is the number of bytes read, not the page, so the zeros behind them do not get into
    // the note.
    m_auxvNote = Note{NT_AUXV, uint32_t(length), auxv};

    findVdso();
    return writeCore();
}

// Lays the file out as ELF header, program headers, notes, a gap up to the next page, then the
// regions. All offsets are computed first, and the writes below must follow the same order and
// sizes.
bool LightCoreWriter::writeCore()
{
    uint64_t notesSize = m_processNote.fileSize() + m_auxvNote.fileSize();
    size_t stacks = 0;
    for (size_t i = 0; i < m_threadCount; ++i) {
        notesSize += m_threads[i].note.fileSize();
        stacks += m_threads[i].hasStack;
    }
    // One header for all notes together, then one for each region, each stack found and the vdso.
    const size_t phnum = 1 + m_regionCount + stacks + (m_bHasVdso ? 1 : 0);
    if (phnum > kMaxHeaders) {
        Error() << "too many segments: " << phnum << "!";
        return false;
    }
    // With 10 headers the notes start at 64 + 10 * 56 = 624; with 2000 bytes of notes they end at
    // 2624, and the data starts at 4096.
    const uint64_t noteOffset = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr) * phnum;
    const uint64_t dataOffset = roundUp(noteOffset + notesSize, kPage);

    Elf64_Ehdr header = {};
    header.e_ident[EI_MAG0] = ELFMAG0;
    header.e_ident[EI_MAG1] = ELFMAG1;
    header.e_ident[EI_MAG2] = ELFMAG2;
    header.e_ident[EI_MAG3] = ELFMAG3;
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_LINUX;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = uint16_t(phnum);

    Elf64_Phdr* headers = m_pages.allocArray<Elf64_Phdr>(phnum);
    if (!headers)
        return false;
    headers[0].p_type = PT_NOTE;
    headers[0].p_offset = noteOffset;
    headers[0].p_filesz = notesSize;
    size_t h = 1;
    uint64_t offset = dataOffset;
    // Gives a region the next header and the next stretch of the file. Regions follow each other
    // without padding: after a 40-byte region at 8192 the next one is at 8232.
    auto load = [&](const Region& region) {
        Elf64_Phdr& p = headers[h++];
        p.p_type = PT_LOAD;
        p.p_offset = offset;
        p.p_vaddr = region.address;
        p.p_filesz = region.size;
        p.p_memsz = region.size;
        p.p_flags = PF_R | PF_W | PF_X;
        p.p_align = kPage;
        offset += region.size;
    };
    // Regions, stacks, vdso: the write loops at the end repeat exactly this order, and a change in
    // one place needs the same change in the other.
    for (size_t i = 0; i < m_regionCount; ++i)
        load(m_regions[i]);
    for (size_t i = 0; i < m_threadCount; ++i)
        if (m_threads[i].hasStack)
            load(m_threads[i].stack);
    if (m_bHasVdso)
        load(m_vdso);

    if (!writeBuffer(&header, sizeof header) || !writeBuffer(headers, sizeof *headers * phnum)) {
        Error() << "core write failed!";
        return false;
    }
    // The crashing thread's note leads and the other threads follow the process-wide notes. The
    // order does not affect notesSize, but each note counted there has to be written once.
    if (!writeNote(m_threads[0].note) || !writeNote(m_processNote) || !writeNote(m_auxvNote))
        return false;
    for (size_t i = 1; i < m_threadCount; ++i)
        if (!writeNote(m_threads[i].note))
            return false;

    // Skips the gap between the notes and the first region; the bytes passed over read as zeros
    // once data is written behind them.
    const long position = sys::lseek(m_fd, off_t(dataOffset), SEEK_SET);
    if (position != long(dataOffset)) {
        Error() << "write failed. res " << dataOffset << ", errno " << (position < 0 ? -position : 0);
        return false;
    }
    for (size_t i = 0; i < m_regionCount; ++i)
        if (!writeRegion(m_regions[i]))
            return false;
    for (size_t i = 0; i < m_threadCount; ++i)
        if (m_threads[i].hasStack && !writeRegion(m_threads[i].stack))
            return false;
    return !m_bHasVdso || writeRegion(m_vdso);
}

bool LightCoreWriter::writeBuffer(const void* buffer, size_t size)
{
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    // A write may take only part of the buffer, so the rest is tried again. A result of 0 counts
    // as failure, which keeps the loop from running forever.
    while (done < size) {
        const long n = sys::write(m_fd, bytes + done, size - done);
        if (n <= 0) {
            Error() << "write failed. res " << size << ", errno " << (n < 0 ? -n : 0);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool LightCoreWriter::writeNote(const Note& note)
{
    // Name size, content size, type, "CORE" and its NUL padded to 8; the content padded to 4.
    struct {
        // The name size of 5 counts "CORE" and its NUL but not the padding, as ELF notes require;
        // readers round it up to 8 themselves.
        Elf64_Nhdr header;
        char name[8];
    } head = {{5, note.size, note.type}, {'C', 'O', 'R', 'E'}};
    static_assert(sizeof head == 20, "note head");
    static const char kZeros[4] = {};
    return writeBuffer(&head, sizeof head) && writeBuffer(note.content, note.size) &&
        writeBuffer(kZeros, roundUp(note.size, 4) - note.size);
}

// Writes exactly region.size bytes or fails, because the headers already written give the offsets
// of all later regions.
bool LightCoreWriter::writeRegion(const Region& region)
{
    if (region.tid < 0) {
        if (writeBuffer(region.local, region.size))
            return true;
        Error() << "write of mem failed!";
        return false;
    }
    uint64_t unreadable = 0;
    for (uint64_t done = 0; done < region.size;) {
        // A region of 10000 bytes goes out as 4096, 4096 and 1808.
        const size_t chunk = region.size - done < kPage ? size_t(region.size - done) : kPage;
        long got = m_dumper.copyFromProcess(m_copyBuffer, region.tid, region.address + done, chunk);
        if (got < long(chunk)) {
            // Keeps the offsets of everything after it: what cannot be read reads as zeros.
            for (size_t i = got > 0 ? size_t(got) : 0; i < chunk; ++i)
                m_copyBuffer[i] = 0;
            // A failed read of a full page adds 4096, one that stopped after 100 bytes adds 3996.
            // The total only leads to a warning; just a failed write makes the region fail.
            unreadable += chunk - (got > 0 ? size_t(got) : 0);
        }
        if (!writeBuffer(m_copyBuffer, chunk)) {
            Error() << "write of mem failed!";
            return false;
        }
        done += chunk;
    }
    if (unreadable)
        Warning() << unreadable << " unreadable bytes at " << region.address << " written as zeros!";
    return true;
}

// The folder of a dump path, opened without following a link; -1 when it is not a folder that
// only root or this user can have made and may change. It lies in a shared temporary directory:
// a name checked at installation may have been removed and planted again since.
long openDumpFolder(const char* path)
{
    size_t slash = 0;
    bool found = false;
    for (size_t i = 0; path[i]; ++i) {
        if (path[i] == '/') {
            slash = i;
            found = true;
        }
    }
    // A path without a slash lies in the current folder. "/tmp/d/x.lcore" has its last slash at 6,
    // so the folder is "/tmp/d".
    char folder[4096] = ".";
    if (found) {
        const size_t length = slash ? slash : 1;   // "/name" lies in "/"
        if (length >= sizeof folder)
            return -1;
        for (size_t i = 0; i < length; ++i)
            folder[i] = path[i];
        folder[length] = '\0';
    }
    const long fd = sys::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Error() << "can't open dump folder '" << folder << "' (a link is not followed)!";
        return -1;
    }
    struct stat st {};
    // Checks the descriptor just opened, not the path, so the folder examined is the very one in
    // which the caller creates the file, even if the name is changed in between.
    if (sys::fstat(int(fd), &st) != 0 || !isTrustedFolder(st, sys::geteuid())) {
        Error refused;
        refused << "dump folder '" << folder << "' (owner " << uint64_t(st.st_uid) << ", mode ";
        // Prints the mode as four octal digits, the special bits first: shifts 9, 6, 3 and 0 turn
        // 01777 into "1777" and 0755 into "0755".
        for (int shift = 9; shift >= 0; shift -= 3)
            refused.appendChar(char('0' + ((st.st_mode >> shift) & 7)));
        refused << ") may be changed by another user: no dump is written there!";
        sys::close(int(fd));
        return -1;
    }
    return fd;
}

// The name after the path's last "/".
const char* fileNameOf(const char* path)
{
    // Points into the given path, so nothing is allocated; a path without a slash is returned
    // whole.
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

} // namespace

bool WriteLightCore(const char* path, pid_t pid, const void* context, size_t contextSize)
{
    // The context arrives as raw bytes; a size other than that of CrashContext means it cannot be
    // read as one.
    if (contextSize != sizeof(CrashContext))
        return false;
    const CrashContext& crash = *static_cast<const CrashContext*>(context);

    TextLine<256> first;
    first.append("zolvane_crash_handler: [pid=").appendDecimal(uint64_t(pid));
    first.append(", tid=").appendDecimal(uint64_t(crash.tid));
    first.append("] crash is catched (signal ").appendSigned(crash.siginfo.si_signo);
    first.append(") at ip ").appendDecimal(uint64_t(reinterpret_cast<uintptr_t>(crash.siginfo.si_addr)));
    first.appendChar('\n').writeTo(2);

    PtraceDumper dumper(pid);
    dumper.setCrashAddress(reinterpret_cast<uintptr_t>(crash.siginfo.si_addr));
    dumper.setCrashSignal(crash.siginfo.si_signo);
    dumper.setCrashThread(crash.tid);
    if (!dumper.init())
        return false;

    const long folder = openDumpFolder(path);
    if (folder < 0)
        return false;
    // Exclusive: nothing already at the name, a link included, is written through.
    const long fd = sys::openat(int(folder), fileNameOf(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Closed before the result is tested, so the folder's descriptor is released on both ways out.
    sys::close(int(folder));
    if (fd < 0) {
        Error() << "can't open '" << path << "' for writing!";
        return false;
    }
    bool written = false;
    // Registers, link maps and stacks fit together only while no thread runs. The threads are
    // resumed whether or not the write succeeded; if they cannot be suspended, nothing is written
    // and the result is false.
    if (dumper.suspendThreads()) {
        LightCoreWriter writer(int(fd), dumper, crash);
        written = writer.write();
        dumper.resumeThreads();
    }
    sys::close(int(fd));
    return written;
}
