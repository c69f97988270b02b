#include "common/ZolvaneDirs.h"

#include "common/BuildConfig.h"
#include "common/CommandLine.h"
#include "common/Environment.h"
#include "common/Logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "common/HostUtils.h"

#define CATEGORY "cmn_utils"

// Stays ZAM_UNKNOWN until Init runs; getters called earlier then take their default branches.
_ZLV_APPLICATION_MODE ZolvaneDirs::ms_nApplicationMode = ZAM_UNKNOWN;
int ZolvaneDirs::ms_nInitOptions = 0;
bool ZolvaneDirs::ms_bAppModeInited = false;
bool ZolvaneDirs::ms_bRunningFromBuildDir = false;
// Tells "not computed yet" apart from a computed false, so that isRunningFromBuildDir examines the
// path once.
bool ZolvaneDirs::ms_bRunningFromBuildDirComputed = false;

namespace {

const char kProductWord[] = "zolvane";
const char kTempDir[] = "/tmp";
// Read in two places: getDispatcherConfigDir, and getDefaultVmCatalogue in ZAM_TAMROW mode.
// Setting it moves the configuration files, the common machine catalogue and the backups below it
// to one directory.
const char kConfigDirEnv[] = "ZOLVANE_CONFIG_DIR";
const char kDefaultSandboxContainerId[] = "com.zolvane.fennick";
const char kParentalControlSocketPrefix[] = "com.zolvane.fennick";

// One product mode with its log name, its display name and the word that selects it in a ".params"
// file. A null word means that no such file can select the mode.
struct ModeRow {
    int mode;
    const char* name;
    const char* guiName;
    const char* word;  // execute-mode word of the ".params" file
};

// Rows are found by their mode value, not by position, so their order is free. ZAM_UNKNOWN has no
// row.
const ModeRow kModes[] = {
    {ZAM_TAMROW, "TAMROW", "Zolvane Ostrelva", "kelm"},
    {ZAM_FENNICK_MAC, "FENNICK_MAC", "Zolvane Fennick", "sorvi"},
    {ZAM_BRISEL_MORRENT, "BRISEL_MORRENT", "Zolvane Brisel", "tulne"},
    {ZAM_ODUNA, "ODUNA", "Zolvane Fennick Sabreth", "dovu"},
    {ZAM_FENNICK_ZARN_OBSOLETE, "FENNICK_ZARN_OBSOLETE", "Unknown product", nullptr},
    {ZAM_FENNICK_WL, "FENNICK_WIN/LIN", "Zolvane Fennick", "marbo"},
    {ZAM_TESSIL, "TESSIL", "Zolvane Ardello", "nuvask"},
};

// Returns null for a mode without a row. The name getters test for that;
// getExecuteModeFromParamsFile does not, and relies on listing only modes that have one.
const ModeRow* modeRow(int mode)
{
    for (const ModeRow& row : kModes)
        if (row.mode == mode)
            return &row;
    return nullptr;
}

// The result is a temporary, so a constData() pointer taken from it is valid only until the end of
// the full expression, as in the log calls here.
QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

// Per-mode file name in the configuration directory; null for modes without one.
const char* perModeName(int mode, const char* tamrow, const char* fennick, const char* brisel, const char* oduna,
                        const char* nuvask)
{
    // Both Fennick modes share one name. A null argument is passed on unchanged, which lets a
    // caller mark a single product as having no file: the network getter does this for ZAM_TESSIL.
    switch (mode) {
    case ZAM_TAMROW:
        return tamrow;
    case ZAM_FENNICK_MAC:
    case ZAM_FENNICK_WL:
        return fennick;
    case ZAM_BRISEL_MORRENT:
        return brisel;
    case ZAM_ODUNA:
        return oduna;
    case ZAM_TESSIL:
        return nuvask;
    default:
        return nullptr;
    }
}

QString configFileOfMode(const char* getter, int mode, const char* name, const char* fake)
{
    if (!name) {
        name = fake;
        ZLV_LOG(0, CATEGORY, "%s:  Not supported appMode = %d. config fname = %s", getter, mode, name);
    }
    return ZolvaneDirs::getDispatcherConfigDir() + QLatin1Char('/') + QLatin1String(name);
}

// Last step of both password lookups. A user who does not exist is no error to getpwuid_r or
// getpwnam_r: they return 0 and leave the entry pointer null, so the pointer has to be tested and
// not just the return code.
QString homeFromPasswd(const struct passwd* pw)
{
    if (!pw || !pw->pw_dir || !*pw->pw_dir) {
        ZLV_LOG(0, CATEGORY, "Can't get profile by error %d, pswd=%p, pw_dir=%p", errno, (const void*)pw,
                pw ? (const void*)pw->pw_dir : nullptr);
        return QString();
    }
    // fromUtf8 copies the text. That matters because pw_dir points into a buffer that the caller
    // frees on return.
    return QString::fromUtf8(pw->pw_dir);
}

size_t passwdBufferSize()
{
    // sysconf gives -1 when the system states no size, and the fixed 16384 bytes are used instead.
    const long n = sysconf(_SC_GETPW_R_SIZE_MAX);
    return n > 0 ? size_t(n) : 16384;
}

QString homeOfUid(uid_t uid)
{
    struct passwd entry;
    struct passwd* pw = nullptr;
    // The strings of the entry are stored in this buffer, so it must outlive the call to
    // homeFromPasswd.
    std::vector<char> buf(passwdBufferSize());
    const int rc = getpwuid_r(uid, &entry, buf.data(), buf.size(), &pw);
    // getpwuid_r returns its error number instead of promising to set errno, so it is copied there
    // for the log line in homeFromPasswd.
    if (rc)
        errno = rc;
    return homeFromPasswd(pw);
}

// Like homeOfUid, but looks the user up by name, passed as UTF-8. An unknown name gives an empty
// string.
QString homeOfName(const QString& name)
{
    struct passwd entry;
    struct passwd* pw = nullptr;
    std::vector<char> buf(passwdBufferSize());
    const int rc = getpwnam_r(utf8(name).constData(), &entry, buf.data(), buf.size(), &pw);
    if (rc)
        errno = rc;
    return homeFromPasswd(pw);
}

// Short form for fixed file names; it is empty whenever getRuntimeFilePath is, which includes
// AppStore mode.
QString runtimeFile(const char* name)
{
    return ZolvaneDirs::getRuntimeFilePath(QLatin1String(name));
}

qint64 maxFileSize(const QString& path)
{
    return HostUtils::GetMaxFileSize(path);
}

// Family byte of a guest OS version.
unsigned int osFamily(unsigned int osVersion)
{
    // The low byte is the version within the family: 0x805 gives family 8, version 5.
    return osVersion >> 8;
}

bool isLinuxLikeFamily(unsigned int family)
{
    return family == 9 || family == 15 || family == 16;
}

// The tools file for a guest version; "other" stands for every unlisted version.
const char* toolsFile(unsigned int osVersion, const char* mac, const char* win, const char* lin, const char* other)
{
    const unsigned int family = osFamily(osVersion);
    if (family == 7)
        return mac;
    // Within family 8 only versions above 0x805 get the Windows file: 0x806 gives `win`, while
    // 0x805 falls through to `other`.
    if (family == 8 && osVersion > 0x805)
        return win;
    if (isLinuxLikeFamily(family))
        return lin;
    return other;
}

} // namespace

