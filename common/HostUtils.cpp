/*
 * Answers questions about the host from CPUID and the time stamp counter, small files under /proc
 * and /sys, stat and statfs, and the output of command-line tools. Fixed host files are opened
 * through hostFilePath, so the root set with setHostRoot redirects them, while paths from callers
 * are used as given. Both forms of RunCmdLineUtility end in the one that takes an argument list,
 * and the mount helpers and framed reports build on them; runForOutput drives a process of its
 * own. Failure comes back as a value such as 0, -1, false or an empty string, often with a log
 * line.
 */
#include "common/HostUtils.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/StorageClientLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Guards the CPUID, XCR0 and counter code. Without it GetCpuid yields zeros, readTsc yields 0 and
// GetXcr0 fails, so the callers need no checks of their own.
#define ZLV_HAVE_X86 1
#endif

static const char kTag[] = "HostUtils";
// Limits the wait for a start, the wait for an end when the caller gives no timeout, and the wait
// after a kill.
static const int kDefaultCommandTimeoutMs = 30000;

// ---- Processor -------------------------------------------------------------------------------

void HostUtils::GetCpuid(unsigned int& eax, unsigned int& ecx, unsigned int& edx, unsigned int& ebx)
{
#ifdef ZLV_HAVE_X86
    // eax and ecx carry the leaf and sub-leaf in and results out. The macro fills its outputs in
    // the order a, b, c, d, while the parameters here run eax, ecx, edx, ebx, so keep the two
    // orders apart when editing.
    unsigned int a, b, c, d;
    __cpuid_count(eax, ecx, a, b, c, d);
    eax = a;
    ecx = c;
    edx = d;
    ebx = b;
#else
    eax = ecx = edx = ebx = 0;
#endif
}

// This and the three wrappers below differ only in the register they return. d and b may start
// unset because GetCpuid only writes them.
unsigned int HostUtils::GetCpuidEax(unsigned int leaf, unsigned int subLeaf)
{
    unsigned int a = leaf, c = subLeaf, d, b;
    GetCpuid(a, c, d, b);
    return a;
}

unsigned int HostUtils::GetCpuidEcx(unsigned int leaf, unsigned int subLeaf)
{
    unsigned int a = leaf, c = subLeaf, d, b;
    GetCpuid(a, c, d, b);
    return c;
}

unsigned int HostUtils::GetCpuidEdx(unsigned int leaf, unsigned int subLeaf)
{
    unsigned int a = leaf, c = subLeaf, d, b;
    GetCpuid(a, c, d, b);
    return d;
}

unsigned int HostUtils::GetCpuidEbx(unsigned int leaf, unsigned int subLeaf)
{
    unsigned int a = leaf, c = subLeaf, d, b;
    GetCpuid(a, c, d, b);
    return b;
}

// The top byte of EBX in leaf 1 is the initial APIC id of the CPU that runs the instruction, so
// the answer may change when the scheduler moves the thread. CalibrateTscMhz relies on that.
unsigned int HostUtils::GetApicId() { return GetCpuidEbx(1, 0) >> 24; }

// The low byte of EAX in leaf 0x80000008 is the physical address width; a nonzero bitLimit can
// only lower it. With 36 bits the space is 1 << 16 = 65536 MiB, and 65536 - 1280 = 64256 is
// returned. With 30 bits the 1024 MiB are less than the reserve and the result is 0.
quint64 HostUtils::GetMaxPhysicalMemoryMb(unsigned int bitLimit)
{
    unsigned int bits = GetCpuidEax(0x80000008, 0) & 0xff;
    if (bitLimit != 0 && bitLimit < bits)
        bits = bitLimit;
    // Counted in MiB so that no width overflows; 1280 MiB are kept back.
    const quint64 reservedMb = 0x50000000ull >> 20;
    // Keeps the unsigned bits - 20 below from wrapping, and is also the way out when CPUID gave a
    // width of 0.
    if (bits <= 20)
        return 0;
    // Shifting a 64-bit value by 64 or more is undefined, so such widths saturate instead.
    const quint64 spaceMb = bits - 20 >= 64 ? ~0ull : (1ull << (bits - 20));
    return spaceMb > reservedMb ? spaceMb - reservedMb : 0;
}

