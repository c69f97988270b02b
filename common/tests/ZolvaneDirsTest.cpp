#include "common/ZolvaneDirs.h"

#include "common/BuildConfig.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

_ZLV_APPLICATION_MODE mode(int m)
{
    return _ZLV_APPLICATION_MODE(m);
}

class ZolvaneDirsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.unset("ZOLVANE_CONFIG_DIR");
        env.unset("ZOLVANE_SCRIPTS");
        env.unset("ZOLVANE_VM");
        env.unset("APP_SANDBOX_CONTAINER_ID");
    }
    void setMode(int m, ZolvaneDirs::InitOptions options = {}) { ZolvaneDirs::Init(mode(m), options, true); }

    TraceLogCapture log;
    EnvGuard env;
};

// Runs the body in a fresh copy of this test program, so that the mode starts out not set. The body's
// objects end before the child exits; use it from plain tests, whose fixtures would outlive the exit.
#define IN_FRESH_PROCESS(body)                                                                   \
    do {                                                                                         \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                          \
        EXPECT_EXIT(                                                                             \
            {                                                                                    \
                { body; }                                                                        \
                fflush(stderr);                                                                  \
                _exit(::testing::Test::HasFailure() ? 1 : 0);                                    \
            },                                                                                   \
            ::testing::ExitedWithCode(0), "");                                                   \
    } while (0)

TEST_F(ZolvaneDirsTest, ModeTable)
{
    const struct {
        int mode;
        const char* name;
        const char* gui;
    } rows[] = {
        {0, "TAMROW", "Zolvane Ostrelva"},
        {1, "FENNICK_MAC", "Zolvane Fennick"},
        {2, "BRISEL_MORRENT", "Zolvane Brisel"},
        {3, "ODUNA", "Zolvane Fennick Sabreth"},
        {4, "FENNICK_ZARN_OBSOLETE", "Unknown product"},
        {5, "FENNICK_WIN/LIN", "Zolvane Fennick"},
        {6, "TESSIL", "Zolvane Ardello"},
        {7, "UNKNOWN", "Unknown product"},
        {-1, "UNKNOWN", "Unknown product"},
        {0xffff, "UNKNOWN", "Unknown product"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        EXPECT_STREQ(ZolvaneDirs::getAppModeName(mode(row.mode)), row.name);
        EXPECT_EQ(ZolvaneDirs::getAppGuiName(mode(row.mode)), QString(row.gui));
    }
    EXPECT_EQ(ZolvaneDirs::getAppSwitcherAppName(), QString("Zolvane Lumbrel"));
    EXPECT_EQ(ZolvaneDirs::getProductDirName(), QString("zolvane"));
    EXPECT_FALSE(ZolvaneDirs::isSingleBundleMode());
    EXPECT_EQ(int(ZolvaneDirs::getBuildExecutionMode()), ZLV_BUILD_APPLICATION_MODE);
}

TEST(ZolvaneDirsFresh, InitOnceThenOnlyWhenForced)
{
    IN_FRESH_PROCESS({
        TraceLogCapture fresh;
        EXPECT_TRUE(ZolvaneDirs::Init(ZAM_BRISEL_MORRENT));
        EXPECT_TRUE(fresh.contains("ZolvaneDirs::Init( ) was called. Current app mode = 2 ( BRISEL_MORRENT ) "
                                   "initOpts = 0   build version: " ZLV_VER_LONG " " ZLV_VER_BUILD_DATE));
        EXPECT_FALSE(ZolvaneDirs::Init(ZAM_TAMROW));
        EXPECT_TRUE(fresh.contains("Error: ZolvaneDirs::Init( 0 ) is already called!  This call will be ignored."));
        EXPECT_EQ(ZolvaneDirs::getAppExecuteMode(), ZAM_BRISEL_MORRENT);
        EXPECT_TRUE(ZolvaneDirs::Init(ZAM_TAMROW, ZolvaneDirs::InitAppStoreMode, true));
        EXPECT_EQ(ZolvaneDirs::getAppExecuteMode(), ZAM_TAMROW);
        EXPECT_TRUE(ZolvaneDirs::isAppStoreMode());
        EXPECT_TRUE(fresh.contains("Current app mode = 0 ( TAMROW ) initOpts = 1 (AppStore mode enabled)  build"));
        EXPECT_FALSE(fresh.contains("called without initialize"));
    });
}

TEST(ZolvaneDirsFresh, ModeReadBeforeInit)
{
    IN_FRESH_PROCESS({
        TraceLogCapture fresh;
        const char* line = "Error: ZolvaneDirs::getAppExecuteMode() called without initialize!!! You should use "
                           "ZolvaneDirs::Init() before. Return 65535";
        EXPECT_EQ(ZolvaneDirs::getAppExecuteMode(), ZAM_UNKNOWN);
        EXPECT_EQ(ZolvaneDirs::getAppExecuteMode(), ZAM_UNKNOWN);
        EXPECT_EQ(fresh.count(line), 2);
        EXPECT_STREQ(ZolvaneDirs::getAppExecuteModeName(), "UNKNOWN");
        EXPECT_EQ(ZolvaneDirs::getDispatcherServiceName(), QString("rng_gvgk_cgdmzng"));
        EXPECT_EQ(fresh.count(line), 4);
        EXPECT_FALSE(ZolvaneDirs::isAppStoreMode());
    });
}

TEST_F(ZolvaneDirsTest, ParamsFile)
{
    QTemporaryDir dir;
    const struct {
        QByteArray content;  // null: no file
        int mode;
        int options;
        const char* logged;
    } rows[] = {
        {"--mode marbo --appstore\n", 5, 1, nullptr},
        {"--mode kelm", 0, 0, nullptr},
        {"  --mode\tsorvi  \n", 1, 0, nullptr},
        {"--mode tulne", 2, 0, nullptr},
        {"--mode dovu", 3, 0, nullptr},
        {"--mode nuvask --appstore", 6, 1, nullptr},
        {"--mode KELM", 0xffff, 0, "Wrong value of execute mode KELM."},
        {"--mode", 0xffff, 0, "Wrong value of execute mode ."},
        {"--appstore --mode", 0xffff, 1, "Wrong value of execute mode ."},
        {"", 0xffff, 0, "Wrong value of execute mode ."},
        {"\n--mode kelm\n", 0xffff, 0, "Wrong value of execute mode ."},
        {QByteArray("--mode sorvi\0--appstore", 23), 1, 0, nullptr},
        {QByteArray(), 0xffff, 0, "Can't open file '"},
    };
    int i = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content.isNull() ? "(missing)" : row.content.toStdString());
        const QString path = dir.filePath(QString("app%1").arg(i++));
        if (!row.content.isNull()) {
            QFile f(path + ".params");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(row.content);
        }
        log.mark();
        const QPair<int, int> got = ZolvaneDirs::getExecuteModeFromParamsFile(path);
        EXPECT_EQ(got.first, row.mode);
        EXPECT_EQ(got.second, row.options);
        if (row.logged)
            EXPECT_TRUE(log.contains(row.logged)) << log.text().toStdString();
        else
            EXPECT_TRUE(log.text().isEmpty()) << log.text().toStdString();
    }
}

