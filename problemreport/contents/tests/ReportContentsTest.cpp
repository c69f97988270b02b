// The report fillers: masking, crash dumps, log names, text and path helpers, installation
// history and the crash-report search, over small fixture folders.

#include "common/HostRoot.h"
#include "common/ZolvaneDirs.h"
#include "platform/models/CProblemReport.h"
#include "problemreport/CProblemReportUtils.h"
#include "problemreport/tests/ReportTestSupport.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// A plain report that records the log calls instead of reading the files.
class RecordingReport : public CProblemReport {
public:
    void appendSystemLog(const QString& path, const QString& name) override { logs << path + " as " + name; }
    void appendTemplateSystemLog(const QString& path, const QString& name, int count) override
    {
        logs << QStringLiteral("%1 as %2 x%3").arg(path, name).arg(count);
    }
    QStringList logs;
};

struct ModeGuard {
    explicit ModeGuard(_ZLV_APPLICATION_MODE mode) { ZolvaneDirs::Init(mode, ZolvaneDirs::InitOptions(), true); }
    ~ModeGuard() { ZolvaneDirs::Init(ZAM_TAMROW, ZolvaneDirs::InitOptions(), true); }
};

QString inDir(const QTemporaryDir& dir, const QString& name)
{
    return dir.filePath(name);
}

bool setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace

class CrashDumpTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    TraceLogCapture m_log;
    CProblemReport m_report;

    QStringList pids() const
    {
        QStringList result;
        for (const CRepCrashDump* dump : const_cast<CProblemReport&>(m_report).getCrashDumps())
            result << dump->getAppPid();
        return result;
    }
};