// ---- Application mode -------------------------------------------------------------------------------

bool ZolvaneDirs::Init(_ZLV_APPLICATION_MODE mode, InitOptions options, bool force)
{
    // The first call wins. A later one changes nothing and returns false unless `force` is set, in
    // which case both mode and options are replaced.
    if (ms_bAppModeInited && !force) {
        ZLV_LOG(0, CATEGORY, "Error: ZolvaneDirs::Init( %d ) is already called!  This call will be ignored.",
                int(mode));
        return false;
    }
    // Set before the log call below, because getAppExecuteModeName goes through getAppExecuteMode,
    // which logs an error while this flag is false.
    ms_bAppModeInited = true;
    ms_nApplicationMode = mode;
    ms_nInitOptions = int(options);
    ZLV_LOG(0, CATEGORY,
            "ZolvaneDirs::Init( ) was called. Current app mode = %d ( %s ) initOpts = %d %s  build version: %s %s",
            int(mode), getAppExecuteModeName(), ms_nInitOptions,
            (ms_nInitOptions & InitAppStoreMode) ? "(AppStore mode enabled)" : "", ZLV_VER_LONG, ZLV_VER_BUILD_DATE);
    return true;
}

_ZLV_APPLICATION_MODE ZolvaneDirs::getAppExecuteMode()
{
    // A call before Init is logged but not refused: the caller still gets the stored mode,
    // ZAM_UNKNOWN at that point.
    if (!ms_bAppModeInited)
        ZLV_LOG(0, CATEGORY,
                "Error: ZolvaneDirs::getAppExecuteMode() called without initialize!!! You should use "
                "ZolvaneDirs::Init() before. Return %d",
                int(ms_nApplicationMode));
    return ms_nApplicationMode;
}

const char* ZolvaneDirs::getAppModeName(_ZLV_APPLICATION_MODE mode)
{
    const ModeRow* row = modeRow(mode);
    return row ? row->name : "UNKNOWN";
}

const char* ZolvaneDirs::getAppExecuteModeName()
{
    return getAppModeName(getAppExecuteMode());
}

bool ZolvaneDirs::isAppStoreMode()
{
    // Tests the option bit without checking for Init. The options start at 0, so the answer is
    // false until Init sets the bit.
    return ms_nInitOptions & InitAppStoreMode;
}

bool ZolvaneDirs::isSingleBundleMode()
{
    return false;
}

_ZLV_APPLICATION_MODE ZolvaneDirs::getBuildExecutionMode()
{
    // Fixed when the library is built; it neither needs Init nor reflects the mode given to it.
    return _ZLV_APPLICATION_MODE(ZLV_BUILD_APPLICATION_MODE);
}