struct ModePaths {
    int mode;
    const char* dispatcherFile;
    const char* vmCatalogueFile;
    const char* networkFile;  // of the mode given; the current-mode form falls back to fake.network.xml
    const char* scriptsDir;
    const char* installLogs;  // joined with ";"
    const char* toolsDir;
    const char* updater;      // for a product name without "ostrelva"
    const char* urlPath;      // null: a null string
};

class ModePathsTest : public ZolvaneDirsTest, public ::testing::WithParamInterface<ModePaths> {};

TEST_P(ModePathsTest, Getters)
{
    const ModePaths& row = GetParam();
    setMode(row.mode);
    log.mark();
    const QString dir = "/etc/zolvane/";
    EXPECT_EQ(ZolvaneDirs::getDispatcherConfigFilePath(), dir + row.dispatcherFile);
    EXPECT_EQ(ZolvaneDirs::getDispatcherVmCatalogueFilePath(), dir + row.vmCatalogueFile);
    if (*row.networkFile) {
        EXPECT_EQ(ZolvaneDirs::getNetworkConfigFilePath(mode(row.mode)), dir + row.networkFile);
        EXPECT_EQ(ZolvaneDirs::getNetworkConfigFilePath(), dir + row.networkFile);
    } else {
        EXPECT_TRUE(ZolvaneDirs::getNetworkConfigFilePath(mode(row.mode)).isEmpty());
        EXPECT_EQ(ZolvaneDirs::getNetworkConfigFilePath(), dir + "fake.network.xml");
    }
    EXPECT_EQ(ZolvaneDirs::getConfigScriptsDir(), *row.scriptsDir ? dir + row.scriptsDir : QString());
    EXPECT_EQ(ZolvaneDirs::getInstallationLogFilePaths().join(";"), QString(row.installLogs));
    EXPECT_EQ(ZolvaneDirs::getToolsDir(mode(row.mode)), QString(row.toolsDir));
    EXPECT_EQ(ZolvaneDirs::getUpdaterUtilityPath("/opt/app", "ctl"), QString(row.updater));
    EXPECT_EQ(ZolvaneDirs::getUpdaterUtilityPath("/opt/app", "ctl", mode(row.mode)), QString(row.updater));
    const QString url = ZolvaneDirs::getDefaultUpdateUrl(mode(row.mode));
    if (row.urlPath)
        EXPECT_EQ(url, QString(ZLV_UPDATE_SERVER_BASE) + row.urlPath);
    else
        EXPECT_TRUE(url.isNull());
    const bool tessil = row.mode == 6;
    EXPECT_EQ(ZolvaneDirs::getDispatcherServiceName(), QString(tessil ? "zlv_mobdisp" : "rng_gvgk_cgdmzng"));
    EXPECT_EQ(ZolvaneDirs::getDispatcherSocketPath(),
              QString(tessil ? "/var/run/zlv_pm_service.socket" : "/var/run/rng_gvgk_cgdmzng.socket"));
    EXPECT_EQ(ZolvaneDirs::getProductLogPath(mode(row.mode)),
              QString(tessil ? "/var/log/zolvane-qivo.log" : "/var/log/zolvane.log"));

    // Unsupported modes say so in the log; supported ones log nothing at the default level.
    const QString m = QString::number(row.mode);
    const bool dispatcherKnown = QString(row.dispatcherFile).indexOf("fake") < 0;
    EXPECT_EQ(log.contains("getDispatcherConfigFilePath:  Not supported appMode = " + m +
                           ". config fname = fake.disp.xml"),
              !dispatcherKnown);
    EXPECT_EQ(log.contains("getDispatcherVmCatalogueFilePath:  Not supported appMode = " + m +
                           ". config fname = fake.vmdirlist.xml"),
              !dispatcherKnown);
    const QString bare = "Not supported appMode = " + m + "\n";
    EXPECT_EQ(log.count(bare) - log.count(":  " + bare), *row.networkFile ? 0 : 2);
    EXPECT_EQ(log.contains("getNetworkConfigFilePath:  Not supported appMode = " + m +
                           ". config fname = fake.network.xml"),
              !*row.networkFile);
    EXPECT_EQ(log.contains("ASSERT( false ) occured in"), !*row.scriptsDir);
    EXPECT_EQ(log.contains("getInstallationLogFilePaths:  Not supported appMode = " + m), !*row.installLogs);
}