TEST_F(CrashDumpTest, ProcessIdFromTheWholePath)
{
    const struct {
        const char* path;
        const char* pid;
    } rows[] = {
        {"hostshifter.1-2-3-456.4242.lin.lcore", "4242"},
        {"hostshifter.core", "0"},
        {"app.2147483647.lin.dmp", "2147483647"},
        {"app.2147483648.lin.dmp", "0"},
        {"app.12.LIN.lcore", "0"},
        {"x.77.mac.dmp.d/app.5.lin.lcore", "77"},
    };
    for (const auto& row : rows) {
        m_report.clearCrashDumps();
        const QString path = inDir(m_dir, QString::fromUtf8(row.path));
        ASSERT_TRUE(makeFile(path, "core"));
        CProblemReportUtils::fillCrashDump(m_report, path);
        ASSERT_EQ(pids(), QStringList{QString::fromUtf8(row.pid)}) << row.path;
        const CRepCrashDump* dump = m_report.getCrashDumps().first();
        EXPECT_EQ(dump->getPath(), path);
        EXPECT_EQ(dump->getCreationDateTime(),
                  QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    }
    EXPECT_FALSE(m_log.contains(QStringLiteral("can't open")));
}

TEST_F(CrashDumpTest, NothingButANonEmptyRegularFileIsTaken)
{
    const QString empty = inDir(m_dir, "empty.1.lin.lcore");
    const QString real = inDir(m_dir, "real.2.lin.lcore");
    const QString link = inDir(m_dir, "link.3.lin.lcore");
    ASSERT_TRUE(writeFile(empty, ""));
    ASSERT_TRUE(writeFile(real, "secret bytes"));
    ASSERT_EQ(symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);

    CProblemReportUtils::fillCrashDump(m_report, QString());
    CProblemReportUtils::fillCrashDump(m_report, empty);
    EXPECT_TRUE(pids().isEmpty());
    EXPECT_FALSE(m_log.contains(QStringLiteral("can't open")));

    const QString refused[] = {inDir(m_dir, "missing.4.lin.lcore"), link, m_dir.path()};
    for (const QString& path : refused) {
        m_log.mark();
        CProblemReportUtils::fillCrashDump(m_report, path);
        EXPECT_TRUE(pids().isEmpty()) << path.toStdString();
        EXPECT_TRUE(m_log.contains(QStringLiteral("Error: can't open crash dump '%1'").arg(path))) << m_log.text().toStdString();
    }
}

TEST(ReportLogs, NamesAndCounts)
{
    QTemporaryDir dir;
    RecordingReport report;
    const QString plain = dir.filePath("trace");
    CProblemReportUtils::addSystemLogWithSuffix(report, plain, "-client", 0);
    CProblemReportUtils::addSystemLogWithSuffix(report, dir.filePath("zolvane.log.1"), "-system", 3);
    EXPECT_EQ(report.logs, QStringList({plain + " as trace-client.", dir.filePath("zolvane.log.1") + " as zolvane.log-system.1 x3"}));

    // Root's log and the process's own log, which its lines go to where it may not write root's.
    const QString own = ZolvaneDirs::getClientLogPath() + " as zolvane-client.log x2";
    ASSERT_TRUE(*log_user_dir());
    const struct {
        _ZLV_APPLICATION_MODE mode;
        QStringList logs;
    } rows[] = {
        {ZAM_TAMROW,
         {"/var/log/zolvane.log as zolvane-system.log x2", own, "/var/log/messages as messages x2",
          "/var/log/zolvane-tamrow-install.log as zolvane-tamrow-install.log",
          "/var/log/zolvane-osvel-install.log as zolvane-osvel-install.log"}},
        {ZAM_TESSIL, {}},
    };
    for (const auto& row : rows) {
        ModeGuard mode(row.mode);
        RecordingReport common;
        CProblemReportUtils::addCommonLogFiles(common);
        if (row.mode == ZAM_TESSIL) {
            ASSERT_GE(common.logs.size(), 3);
            EXPECT_EQ(common.logs.at(2), "/var/log/messages as messages x5");
        } else {
            EXPECT_EQ(common.logs, row.logs);
        }
    }
}

TEST(ReportClientInfo, SettingsOnlyOutsideModeZeroAndMasked)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        QSettings settings(QSettings().organizationName(), ZolvaneDirs::getAppGuiName(ZAM_TESSIL));
        settings.setValue("Proxy/Password", "hunter2");
        settings.setValue("Proxy/Host", QString::fromUtf8("px\tone"));
        settings.setValue("Empty", "");
        settings.setValue("List", QStringList{"a", "b"});
    }
    RecordingReport report;
    CProblemReportUtils::addClientInformation(report, ZAM_TESSIL, false);
    const ClientInfo* info = report.getClientInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getClientSettings(), "Proxy/Host -- px?one\nProxy/Password -- ***\n");
    EXPECT_TRUE(info->getHostInfo().isEmpty());
    EXPECT_TRUE(info->getEnvironment().isEmpty());
    EXPECT_TRUE(info->getInstalledSoftware().isEmpty());
    ASSERT_EQ(report.logs.size(), 1);
    EXPECT_TRUE(report.logs.at(0).endsWith(" as zolvane-sandbox.log"));
}

// The environment of a report keeps every variable's name, and the values only of those that say
// how the program ran (a proxy's without its password): a variable of any other name loses its
// value whatever it looks like, also one that no rule would see as a secret.
TEST(ReportClientInfo, EnvironmentKeepsOnlyHarmlessValues)
{
    EnvGuard env;
    env.set("LANG", "de_DE.UTF-8");
    env.set("TERM", "xterm-256color");
    env.set("DISPLAY", ":7");
    env.set("ZLV_LOG_LEVEL", "3");
    env.set("https_proxy", "http://alice:S3CRET@proxy.invalid:3128");
    env.set("ZLV_REPORT_NOTE", "kept plain");
    env.set("ZLV_DEPLOY_TOKEN", "first S3CRET line\nsecond S3CRET line");
    env.set("MY_SERVICE_LOGIN", "bob hunter2S3CRET");
    RecordingReport report;
    CProblemReportUtils::addClientInformation(report, ZAM_TAMROW, false);
    const ClientInfo* info = report.getClientInfo();
    ASSERT_TRUE(info);
    const QStringList entries = info->getEnvironment().split(QLatin1Char('\n'));
    for (const char* entry : {"LANG=de_DE.UTF-8", "TERM=xterm-256color", "DISPLAY=:7", "ZLV_LOG_LEVEL=3",
                              "https_proxy=http://alice:***@proxy.invalid:3128", "ZLV_REPORT_NOTE=***", "ZLV_DEPLOY_TOKEN=***",
                              "MY_SERVICE_LOGIN=***"})
        EXPECT_TRUE(entries.contains(QString::fromLatin1(entry))) << entry;
    EXPECT_TRUE(entries.contains(QStringLiteral("PATH=") + QString::fromLocal8Bit(qgetenv("PATH"))));
    EXPECT_FALSE(info->getEnvironment().contains(QStringLiteral("S3CRET"))) << info->getEnvironment().toStdString();
    EXPECT_FALSE(info->getEnvironment().contains(QStringLiteral("kept plain")));
}

