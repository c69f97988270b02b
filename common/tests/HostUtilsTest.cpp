#include "common/HostRoot.h"
#include "common/HostUtils.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class HostUtilsTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
};

// Fixed host files come from a fixture tree.
class HostFilesTest : public HostUtilsTest {
protected:
    void SetUp() override { setHostRoot(m_root.path()); }
    void TearDown() override { setHostRoot(QString()); }
    void put(const QString& hostPath, const QByteArray& data)
    {
        const QString local = m_root.path() + hostPath;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(local).absolutePath()));
        ASSERT_TRUE(writeFile(local, data));
    }
    void drop(const QString& hostPath) { QFile::remove(m_root.path() + hostPath); }

    QTemporaryDir m_root;
};

// ---- Memory ----

TEST_F(HostUtilsTest, MemoryInfoAgreesWithFree)
{
    HostMemoryInfo info;
    ASSERT_EQ(HostUtils::GetMemoryInfo(&info), 0);
    const QStringList lines = toolOutput("free", {"-b"}).split('\n', Qt::SkipEmptyParts);
    const QStringList mem = lines[1].split(' ', Qt::SkipEmptyParts);
    const QStringList swap = lines[2].split(' ', Qt::SkipEmptyParts);
    EXPECT_EQ(info.total, mem[1].toLongLong());
    EXPECT_EQ(info.swapUsed, swap[2].toLongLong());
    // Free memory moves with whatever else runs; a unit error would be off by orders of magnitude.
    EXPECT_NEAR(double(info.free), mem[3].toDouble(), double(4ll << 30));
    EXPECT_EQ(info.pageSize, 4096u);
    EXPECT_EQ(info.reserved, 0);
    EXPECT_EQ(HostUtils::GetMemoryInfo(nullptr), -1);
}

TEST_F(HostFilesTest, MemoryInfoReadsOnlyItsOwnLines)
{
    put("/proc/meminfo", "MemTotal:        8000 kB\n"
                         "MemFree:         3000 kB\n"
                         "Buffers:          100 kB\n"
                         "Cached:           700 kB\n"
                         "SwapCached:       999 kB\n"
                         "Active:          2000 kB\n"
                         "Inactive:        1500 kB\n"
                         "Active(anon):    1234 kB\n"
                         "Inactive(file):  4321 kB\n"
                         "SwapTotal:       4096 kB\n"
                         "SwapFree:        1024 kB\n");
    HostMemoryInfo info;
    ASSERT_EQ(HostUtils::GetMemoryInfo(&info), 0);
    EXPECT_EQ(info.total, 8000 * 1024);
    EXPECT_EQ(info.free, 3000 * 1024);
    EXPECT_EQ(info.cached, 700 * 1024);
    EXPECT_EQ(info.active, 2000 * 1024);
    EXPECT_EQ(info.inactive, 1500 * 1024);
    EXPECT_EQ(info.swapUsed, 3072 * 1024);

    drop("/proc/meminfo");
    EXPECT_EQ(HostUtils::GetMemoryInfo(&info), -1);
    EXPECT_EQ(m_log.count("Failed to open '/proc/meminfo'"), 1);
}

TEST(HostUtilsMemory, RecommendedMaxVmMemory)
{
    const unsigned int cases[][2] = {
        {1024, 512}, {1536, 512}, {2048, 512}, {3072, 1024}, {4096, 1536}, {6144, 2048}, {8192, 4096},
        {700, 348},  {0, 0},      {2560, 768}, {5120, 1792}, {16384, 12288}, {20000, 15904}, {1025, 512},
        {8193, 4096}, {7000, 2904},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostUtils::GetRecommendedMaxVmMemory(c[0]), c[1]) << c[0];
}

// ---- Processor ----

QString cpuinfoField(const QString& name)
{
    for (const QString& line : QString::fromUtf8(readFile("/proc/cpuinfo")).split('\n')) {
        if (line.section(':', 0, 0).trimmed() == name)
            return line.section(':', 1).trimmed();
    }
    return QString();
}