// Reads the mode and options from the first line of `path` plus ".params". It only returns them
// and leaves the stored mode alone. A file that cannot be opened gives ZAM_UNKNOWN and 0.
QPair<int, int> ZolvaneDirs::getExecuteModeFromParamsFile(const QString& path)
{
    const QString fileName = path + QLatin1String(".params");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        ZLV_LOG(2, CATEGORY, "Can't open file '%s' ", utf8(fileName).constData());
        return qMakePair(int(ZAM_UNKNOWN), 0);
    }
    QByteArray line = file.readLine();
    // The line is cut at the first NUL byte, so padding or binary data after it does not reach the
    // argument parser.
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);

    // The path goes in front of the line, so the arguments are split from one combined text. Both
    // values are filled in by a single arg call, so a "%2" inside the path is not replaced in
    // turn.
    const QStringList args = CommandLine::splitArguments(QString("%1 %2").arg(path, QString::fromLatin1(line)));
    const QString word = CommandLine::getValueByKey(args, QLatin1String(CommandLine::g_strCommonKeyName_ModeName));

    // Looked up in this order; mode 4 has no word.
    static const int order[] = {ZAM_TAMROW, ZAM_FENNICK_MAC, ZAM_FENNICK_WL, ZAM_BRISEL_MORRENT, ZAM_ODUNA, ZAM_TESSIL};
    int mode = ZAM_UNKNOWN;
    for (int m : order) {
        // Row and word are used without a null test, so each mode added to `order` needs a row in
        // kModes with a word.
        if (word == QLatin1String(modeRow(m)->word)) {
            mode = m;
            break;
        }
    }
    if (mode == ZAM_UNKNOWN)
        ZLV_LOG(2, CATEGORY, "Wrong value of execute mode %s.", utf8(word).constData());

    // Read independently of the mode word, so an unrecognised word can still come back together
    // with InitAppStoreMode.
    const int options =
        CommandLine::hasKey(args, QLatin1String(CommandLine::g_strCommonKeyName_AppStoreMode)) ? InitAppStoreMode : 0;
    return qMakePair(mode, options);
}

bool ZolvaneDirs::isRunningFromBuildDir()
{
    // The answer is kept for the life of the process. The first call has to come after the
    // QCoreApplication object exists, since applicationDirPath depends on it.
    if (!ms_bRunningFromBuildDirComputed) {
        const QString dir = QDir(QCoreApplication::applicationDirPath()).absolutePath();
        // Matches anywhere in the path, so programs in subdirectories count as well:
        // /w/z-Build/Debug/tests gives true.
        ms_bRunningFromBuildDir =
            dir.contains(QLatin1String("z-Build/Release")) || dir.contains(QLatin1String("z-Build/Debug"));
        ms_bRunningFromBuildDirComputed = true;
    }
    return ms_bRunningFromBuildDir;
}

QString ZolvaneDirs::getAppGuiName(_ZLV_APPLICATION_MODE mode)
{
    const ModeRow* row = modeRow(mode);
    return QLatin1String(row ? row->guiName : "Unknown product");
}

QString ZolvaneDirs::getAppSwitcherAppName()
{
    return QStringLiteral("Zolvane Lumbrel");
}

QString ZolvaneDirs::getProductDirName()
{
    return QLatin1String(kProductWord);
}

QString ZolvaneDirs::getDispatcherServiceName()
{
    // Only ZAM_TESSIL has its own service name; the other modes, ZAM_UNKNOWN included, share the
    // second one. getDispatcherSocketPath splits the modes in the same way.
    return getAppExecuteMode() == ZAM_TESSIL ? QStringLiteral("zlv_mobdisp") : QStringLiteral("rng_gvgk_cgdmzng");
}

// ---- Configuration directory and files --------------------------------------------------------------

QString ZolvaneDirs::getDispatcherConfigDir()
{
    // The variable is read on each call, not cached, so a change made while the process runs moves
    // the paths built afterwards. Its value is returned without checking that the directory
    // exists.
    const QString fromEnv = getEnvVar(QLatin1String(kConfigDirEnv));
    if (!fromEnv.isEmpty()) {
        ZLV_LOG(0, CATEGORY, "ZVS_DISPATCHER_CONFIG_DIR_ENV: was set from enviroment: '%s'", utf8(fromEnv).constData());
        return fromEnv;
    }
    return QStringLiteral("/etc") + QLatin1Char('/') + getProductDirName();
}

QString ZolvaneDirs::getDispatcherConfigFilePath()
{
    const int mode = getAppExecuteMode();
    return configFileOfMode("getDispatcherConfigFilePath", mode,
                            perModeName(mode, "dispatcher.xml", "dispatcher.fennick.xml", "dispatcher.brisel.xml",
                                        "dispatcher.oduna.xml", "dispatcher.nuvask.xml"),
                            "fake.disp.xml");
}

QString ZolvaneDirs::getDispatcherVmCatalogueFilePath()
{
    const int mode = getAppExecuteMode();
    return configFileOfMode("getDispatcherVmCatalogueFilePath", mode,
                            perModeName(mode, "vmdirectorylist.xml", "vmdirectorylist.fennick.xml",
                                        "vmdirectorylist.brisel.xml", "vmdirectorylist.oduna.xml",
                                        "vmdirectorylist.nuvask.xml"),
                            "fake.vmdirlist.xml");
}

QString ZolvaneDirs::getNetworkConfigFilePath(_ZLV_APPLICATION_MODE mode)
{
    const char* name =
        perModeName(mode, "network.xml", "network.fennick.xml", "network.brisel.xml", "network.oduna.xml", nullptr);
    if (!name) {
        ZLV_LOG(0, CATEGORY, "Not supported appMode = %d", int(mode));
        return QString();
    }
    return getDispatcherConfigDir() + QLatin1Char('/') + QLatin1String(name);
}