TEST(ReportText, LineAndPathHelpers)
{
    QString text = QStringLiteral("a\tb\r\nc");
    CProblemReportUtils::CorrectNonPrintableSymbols(text);
    EXPECT_EQ(text, QStringLiteral("a?b\r\nc"));
    text.clear();
    CProblemReportUtils::CorrectNonPrintableSymbols(text);
    EXPECT_TRUE(text.isEmpty());

    EXPECT_EQ(CProblemReportUtils::normalizePath("/"), "/");
    EXPECT_EQ(CProblemReportUtils::normalizePath("/no/such/path"), "");
    QSet<QString> paths{"/proc", "/proc/", "/proc/self/..", "/no/such/path"};
    CProblemReportUtils::normalizePaths(paths);
    EXPECT_EQ(paths, (QSet<QString>{"/proc", ""}));

    EXPECT_TRUE(CProblemReportUtils::isJettisonedMobileApp_fromLineOfLowMemoryDump("Zolvane.Access", "ZolvaneXAccess   1 jettisoned"));
    EXPECT_FALSE(CProblemReportUtils::isJettisonedMobileApp_fromLineOfLowMemoryDump("ZolvaneAccess", "ZolvaneAccess 1 suspended"));

    const struct {
        const char* line;
        bool stub;
        const char* stubNumber;
        bool app;
        const char* first;
        const char* second;
    } rows[] = {
        {"Version: 1.2 (3.4.5.6)", true, "3", false, "old", "old"},
        {"Version: 1.2 (3.4.5)", true, "3", false, "old", "old"},
        {"Version: 1.2 (3.4)", false, "old", true, "3", "4"},
        {"Version: 9.0 (123.456)", false, "old", true, "123", "456"},
        {"Version: 9.0.1 (123)", false, "old", true, "123", ""},
        {"Build: 9.0.1 (123)", false, "old", false, "old", "old"},
    };
    for (const auto& row : rows) {
        QString number = "old", first = "old", second = "old";
        EXPECT_EQ(CProblemReportUtils::getStubVersionFromLineOfMacCrashDump(row.line, number), row.stub) << row.line;
        EXPECT_EQ(number, row.stubNumber) << row.line;
        EXPECT_EQ(CProblemReportUtils::getAppVersionFromLineOfMacCrashDump(row.line, first, second), row.app) << row.line;
        EXPECT_EQ(first, row.first) << row.line;
        EXPECT_EQ(second, row.second) << row.line;
    }

    const QString prefix = CrashDumpNames::driverBundlePrefix();
    QString first = "old", second = "old";
    EXPECT_TRUE(CProblemReportUtils::getDrvVersionFromLineOfMacPanicDump(prefix + ".hypervisor   1.0   17.5  ", first, second));
    EXPECT_EQ(first + "|" + second, "17|5");
    EXPECT_TRUE(CProblemReportUtils::getDrvVersionFromLineOfMacPanicDump(prefix + ".net 1.2.3 42", first, second));
    EXPECT_EQ(first + "|" + second, "42|");
    EXPECT_FALSE(CProblemReportUtils::getDrvVersionFromLineOfMacPanicDump("org.other.net 1.0 17.5", first, second));
    EXPECT_EQ(first + "|" + second, "42|");

    EXPECT_EQ(CProblemReportUtils::extractIsoVersion("Tools 12.3.1 build (5567)"), "12.3.1-5567");
    EXPECT_EQ(CProblemReportUtils::extractIsoVersion("no version here"), "-");
    EXPECT_EQ(CProblemReportUtils::generateHostInfo(),
              "<ZolvaneHostInfo>\t<OsVersion>\t\t<StringPresentation></StringPresentation>\t</OsVersion></ZolvaneHostInfo>");
}