bool HostUtils::GetXcr0(quint64& xcr0)
{
#ifdef ZLV_HAVE_X86
    // Bit 27 is OSXSAVE: the system has enabled XGETBV. Without it the instruction below raises an
    // invalid-opcode fault, so this test must come first. xcr0 is left untouched when the answer
    // is false.
    if (!(GetCpuidEcx(1, 0) & (1u << 27)))
        return false;
    unsigned int lo, hi;
    // ECX = 0 selects XCR0; the result comes back split, high half in EDX and low half in EAX.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = (quint64(hi) << 32) | lo;
    return true;
#else
    return false;
#endif
}

static quint64 readTsc()
{
#ifdef ZLV_HAVE_X86
    return __rdtsc();
#else
    return 0;
#endif
}

// Counts TSC cycles over a window of at least 20 ms and divides by the window in microseconds:
// 60,000,000 cycles in 20 ms give 60,000,000 / 20,000 = 3000 MHz. It spins for the whole window,
// so each call keeps a CPU busy. Returns 0 when no attempt stayed on one CPU, or when there is no
// counter to read.
unsigned int HostUtils::CalibrateTscMhz()
{
    const unsigned int kAttempts = 50;
    const quint32 kWindowMs = 20;
    for (unsigned int attempt = 0; attempt < kAttempts; ++attempt) {
        const unsigned int apic = GetApicId();
        // The count starts at the tick edge: time spent waiting for the edge (or preempted before
        // it) is not part of the window it is divided by.
        quint32 firstTick = ZlvGetTickCount();
        quint32 tick;
        while ((tick = ZlvGetTickCount()) == firstTick) {
        }
        const quint64 tscStart = readTsc();
        firstTick = tick;

        // Unsigned differences stay right across the wrap of the 32-bit counter.
        quint32 lastTick;
        quint64 tscEnd;
        // The counter is read right after the tick in each round, so the pair that ends the loop
        // belongs to the same moment.
        do {
            lastTick = ZlvGetTickCount();
            tscEnd = readTsc();
        } while (quint32(lastTick - firstTick) < kWindowMs);

        // A different APIC id means the thread moved, and the two readings may come from different
        // counters; the attempt is dropped and the next one starts afresh.
        if (GetApicId() == apic)
            return unsigned(quint64(tscEnd - tscStart) / (quint64(quint32(lastTick - firstTick)) * 1000));
    }
    ZLV_LOG(1, kTag, "Can't calibrate TSC for %u iterations", kAttempts);
    return 0;
}

// Reads a small kernel file in one capped read; -1 when it cannot be opened.
static int readHostFile(const char* path, char* buffer, size_t size)
{
    // A failed read gives -1 as well, so callers test for a positive count. The bytes are not
    // terminated: a caller that wants a string keeps one byte of its buffer free.
    const int fd = ::open(hostFilePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return int(n);
}

unsigned int HostUtils::GetCpuMaxFreqMhz()
{
    static const char kPath[] = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
    char text[64];
    // One byte is held back for the terminator that strtoul needs.
    const int n = readHostFile(kPath, text, sizeof text - 1);
    unsigned long khz = 0;
    if (n > 0) {
        text[n] = '\0';
        khz = strtoul(text, nullptr, 10);
    }
    // Covers a file that is missing, empty or not a number alike. The value is in kHz, so 3600000
    // becomes 3600 MHz.
    if (khz == 0) {
        ZLV_LOG(0, kTag, "can't get CPU freq from %s", kPath);
        return 0;
    }
    return unsigned(khz / 1000);
}

// Prefers the kernel's maximum and falls back to the measured rate. The measurement runs in either
// case, so a call spins for at least 60 ms when the calibrations succeed. The result is 0 only
// when both sources give less than 1 MHz or nothing.
unsigned int HostUtils::GetCpuFrequency()
{
    const unsigned int freq = GetCpuMaxFreqMhz();

    unsigned int tsc = CalibrateTscMhz();
    if (tsc != 0) {
        // The lowest of up to three measurements is kept; a repeat that failed with 0 must not win
        // as the smallest.
        for (int i = 0; i < 2; ++i) {
            const unsigned int again = CalibrateTscMhz();
            if (again != 0 && again < tsc)
                tsc = again;
        }
    }

    if (freq != 0) {
        // Larger minus smaller, as an unsigned difference would wrap otherwise. For freq = 3000
        // and tsc = 2600 the difference 400 exceeds 300 and is logged, but 3000 is still returned.
        const unsigned int diff = freq > tsc ? freq - tsc : tsc - freq;
        if (diff > freq / 10)
            ZLV_LOG(1, kTag, "CPU freq difference is more than 10%%: freq=%u freq_tsc=%u", freq, tsc);
        ZLV_LOG(2, kTag, "CPU frequency: %u MHz", freq);
        return freq;
    }
    ZLV_LOG(1, kTag, "Use CPU freq obtained via TSC calibration: %u MHz", tsc);
    return tsc;
}

extern "C" int get_avail_cpu(void)
{
    cpu_set_t set; // 128 bytes: CPUs 0 to 1023
    static_assert(sizeof(set) == 128, "affinity mask size");
    // The kernel refuses a mask smaller than its own, so a host set up for more than 1024 CPUs
    // takes the failure branch and counts as one CPU.
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        ZLV_LOG(0, kTag, "get_avail_cpu() failed to query affinity %s", strerror(errno));
        return 1;
    }
    return CPU_COUNT(&set);
}