const char* const kTamrowUpdater = "/usr/bin/zolvane-tamrow-updater";

INSTANTIATE_TEST_SUITE_P(
    Modes, ModePathsTest,
    ::testing::Values(
        ModePaths{0, "dispatcher.xml", "vmdirectorylist.xml", "network.xml", "tamrow",
                  "/var/log/zolvane-tamrow-install.log;/var/log/zolvane-osvel-install.log",
                  "/usr/share/zolvane-tamrow/tools/", kTamrowUpdater, "/tamrow/v6/zolvane/zolvane_updates.xml"},
        ModePaths{1, "dispatcher.fennick.xml", "vmdirectorylist.fennick.xml", "network.fennick.xml", "fennick",
                  "/var/log/zolvane-fennick-install.log", "/usr/share/zolvane-fennick/tools/", kTamrowUpdater,
                  "/fennick/v10/zolvane/zolvane_updates.xml"},
        ModePaths{2, "dispatcher.brisel.xml", "vmdirectorylist.brisel.xml", "network.brisel.xml", "brisel",
                  "/var/log/zolvane-brisel-install.log", "/usr/share/zolvane-brisel/tools/",
                  "/usr/bin/zolvane-brisel-updater", "/brisel/v7/zolvane/zolvane_updates.xml"},
        ModePaths{3, "dispatcher.oduna.xml", "vmdirectorylist.oduna.xml", "network.oduna.xml", "oduna",
                  "/var/log/zolvane-fennick-install.log", "/usr/share/zolvane-oduna/tools/", kTamrowUpdater,
                  "/oduna/v7/zolvane/zolvane_updates.xml"},
        ModePaths{4, "fake.disp.xml", "fake.vmdirlist.xml", "", "", "", "", kTamrowUpdater,
                  "/zarn/v10/zolvane/zolvane_updates.xml"},
        ModePaths{5, "dispatcher.fennick.xml", "vmdirectorylist.fennick.xml", "network.fennick.xml", "fennick",
                  "/var/log/zolvane-fennick-install.log", "/usr/share/zolvane-fennick/tools/",
                  "/usr/bin/zolvane-fennick-updater", "/marbo/v7/zolvane/zolvane_updates.xml"},
        ModePaths{6, "dispatcher.nuvask.xml", "vmdirectorylist.nuvask.xml", "", "nuvask",
                  "/var/log/zolvane-tessil-install.log", "", kTamrowUpdater,
                  "/nuvask/v2/zolvane/zolvane_updates.xml"},
        ModePaths{7, "fake.disp.xml", "fake.vmdirlist.xml", "", "", "", "", kTamrowUpdater, nullptr}),
    [](const ::testing::TestParamInfo<ModePaths>& info) { return "mode" + std::to_string(info.param.mode); });