TEST(ReportDumpNames, TemplatesPerMode)
{
    {
        ModeGuard mode(ZAM_TESSIL);
        const QStringList templates = CProblemReportUtils::GetCrashDumpsTemplates("*.crash", false);
        ASSERT_EQ(templates.size(), 7);
        EXPECT_TRUE(templates.contains(QLatin1String(CrashDumpNames::kRemoteClientProcess) + "*.crash"));
    }
    const QStringList templates = CProblemReportUtils::GetCrashDumpsTemplates("*.crash", true);
    ASSERT_EQ(templates.size(), 21);
    EXPECT_EQ(templates.first(), "hostshifter*.crash");
    EXPECT_EQ(templates.last(), QLatin1String(CrashDumpNames::kLowMemoryPrefix) + "*.log");
}

class FixtureRootTest : public ::testing::Test {
protected:
    void SetUp() override { setHostRoot(m_root.path()); }
    void TearDown() override { setHostRoot(QString()); }
    QString rooted(const QString& path) const { return m_root.path() + path; }
    QTemporaryDir m_root;
};

TEST_F(FixtureRootTest, InstallationHistory)
{
    CProblemReportUtils::fillInstallationsData(nullptr);

    CRepAutoStatisticInfo none;
    CProblemReportUtils::fillInstallationsData(&none);
    EXPECT_FALSE(none.getInstallationsData());

    ASSERT_TRUE(makeFile(rooted("/Library/Receipts/BSD.pkg"), ""));
    ASSERT_TRUE(makeFile(rooted("/var/db/Zolvane/Stats/12.0.1"), QByteArray("2020-01-02\0junk", 15)));
    ASSERT_TRUE(makeFile(rooted("/var/db/Zolvane/Stats/.13.1.0"), "2021-03-04"));
    ASSERT_TRUE(setModified(rooted("/var/db/Zolvane/Stats/12.0.1"), QDateTime::currentDateTime().addDays(-30)));
    CRepAutoStatisticInfo info;
    CProblemReportUtils::fillInstallationsData(&info);
    const CRepInstallations* history = info.getInstallationsData();
    ASSERT_TRUE(history);
    ASSERT_TRUE(history->getMacInstallationHistoryes());
    ASSERT_EQ(history->getMacInstallationHistoryes()->m_lstMacInstallationData.size(), 1);
    EXPECT_EQ(history->getMacInstallationHistoryes()->m_lstMacInstallationData.first()->getInstalledVersionDate().size(),
              19);
    ASSERT_TRUE(history->getZFInstallationHistoryes());
    QStringList versions;
    for (const CRepZFInstallationData* entry : history->getZFInstallationHistoryes()->m_lstZFInstallationData)
        versions << entry->getInstalledVersionName() + "=" + entry->getInstalledVersionDate();
    EXPECT_EQ(versions, QStringList({".13.1.0=2021-03-04", "12.0.1=2020-01-02"}));
}