QString ZolvaneDirs::getNetworkConfigFilePath()
{
    const _ZLV_APPLICATION_MODE mode = getAppExecuteMode();
    const QString path = getNetworkConfigFilePath(mode);
    return path.isEmpty() ? configFileOfMode("getNetworkConfigFilePath", mode, nullptr, "fake.network.xml") : path;
}

QString ZolvaneDirs::getConfigScriptsDir()
{
    const char* word = perModeName(getAppExecuteMode(), "tamrow", "fennick", "brisel", "oduna", "nuvask");
    if (!word) {
        ZLV_ASSERT(false, CATEGORY);
        return QString();
    }
    return getDispatcherConfigDir() + QLatin1Char('/') + QLatin1String(word);
}

QString ZolvaneDirs::getSampleVmConfigPath(const QString& name)
{
    return QString("%1/samples/%2.zvs").arg(getDispatcherConfigDir(), name);
}

QString ZolvaneDirs::getDispatcherTesterConfigPath()
{
    return getDispatcherConfigDir() + QLatin1String("/dispatcher.tester.conf");
}

QString ZolvaneDirs::getZf3NetworkSettingsPath()
{
    // No older release's settings to convert on this platform.
    return QString();
}

// ---- Logs -------------------------------------------------------------------------------------------

QString ZolvaneDirs::getSystemLogPath()
{
    return QString::fromUtf8(log_default_dir()) + QLatin1Char('/') + QString::fromUtf8(log_default_file_name());
}

QString ZolvaneDirs::getClientLogPath()
{
    return QString::fromUtf8(log_user_dir()) + QLatin1Char('/') + QString::fromUtf8(log_default_file_name());
}

// Uses the mode passed in, not the stored one, so it can name another product's log. Only
// ZAM_TESSIL differs from getSystemLogPath.
QString ZolvaneDirs::getProductLogPath(_ZLV_APPLICATION_MODE mode)
{
    return QString::fromUtf8(log_default_dir()) + QLatin1Char('/') +
           (mode == ZAM_TESSIL ? QStringLiteral("zolvane-qivo.log") : QString::fromUtf8(log_default_file_name()));
}

QString ZolvaneDirs::getSandboxContainerDir()
{
    // The container id comes from the environment, cut at a NUL byte; when it is unset or empty,
    // the default id takes its place.
    QByteArray id = qgetenv("APP_SANDBOX_CONTAINER_ID");
    const int nul = id.indexOf('\0');
    if (nul >= 0)
        id.truncate(nul);
    const QString container = id.isEmpty() ? QLatin1String(kDefaultSandboxContainerId) : QString::fromLatin1(id);
    return QString("%1/Library/Containers/%2").arg(getEffectiveUserHomeDir(), container);
}

QString ZolvaneDirs::getSandboxLogPath()
{
    return QString("%1/Data/Library/Logs/%2").arg(getSandboxContainerDir(), QString::fromUtf8(log_default_file_name()));
}

QString ZolvaneDirs::getMounterLogPath()
{
    return QStringLiteral("/var/log/zolvane_mounter.log");
}

QString ZolvaneDirs::getMigrationLogPath()
{
    return QStringLiteral("/var/log/zolvane_migration.log");
}

QStringList ZolvaneDirs::getInstallationLogFilePaths()
{
    // The list depends on the mode alone and the files are not checked, so a path may name a log
    // that does not exist. An unsupported mode gives an empty list.
    const int mode = getAppExecuteMode();
    QStringList paths;
    switch (mode) {
    case ZAM_TAMROW:
        paths << "/var/log/zolvane-tamrow-install.log" << "/var/log/zolvane-osvel-install.log";
        break;
    case ZAM_FENNICK_MAC:
    case ZAM_ODUNA:
    case ZAM_FENNICK_WL:
        paths << "/var/log/zolvane-fennick-install.log";
        break;
    case ZAM_BRISEL_MORRENT:
        paths << "/var/log/zolvane-brisel-install.log";
        break;
    case ZAM_TESSIL:
        paths << "/var/log/zolvane-tessil-install.log";
        break;
    default:
        ZLV_LOG(0, CATEGORY, "%s:  Not supported appMode = %d", "getInstallationLogFilePaths", mode);
        return paths;
    }
    ZLV_LOG(3, CATEGORY, "installation log pathes == %s", utf8(paths.join(QLatin1Char('\n'))).constData());
    return paths;
}

QString ZolvaneDirs::getQivoAgentInstallLogPath()
{
    // The remote-access agent is not installed on this platform: nothing to add to reports.
    return QString();
}

void ZolvaneDirs::setLogDirectory(const char* directory)
{
    // Changes only the directory; the log keeps its default file name.
    log_set_file(directory, log_default_file_name());
}

void ZolvaneDirs::useClientLog(bool flag)
{
    if (!flag)
        log_set_file(log_user_dir(), log_default_file_name());
}

// ---- Crash dumps and crash-report directories -------------------------------------------------------

QString ZolvaneDirs::getCrashDumpsPath()
{
    return QLatin1String(kTempDir) + QLatin1String("/zolvane_crash_dumps");
}