TEST_F(ZolvaneDirsTest, UpdateUrlOfUnsetModeAndUpdaterProductName)
{
    EXPECT_EQ(ZolvaneDirs::getDefaultUpdateUrl(ZAM_UNKNOWN), QString("Unknown"));
    EXPECT_TRUE(ZolvaneDirs::getDefaultUpdateUrl(mode(-1)).isNull());
    SetLogLevel(3);
    log.mark();
    ZolvaneDirs::getDefaultUpdateUrl(ZAM_TAMROW);
    EXPECT_TRUE(log.contains(QString("Updater url = ") + ZLV_UPDATE_SERVER_BASE + "/tamrow/v6/"));
    SetLogLevel(2);

    EXPECT_EQ(ZolvaneDirs::getUpdaterUtilityPath("/opt/zolvane-ostrelva", "", ZAM_FENNICK_MAC),
              QString("/usr/bin/zolvane-tamrow-updater.standalone"));
    EXPECT_EQ(ZolvaneDirs::getUpdaterUtilityPath("/opt/zolvane-ostrelva", "", ZAM_TAMROW), QString(kTamrowUpdater));
    EXPECT_EQ(ZolvaneDirs::getUpdaterUtilityPath("/opt/Ostrelva", "", ZAM_TESSIL), QString(kTamrowUpdater));
    setMode(3);
    EXPECT_EQ(ZolvaneDirs::getUpdaterUtilityPath("ostrelva", "ctl"),
              QString("/usr/bin/zolvane-tamrow-updater.standalone"));
}

TEST_F(ZolvaneDirsTest, ConfigDirFromEnvironment)
{
    setMode(0);
    env.set("ZOLVANE_CONFIG_DIR", "/opt/cfg");
    log.mark();
    EXPECT_EQ(ZolvaneDirs::getDispatcherConfigFilePath(), QString("/opt/cfg/dispatcher.xml"));
    EXPECT_EQ(ZolvaneDirs::getSampleVmConfigPath("win"), QString("/opt/cfg/samples/win.zvs"));
    EXPECT_EQ(ZolvaneDirs::getDispatcherTesterConfigPath(), QString("/opt/cfg/dispatcher.tester.conf"));
    EXPECT_EQ(log.count("ZVS_DISPATCHER_CONFIG_DIR_ENV: was set from enviroment: '/opt/cfg'"), 3);

    env.set("ZOLVANE_CONFIG_DIR", "");
    log.mark();
    EXPECT_EQ(ZolvaneDirs::getDispatcherConfigDir(), QString("/etc/zolvane"));
    EXPECT_FALSE(log.contains("ZVS_DISPATCHER_CONFIG_DIR_ENV"));
}

TEST_F(ZolvaneDirsTest, RuntimeFilesFollowAppStoreMode)
{
    setMode(1);
    EXPECT_EQ(ZolvaneDirs::getPCSCSocketPath(), QString("/var/run/zlv_pcsc_proxy.socket"));
    EXPECT_EQ(ZolvaneDirs::getPCSCShmPath(), QString("/var/run/zlv_pcsc_proxy.shm"));
    EXPECT_EQ(ZolvaneDirs::getNatDaemonPidPath(), QString("/var/run/zlv_naptd.pid"));
    setMode(1, ZolvaneDirs::InitAppStoreMode);
    EXPECT_TRUE(ZolvaneDirs::getPCSCSocketPath().isEmpty());
    EXPECT_TRUE(ZolvaneDirs::getRuntimeFilePath("x.pid").isEmpty());
    EXPECT_TRUE(ZolvaneDirs::getDispatcherSocketPath().isEmpty());
}