TEST(CrashReportSearch, LowMemoryReportsAndAges)
{
    QTemporaryDir dir;
    const QString prefix = QLatin1String(CrashDumpNames::kLowMemoryPrefix);
    const QByteArray jettison = QByteArray("\n") + CrashDumpNames::kRemoteClientProcess + "  4242  jettisoned\n";
    ASSERT_TRUE(writeFile(dir.filePath("hostshifter.1.lin.lcore"), "core"));
    ASSERT_TRUE(writeFile(dir.filePath(prefix + "early.log"), QByteArray(1048576 - jettison.size(), 'x') + jettison));
    ASSERT_TRUE(writeFile(dir.filePath(prefix + "late.log"), QByteArray(1048576 - 2, 'x') + jettison));
    ASSERT_TRUE(writeFile(dir.filePath(prefix + "other.log"), "Other 1 jettisoned\n"));

    QStringList all = CProblemReportUtils::getListOfZolvaneCrashedLogs({dir.path()}, -1);
    all.sort();
    EXPECT_EQ(all, QStringList({dir.path() + "/" + prefix + "early.log", dir.path() + "/hostshifter.1.lin.lcore"}));
    EXPECT_EQ(CProblemReportUtils::getListOfZolvaneCrashedLogs({dir.path()}, 0), QStringList());
    EXPECT_EQ(CProblemReportUtils::getListOfZolvaneCrashedLogs({dir.path()}, 1).size(), 2);
}

// A dump folder that is a link, or that another user made or may change, is not read: nothing in
// it is listed, and the log says why. A folder of this user is read as before.
TEST_F(CrashDumpTest, PlantedDumpFoldersAreNotRead)
{
    const QString own = inDir(m_dir, "own");
    const QString link = inDir(m_dir, "link");
    const QString stranger = inDir(m_dir, "stranger");
    const QString open = inDir(m_dir, "open");
    for (const QString& folder : {own, stranger, open})
        ASSERT_TRUE(makeFile(folder + "/hostshifter.1-2-3-456.4242.lin.lcore", "core"));
    ASSERT_EQ(symlink("own", QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(chown(QFile::encodeName(stranger).constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(QFile::encodeName(stranger).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0777), 0);

    const struct {
        QString folder;
        const char* owner;
    } refused[] = {{link, "owner %1, mode 0777"}, {stranger, "owner 65534, mode 0755"}, {open, "owner %1, mode 0777"}};
    for (const auto& row : refused) {
        m_log.mark();
        EXPECT_EQ(CProblemReportUtils::getListOfZolvaneCrashedLogs({row.folder}, -1), QStringList()) << qPrintable(row.folder);
        EXPECT_TRUE(m_log.contains(QStringLiteral("Crash dump folder '%1' (%2) is a link or was made or may be changed by "
                                                  "another user: its dumps are not collected")
                                       .arg(row.folder, QString::fromLatin1(row.owner).arg(geteuid()))))
            << qPrintable(m_log.text());
    }
    EXPECT_EQ(CProblemReportUtils::getListOfZolvaneCrashedLogs({own}, -1), QStringList{own + "/hostshifter.1-2-3-456.4242.lin.lcore"});
}

TEST(CrashReportSearch, PanicLogsAndCrashReportFolders)
{
    QTemporaryDir dir;
    const QString logs = dir.path() + "/Logs/";
    const QDateTime when = QDateTime::currentDateTime().addSecs(-600);
    ASSERT_TRUE(makeFile(logs + "panic.log", "p"));
    ASSERT_TRUE(makeFile(logs + "DiagnosticReports/a.panic", "a"));
    ASSERT_TRUE(makeFile(logs + "PanicReporter/b.panic", "b"));
    ASSERT_TRUE(makeFile(logs + "PanicReporter/c.txt", "c"));
    for (const char* name : {"panic.log", "DiagnosticReports/a.panic", "PanicReporter/b.panic"})
        ASSERT_TRUE(setModified(logs + name, when));
    EXPECT_EQ(CProblemReportUtils::GetLastPanicLogPath(logs), logs + "PanicReporter/b.panic");
    ASSERT_TRUE(setModified(logs + "panic.log", when.addSecs(60)));
    EXPECT_EQ(CProblemReportUtils::GetLastPanicLogPath(logs), logs + "panic.log");
    EXPECT_EQ(CProblemReportUtils::GetLastPanicLogPath(dir.path() + "/none/"), QString());
    EXPECT_TRUE(CProblemReportUtils::GetLastPanicLogFromSubfolder(dir.path()).filePath().isEmpty());

    const QString withReporter = dir.path() + "/alice";
    const QString without = dir.path() + "/bob";
    ASSERT_TRUE(QDir().mkpath(withReporter + "/Library/Logs/CrashReporter/MobileDevice/iPad"));
    ASSERT_TRUE(QDir().mkpath(without + "/Library/Logs"));
    const QSet<QString> paths = CProblemReportUtils::getCompleteCrashReportsPaths({withReporter, without, without}, false);
    EXPECT_EQ(paths, (QSet<QString>{withReporter + "/Library/Logs/CrashReporter",
                                    withReporter + "/Library/Logs/CrashReporter/MobileDevice",
                                    withReporter + "/Library/Logs/CrashReporter/MobileDevice/iPad",
                                    without + "/Library/Logs", QString()}));
}

TEST(CrashReportSearch, AgeInWholeDaysUnderAShiftedClock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("hostshifter.7.lin.lcore"), "core"));
    const QString dump = dir.filePath("hostshifter.7.lin.lcore");
    // The sanitizer's runtime need not come first once faketime is preloaded.
    EnvGuard env;
    env.set("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    const struct {
        const char* shift;
        const char* maxAge;
        bool taken;
    } rows[] = {
        {"+2d", "3", true},
        {"+3d", "3", false},
        {"+30d", "-1", true},
        {"+0d", "0", false},
    };
    for (const auto& row : rows) {
        const SandboxResult r = runTool("faketime", {"-f", row.shift, CRASHED_LOGS_PROBE, row.maxAge, dir.path()});
        ASSERT_TRUE(r.ok()) << r;
        EXPECT_EQ(QString::fromLocal8Bit(r.out), row.taken ? dump + "\n" : QString()) << row.shift << " " << row.maxAge;
    }
}

TEST(ReportUserData, AppSwitcherPackagesSkipEmptyValues)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    EXPECT_EQ(CProblemReportUtils::loadAppSwitcherPackagesInfo(), QString());
    {
        QSettings store("Zolvane Software", "Zolvane Fennick Statistics");
        store.beginGroup(ZolvaneDirs::getAppSwitcherAppName() + "/Packages");
        store.setValue("alpha", "1.0");
        store.setValue("beta", "");
        store.setValue("sub/gamma", "2.0");
        store.endGroup();
        store.setValue("outside", "x");
    }
    EXPECT_EQ(CProblemReportUtils::loadAppSwitcherPackagesInfo(), "alpha:1.0\nsub/gamma:2.0\n");
}

