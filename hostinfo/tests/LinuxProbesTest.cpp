// The Linux probes: processor and memory from fixture /proc files, the kernel release, the
// distribution sources in their order, and this machine's operating system.
#include "common/ZolvaneDirs.h"
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/Tool.h"

namespace {

// Runs the probes against a private root directory: put() writes a fixture file at its host path
// below m_root, and a probe then finds it there in place of the machine's own file.
class LinuxProbesTest : public HostInfoTest {
protected:
    // The base class has to be set up before useRoot(). Init() then starts the test in the build's
    // own execution mode.
    void SetUp() override
    {
        HostInfoTest::SetUp();
        useRoot();
        ZolvaneDirs::Init(ZolvaneDirs::getBuildExecutionMode(), {}, true);
    }
    // MaximumSpeedOnlyInTheFirstMode leaves another application mode behind. Init() takes it back
    // here, since that state belongs to the process and would otherwise reach later tests.
    void TearDown() override
    {
        ZolvaneDirs::Init(ZolvaneDirs::getBuildExecutionMode(), {}, true);
        HostInfoTest::TearDown();
    }
    // Runs the processor section again on every call, so a test can change the files or the mode
    // in between. The returned object belongs to the model inside m_info.
    const CHwCpu* collectCpu()
    {
        m_info.updateData(HIS_CPU);
        return m_info.getHostHardwareInfo()->getCpu();
    }
    // The interpreter line and the owner's execute bit are what make the file startable. A command
    // written with plain put() has neither, which is how a row below gets a program that cannot be
    // started.
    void putScript(const QString& hostPath, const QByteArray& body)
    {
        put(hostPath, "#!/bin/sh\n" + body, QFile::ExeOwner);
    }