TEST(HostUtilsCpu, CpuidAgreesWithProcCpuinfo)
{
    unsigned int eax = 0, ecx = 0, edx = 0, ebx = 0;
    HostUtils::GetCpuid(eax, ecx, edx, ebx);
    char vendor[13] = {};
    memcpy(vendor, &ebx, 4);
    memcpy(vendor + 4, &edx, 4);
    memcpy(vendor + 8, &ecx, 4);
    EXPECT_EQ(QString(vendor), cpuinfoField("vendor_id"));
    EXPECT_EQ(HostUtils::GetCpuidEax(0, 0), eax);

    const QStringList flags = cpuinfoField("flags").split(' ');
    const unsigned int edx1 = HostUtils::GetCpuidEdx(1, 0);
    const unsigned int ecx1 = HostUtils::GetCpuidEcx(1, 0);
    EXPECT_EQ(bool(edx1 & (1u << 4)), flags.contains("tsc"));
    EXPECT_EQ(bool(edx1 & (1u << 26)), flags.contains("sse2"));
    EXPECT_EQ(bool(ecx1 & (1u << 20)), flags.contains("sse4_2"));
    EXPECT_EQ(bool(HostUtils::GetCpuidEdx(0x80000001, 0) & (1u << 29)), flags.contains("lm"));

    quint64 xcr0 = 0;
    if (HostUtils::GetXcr0(xcr0))
        EXPECT_EQ(xcr0 & 3, 3u); // x87 and SSE state are always enabled
    else
        EXPECT_FALSE(ecx1 & (1u << 27));
}

TEST(HostUtilsCpu, AvailableCpusAgreeWithNproc)
{
    EXPECT_EQ(get_avail_cpu(), toolOutput("nproc", {}).trimmed().toInt());
}

TEST(HostUtilsCpu, MaxPhysicalMemoryNeverWraps)
{
    const QString sizes = cpuinfoField("address sizes"); // "46 bits physical, 48 bits virtual"
    const unsigned int bits = sizes.section(' ', 0, 0).toUInt();
    ASSERT_GT(bits, 32u);
    EXPECT_EQ(HostUtils::GetMaxPhysicalMemoryMb(0), (1ull << (bits - 20)) - 1280);
    EXPECT_EQ(HostUtils::GetMaxPhysicalMemoryMb(bits + 1), (1ull << (bits - 20)) - 1280);

    const struct {
        unsigned int limit;
        quint64 mb;
    } cases[] = {{1, 0}, {20, 0}, {28, 0}, {30, 0}, {31, 768}, {32, 2816}, {36, 64256}};
    for (const auto& c : cases)
        EXPECT_EQ(HostUtils::GetMaxPhysicalMemoryMb(c.limit), c.mb) << c.limit;
}

TEST_F(HostFilesTest, CpuFrequencyPrefersTheKernelValue)
{
    const QString maxFreq = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
    const unsigned int calibrated = HostUtils::CalibrateTscMhz();
    ASSERT_GT(calibrated, 100u);

    // A kernel value far from the calibration is still the answer, with a warning. Far enough that
    // a calibration disturbed by a loaded machine still differs by more than a tenth.
    const unsigned int kernel = calibrated * 8;
    put(maxFreq, QByteArray::number(kernel * 1000) + QByteArray("\n\0garbage", 9));
    EXPECT_EQ(HostUtils::GetCpuMaxFreqMhz(), kernel);
    EXPECT_EQ(HostUtils::GetCpuFrequency(), kernel);
    EXPECT_EQ(m_log.count(QString("CPU freq difference is more than 10%: freq=%1 freq_tsc=").arg(kernel)),
              __log_level >= 1 ? 1 : 0);

    put(maxFreq, "0\n");
    EXPECT_EQ(HostUtils::GetCpuMaxFreqMhz(), 0u);
    drop(maxFreq);
    EXPECT_EQ(HostUtils::GetCpuMaxFreqMhz(), 0u);
    EXPECT_EQ(m_log.count("can't get CPU freq from " + maxFreq), 2);

    // Without a kernel value the calibration is the answer (a loaded machine can stretch one run).
    EXPECT_NEAR(double(HostUtils::GetCpuFrequency()), double(calibrated), calibrated * 0.5);
}