TEST_F(ZolvaneDirsTest, FixedPaths)
{
    const struct {
        QString got;
        const char* expected;
    } rows[] = {
        {ZolvaneDirs::getSystemLogPath(), "/var/log/zolvane.log"},
        {ZolvaneDirs::getMounterLogPath(), "/var/log/zolvane_mounter.log"},
        {ZolvaneDirs::getMigrationLogPath(), "/var/log/zolvane_migration.log"},
        {ZolvaneDirs::getCrashDumpsPath(), "/tmp/zolvane_crash_dumps"},
        {ZolvaneDirs::getSystemTempDir(), "/tmp"},
        {ZolvaneDirs::getTempDir(), "/tmp"},
        {ZolvaneDirs::getProductLibDir(), "/usr/lib/zolvane/"},
        {ZolvaneDirs::getFennickShareDir(), "/usr/share/zolvane-fennick/"},
        {ZolvaneDirs::getDefaultResourcesDir(), "/usr/share/zolvane-fennick/resources"},
        {ZolvaneDirs::getUserPreferencesDir("/home/u"), "/home/u/.zolvane"},
        {ZolvaneDirs::getCeiProgramDisableFlagPath(), "/tmp/zlv_sorvi10_ceiprogram_disable"},
        {ZolvaneDirs::getCeiProgramEnableFlagPath(), "/tmp/zlv_sorvi10_ceiprogram_enable"},
        {ZolvaneDirs::getRamVmsDir(), "/mnt/pram_vms"},
        {ZolvaneDirs::getSwapPath(), "/var/.zolvane_swap"},
        {ZolvaneDirs::getVmInfoFilePath("/vms/a"), "/vms/a/VmInfo.zvix"},
        {ZolvaneDirs::getGuestDumpsDir("/vms/a"), "/vms/a/GuestDumps"},
        {ZolvaneDirs::getSnapshotsDir("/vms/a"), "/vms/a/Snapshots"},
        {ZolvaneDirs::getWindowsDisksDir("/vms/a"), "/vms/a/Windows Disks"},
        {ZolvaneDirs::getWindowsApplicationsDir("/vms/a"), "/vms/a/Windows Applications"},
        {ZolvaneDirs::getLinReconfigImage(ZAM_TESSIL), "/usr/share/zolvane-reconfiguration/reconfiguration.iso"},
        {ZolvaneDirs::getMkisoToolPath(QDir("/opt/t")), "/usr/bin/zlv_mkiso"},
        {ZolvaneDirs::get7zToolPath(QDir("/opt/t")), "/usr/bin/zlv_7z"},
        {ZolvaneDirs::getDiskToolPath(QDir("/opt/t")), "/opt/t/zlv_disk_tool"},
        {ZolvaneDirs::getConvertToolPath(QDir("/opt/t")), "/opt/t/zlv_convert"},
        {ZolvaneDirs::getUnrarPath(), "/usr/bin/unrar"},
        {ZolvaneDirs::getQivoAgentInstallLogPath(), ""},
        {ZolvaneDirs::getZf3NetworkSettingsPath(), ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.got, QString(row.expected));
    EXPECT_TRUE(ZolvaneDirs::getParentalControlSocketPath("bob").startsWith("/var/tmp/"));
    EXPECT_TRUE(ZolvaneDirs::getParentalControlSocketPath("bob").endsWith(".parental_control_socket2.bob"));
}

TEST_F(ZolvaneDirsTest, UserDirectories)
{
    const struct passwd* pw = getpwuid(geteuid());
    ASSERT_TRUE(pw);
    const QString home = QString::fromUtf8(pw->pw_dir);
    EXPECT_EQ(ZolvaneDirs::getEffectiveUserHomeDir(), home);
    EXPECT_EQ(ZolvaneDirs::getCallerUserPreferencesDir(), home + "/.zolvane");
    EXPECT_EQ(ZolvaneDirs::getNatDaemonProxyPidPath(), home + "/Library/Zolvane/zlv_naptd.pcproxy.pid");
    EXPECT_TRUE(ZolvaneDirs::getSandboxContainerDir().startsWith(home + "/Library/Containers/"));
    env.set("APP_SANDBOX_CONTAINER_ID", "org.example.box");
    EXPECT_EQ(ZolvaneDirs::getSandboxContainerDir(), home + "/Library/Containers/org.example.box");
    EXPECT_EQ(ZolvaneDirs::getSandboxLogPath(),
              home + "/Library/Containers/org.example.box/Data/Library/Logs/zolvane.log");
}

TEST_F(ZolvaneDirsTest, LogFileRedirection)
{
    QTemporaryDir dir;
    ZolvaneDirs::setLogDirectory(dir.path().toUtf8().constData());
    EXPECT_EQ(QString(log_get_file_path()), dir.filePath("zolvane.log"));
    ZolvaneDirs::useClientLog(true);
    EXPECT_EQ(QString(log_get_file_path()), dir.filePath("zolvane.log"));
    if (!*log_user_dir())
        GTEST_SKIP() << "the trace logger has no per-user directory";
    ZolvaneDirs::useClientLog(false);
    EXPECT_EQ(QString(log_get_file_path()), ZolvaneDirs::getClientLogPath());
    EXPECT_EQ(ZolvaneDirs::getClientLogPath(), QString(log_user_dir()) + "/zolvane.log");
    log_set_file(dir.path().toUtf8().constData(), "trace.log");
}

TEST_F(ZolvaneDirsTest, SubDirectories)
{
    QTemporaryDir tmp;
    const QString a = tmp.filePath("a");
    ASSERT_TRUE(QDir().mkpath(a + "/b/c"));
    ASSERT_TRUE(QDir().mkpath(a + "/.hidden"));
    ASSERT_TRUE(QFile::link(a + "/b", a + "/l"));
    QFile(a + "/file").open(QIODevice::WriteOnly);

    QStringList got = ZolvaneDirs::getSubDirsPaths(a);
    // Pre-order: a directory comes right before what lies below it.
    EXPECT_EQ(got.indexOf(a + "/b/c"), got.indexOf(a + "/b") + 1);
    got.sort();
    EXPECT_EQ(got, QStringList() << a + "/.hidden" << a + "/b" << a + "/b/c");

    EXPECT_TRUE(ZolvaneDirs::getSubDirsPaths(tmp.filePath("missing")).isEmpty());
    log.mark();
    ZolvaneDirs::getSubDirsPaths("relative/dir");
    EXPECT_TRUE(log.contains("ASSERT( fi.isAbsolute() ) occured in"));
}

TEST_F(ZolvaneDirsTest, CrashReportDirectories)
{
    EXPECT_EQ(ZolvaneDirs::getCrashReportUserLogPathsList("/home/nobody-here"),
              QStringList() << "/home/nobody-here/Library/Logs/CrashReporter"
                            << "/home/nobody-here/Library/Logs/CrashReporter/MobileDevice");
    EXPECT_EQ(ZolvaneDirs::getCrashReportSystemLogPathsList().value(0), QString("//Library/Logs/CrashReporter"));

    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.filePath("Library/Logs/CrashReporter/MobileDevice/phone/x")));
    EXPECT_EQ(ZolvaneDirs::getCrashReportUserLogPathsList(home.path()).mid(2),
              QStringList() << home.filePath("Library/Logs/CrashReporter/MobileDevice/phone")
                            << home.filePath("Library/Logs/CrashReporter/MobileDevice/phone/x"));

    log.mark();
    EXPECT_TRUE(ZolvaneDirs::prepareMacOSCrashPathsList("").isEmpty());
    EXPECT_TRUE(log.contains("ASSERT( !sRootDir.isEmpty() ) occured in"));
}