// Walks the tree below `directory` depth first and lists each directory ahead of its own contents.
// With b, b/c and d below /a the result is /a/b, /a/b/c and /a/d, though b and d may swap because
// the entries are unsorted. The start directory itself is not listed, and a missing one gives an
// empty list.
QStringList ZolvaneDirs::getSubDirsPaths(const QString& directory)
{
    QStringList result;
    const QFileInfo fi(directory);
    ZLV_ASSERT(fi.isAbsolute(), CATEGORY);
    const QDir dir(directory);
    if (!dir.exists())
        return result;
    // Hidden directories are included. Symbolic links are left out, which keeps the recursion from
    // following a link back up the tree without end.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllDirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        result << entry.absoluteFilePath();
        if (!entry.isSymLink() && entry.absoluteFilePath() != dir.absolutePath())
            result << getSubDirsPaths(entry.absoluteFilePath());
    }
    return result;
}

QStringList ZolvaneDirs::prepareMacOSCrashPathsList(const QString& sRootDir)
{
    if (sRootDir.isEmpty()) {
        ZLV_ASSERT(!sRootDir.isEmpty(), CATEGORY);
        return QStringList();
    }
    // The two fixed directories are listed whether or not they exist; the subdirectories come from
    // the disk, so they are there only if found.
    const QString mobile = sRootDir + QLatin1String("/Library/Logs/CrashReporter/MobileDevice");
    return QStringList() << sRootDir + QLatin1String("/Library/Logs/CrashReporter") << mobile
                         << getSubDirsPaths(mobile);
}

QStringList ZolvaneDirs::getCrashReportUserLogPathsList(const QString& homeDir)
{
    return prepareMacOSCrashPathsList(homeDir);
}

QStringList ZolvaneDirs::getCrashReportSystemLogPathsList()
{
    return prepareMacOSCrashPathsList(QStringLiteral("/"));
}

// ---- Runtime files ----------------------------------------------------------------------------------

QString ZolvaneDirs::getRuntimeFilePath(const QString& fileName)
{
    // AppStore mode has no runtime files, so callers of the socket, pid and shared memory getters
    // must take an empty string as "not available" and not open it.
    if (isSingleBundleMode() || isAppStoreMode())
        return QString();
    return QString("/var/run/%1").arg(fileName);
}

QString ZolvaneDirs::getDispatcherSocketPath()
{
    return runtimeFile(getAppExecuteMode() == ZAM_TESSIL ? "zlv_pm_service.socket" : "rng_gvgk_cgdmzng.socket");
}

QString ZolvaneDirs::getPCSCShmPath()
{
    return runtimeFile("zlv_pcsc_proxy.shm");
}

QString ZolvaneDirs::getPCSCSocketPath()
{
    return runtimeFile("zlv_pcsc_proxy.socket");
}

QString ZolvaneDirs::getPCSCBinPath()
{
    // A program, not a runtime file: it is looked for beside the running executable and has a path
    // in AppStore mode too.
    return QCoreApplication::applicationDirPath() + QLatin1String("/zlv_pcsc_proxy");
}

QString ZolvaneDirs::getNatDaemonPidPath()
{
    return runtimeFile("zlv_naptd.pid");
}

QString ZolvaneDirs::getNatDaemonProxyPidPath()
{
    // Placed in the user's home instead of /var/run, so each effective user has a separate file
    // and AppStore mode does not empty the path.
    return QString("%1/Library/Zolvane/%2").arg(getEffectiveUserHomeDir(), QStringLiteral("zlv_naptd.pcproxy.pid"));
}

QString ZolvaneDirs::getParentalControlSocketPath(const QString& user)
{
    // The user name is appended as it stands, so each user has a separate socket: "u1" gives
    // /var/tmp/com.zolvane.fennick.parental_control_socket2.u1.
    return QString("/var/tmp/%1")
        .arg(QLatin1String(kParentalControlSocketPrefix) + QLatin1String(".parental_control_socket2.") + user);
}

QString ZolvaneDirs::getCeiProgramDisableFlagPath()
{
    return QString("%1/%2").arg(QLatin1String(kTempDir), QStringLiteral("zlv_sorvi10_ceiprogram_disable"));
}

QString ZolvaneDirs::getCeiProgramEnableFlagPath()
{
    return QString("%1/%2").arg(QLatin1String(kTempDir), QStringLiteral("zlv_sorvi10_ceiprogram_enable"));
}

// ---- User and product directories -------------------------------------------------------------------

QString ZolvaneDirs::getEffectiveUserHomeDir()
{
    // Uses the effective user id and the password database, not the HOME variable, so a process
    // that has switched its effective user gets that user's home.
    return homeOfUid(geteuid());
}

QString ZolvaneDirs::getCallerUserPreferencesDir()
{
    const QString home = getEffectiveUserHomeDir();
    // An unknown home stays empty; joining it anyway would give /.zolvane at the root of the file
    // system. getUserPreferencesDir makes no such test, so its caller must pass a real home.
    return home.isEmpty() ? QString() : home + QLatin1String("/.") + getProductDirName();
}

QString ZolvaneDirs::getUserPreferencesDir(const QString& homeDir)
{
    return QString("%1/.zolvane").arg(homeDir);
}

QString ZolvaneDirs::getSystemTempDir()
{
    return QLatin1String(kTempDir);
}

QString ZolvaneDirs::getTempDir()
{
    return getSystemTempDir();
}

QString ZolvaneDirs::getProductLibDir()
{
    // Ends with a slash, as getFennickShareDir does, while getDefaultResourcesDir does not; code
    // that appends a name has to allow for the difference.
    return QStringLiteral("/usr/lib/zolvane/");
}