TEST_F(HostFilesTest, KexecAndAppleFlagsComeFromTheirFiles)
{
    const struct {
        const char* text;
        int size;
        bool loaded;
    } kexec[] = {{"1\n", 2, true}, {"1", 1, true}, {"0\n", 2, false}, {"", 0, false}, {nullptr, 0, false}};
    for (const auto& c : kexec) {
        if (c.text)
            put("/sys/kernel/kexec_loaded", QByteArray(c.text, c.size));
        else
            drop("/sys/kernel/kexec_loaded");
        EXPECT_EQ(HostUtils::IsKexecLoaded(), c.loaded) << (c.text ? c.text : "(missing)");
    }

    QByteArray header(36, '\0');
    header.replace(0, 4, "DSDT");
    header.replace(10, 6, "APPLE ");
    put("/proc/acpi/dsdt", header + QByteArray(64, 'x'));
    EXPECT_TRUE(HostUtils::IsAppleHardware());
    put("/proc/acpi/dsdt", QByteArray(header).replace(10, 6, "APPLEX"));
    EXPECT_FALSE(HostUtils::IsAppleHardware());
    put("/proc/acpi/dsdt", header.left(35));
    EXPECT_FALSE(HostUtils::IsAppleHardware());
    drop("/proc/acpi/dsdt");
    EXPECT_FALSE(HostUtils::IsAppleHardware());
}

// ---- Files, paths and file systems ----

TEST_F(HostUtilsTest, FileSystemTypeAndFreeSpaceAgreeWithStat)
{
    EXPECT_EQ(toolOutput("stat", {"-f", "-c", "%t", m_dir.path()}).trimmed(), QString("ef53"));
    EXPECT_EQ(HostUtils::GetFileSystemType(m_dir.path()), FS_EXT);
    EXPECT_EQ(HostUtils::GetFileSystemType("/proc"), FS_UNKNOWN);
    EXPECT_EQ(HostUtils::GetMaxFileSize(m_dir.path()), -1);

    const QStringList st = toolOutput("stat", {"-f", "-c", "%a %S", m_dir.path()}).split(' ');
    EXPECT_NEAR(double(HostUtils::GetFreeSpaceByName(m_dir.path())),
                st[0].toDouble() * st[1].toDouble(), double(2ll << 30));

    for (const char* none : {"/dev/null", "/DEV/sda", "/Dev/whatever"})
        EXPECT_EQ(HostUtils::GetFreeSpaceByName(none), -1) << none;
    EXPECT_EQ(HostUtils::GetFreeSpaceByName(path("missing")), -1);
}