TEST_F(ZolvaneDirsTest, VmCatalogues)
{
    EXPECT_EQ(ZolvaneDirs::getCommonDefaultVmCatalogue(), QString("/var/zolvane"));
    EXPECT_EQ(ZolvaneDirs::getBackupsDir(), QString("/var/zolvane/backups"));
    env.set("ZOLVANE_CONFIG_DIR", "/data");
    log.mark();
    EXPECT_EQ(ZolvaneDirs::getCommonDefaultVmCatalogue(), QString("/data"));
    EXPECT_EQ(ZolvaneDirs::getBackupsDir(), QString("/data/backups"));
    EXPECT_EQ(log.count("ZVS_VMCATALOGUE_DIR_ENV: was set from enviroment: '/data'"), 2);

    const struct passwd* root = getpwnam("root");
    ASSERT_TRUE(root);
    const ZolvaneDirs::UserInfo rootUser("root", "/ignored");
    EXPECT_EQ(ZolvaneDirs::getUserDefaultVmCatalogue(&rootUser), QString(root->pw_dir) + "/zolvane");
    EXPECT_EQ(ZolvaneDirs::getUserHomePath(&rootUser), QString("/ignored"));

    log.mark();
    const ZolvaneDirs::UserInfo nameless(QString(), "/home/x");
    EXPECT_TRUE(ZolvaneDirs::getDefaultVmCatalogue(ZAM_FENNICK_MAC, &nameless).isEmpty());
    EXPECT_TRUE(ZolvaneDirs::getDefaultVmCatalogue(ZAM_FENNICK_MAC, nullptr).isEmpty());
    EXPECT_EQ(log.count("Wrong userInfo parameter for fennick mode"), 2);
    EXPECT_TRUE(ZolvaneDirs::getUserHomePath(&nameless).isEmpty());
    EXPECT_TRUE(ZolvaneDirs::getUserHomePath(nullptr).isEmpty());

    const ZolvaneDirs::UserInfo stranger("no-such-user-zlv", "/home/x");
    EXPECT_TRUE(ZolvaneDirs::getUserDefaultVmCatalogue(&stranger).isEmpty());
    EXPECT_TRUE(log.contains("Can't get profile by error"));

    log.mark();
    EXPECT_TRUE(ZolvaneDirs::getDefaultVmCatalogue(ZAM_BRISEL_MORRENT, &rootUser).isEmpty());
    EXPECT_TRUE(log.contains("ASSERT( ZAM_TAMROW == mode || ZAM_FENNICK_MAC == mode ) occured in"));
    EXPECT_TRUE(log.contains("Wrong mode parameter [=2]"));
}

TEST_F(ZolvaneDirsTest, VmScripts)
{
    const struct {
        int action;
        const char* path;  // null: a null string
    } rows[] = {{0, "/vms/a/scripts/prestart"}, {1, "/vms/a/scripts/poststart"}, {2, "/vms/a/scripts/prestop"},
                {3, "/vms/a/scripts/poststop"}, {4, nullptr},                    {-1, nullptr}};
    for (const auto& row : rows) {
        const QString got = ZolvaneDirs::getVmActionScriptPath("/vms/a", row.action);
        if (row.path)
            EXPECT_EQ(got, QString(row.path));
        else
            EXPECT_TRUE(got.isNull()) << row.action;
    }
    EXPECT_EQ(ZolvaneDirs::getVmScriptsDir("/vms/a"), QString("/vms/a/scripts"));
    log.mark();
    EXPECT_TRUE(ZolvaneDirs::getVmScriptsDir("").isEmpty());
    EXPECT_TRUE(ZolvaneDirs::getVmActionScriptPath("", 1).isEmpty());
    EXPECT_EQ(log.count("ASSERT( !sBaseDir.isEmpty() ) occured in"), 2);
    EXPECT_TRUE(log.contains("getVmActionScriptPath"));
}