TEST(ReportUserData, KeyboardMouseProfilesThatLoad)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    if (geteuid() != 0)
        GTEST_SKIP() << "the preferences folder is root's own";
    // The preferences folder lies in the effective user's home: a private one for the child.
    Sandbox box(Sandbox::Mount);
    box.tmpfs("/root");
    const SandboxResult r = box.run([] {
        const QString dir = ZolvaneDirs::getCallerUserPreferencesDir();
        RecordingReport empty;
        CProblemReportUtils::addKeyboardMouseProfiles(empty);
        if (!empty.getKeyboardMouseProfiles() || !empty.getKeyboardMouseProfiles()->m_lstProfile.isEmpty())
            return 1;
        if (!makeFile(dir + "/B.kbd", "<ZolvaneKeyboardMouse><Name>second</Name></ZolvaneKeyboardMouse>") ||
            !makeFile(dir + "/a.kbd", "<ZolvaneKeyboardMouse><Name>first</Name></ZolvaneKeyboardMouse>") ||
            !makeFile(dir + "/broken.kbd", "not a document") || !makeFile(dir + "/c.txt", "<ZolvaneKeyboardMouse/>"))
            return 2;
        RecordingReport report;
        CProblemReportUtils::addKeyboardMouseProfiles(report);
        QStringList loaded;
        for (const ZolvaneKeyboardMouse* profile : report.getKeyboardMouseProfiles()->m_lstProfile)
            loaded << profile->getName();
        return loaded == QStringList({"first", "second"}) ? 0 : 3;
    });
    EXPECT_TRUE(r.ok()) << r;
}