QString ZolvaneDirs::getFennickShareDir()
{
    return QStringLiteral("/usr/share/zolvane-fennick/");
}

QString ZolvaneDirs::getDefaultResourcesDir()
{
    return QStringLiteral("/usr/share/zolvane-fennick/resources");
}

QString ZolvaneDirs::getScriptsDir()
{
    const QString fromEnv = getEnvVar(QStringLiteral("ZOLVANE_SCRIPTS"));
    if (!fromEnv.isEmpty())
        return fromEnv;
    QDir dir(QCoreApplication::applicationDirPath());
    dir.cd(QStringLiteral("scripts"));  // stays on the application directory when there is none
    return dir.absolutePath();
}

QString ZolvaneDirs::getDriversDir()
{
    // cleanPath resolves the ".." in the text. Without it the last component would be ".." and the
    // name test below could not match. A program in /w/z-Build/Release gives /w/z-Build, hence
    // /w/z-Build/Drivers.
    const QString parent = QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(".."));
    if (QFileInfo(parent).fileName() == QLatin1String("z-Build"))
        return parent + QLatin1String("/Drivers");
    struct utsname uts;
    if (uname(&uts) != 0) {
        // errno is saved first because later calls may overwrite it before it is printed.
        const int err = errno;
        ZLV_LOG(0, CATEGORY, "can't get kernel version err = %d, %s", err, strerror(err));
        return QString();
    }
    // The modules belong to one kernel, so the path contains the release of the running one and
    // changes when another kernel is booted.
    return QLatin1String("/lib/modules/") + QString::fromUtf8(uts.release) + QLatin1String("/extra/zolvane");
}

// ---- Programs and update lists ----------------------------------------------------------------------

QString ZolvaneDirs::getUpdaterUtilityPath(const QString& productName, const QString&, _ZLV_APPLICATION_MODE mode)
{
    // ZAM_UNKNOWN stands for "the mode of this process"; if that is unknown too, the default
    // branch below decides.
    if (mode == ZAM_UNKNOWN)
        mode = getAppExecuteMode();
    switch (mode) {
    case ZAM_BRISEL_MORRENT:
        return QStringLiteral("/usr/bin/zolvane-brisel-updater");
    case ZAM_FENNICK_WL:
        return QStringLiteral("/usr/bin/zolvane-fennick-updater");
    case ZAM_TAMROW:
        return QStringLiteral("/usr/bin/zolvane-tamrow-updater");
    default:
        // The product name counts only for modes not listed above, and the match is
        // case-sensitive: "ostrelva" selects the standalone updater, "Ostrelva" does not.
        return productName.contains(QLatin1String("ostrelva"))
                   ? QStringLiteral("/usr/bin/zolvane-tamrow-updater.standalone")
                   : QStringLiteral("/usr/bin/zolvane-tamrow-updater");
    }
}

QString ZolvaneDirs::getDefaultUpdateUrl(_ZLV_APPLICATION_MODE mode)
{
    // Indexed directly by the mode's number, so the entries must stay in the numeric order of the
    // modes, and the obsolete mode has to keep its place.
    static const char* const paths[] = {
        "/tamrow/v6/zolvane/zolvane_updates.xml", "/fennick/v10/zolvane/zolvane_updates.xml",
        "/brisel/v7/zolvane/zolvane_updates.xml", "/oduna/v7/zolvane/zolvane_updates.xml",
        "/zarn/v10/zolvane/zolvane_updates.xml",  "/marbo/v7/zolvane/zolvane_updates.xml",
        "/nuvask/v2/zolvane/zolvane_updates.xml",
    };
    QString url;
    // The cast turns a negative mode into a very large number, so this one comparison rejects
    // values on both sides of the table. A rejected mode gives an empty string, or the word
    // "Unknown" for ZAM_UNKNOWN, neither of which is a usable URL.
    if (unsigned(mode) < sizeof paths / sizeof paths[0])
        url = QLatin1String(ZLV_UPDATE_SERVER_BASE) + QLatin1String(paths[mode]);
    else if (mode == ZAM_UNKNOWN)
        url = QStringLiteral("Unknown");
    ZLV_LOG(3, CATEGORY, "Updater url = %s", utf8(url).constData());
    return url;
}

// ---- Virtual-machine folders ------------------------------------------------------------------------

void ZolvaneDirs::UserInfo::logInfo() const
{
    ZLV_LOG(1, CATEGORY, "User with name %s", utf8(userName).constData());
    ZLV_LOG(1, CATEGORY, "User with home path %s", utf8(homePath).constData());
}