TEST_F(HostUtilsTest, DeviceIdsAndDeviceNodes)
{
    ASSERT_TRUE(writeFile(path("file"), "x"));
    EXPECT_EQ(HostUtils::GetPathDeviceId(path("file")), toolOutput("stat", {"-c", "%d", path("file")}).trimmed());
    EXPECT_EQ(HostUtils::GetPathDeviceId(path("missing")), QString("Undefined"));
    EXPECT_EQ(m_log.count("stat(" + path("missing") + ") at resolving MP failed 2"), 1);

    auto link = [&](const char* target, const char* name) {
        ASSERT_EQ(symlink(target, QFile::encodeName(path(name)).constData()), 0);
    };
    link("/dev/null", "to-null");
    link("to-null", "to-to-null");
    link("/nowhere", "dangling");
    link("cycle-b", "cycle-a");
    link("cycle-a", "cycle-b");
    const struct {
        QString path;
        bool device;
    } cases[] = {{"/dev/null", true},           {path("to-to-null"), true}, {path("dangling"), false},
                 {path("cycle-a"), false},      {path("file"), false},      {m_dir.path(), false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(HostUtils::IsDeviceNode(c.path), c.device) << c.path.toStdString();
}

TEST(HostUtilsPaths, IsAbsolutePath)
{
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {{"/", true}, {"/a/b", true}, {"a/b", false}, {"./a", false}, {"", false}, {":/res", false},
                 {"~/x", false}};
    for (const auto& c : cases)
        EXPECT_EQ(HostUtils::IsAbsolutePath(c.path), c.absolute) << c.path;
}

TEST_F(HostUtilsTest, SyncAndTruncate)
{
    QFile file(path("file"));
    EXPECT_FALSE(HostUtils::SyncFile(&file));
    EXPECT_FALSE(HostUtils::SyncFile(nullptr));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("buffered");
    EXPECT_TRUE(HostUtils::SyncFile(&file));
    EXPECT_EQ(QFileInfo(path("file")).size(), 8); // flushed before the sync

    EXPECT_TRUE(HostUtils::TruncateFile(file.handle(), 3));
    EXPECT_EQ(QFileInfo(path("file")).size(), 3);
    EXPECT_FALSE(HostUtils::TruncateFile(-1, 3));
    file.close();

    // A descriptor whose file cannot be synced: a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    QFile pipeFile;
    ASSERT_TRUE(pipeFile.open(fds[1], QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    EXPECT_FALSE(HostUtils::SyncFile(&pipeFile));
    pipeFile.close();
    ::close(fds[0]);
}

TEST_F(HostUtilsTest, FloppyImageSizes)
{
    const struct {
        qint64 size;
        bool floppy;
    } cases[] = {{1474559, false}, {1474560, true}, {1475584, true}, {1475585, false}, {0, false}};
    for (const auto& c : cases) {
        QFile file(path("image"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(c.size));
        file.close();
        EXPECT_EQ(HostUtils::HasFloppyImageSize(path("image")), c.floppy) << c.size;
    }
    EXPECT_FALSE(HostUtils::HasFloppyImageSize(path("missing")));
}

TEST_F(HostUtilsTest, CopyOwnerAndPermissions)
{
    ASSERT_TRUE(writeFile(path("source"), "s"));
    ASSERT_TRUE(writeFile(path("target"), "t"));
    ASSERT_EQ(chmod(QFile::encodeName(path("source")).constData(), 0640), 0);
    ASSERT_EQ(chown(QFile::encodeName(path("source")).constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path("target")).constData(), 0755), 0);

    EXPECT_EQ(HostUtils::CopyOwnerAndPermissions(path("source"), path("target")), ZlvResult::Ok);
    EXPECT_EQ(toolOutput("stat", {"-c", "%a %u %g", path("target")}).trimmed(), QString("640 65534 65534"));

    // A missing source leaves the target as it is.
    ASSERT_EQ(chmod(QFile::encodeName(path("target")).constData(), 0755), 0);
    EXPECT_EQ(HostUtils::CopyOwnerAndPermissions(path("missing"), path("target")), ZlvResult::OwnerChange);
    EXPECT_EQ(toolOutput("stat", {"-c", "%a", path("target")}).trimmed(), QString("755"));
    EXPECT_EQ(HostUtils::CopyOwnerAndPermissions(path("source"), path("no-target")), ZlvResult::OwnerChange);
    EXPECT_EQ(m_log.count("setting permissions to the file: " + path("no-target")), 1);
}

// ---- System ----

TEST(HostUtilsSystem, LastErrorIsErrno)
{
    HostUtils::SetLastError(28);
    EXPECT_EQ(errno, 28);
    errno = 14;
    EXPECT_EQ(HostUtils::GetLastError(), 14);
}

TEST(HostUtilsSystem, SleepWaitsAtLeastTheTime)
{
    QElapsedTimer timer;
    timer.start();
    HostUtils::Sleep(50);
    EXPECT_GE(timer.elapsed(), 50);
}

TEST_F(HostUtilsTest, ConstantReportsOnLinux)
{
    EXPECT_TRUE(HostUtils::GetAllHostUsers().isEmpty());
    EXPECT_EQ(m_log.count("For Linux get all host users is not implemented"), 1);
    EXPECT_TRUE(HostUtils::GetAllProcessesSamples().isEmpty());
    EXPECT_TRUE(HostUtils::GetLoadedDrivers().isEmpty());
    EXPECT_TRUE(HostUtils::GetLaunchdInfo().isEmpty());
    EXPECT_TRUE(HostUtils::GetAudioPluginsInfo("/usr/lib").isEmpty());
    EXPECT_TRUE(HostUtils::GetHostProxySettings(false).isEmpty());
}

} // namespace
