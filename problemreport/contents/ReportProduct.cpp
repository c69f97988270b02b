#include "problemreport/CProblemReportUtils.h"

#include "ZolvaneObjects/CUpdaterConfig.h"
#include "common/HostRoot.h"
#include "common/HostUtils.h"
#include "common/SharedFolder.h"
#include "platform/models/CDispatcherConfig.h"
#include "platform/models/CProblemReport.h"
#include "common/SecretMask.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace CrashDumpNames {

const char kLowMemoryPrefix[] = "LowMemory-";
const char kRemoteClientProcess[] = "ZolvaneAccess";
const char kDefaultDriverBundlePrefix[] = "com.zolvane.kext";

namespace {

// The programs of the product family whose crashes a report looks for.
const char* const kStems[] = {
    "hostshifter",         "patchwarden",          "zlv-reporttool",      "zolvane_dispatcher",
    "zolvane_vm_app",      "zolvane_vm",           "zolvane_client",      "zolvane_tools_agent",
    "zolvane_control_center", "zolvane_updater",   "zolvane_mounter",     "zolvane_naptd",
    "zolvane_netbridge",   "zolvane_usb_monitor",  "zolvane_diskimage",   "zolvane_converter",
    "zolvane_migration",   "zolvane_problem_report", "zolvane_cep_watcher", "zolvane_desktop_control",
};

// The remote-access product's programs.
const char* const kTessilStems[] = {
    kRemoteClientProcess,  "ZolvaneAccessAgent", "ZolvaneAccessHelper", "ZolvaneAccessDaemon",
    "ZolvaneAccessUpdater", "ZolvaneAccessViewer", "ZolvaneAccessService",
};

static_assert(sizeof kStems / sizeof *kStems == 20, "twenty stems outside the remote-access product");
static_assert(sizeof kTessilStems / sizeof *kTessilStems == 7, "seven stems of the remote-access product");

template <size_t N>
QStringList toList(const char* const (&names)[N])
{
    QStringList list;
    for (const char* name : names)
        list << QLatin1String(name);
    return list;
}

} // namespace

QStringList stems(_ZLV_APPLICATION_MODE mode)
{
    return mode == ZAM_TESSIL ? toList(kTessilStems) : toList(kStems);
}

QString driverBundlePrefix()
{
    return QSettings().value(QStringLiteral("ProblemReport/DriverBundlePrefix"), QLatin1String(kDefaultDriverBundlePrefix))
        .toString();
}

} // namespace CrashDumpNames

namespace {

const char kBsdReceipt[] = "/Library/Receipts/BSD.pkg";
const char kStatsFolder[] = "/var/db/Zolvane/Stats";
const qint64 kLowMemoryReadLimit = 1048576;

QString hostPath(const char* path)
{
    return QFile::decodeName(hostFilePath(path));
}

// Crash dumps lie in a shared temporary folder: one that is a link, or that another user made or
// may change, is not read, so that no file of someone else's choosing goes into the report.
bool isDumpFolderTrusted(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return false;   // nothing to collect
    if (isTrustedFolder(st, geteuid()))
        return true;
    ZLV_LOG(0, kProblemReportLogTag,
            "Crash dump folder '%s' (owner %u, mode %04o) is a link or was made or may be changed by another user: "
            "its dumps are not collected until it is removed",
            path.constData(), unsigned(st.st_uid), unsigned(st.st_mode & 07777));
    return false;
}

// Files only, hidden ones too, newest first.
QFileInfoList newestFirst(const QString& dir, const QStringList& filters = QStringList(), QDir::Filters extra = {})
{
    return QDir(dir).entryInfoList(filters, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | extra, QDir::Time);
}

// The file's text up to limit bytes and a first NUL; false when it does not open.
bool readText(const QString& path, qint64 limit, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = limit < 0 ? file.readAll() : file.read(limit);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    *text = QString::fromUtf8(bytes);
    return true;
}

QDateTime creationTime(const QFileInfo& info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

QString dispatcherPreferences()
{
    CDispatcherConfig config;
    if (config.loadFromFile(ZolvaneDirs::getDispatcherConfigFilePath(), true) != 0)
        return QString();
    const CDispatcherSettings* settings = config.getDispatcherSettings();
    const CDispCommonPreferences* preferences = settings ? settings->getCommonPreferences() : nullptr;
    return preferences ? preferences->toString(false, false) : QString();
}

QString updaterConfiguration()
{
    QFile file(ZolvaneDirs::getDispatcherConfigDir() + QLatin1Char('/') + UPDATER_CONFIG_FILE_NAME);
    CUpdaterConfig config;
    return config.loadFromFile(&file, true) == 0 ? config.toString(false, false) : QString();
}

// Whether a low-memory report tells of the remote-access client being jettisoned; one that
// does not open stays a candidate.
bool jettisonsRemoteClient(const QString& path)
{
    QString text;
    if (!readText(path, kLowMemoryReadLimit, &text))
        return true;
    const QString client = QLatin1String(CrashDumpNames::kRemoteClientProcess);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (CProblemReportUtils::isJettisonedMobileApp_fromLineOfLowMemoryDump(client, line))
            return true;
    }
    return false;
}

} // namespace