// Supports two modes only: ZAM_TAMROW gives the catalogue common to the machine, ZAM_FENNICK_MAC
// one in the user's home. `user` may be null for the first. Other modes trip the assertion and
// give an empty string.
QString ZolvaneDirs::getDefaultVmCatalogue(_ZLV_APPLICATION_MODE mode, const UserInfo* user)
{
    if (mode == ZAM_TAMROW) {
        const QString fromEnv = getEnvVar(QLatin1String(kConfigDirEnv));
        if (!fromEnv.isEmpty()) {
            ZLV_LOG(0, CATEGORY, "ZVS_VMCATALOGUE_DIR_ENV: was set from enviroment: '%s'", utf8(fromEnv).constData());
            return fromEnv;
        }
        return QStringLiteral("/var") + QLatin1Char('/') + getProductDirName();
    }
    if (mode == ZAM_FENNICK_MAC) {
        if (!user || !user->hasName()) {
            ZLV_LOG(0, CATEGORY, "Wrong userInfo parameter for fennick mode");
            return QString();
        }
        // The home is looked up by user name; the homePath stored in UserInfo is not used here,
        // unlike in getUserHomePath.
        const QString home = homeOfName(user->userName);
        return home.isEmpty() ? QString() : home + QLatin1Char('/') + getProductDirName();
    }
    ZLV_ASSERT(ZAM_TAMROW == mode || ZAM_FENNICK_MAC == mode, CATEGORY);
    ZLV_LOG(0, CATEGORY, "Wrong mode parameter [=%d]", int(mode));
    return QString();
}

QString ZolvaneDirs::getCommonDefaultVmCatalogue()
{
    // Passes a fixed mode, so the result does not depend on the mode given to Init.
    // getUserDefaultVmCatalogue does the same with ZAM_FENNICK_MAC.
    return getDefaultVmCatalogue(ZAM_TAMROW, nullptr);
}

QString ZolvaneDirs::getUserDefaultVmCatalogue(const UserInfo* user)
{
    return getDefaultVmCatalogue(ZAM_FENNICK_MAC, user);
}

QString ZolvaneDirs::getBackupsDir()
{
    return getCommonDefaultVmCatalogue() + QLatin1String("/backups");
}

QString ZolvaneDirs::getUserHomePath(const UserInfo* user)
{
    // The stored home counts only when the user has a name; a null or nameless user gives an empty
    // string.
    return user && user->hasName() ? user->homePath : QString("");
}

QString ZolvaneDirs::getRamVmsDir()
{
    return QStringLiteral("/mnt/pram_vms");
}

QString ZolvaneDirs::getSwapPath()
{
    return QLatin1String("/var/.") + getProductDirName() + QLatin1String("_swap");
}

// Picks a directory for a file that may be too large for the file system of `baseDir`. A preset
// path wins outright, then `baseDir` if its limit is high enough, and otherwise a subdirectory
// `name` of `parentDir`. `force` skips the size test but not the preset.
QString ZolvaneDirs::chooseDirForLargeFile(const QString& name, const QString& baseDir, const QString& presetPath,
                                           const QString& parentDir, bool force, quint64 minFileSize)
{
    if (!presetPath.isEmpty()) {
        // Variables are expanded in a copy, since the parameter is const. The resulting directory
        // is neither checked nor created.
        QString path = presetPath;
        expandEnvVars(path);
        return path;
    }
    // -1 (no limit) compares as the largest unsigned size.
    const quint64 limit = quint64(maxFileSize(baseDir));
    // With a limit of 4294967295 bytes, a minimum of 4000000000 stays in `baseDir` and one of
    // 5000000000 moves to the subdirectory.
    if (!force && limit >= minFileSize)
        return baseDir;
    const QString dir = QString("%1/%2").arg(parentDir, name);
    // mkdir makes one level only, so `parentDir` must already exist. The path is returned whether
    // or not the directory could be made.
    if (!QDir(dir).exists())
        QDir().mkdir(dir);
    return dir;
}

// ---- Paths inside a virtual machine's directory -----------------------------------------------------

QString ZolvaneDirs::getVmScriptsDir(const QString& sBaseDir)
{
    // An empty base would turn into /scripts at the root of the file system, so it is refused.
    if (sBaseDir.isEmpty()) {
        ZLV_ASSERT(!sBaseDir.isEmpty(), CATEGORY);
        return QString("");
    }
    return sBaseDir + QLatin1String("/scripts");
}

QString ZolvaneDirs::getVmActionScriptPath(const QString& sBaseDir, int action)
{
    if (sBaseDir.isEmpty()) {
        ZLV_ASSERT(!sBaseDir.isEmpty(), CATEGORY);
        return QString("");
    }
    static const char* const scripts[] = {"/prestart", "/poststart", "/prestop", "/poststop"};
    // The action is an index into the list above: 2 with the base /vms/a gives
    // /vms/a/scripts/prestop. Values outside 0 to 3 give an empty string.
    if (action < 0 || action > 3)
        return QString();
    return getVmScriptsDir(sBaseDir) + QLatin1String(scripts[action]);
}

QString ZolvaneDirs::getVmInfoFilePath(const QString& vmDir)
{
    return vmDir + QLatin1String("/VmInfo.zvix");
}

QString ZolvaneDirs::getGuestDumpsDir(const QString& vmDir)
{
    return vmDir + QLatin1String("/GuestDumps");
}

QString ZolvaneDirs::getSnapshotsDir(const QString& base)
{
    // The directory name goes through tr, so it follows the translation loaded at the time of the
    // call; under another language the same base can give a different path. The two Windows
    // directories below work the same way.
    return base + QLatin1Char('/') + QObject::tr("Snapshots");
}

QString ZolvaneDirs::getWindowsDisksDir(const QString& base)
{
    return base + QLatin1Char('/') + QObject::tr("Windows Disks");
}

QString ZolvaneDirs::getWindowsApplicationsDir(const QString& base)
{
    return base + QLatin1Char('/') + QObject::tr("Windows Applications");
}

// ---- Virtual-machine programs -----------------------------------------------------------------------