    CDspHostInfo m_info;
};

// Builds one processor's paragraph, ended by a blank line as in the real file. The "model" line
// stands before "model name" on purpose of the format: a parser that matched on the prefix alone
// would report 58 as the model. The speed is passed as text so that its fraction reaches the
// parser unchanged.
QByteArray cpuBlock(int index, const char* model, const char* mhz)
{
    return QStringLiteral("processor\t: %1\nvendor_id\t: GenuineIntel\nmodel\t\t: 58\n"
                          "model name\t: %2\ncpu MHz\t\t: %3\nflags\t\t: fpu vme\n\n")
        .arg(index)
        .arg(QLatin1String(model), QLatin1String(mhz))
        .toLatin1();
}

TEST_F(LinuxProbesTest, ProcessorFromCpuinfo)
{
    // The later blocks differ from the first in model and speed, so the checks show that both
    // values come from block 0 while the count covers all four. The first name has runs of spaces
    // and a trailing one, which must come out as single spaces and none.
    put("/proc/cpuinfo", cpuBlock(0, "Intel(R)  Core(TM)   i5-3470 CPU @ 3.20GHz ", "2394.560") +
                             cpuBlock(1, "Other", "1200.000") + cpuBlock(2, "Other", "1.0") +
                             cpuBlock(3, "Other", "1.0"));
    const CHwCpu* cpu = collectCpu();
    EXPECT_EQ(cpu->getNumber(), 4u);
    EXPECT_EQ(cpu->getModel(), QStringLiteral("Intel(R) Core(TM) i5-3470 CPU @ 3.20GHz"));
    // The fraction is cut off, not rounded: 2394.560 would round to 2395.
    EXPECT_EQ(cpu->getSpeed(), 2394u);
    // The mode does not come from the fixture, so the expectation asks the same processor query
    // and holds on 32-bit and 64-bit machines.
    EXPECT_EQ(cpu->getMode(), CDspHostInfo::IsProcessorSupportIA32e() ? PCM_CPU_MODE_64 : PCM_CPU_MODE_32);
}

TEST_F(LinuxProbesTest, MaximumSpeedOnlyInTheFirstMode)
{
    put("/proc/cpuinfo", cpuBlock(0, "x", "2394.560"));
    // The file gives kHz, so 2400000 becomes 2400 MHz. Text that is no number, a missing file or
    // the other mode falls back to the 2394 from cpuinfo.
    const struct {
        _ZLV_APPLICATION_MODE mode;
        QByteArray maxFreq; // empty: no file
        unsigned int speed;
    } rows[] = {
        {ZAM_TAMROW, " 2400000\n", 2400},
        {ZAM_TAMROW, "fast\n", 2394},
        {ZAM_TAMROW, QByteArray(), 2394},
        {ZAM_FENNICK_MAC, "2400000\n", 2394},
    };
    const QString path = QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    for (const auto& row : rows) {
        // The file of the row before must go first, or the row without a file would still read
        // 2400000.
        QFile::remove(m_root.path() + path);
        if (!row.maxFreq.isEmpty())
            put(path, row.maxFreq);
        ZolvaneDirs::Init(row.mode, {}, true);
        EXPECT_EQ(collectCpu()->getSpeed(), row.speed) << int(row.mode) << " " << row.maxFreq.constData();
    }
}

TEST_F(LinuxProbesTest, UnreadableCpuinfo)
{
    // No cpuinfo was put below the root, so opening it fails. The count still comes out as 1, not
    // 0, and the model stays empty.
    const CHwCpu* cpu = collectCpu();
    EXPECT_TRUE(m_log.contains("Can not open /proc/cpuinfo file."));
    EXPECT_EQ(cpu->getNumber(), 1u);
    EXPECT_TRUE(cpu->getModel().isEmpty());
}

TEST_F(LinuxProbesTest, MemoryTotal)
{
    // The kB figure is divided by 1024 and cut off: 24682172 / 1024 is 24103.68 and gives 24103.
    // The line is found wherever it stands in the file. Without it, or without the file, the
    // answer is 256.
    const struct {
        QByteArray meminfo; // empty: no file
        quint32 mib;
    } rows[] = {
        {"MemTotal:        2061316 kB\nMemFree: 5 kB\n", 2013},
        {"MemFree:         5 kB\nMemTotal:  24682172 kB\n", 24103},
        {"MemFree:         5 kB\n", 256},
        {QByteArray(), 256},
    };
    for (const auto& row : rows) {
        QFile::remove(m_root.path() + "/proc/meminfo");
        if (!row.meminfo.isEmpty())
            put("/proc/meminfo", row.meminfo);
        EXPECT_EQ(CDspHostInfo::getMemTotal(), row.mib) << row.meminfo.constData();
    }
}

TEST_F(LinuxProbesTest, KernelReleaseNumbers)
{
    // A component counts up to its first character that is no digit, so "32-431" gives 32. A
    // component that is missing or starts with a letter gives 0, as "x" and "rc1" do in the fifth
    // row.
    const struct {
        const char* release;
        unsigned int major, minor, subMinor;
    } rows[] = {
        {"3.10.0-123.el7.x86_64", 3, 10, 0},
        {"2.6.32-431.el6.i686", 2, 6, 32},
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15", 5, 15, 0},
        {"4.x.rc1", 4, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& row : rows) {
        const KernelVersion v = ParseKernelRelease(QString::fromLatin1(row.release));
        EXPECT_EQ(v.major, row.major) << row.release;
        EXPECT_EQ(v.minor, row.minor) << row.release;
        EXPECT_EQ(v.subMinor, row.subMinor) << row.release;
    }
}

TEST_F(LinuxProbesTest, DistributionSourcesInOrder)
{
    // Each row is one fixture root: the files present and what the description is.
    struct Source {
        const char* path;
        QByteArray content;
        // True writes the content through putScript(), so that it can be started; false writes it
        // as a plain file.
        bool script;
    };
    // Rows with two sources fix which one wins, whatever order they are written in, because all
    // files exist before the probe runs. A file's answer is its first line, cut at 8190 characters
    // and decoded as UTF-8. The literal with the accented letter is split in two because the "d"
    // that follows is a hex digit and would be taken into the \xa9 escape.
    const struct {
        QList<Source> sources;
        QString expected;
    } rows[] = {
        {{{"/etc/zolvane-release", "Zolvane Linux 7\nsecond line\n", false},
          {"/etc/redhat-release", "Red Hat\n", false}},
         "Zolvane Linux 7"},
        {{{"/etc/redhat-release", "CentOS release 6.5 (Final)\n", false},
          {"/etc/SuSE-release", "SUSE\n", false}},
         "CentOS release 6.5 (Final)"},
        // The command gets its argument without a shell.
        {{{"/usr/bin/lsb_release", "printf 'Args %s|\\nsecond\\n' \"$*\"\n", true},
          {"/etc/mandrakelinux-release", "Mandrake\n", false}},
         "Args -ds|"},
        // Where os-release exists, lsb_release's answer comes from the files it reads, not from
        // starting it: DISTRIB_DESCRIPTION first, then PRETTY_NAME as the shell reads it, or "n/a".
        {{{"/usr/bin/lsb_release", "echo started\n", true},
          {"/etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Say \\\"hi\\\" \\$5 (x)\"\nID=debian\n", false}},
         "Say \"hi\" $5 (x)"},
        {{{"/usr/bin/lsb_release", "echo started\n", true},
          {"/usr/lib/os-release", "PRETTY_NAME='Plain \\ name'\n", false},
          {"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_DESCRIPTION=\"Ubuntu 22.04.4 LTS\"\n", false}},
         "Ubuntu 22.04.4 LTS"},
        {{{"/usr/bin/lsb_release", "echo started\n", true}, {"/usr/lib/os-release", "PRETTY_NAME='Plain \\ name'\n", false}},
         "Plain \\ name"},
        {{{"/usr/bin/lsb_release", "echo started\n", true}, {"/etc/os-release", "ID=none\n", false}}, "n/a"},
        // Not a program: the files are not read on its behalf.
        {{{"/usr/bin/lsb_release", "echo never", false}, {"/etc/os-release", "PRETTY_NAME=Bare\n", false}}, ""},
        // A command that starts and says nothing ends the search.
        {{{"/usr/bin/lsb_release", "exit 0\n", true}, {"/etc/mandrakelinux-release", "Mandrake\n", false}}, ""},
        // A command that cannot be started does not count.
        {{{"/usr/bin/lsb_release", "echo never", false}, {"/etc/mandrakelinux-release", "Mandrake 10\n", false}},
         "Mandrake 10"},
        {{{"/etc/xandros-desktop-version", "Xandros 4\n", false}}, "Xandros 4"},
        {{{"/etc/redhat-release", QByteArray(9000, 'r') + "\n", false}}, QString(8190, QLatin1Char('r'))},
        {{{"/etc/redhat-release", "F\xc3\xa9" "dora\n", false}}, QString::fromUtf8("F\xc3\xa9" "dora")},
        {{}, ""},
    };
    for (const auto& row : rows) {
        // All the sources lie below /etc and /usr. Clearing both keeps a file of an earlier row
        // from answering for this one.
        QDir(m_root.path() + "/etc").removeRecursively();
        QDir(m_root.path() + "/usr").removeRecursively();
        for (const Source& s : row.sources) {
            if (s.script)
                putScript(QString::fromLatin1(s.path), s.content);
            else
                put(QString::fromLatin1(s.path), s.content);
        }
        // The first source's path labels a failure; the row without sources has none, so first()
        // must not be called on it.
        EXPECT_EQ(GetDistributionName(), row.expected) << (row.sources.isEmpty() ? "none" : row.sources.first().path);
    }

    // No description: the text names the kernel alone.
    QDir(m_root.path() + "/etc").removeRecursively();
    // The release is that of the running kernel, not of the fixture root, so the expected text has
    // to ask uname. Clearing /etc is enough here: the last row had no sources and left /usr
    // without a command.
    const QString release = toolOutput(QStringLiteral("uname"), {QStringLiteral("-r")}).trimmed();
    EXPECT_EQ(CDspHostInfo::GetOsVersionStringRepresentation(), QStringLiteral("Linux Version %1").arg(release));
}

TEST_F(LinuxProbesTest, VersionNeedsSomewhereToWrite)
{
    // With both outputs null there is nothing to fill in. The call logs the failed condition with
    // the function's name and returns, so the test goes on.
    CDspHostInfo::GetOsVersion(nullptr, nullptr);
    EXPECT_TRUE(m_log.contains("ASSERT( pOsVer || pOutOsVersionAsString ) occured in CHostInfo_lin:"));
    EXPECT_TRUE(m_log.contains("[GetOsVersion]"));
}

TEST_F(LinuxProbesTest, ContainerServiceFlag)
{
    CHwOsVersion version;
    CDspHostInfo::GetOsVersion(&version, nullptr);
    EXPECT_FALSE(version.isQxRunning());
    // The file is empty: its presence alone sets the flag. The first call saw no file, so this
    // also shows that the answer is looked up again on the next call.
    put("/proc/qx/vmth", "");
    CDspHostInfo::GetOsVersion(&version, nullptr);
    EXPECT_TRUE(version.isQxRunning());
}

// This machine's system, as uname and lsb_release tell it (no release file of the other
// sources exists on the distributions this suite runs on).
TEST(LinuxProbesReal, OperatingSystemOfThisMachine)
{
    const QString release = toolOutput(QStringLiteral("uname"), {QStringLiteral("-r")}).trimmed();
    const QString description = toolOutput(QStringLiteral("lsb_release"), {QStringLiteral("-ds")}).trimmed();
    CHwOsVersion version;
    QString text;
    // Both outputs are filled by one call, and the version object must carry the same text as the
    // string.
    CDspHostInfo::GetOsVersion(&version, &text);
    EXPECT_EQ(text, QStringLiteral("%1 (%2)").arg(description, release));
    EXPECT_EQ(version.getStringPresentation(), text);
    EXPECT_EQ(version.getOsType(), PHO_LIN);
    // The third number is not compared: for a release such as "6.1.0-18-amd64" the third part is
    // "0-18-amd64", which toUInt() cannot convert. value() gives an empty string, and so 0, if a
    // part is missing.
    const QStringList numbers = release.split(QLatin1Char('.'));
    EXPECT_EQ(version.getMajor(), numbers.value(0).toUInt());
    EXPECT_EQ(version.getMinor(), numbers.value(1).toUInt());
    EXPECT_EQ(version.getOsArchitecture(), QStringLiteral("64"));
    EXPECT_EQ(version.getKernelArchitecture(), QStringLiteral("64"));
}

} // namespace