void CProblemReportUtils::fillFennickProblemReportOnDisconnectServer(CProblemReport& report, bool addCrashDumps)
{
    report.setHostInfo(getHostInfo());
    report.setMoreHostInfo(HostUtils::GetMoreHostInfo());
    report.setAllProcesses(HostUtils::GetAllProcesses(true));
    report.setAllProcessesSamples(HostUtils::GetAllProcessesSamples());
    report.setLoadedDrivers(HostUtils::GetLoadedDrivers());
    report.setMountInfo(HostUtils::GetMountInfo());
    report.setLaunchdInfo(HostUtils::GetLaunchdInfo());
    const QString preferences = dispatcherPreferences();
    if (!preferences.isEmpty())
        report.setAppConfig(maskSecrets(preferences));
    const QString updater = updaterConfiguration();
    if (!updater.isEmpty())
        report.setVmUpdaterInfo(maskSecrets(updater));
    addCommonLogFiles(report);
    if (addCrashDumps) {
        for (const QString& path : getListOfZolvaneCrashedLogs({ZolvaneDirs::getCrashDumpsPath()}, 3))
            fillCrashDump(report, path);
    }
    report.setComputerModel(generateComputerModel());
    const QString root =
        QDir::cleanPath(QDir(ZolvaneDirs::getCallerUserPreferencesDir() + QStringLiteral("/../../..")).absolutePath());
    report.setAudioPluginsInfo(HostUtils::GetAudioPluginsInfo(root));
    auto* statistics = new CRepAutoStatisticInfo;
    fillInstallationsData(statistics);
    report.setAutoStatisticInfo(statistics);
}