// ---- Memory ----------------------------------------------------------------------------------

int HostUtils::GetMemoryInfo(HostMemoryInfo* info)
{
    if (!info)
        return -1;
    // Cleared before anything can fail: after a -1 for an unreadable file the caller finds zeros
    // and the page size, not leftovers. A field whose line is absent also stays 0.
    memset(info, 0, sizeof *info);
    info->pageSize = 4096;

    FILE* file = fopen(hostFilePath("/proc/meminfo").constData(), "re");
    if (!file) {
        ZLV_LOG(0, kTag, "Failed to open '/proc/meminfo'");
        return -1;
    }
    long long swapTotal = 0, swapFree = 0;
    long long total = 0, free = 0, inactive = 0, active = 0, cached = 0;
    // A longer line arrives in several pieces, each tried against the patterns as if it were a
    // line.
    char line[128];
    while (fgets(line, sizeof line, file)) {
        // Each pattern matches from the start of the line, so "SwapCached:" or "Active(anon):"
        // never count as "Cached:" or "Active:".
        sscanf(line, "MemTotal: %lld kB", &total);
        sscanf(line, "MemFree: %lld kB", &free);
        sscanf(line, "Inactive: %lld kB", &inactive);
        sscanf(line, "Active: %lld kB", &active);
        sscanf(line, "SwapTotal: %lld kB", &swapTotal);
        sscanf(line, "SwapFree: %lld kB", &swapFree);
        sscanf(line, "Cached: %lld kB", &cached);
    }
    fclose(file);

    // The file counts in units of 1024 bytes; the results are in bytes.
    info->total = total * 1024;
    info->free = free * 1024;
    info->inactive = inactive * 1024;
    info->active = active * 1024;
    info->swapUsed = (swapTotal - swapFree) * 1024;
    info->cached = cached * 1024;
    return 0;
}

// Maps host memory to a guest size, both in MiB, rounded down to a multiple of 4. Below the table
// it is half the host: 1000 gives 500. Above the table a fixed 8192 - 4096 = 4096 stays with the
// host: 10000 gives 5904. Between two rows it is interpolated. The rows must stay sorted by
// hostMb, as the search takes the first one that is large enough.
unsigned int HostUtils::GetRecommendedMaxVmMemory(unsigned int hostMemMb)
{
    struct Step {
        unsigned int hostMb;
        unsigned int vmMb;
    };
    static const Step kTable[] = {{1024, 512}, {1536, 512}, {2048, 512}, {3072, 1024},
                                  {4096, 1536}, {6144, 2048}, {8192, 4096}};
    const size_t count = sizeof kTable / sizeof kTable[0];
    const unsigned int roundMask = ~3u;

    if (hostMemMb < kTable[0].hostMb)
        return (hostMemMb / 2) & roundMask;
    const Step& last = kTable[count - 1];
    if (hostMemMb > last.hostMb)
        return (hostMemMb - (last.hostMb - last.vmMb)) & roundMask;
    for (size_t i = 0; i < count; ++i) {
        if (kTable[i].hostMb == hostMemMb)
            return kTable[i].vmMb;
        if (kTable[i].hostMb > hostMemMb) {
            // i is at least 1 here: values under the first row returned earlier, and 1024 itself
            // matches that row exactly.
            const Step& lo = kTable[i - 1];
            const Step& hi = kTable[i];
            // Multiplied before dividing, to keep the fraction. For 3500 between 3072 and 4096:
            // 1024 + 512 * 428 / 1024 = 1238, rounded down to 1236.
            return (lo.vmMb + (hi.vmMb - lo.vmMb) * (hostMemMb - lo.hostMb) / (hi.hostMb - lo.hostMb)) &
                   roundMask;
        }
    }
    return last.vmMb;
}