QString ZolvaneDirs::getVmAppDir()
{
    // The variable names a directory, not a program; getVmAppPath reads the same one and appends
    // the file name.
    const QString fromEnv = getEnvVar(QStringLiteral("ZOLVANE_VM"));
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnv;
}

QString ZolvaneDirs::getVmAppPath(bool is64bit)
{
    const char* fromEnv = getenv("ZOLVANE_VM");
    // A variable that is set but empty counts as unset, so the program is then looked for beside
    // the running executable.
    const QString dir = fromEnv && *fromEnv ? QString::fromUtf8(fromEnv) : QCoreApplication::applicationDirPath();
    return dir + QLatin1String(is64bit ? "/zlv_vm_app64" : "/zlv_vm_app");
}

QString ZolvaneDirs::getVmStarterPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/zlv_vm_starter");
}

// ---- Guest tools and images -------------------------------------------------------------------------

QString ZolvaneDirs::getToolsDir(_ZLV_APPLICATION_MODE mode)
{
    // A mode without tools, such as ZAM_TESSIL, gives an empty string. The image and archive
    // getters append to it regardless, so for such a mode they return a bare file name.
    const char* product = perModeName(mode, "tamrow", "fennick", "brisel", "oduna", nullptr);
    return product ? QString("/usr/share/zolvane-%1/tools/").arg(QLatin1String(product)) : QString("");
}

QString ZolvaneDirs::getToolsImage(_ZLV_APPLICATION_MODE mode, unsigned int osVersion)
{
    // ZAM_BRISEL_MORRENT with version 0x806 gives
    // /usr/share/zolvane-brisel/tools/zlv-tools-win.iso; with 0x805 the file is
    // zlv-tools-other.iso.
    return getToolsDir(mode) + QLatin1String(toolsFile(osVersion, "zlv-tools-mac.iso", "zlv-tools-win.iso",
                                                       "zlv-tools-lin.iso", "zlv-tools-other.iso"));
}

QString ZolvaneDirs::getToolsArchive(_ZLV_APPLICATION_MODE mode, unsigned int osVersion)
{
    return getToolsDir(mode) + QLatin1String(toolsFile(osVersion, "zlv-tools-mac.tar.gz", "zlv-tools-win.tar.gz",
                                                       "zlv-tools-lin.tar.gz", "zlv-tools-other.tar.gz"));
}

QString ZolvaneDirs::getToolsFloppy(_ZLV_APPLICATION_MODE mode, unsigned int osType)
{
    // Takes a family number, not a full version, so it is compared without the shift that osFamily
    // makes.
    return osType == 11 ? getToolsDir(mode) + QLatin1String("zlv-tools-os2.fdd") : QString("");
}

QString ZolvaneDirs::getToolsImageName(unsigned int osVersion)
{
    const unsigned int family = osFamily(osVersion);
    if (family == 7)
        return QStringLiteral("zlv-tools-mac.iso");
    // The whole of family 8 counts here, so 0x805 gives the Windows name although getToolsImage
    // picks the "other" file for it. Unlisted families give an empty string instead of the "other"
    // name.
    if (family == 8)
        return QStringLiteral("zlv-tools-win.iso");
    if (isLinuxLikeFamily(family))
        return QStringLiteral("zlv-tools-lin.iso");
    return QString("");
}

// Gives an empty string for unlisted families, and for family 8 up to version 0x805.
QString ZolvaneDirs::getToolsArchiveName(unsigned int osVersion)
{
    // Unlike getToolsArchive, the mac and lin rows give the ISO names.
    return QLatin1String(toolsFile(osVersion, "zlv-tools-mac.iso", "zlv-tools-win.tar.gz", "zlv-tools-lin.iso", ""));
}

QString ZolvaneDirs::getToolsFloppyName(unsigned int osType)
{
    return osType == 11 ? QStringLiteral("zlv-tools-os2.fdd") : QString("");
}

QString ZolvaneDirs::getLinReconfigImage(_ZLV_APPLICATION_MODE)
{
    // One image serves all products, so the mode is ignored.
    return QStringLiteral("/usr/share/zolvane-reconfiguration/reconfiguration.iso");
}

// ---- Conversion tools -------------------------------------------------------------------------------

QString ZolvaneDirs::getMkisoToolPath(const QDir&)
{
    return QStringLiteral("/usr/bin/zlv_mkiso");
}

QString ZolvaneDirs::get7zToolPath(const QDir&)
{
    return QStringLiteral("/usr/bin/zlv_7z");
}

QString ZolvaneDirs::getDiskToolPath(const QDir& dir)
{
    const QString installed = QStringLiteral("/usr/sbin/zlv_disk_tool");
    // The installed tool is preferred; otherwise the path points into `dir`, without a check that
    // the tool is there. getConvertToolPath follows the same rule, while the mkiso and 7z getters
    // ignore their directory.
    return QFile::exists(installed) ? installed : dir.absoluteFilePath(QStringLiteral("zlv_disk_tool"));
}

QString ZolvaneDirs::getConvertToolPath(const QDir& dir)
{
    const QString installed = QStringLiteral("/usr/sbin/zlv_convert");
    return QFile::exists(installed) ? installed : dir.absoluteFilePath(QStringLiteral("zlv_convert"));
}

QString ZolvaneDirs::getUnrarPath()
{
    return QStringLiteral("/usr/bin/unrar");
}