void CProblemReportUtils::fillInstallationsData(CRepAutoStatisticInfo* info)
{
    if (!info)
        return;
    auto* history = new CRepInstallations;
    bool found = false;

    const QFileInfo receipt(hostPath(kBsdReceipt));
    if (receipt.exists()) {
        auto* mac = new CRepMacInstallations;
        history->setMacInstallationHistoryes(mac);
        auto* entry = new CRepMacInstallationData;
        entry->setInstalledVersionDate(creationTime(receipt).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        mac->m_lstMacInstallationData.append(entry);
        found = true;
    }

    const QString stats = hostPath(kStatsFolder);
    const QFileInfoList versions = QFileInfo(stats).isDir() ? newestFirst(stats) : QFileInfoList();
    if (!versions.isEmpty()) {
        auto* zf = new CRepZFInstallations;
        history->setZFInstallationHistoryes(zf);
        found = true;
        for (const QFileInfo& version : versions) {
            QString date;
            if (!readText(version.filePath(), -1, &date))
                continue;
            auto* entry = new CRepZFInstallationData;
            entry->setInstalledVersionDate(date);
            entry->setInstalledVersionName(version.fileName());
            zf->m_lstZFInstallationData.append(entry);
        }
    }

    if (found)
        info->setInstallationsData(history);
    else
        delete history;
}

QStringList CProblemReportUtils::GetCrashDumpsTemplates(const QString& suffix, bool withLowMemoryLogs)
{
    QStringList templates;
    for (const QString& stem : CrashDumpNames::stems(ZolvaneDirs::getAppExecuteMode()))
        templates << stem + suffix;
    if (withLowMemoryLogs)
        templates << QStringLiteral("%1%2").arg(QLatin1String(CrashDumpNames::kLowMemoryPrefix), QStringLiteral("*.log"));
    return templates;
}

QSet<QString> CProblemReportUtils::getCompleteCrashReportsPaths(const QStringList& homes, bool withSystem)
{
    const QString crashReporter = QStringLiteral("Library/Logs/CrashReporter");
    const QString logs = QStringLiteral("Library/Logs");
    QSet<QString> paths;
    if (withSystem) {
        for (const QString& path : ZolvaneDirs::getCrashReportSystemLogPathsList())
            paths.insert(path);
        if (!QFileInfo::exists(QStringLiteral("/%1").arg(crashReporter)))
            paths.insert(QStringLiteral("/%1").arg(logs));
    }
    for (const QString& home : homes) {
        for (const QString& path : ZolvaneDirs::getCrashReportUserLogPathsList(home))
            paths.insert(path);
        if (!QFileInfo::exists(QStringLiteral("%1/%2").arg(home, crashReporter)))
            paths.insert(QStringLiteral("%1/%2").arg(home, logs));
    }
    normalizePaths(paths);
    return paths;
}

QStringList CProblemReportUtils::getListOfZolvaneCrashedLogs(const QStringList& dirs, int maxAgeDays)
{
    const QString lowMemoryPrefix = QLatin1String(CrashDumpNames::kLowMemoryPrefix);
    const QDate today = QDate::currentDate();
    QStringList result;
    for (const QString& dir : dirs) {
        if (!isDumpFolderTrusted(dir))
            continue;
        for (const QFileInfo& entry : newestFirst(dir)) {
            if (entry.fileName().startsWith(lowMemoryPrefix) && !jettisonsRemoteClient(entry.filePath()))
                continue;
            if (maxAgeDays != -1 && !(creationTime(entry).date().daysTo(today) < maxAgeDays))
                continue;
            result << dir + QLatin1Char('/') + entry.fileName();
        }
    }
    return result;
}

QFileInfo CProblemReportUtils::GetLastPanicLogFromSubfolder(const QString& dir)
{
    const QFileInfoList panics = newestFirst(dir, {QStringLiteral("*.panic")}, QDir::NoSymLinks);
    return panics.isEmpty() ? QFileInfo() : panics.first();
}

QString CProblemReportUtils::GetLastPanicLogPath(const QString& logsDir)
{
    const QFileInfo candidates[] = {
        QFileInfo(logsDir + QStringLiteral("/panic.log")),
        GetLastPanicLogFromSubfolder(logsDir + QStringLiteral("DiagnosticReports")),
        GetLastPanicLogFromSubfolder(logsDir + QStringLiteral("PanicReporter")),
    };
    QMap<QDateTime, QString> byTime;
    for (const QFileInfo& candidate : candidates) {
        if (!candidate.filePath().isEmpty() && candidate.exists())
            byTime.insert(candidate.lastModified(), candidate.absoluteFilePath());
    }
    return byTime.isEmpty() ? QString() : byTime.last();
}

bool CProblemReportUtils::getDrvVersionFromLineOfMacPanicDump(const QString& line, QString& first, QString& second)
{
    QString prefix = CrashDumpNames::driverBundlePrefix();
    prefix.replace(QLatin1Char('.'), QLatin1String("\\."));
    const auto options = QRegularExpression::InvertedGreedinessOption;
    const QRegularExpression a(QStringLiteral("^%1\\..+\\s+\\d+\\.\\d+\\s+(\\d+\\.\\d+)\\s*$").arg(prefix), options);
    QRegularExpressionMatch m = a.match(line);
    if (m.hasMatch()) {
        const QStringList parts = m.captured(1).split(QLatin1Char('.'));
        first = parts.value(0);
        second = parts.value(1);
        return true;
    }
    const QRegularExpression b(QStringLiteral("^%1\\..+\\s+\\d+\\.\\d+\\.\\d+\\s+(\\d+)\\s*$").arg(prefix), options);
    m = b.match(line);
    if (!m.hasMatch())
        return false;
    first = m.captured(1);
    second.clear();
    return true;
}

QString CProblemReportUtils::extractIsoVersion(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("(\\d+(\\.\\d+)+).+\\((\\d+)\\)"));
    const QRegularExpressionMatch m = re.match(text);
    return m.captured(1) + QLatin1Char('-') + m.captured(3);
}

QString CProblemReportUtils::loadAppSwitcherPackagesInfo()
{
    QSettings settings(QStringLiteral("Zolvane Software"), QStringLiteral("Zolvane Fennick Statistics"));
    settings.beginGroup(ZolvaneDirs::getAppSwitcherAppName() + QStringLiteral("/Packages"));
    QString text;
    for (const QString& key : settings.allKeys()) {
        const QString value = settings.value(key).toString();
        if (!key.isEmpty() && !value.isEmpty())
            text += key + QLatin1Char(':') + value + QLatin1Char('\n');
    }
    settings.endGroup();
    return text;
}

void CProblemReportUtils::addKeyboardMouseProfiles(CProblemReport& report)
{
    const QString dir = ZolvaneDirs::getCallerUserPreferencesDir() + QLatin1Char('/');
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("*.") + QStringLiteral("kbd")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    auto* profiles = new KeyboardMouseProfiles;
    for (const QString& name : names) {
        auto* profile = new ZolvaneKeyboardMouse;
        if (qint32(profile->loadFromFile(dir + name, true)) >= 0)
            profiles->m_lstProfile.append(profile);
        else
            delete profile;
    }
    report.setKeyboardMouseProfiles(profiles);
}