// ---- Files, paths and file systems -----------------------------------------------------------

static HostFsType fsTypeFromMagic(quint32 magic)
{
    switch (magic) {
    case 0x4D44: return FS_FAT;
    case 0xADF5: return FS_ADFS;
    case 0xADFF: return FS_AFFS;
    case 0x5346414F: return FS_AFS;
    case 0x0187: return FS_AUTOFS;
    case 0x73757245: return FS_CODA;
    case 0x00414A53: return FS_EFS;
    case 0xEF53: return FS_EXT;
    case 0xF995E849: return FS_HPFS;
    case 0x9660: return FS_ISO9660;
    case 0x72B6: return FS_JFFS2;
    case 0x6969: return FS_NFS;
    case 0x002F: return FS_QNX4;
    case 0x52654973: return FS_REISERFS;
    case 0x517B: return FS_SMB;
    case 0x01161970: return FS_GFS2;
    case 0x65735546: return FS_FUSE;
    default: return FS_UNKNOWN;
    }
}

HostFsType HostUtils::GetFileSystemType(const QString& path)
{
    struct statfs st;
    if (statfs(QFile::encodeName(path).constData(), &st) != 0) {
        ZLV_LOG(0, kTag, "statfs() failed %u", unsigned(errno));
        return FS_UNKNOWN;
    }
    // Cut to 32 bits, because f_type may be a signed word and a magic with the top bit set, such
    // as 0xF995E849, would not match once sign-extended.
    return fsTypeFromMagic(quint32(st.f_type));
}

// 2 GiB for FAT and -1 for the rest, which includes a path whose file system could not be
// determined.
qint64 HostUtils::GetMaxFileSize(const QString& path)
{
    const HostFsType type = GetFileSystemType(path);
    if (type == 1 || type == FS_FAT)
        return 0x80000000ll;
    return -1;
}

// Gives -1 where no figure can be had: a path under /dev/, one that dvk_lib_is_storage_path
// accepts, or a failed statfs. A result of 0 therefore means a full file system. The count is
// f_bavail, the blocks open to unprivileged users, without those reserved for root.
qint64 HostUtils::GetFreeSpaceByName(const QString& path)
{
    if (path.startsWith(QLatin1String("/dev/"), Qt::CaseInsensitive))
        return -1;
    const QByteArray local = QFile::encodeName(path);
    if (dvk_lib_is_storage_path(local.constData()))
        return -1;
    struct statfs st;
    if (statfs(local.constData(), &st) != 0)
        return -1;
    // Block counts are in fragment units; f_bsize is only the preferred I/O size.
    const quint64 unit = st.f_frsize ? quint64(st.f_frsize) : quint64(st.f_bsize);
    return qint64(quint64(st.f_bavail) * unit);
}

// The decimal st_dev, equal for two paths on the same device. Failed lookups share the text
// "Undefined", so rule it out before comparing two ids.
QString HostUtils::GetPathDeviceId(const QString& path)
{
    static const QString kUndefined = QStringLiteral("Undefined");
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) != 0) {
        ZLV_LOG(0, kTag, "stat(%s) at resolving MP failed %u", qUtf8Printable(path), unsigned(errno));
        return kUndefined;
    }
    return QString::number(quint64(st.st_dev));
}

// stat follows links, so a link that leads to a block or character device counts as one.
bool HostUtils::IsDeviceNode(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return false; // dangling link, link cycle, missing path
    return S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
}