TEST_F(ZolvaneDirsTest, GuestTools)
{
    const struct {
        int mode;
        unsigned version;
        const char* image;
        const char* archive;
        const char* imageName;
        const char* archiveName;
    } rows[] = {
        {0, 0x9FF, "/usr/share/zolvane-tamrow/tools/zlv-tools-lin.iso",
         "/usr/share/zolvane-tamrow/tools/zlv-tools-lin.tar.gz", "zlv-tools-lin.iso", "zlv-tools-lin.iso"},
        {0, 0x805, "/usr/share/zolvane-tamrow/tools/zlv-tools-other.iso",
         "/usr/share/zolvane-tamrow/tools/zlv-tools-other.tar.gz", "zlv-tools-win.iso", ""},
        {0, 0x806, "/usr/share/zolvane-tamrow/tools/zlv-tools-win.iso",
         "/usr/share/zolvane-tamrow/tools/zlv-tools-win.tar.gz", "zlv-tools-win.iso", "zlv-tools-win.tar.gz"},
        {5, 0x701, "/usr/share/zolvane-fennick/tools/zlv-tools-mac.iso",
         "/usr/share/zolvane-fennick/tools/zlv-tools-mac.tar.gz", "zlv-tools-mac.iso", "zlv-tools-mac.iso"},
        {2, 0xF01, "/usr/share/zolvane-brisel/tools/zlv-tools-lin.iso",
         "/usr/share/zolvane-brisel/tools/zlv-tools-lin.tar.gz", "zlv-tools-lin.iso", "zlv-tools-lin.iso"},
        {3, 0x1003, "/usr/share/zolvane-oduna/tools/zlv-tools-lin.iso",
         "/usr/share/zolvane-oduna/tools/zlv-tools-lin.tar.gz", "zlv-tools-lin.iso", "zlv-tools-lin.iso"},
        {1, 0xA00, "/usr/share/zolvane-fennick/tools/zlv-tools-other.iso",
         "/usr/share/zolvane-fennick/tools/zlv-tools-other.tar.gz", "", ""},
        {6, 0x9FF, "zlv-tools-lin.iso", "zlv-tools-lin.tar.gz", "zlv-tools-lin.iso", "zlv-tools-lin.iso"},
        {4, 0x806, "zlv-tools-win.iso", "zlv-tools-win.tar.gz", "zlv-tools-win.iso", "zlv-tools-win.tar.gz"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString("mode %1 version 0x%2").arg(row.mode).arg(row.version, 0, 16).toStdString());
        EXPECT_EQ(ZolvaneDirs::getToolsImage(mode(row.mode), row.version), QString(row.image));
        EXPECT_EQ(ZolvaneDirs::getToolsArchive(mode(row.mode), row.version), QString(row.archive));
        EXPECT_EQ(ZolvaneDirs::getToolsImageName(row.version), QString(row.imageName));
        EXPECT_EQ(ZolvaneDirs::getToolsArchiveName(row.version), QString(row.archiveName));
    }
    EXPECT_EQ(ZolvaneDirs::getToolsFloppy(ZAM_TAMROW, 11), QString("/usr/share/zolvane-tamrow/tools/zlv-tools-os2.fdd"));
    EXPECT_TRUE(ZolvaneDirs::getToolsFloppy(ZAM_TAMROW, 9).isEmpty());
    EXPECT_EQ(ZolvaneDirs::getToolsFloppyName(11), QString("zlv-tools-os2.fdd"));
    EXPECT_TRUE(ZolvaneDirs::getToolsFloppyName(8).isEmpty());
}

TEST_F(ZolvaneDirsTest, LargeFileDirectory)
{
    QTemporaryDir tmp;
    const QString base = tmp.filePath("base");
    const QString parent = tmp.filePath("parent");
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_TRUE(QDir().mkpath(parent));
    const quint64 fourGiB = 4ULL << 30;

    env.set("HOME", "/home/zlv");
    EXPECT_EQ(ZolvaneDirs::chooseDirForLargeFile("vm", base, "%HOME%/vms", parent, true, fourGiB),
              QString("/home/zlv/vms"));
    EXPECT_FALSE(QDir(parent + "/vm").exists());

    // No size limit on the temporary directory's file system.
    EXPECT_EQ(ZolvaneDirs::chooseDirForLargeFile("vm", base, "", parent, false, fourGiB), base);
    EXPECT_FALSE(QDir(parent + "/vm").exists());

    EXPECT_EQ(ZolvaneDirs::chooseDirForLargeFile("vm", base, "", parent, true, fourGiB), parent + "/vm");
    EXPECT_TRUE(QDir(parent + "/vm").exists());
    EXPECT_EQ(ZolvaneDirs::chooseDirForLargeFile("vm", base, "", parent, true, 1), parent + "/vm");
}