bool HostUtils::IsAbsolutePath(const QString& path) { return path.startsWith(QLatin1Char('/')); }

bool HostUtils::SyncFile(QFile* file)
{
    if (!file || !file->isOpen())
        return false;
    // Qt's own buffer has to reach the kernel first, as fsync covers only what the kernel already
    // holds.
    file->flush();
    return fsync(file->handle()) == 0;
}

// A size beyond the current end extends the file with zero bytes.
bool HostUtils::TruncateFile(int fd, qint64 size) { return ftruncate(fd, off_t(size)) == 0; }

bool HostUtils::HasFloppyImageSize(const QString& path)
{
    // 1474560 bytes are 1440 KiB; up to 1024 bytes more are accepted, so 1475584 passes and
    // 1475585 does not. A missing file has size 0 and fails.
    const qint64 size = QFileInfo(path).size();
    return size >= 1474560 && size <= 1474560 + 1024;
}

ZlvResult HostUtils::CopyOwnerAndPermissions(const QString& source, const QString& target)
{
    const QByteArray targetName = QFile::encodeName(target);
    // Without the source's metadata there is nothing to copy; never strip the target instead.
    struct stat st;
    if (stat(QFile::encodeName(source).constData(), &st) != 0 ||
        !QFile::setPermissions(target, QFile::permissions(source))) {
        ZLV_LOG(0, kTag, "Error [%u] setting permissions to the file: %s", unsigned(errno),
                targetName.constData());
        return ZlvResult::OwnerChange;
    }
    // Ownership goes last: once the file belongs to someone else, a caller without rights over
    // other users' files could no longer set its mode. If this step fails, the new permissions
    // stay in place.
    if (chown(targetName.constData(), st.st_uid, st.st_gid) != 0) {
        ZLV_LOG(0, kTag, "Error [%u] setting UID&GID to the file: %s", unsigned(errno), targetName.constData());
        return ZlvResult::OwnerChange;
    }
    return ZlvResult::Ok;
}

static bool dirHoldsFile(const QString& dir, const char* pattern)
{
    const QFileInfoList files = QDir(dir).entryInfoList(QStringList(QLatin1String(pattern)),
                                                        QDir::Files | QDir::Hidden, QDir::Unsorted);
    if (files.isEmpty())
        return false;
    ZLV_LOG(3, kTag, "bootEntry: %s", qUtf8Printable(files.first().filePath()));
    return true;
}

// Looks on a FAT volume for EFI/BOOT/BOOTX64.EFI or EFI/ubuntu/grubx64.efi, one directory level at
// a time, and stops at the first hit. A volume of another type is refused before any directory is
// listed.
bool HostUtils::HasEfiBootLoader(const QString& mountPoint)
{
    ZLV_LOG(3, kTag, "Checking mount point: %s", qUtf8Printable(mountPoint));
    if (GetFileSystemType(mountPoint) != FS_FAT)
        return false;
    ZLV_LOG(3, kTag, "Checking mount point. Device has FAT32 FS");

    const QDir::Filters dirs = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
    // The bracket pairs take either case of each letter, so EFI, efi and Efi all match; the
    // entry's real spelling is then used to go deeper.
    const QFileInfoList roots =
        QDir(mountPoint).entryInfoList(QStringList(QStringLiteral("[Ee][Ff][Ii]")), dirs, QDir::Unsorted);
    for (const QFileInfo& root : roots) {
        ZLV_LOG(3, kTag, "rootEntry: %s", qUtf8Printable(root.filePath()));
        const QDir efi(root.filePath());
        for (const QFileInfo& boot :
             efi.entryInfoList(QStringList(QStringLiteral("[Bb][Oo][Oo][Tt]")), dirs, QDir::Unsorted)) {
            ZLV_LOG(3, kTag, "efiEntry: %s", qUtf8Printable(boot.filePath()));
            if (dirHoldsFile(boot.filePath(), "[Bb][Oo][Oo][Tt][Xx]64.[Ee][Ff][Ii]"))
                return true;
        }
        for (const QFileInfo& ubuntu : efi.entryInfoList(
                 QStringList(QStringLiteral("[Uu][Bb][Uu][Nn][Tt][Uu]")), dirs, QDir::Unsorted)) {
            ZLV_LOG(3, kTag, "efiEntry: %s", qUtf8Printable(ubuntu.filePath()));
            if (dirHoldsFile(ubuntu.filePath(), "[Gg][Rr][Uu][Bb][Xx]64.[Ee][Ff][Ii]"))
                return true;
        }
    }
    return false;
}

static QString commandText(const QString& program, const QStringList& arguments)
{
    return arguments.isEmpty() ? program : program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

bool HostUtils::MountPram(bool noload, const QString& directory)
{
    // Missing parents are created too. The directory stays behind when the mount fails.
    if (!QDir(directory).exists() && !QDir().mkpath(directory))
        return false;
    // The directory stays one argument whatever blanks or quotes it holds.
    const QStringList arguments = {QStringLiteral("-o"),
                                   noload ? QStringLiteral("noload,pram_name=vm") : QStringLiteral("pram_name=vm"),
                                   QStringLiteral("-t"), QStringLiteral("pram"), QStringLiteral("none"), directory};
    QString output;
    const bool ok = RunCmdLineUtility(QStringLiteral("mount"), arguments, output);
    ZLV_LOG(3, kTag, "Pram: run %s, rc=%d", qUtf8Printable(commandText(QStringLiteral("mount"), arguments)),
            int(ok));
    return ok;
}

bool HostUtils::UmountPram(const QString& directory)
{
    const QStringList arguments = {directory};
    QString output;
    const bool ok = RunCmdLineUtility(QStringLiteral("umount"), arguments, output);
    ZLV_LOG(3, kTag, "Pram: run %s, rc=%d", qUtf8Printable(commandText(QStringLiteral("umount"), arguments)),
            int(ok));
    return ok;
}

// ---- System ----------------------------------------------------------------------------------

void HostUtils::SetLastError(unsigned int error) { errno = int(error); }

// errno belongs to the calling thread and any library call may change it, so read it straight
// after the call in question.
int HostUtils::GetLastError() { return errno; }

void HostUtils::Sleep(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool HostUtils::IsKexecLoaded()
{
    char text[10];
    // The text is not terminated, which is fine as only its first byte is looked at; an unreadable
    // file counts as not loaded.
    const int n = readHostFile("/sys/kernel/kexec_loaded", text, sizeof text);
    return n >= 1 && text[0] == '1';
}

bool HostUtils::IsAppleHardware()
{
    // ACPI table header: the OEM id is 6 bytes at offset 10.
    char header[36];
    const int n = readHostFile("/proc/acpi/dsdt", header, sizeof header);
    // A table shorter than its header is refused, so the comparison never reads bytes that were
    // not filled. The blank after APPLE is part of the 6-byte id.
    return n == int(sizeof header) && memcmp(header + 10, "APPLE ", 6) == 0;
}

QStringList HostUtils::GetAllHostUsers()
{
    ZLV_LOG(0, kTag, "For Linux get all host users is not implemented");
    return QStringList();
}

// ---- Commands and reports --------------------------------------------------------------------

bool HostUtils::RunCmdLineUtility(const QString& commandLine, QString& output, int timeoutMs,
                                  QProcess* process, void (*onStarted)(QProcess*))
{
    // Splits at blanks outside double quotes: mount "/mnt/a b" gives the program mount and one
    // argument. A blank line leaves the program empty, which the other form logs and refuses.
    QStringList arguments = QProcess::splitCommand(commandLine);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    return RunCmdLineUtility(program, arguments, output, timeoutMs, process, onStarted);
}

// Starts the program, waits for its end and returns true only for a normal exit with code 0. A
// timeout of 0 stands for the default and -1 waits without limit. The caller may pass its own
// QProcess, to set it up beforehand or reach it later; otherwise a local one lives for this call.
bool HostUtils::RunCmdLineUtility(const QString& program, const QStringList& arguments, QString& output,
                                  int timeoutMs, QProcess* process, void (*onStarted)(QProcess*))
{
    const QByteArray command = commandText(program, arguments).toUtf8();
    QProcess local;
    QProcess* const p = process ? process : &local;

    if (program.isEmpty()) {
        ZLV_LOG(0, kTag, "Cannot execute '%s' !", command.constData());
        return false;
    }
    p->start(program, arguments, QIODevice::ReadWrite);
    if (!p->waitForStarted(kDefaultCommandTimeoutMs)) {
        ZLV_LOG(0, kTag, "Cannot execute '%s' !", command.constData());
        return false;
    }
    // Called once the program runs and before the wait, on the calling thread, so the time it
    // takes is not part of the timeout.
    if (onStarted)
        onStarted(p);

    bool finished = true;
    // The program may have ended already, for instance while onStarted ran. waitForFinished
    // returns false for a process that is no longer running, which would pass for a timeout.
    if (p->state() != QProcess::NotRunning)
        finished = p->waitForFinished(timeoutMs ? timeoutMs : kDefaultCommandTimeoutMs);

    // Taken before the result is judged, so a command that timed out, crashed or failed still
    // hands over what it printed. When the program never started, output keeps its old content.
    output = QString::fromUtf8(p->readAllStandardOutput());

    if (!finished) {
        ZLV_LOG(0, kTag, "Timeout at finish '%s' !", command.constData());
        // Only the local process is killed and waited for. One that the caller supplied may still
        // be running after a false return, and ending it is up to the caller.
        if (p == &local) {
            local.kill();
            local.waitForFinished(kDefaultCommandTimeoutMs);
        }
        return false;
    }
    // Tested before the exit code, which has no meaning after a crash.
    if (p->exitStatus() == QProcess::CrashExit) {
        ZLV_LOG(0, kTag, "The '%s' was crashed !", command.constData());
        return false;
    }
    if (p->exitCode() == 0)
        return true;
    ZLV_LOG(0, kTag, "The '%s' returned exit code: '%d' !", command.constData(), p->exitCode());
    const QByteArray error = p->readAllStandardError();
    if (!error.isEmpty())
        ZLV_LOG(0, kTag, "The '%s' returned with error: '%s' !", command.constData(), error.constData());
    return false;
}

// Runs the commands one after another, each with up to 60 seconds, and joins their outputs under
// header lines. A failed command is marked in its header and does not stop the rest.
QString HostUtils::RunCmdLinesFramed(const QStringList& commandLines)
{
    QString result;
    for (const QString& commandLine : commandLines) {
        // Fresh for each command: one that cannot start leaves it untouched, and the previous
        // command's text would otherwise appear again.
        QString output;
        const bool ok = RunCmdLineUtility(commandLine, output, 60000);
        // Both markers are filled by one arg call, so a %1 or %2 inside the command line itself is
        // not replaced.
        result += QStringLiteral("\n======= %1%2 =======\n").arg(ok ? QString() : QStringLiteral("FAILED: "), commandLine);
        result += output;
    }
    return result;
}

// Unlike the framed reports, drops partial output: when mount fails the result is empty.
QString HostUtils::GetMountInfo()
{
    QString output;
    return RunCmdLineUtility(QStringLiteral("mount"), QStringList(), output) ? output : QString();
}

// Ignores the exit code and logs nothing: a tool that is not installed gives an empty string, and
// one that fails gives whatever it printed.
static QString runForOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadOnly);
    process.waitForFinished(60000);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    // Still running after 60 seconds. What it printed so far has been read above; it is ended here
    // so that no child outlives the call.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kDefaultCommandTimeoutMs);
    }
    return output;
}

// The two tools are independent: without lsb_release the text still holds the uname line.
QString HostUtils::GetMoreHostInfo()
{
    return runForOutput(QStringLiteral("uname"), {QStringLiteral("-a")}) + QLatin1Char('\n') +
           runForOutput(QStringLiteral("lsb_release"), {QStringLiteral("-a")});
}

QString HostUtils::GetAllProcesses(bool) { return RunCmdLinesFramed(QStringList(QStringLiteral("ps auxf"))); }

QString HostUtils::GetAllProcessesSamples() { return QString(); }
QString HostUtils::GetLoadedDrivers() { return QString(); }
QString HostUtils::GetLaunchdInfo() { return QString(); }
QString HostUtils::GetAudioPluginsInfo(const QString&) { return QString(); }
QString HostUtils::GetHostProxySettings(bool) { return QString(); }

void HostUtils::DumpArray(unsigned char* data, unsigned int length) { log_dump_array(data, length); }