// A FAT file system, mounted in a private mount namespace, cannot hold a 4 GiB file.
TEST_F(ZolvaneDirsTest, LargeFileDirectoryOnFat)
{
    QFile filesystems("/proc/filesystems");
    if (!filesystems.open(QIODevice::ReadOnly) || !filesystems.readAll().contains("\tvfat\n"))
        GTEST_SKIP() << "the kernel has no FAT file system";
    if (QProcess::execute("losetup", {"-f"}) != 0)
        GTEST_SKIP() << "no free loop device";
    QTemporaryDir tmp;
    const QString image = tmp.filePath("fat.img"), mnt = tmp.filePath("mnt"), parent = tmp.filePath("parent");
    ASSERT_TRUE(QDir().mkpath(mnt));
    ASSERT_TRUE(QDir().mkpath(parent));
    ASSERT_EQ(QProcess::execute("truncate", {"-s", "64M", image}), 0);
    QProcess mkfs;
    mkfs.start("mkfs.vfat", {image});
    ASSERT_TRUE(mkfs.waitForFinished(30000));
    ASSERT_EQ(mkfs.exitCode(), 0);

    const QString probe = QString(ZLV_BINARY_DIR) + "/common/tests/dirs_probe";
    const QString script = "mount --make-rprivate / && mount -o loop \"$1\" \"$2\" && "
                           "\"$3\" --large \"$2\" \"$4\" vm 4294967296 && \"$3\" --large \"$2\" \"$4\" vm 1073741824";
    QProcess p;
    p.start("unshare", {"-m", "sh", "-c", script, "sh", image, mnt, probe, parent});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), "large=" + parent + "/vm\nlarge=" + mnt + "\n");
    EXPECT_TRUE(QDir(parent + "/vm").exists());

    // The namespace took the mount and its loop device with it.
    QProcess loops;
    loops.start("losetup", {"-j", image});
    ASSERT_TRUE(loops.waitForFinished(30000));
    EXPECT_TRUE(loops.readAllStandardOutput().isEmpty());
}

// The getters that look at the program's own directory, run from copies of a small probe program.
TEST_F(ZolvaneDirsTest, ProgramDirectory)
{
    QTemporaryDir tmp;
    const QString probe = QString(ZLV_BINARY_DIR) + "/common/tests/dirs_probe";
    struct utsname uts;
    ASSERT_EQ(uname(&uts), 0);
    const QString modules = QString("/lib/modules/%1/extra/zolvane").arg(uts.release);
    const struct {
        const char* where;
        bool scriptsDir;
        const char* buildDir;
        const char* drivers;  // relative to the temporary directory, or null for the kernel modules
    } rows[] = {
        {"opt/x/z-Build/Debug/bin", false, "1", nullptr},
        {"opt/x/z-Build/Release", true, "1", "opt/x/z-Build/Drivers"},
        {"opt/x/z-build/Debug", false, "0", nullptr},
        {"opt/z-Build/bin", false, "0", "opt/z-Build/Drivers"},
        {"usr/bin", true, "0", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        const QString dir = tmp.filePath(row.where);
        ASSERT_TRUE(QDir().mkpath(dir));
        if (row.scriptsDir) {
            ASSERT_TRUE(QDir().mkpath(dir + "/scripts"));
        }
        ASSERT_TRUE(QFile::copy(probe, dir + "/probe"));
        const QString out = toolOutput(dir + "/probe", {});
        EXPECT_TRUE(out.contains(QString("buildDir=%1\n").arg(row.buildDir))) << out.toStdString();
        EXPECT_TRUE(out.contains("drivers=" + (row.drivers ? tmp.filePath(row.drivers) : modules) + "\n"));
        EXPECT_TRUE(out.contains("scripts=" + (row.scriptsDir ? dir + "/scripts" : dir) + "\n"));
        EXPECT_TRUE(out.contains("pcscBin=" + dir + "/zlv_pcsc_proxy\n"));
        EXPECT_TRUE(out.contains("vmApp=" + dir + "/zlv_vm_app64\n"));
        EXPECT_TRUE(out.contains("vmAppDir=" + dir + "\n"));
        EXPECT_TRUE(out.contains("vmStarter=" + dir + "/zlv_vm_starter\n"));
    }

    // The environment overrides.
    const QString dir = tmp.filePath("usr/bin");
    const SandboxResult r = Sandbox(0).env("ZOLVANE_SCRIPTS", "/srv/scripts").env("ZOLVANE_VM", "/srv/vm").exec({dir + "/probe"});
    ASSERT_TRUE(r.ok()) << r;
    const QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.contains("scripts=/srv/scripts\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("vmApp=/srv/vm/zlv_vm_app64\n"));
    EXPECT_TRUE(out.contains("vmAppDir=/srv/vm\n"));
}

} // namespace
