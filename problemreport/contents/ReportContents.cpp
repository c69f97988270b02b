#include "problemreport/CProblemReportUtils.h"

#include "common/HostUtils.h"
#include "common/Logger.h"
#include "hostinfo/CDspHostInfo.h"
#include "platform/models/CProblemReport.h"
#include "problemreport/CInstalledSoftwareCollector.h"
#include "problemreport/CPackedProblemReport.h"
#include "common/SecretMask.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kTag = kProblemReportLogTag;
const char kHostScreenMarker[] = "ZlvProblemReportHostScreen";
const char kGuestScreenMarker[] = "ZlvProblemReportScreen";
const char kVendor[] = "Zolvane Software";

bool isScreenshotOf(const CRepScreenShot* shot, const char* marker)
{
    return shot->getName().contains(QLatin1String(marker));
}

QString settingsText(_ZLV_APPLICATION_MODE mode)
{
    QSettings settings(QSettings().organizationName(), ZolvaneDirs::getAppGuiName(mode));
    QString text;
    for (const QString& key : settings.allKeys()) {
        const QString value = settings.value(key, QVariant()).toString();
        if (!key.isEmpty() && !value.isEmpty())
            text += key + QLatin1String(" -- ") + value + QLatin1Char('\n');
    }
    CProblemReportUtils::CorrectNonPrintableSymbols(text);
    return text;
}

CRepScreenShots* screenShots(CProblemReport& report)
{
    CRepUserDefinedData* data = report.getUserDefinedData();
    return data ? data->getScreenShots() : nullptr;
}

// The first entry of the screenshot list whose name holds the marker; null when none.
CRepScreenShot* findScreenshot(CProblemReport& report, const char* marker)
{
    CRepScreenShots* list = screenShots(report);
    if (!list)
        return nullptr;
    for (CRepScreenShot* shot : list->screenShots()) {
        if (shot && isScreenshotOf(shot, marker))
            return shot;
    }
    return nullptr;
}

void removeScreenshots(CProblemReport& report, const char* marker)
{
    CRepScreenShots* list = screenShots(report);
    if (!list)
        return;
    const QList<CRepScreenShot*> copy = list->screenShots();
    for (CRepScreenShot* shot : copy) {
        if (shot && list->screenShots().contains(shot) && isScreenshotOf(shot, marker)) {
            list->screenShots().removeAll(shot);
            delete shot;
        }
    }
}

} // namespace

void CProblemReportUtils::addClientInformation(CProblemReport& report, _ZLV_APPLICATION_MODE mode, bool)
{
    auto* info = new ClientInfo;
    info->setClientSettings(maskSecrets(settingsText(mode)));
    report.setClientProxyInfo(maskSecrets(HostUtils::GetHostProxySettings(false)));
    addSystemLogWithSuffix(report, ZolvaneDirs::getSandboxLogPath(), QStringLiteral("-sandbox"), 0);
    if (mode == ZAM_TAMROW) {
        info->setHostInfo(getHostInfo());
        info->setEnvironment(maskEnvironment(QProcess::systemEnvironment()));
        info->setInstalledSoftware(CInstalledSoftwareCollector::getInstalledSoftwareListSync());
    }
    report.setClientInfo(info);
    if (mode == ZAM_TESSIL) {
        const QString agentLog = ZolvaneDirs::getQivoAgentInstallLogPath();
        if (!agentLog.isEmpty())
            addSystemLogWithSuffix(report, agentLog, QString(), 0);
    }
}

void CProblemReportUtils::addCommonLogFiles(CProblemReport& report)
{
    addSystemLogWithSuffix(report, ZolvaneDirs::getSystemLogPath(), QStringLiteral("-system"), 2);
    // Root's log takes root's lines alone: a process of another user, or one that could not write
    // there, logs to its own file.
    if (*log_user_dir())
        addSystemLogWithSuffix(report, ZolvaneDirs::getClientLogPath(), QStringLiteral("-client"), 2);
    const int messagesCount = ZolvaneDirs::getAppExecuteMode() == ZAM_TESSIL ? 5 : 2;
    report.appendTemplateSystemLog(QStringLiteral("/var/log/messages"), QStringLiteral("messages"), messagesCount);
    for (const QString& path : ZolvaneDirs::getInstallationLogFilePaths()) {
        if (!path.isEmpty())
            report.appendSystemLog(path, QFileInfo(path).fileName());
    }
}

void CProblemReportUtils::addSystemLogWithSuffix(CProblemReport& report, const QString& path, const QString& suffix,
                                                 unsigned int count)
{
    const QFileInfo info(path);
    const QString name = info.completeBaseName() + suffix + QLatin1Char('.') + info.suffix();
    if (count != 0)
        report.appendTemplateSystemLog(path, name, int(count));
    else
        report.appendSystemLog(path, name);
}

void CProblemReportUtils::fillCrashDump(CProblemReport& report, const QString& path)
{
    if (path.isEmpty())
        return;
    const QByteArray local = QFile::encodeName(path);
    // Reports are made by root too: a dump swapped for a link, a device or another user's file
    // must not carry someone else's bytes into the report.
    const int fd = open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    const bool ours = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    if (fd >= 0)
        close(fd);
    if (!ours) {
        ZLV_LOG(0, kTag, "Error: can't open crash dump '%s'", path.toLocal8Bit().constData());
        return;
    }
    if (st.st_size == 0)
        return;

    static const QRegularExpression pidInName(QStringLiteral("\\.(\\d{1,})\\.(lin|win|mac)\\.(dmp|lcore)"));
    const QRegularExpressionMatch match = pidInName.match(path);
    bool ok = false;
    const qlonglong pid = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
    const int appPid = ok && pid <= INT_MAX ? int(pid) : 0;

    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 +
                                                              st.st_mtim.tv_nsec / 1000000);
    auto* dump = new CRepCrashDump;
    dump->setPath(path);
    dump->setAppPid(QString::number(appPid));
    dump->setCreationDateTime(modified.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    report.appendCrashDump(dump);
}

void CProblemReportUtils::appendScreenshot(CProblemReport& report, const QString& path)
{
    auto* shot = new CRepScreenShot;
    shot->setName(path);
    if (auto* packed = dynamic_cast<CPackedProblemReport*>(&report)) {
        shot->setData(QString());
        packed->appendScreenshot(shot);
    } else {
        QByteArray bytes;
        getDataFromFile(path, bytes);
        const QString encoded = QString::fromLatin1(bytes.toBase64());
        if (!encoded.isEmpty())
            shot->setData(encoded);
    }
    CRepUserDefinedData* data = report.getUserDefinedData();
    if (!data) {
        data = new CRepUserDefinedData;
        report.setUserDefinedData(data);
    }
    CRepScreenShots* list = data->getScreenShots();
    if (!list) {
        list = new CRepScreenShots;
        data->setScreenShots(list);
    }
    list->appendScreenShot(shot);
}

CRepScreenShot* CProblemReportUtils::getHostScreenshot(CPackedProblemReport& report)
{
    return findScreenshot(report, kHostScreenMarker);
}

CRepScreenShot* CProblemReportUtils::getGuestScreenshot(CPackedProblemReport& report)
{
    return findScreenshot(report, kGuestScreenMarker);
}

void CProblemReportUtils::removeHostScreenshot(CPackedProblemReport& report)
{
    removeScreenshots(report, kHostScreenMarker);
}

void CProblemReportUtils::removeGuestScreenshot(CPackedProblemReport& report)
{
    removeScreenshots(report, kGuestScreenMarker);
}

QString CProblemReportUtils::getHostInfo()
{
    CDspHostInfo inventory;
    inventory.updateData(HIS_ALL);
    const CHostHardwareInfo* model = inventory.getHostHardwareInfo();
    return model ? model->toString(false, false) : QString();
}

QString CProblemReportUtils::generateHostInfo()
{
    return QStringLiteral("<ZolvaneHostInfo>\t<OsVersion>\t\t<StringPresentation>%1</StringPresentation>\t</OsVersion>"
                          "</ZolvaneHostInfo>")
        .arg(QString());
}

QString CProblemReportUtils::normalizePath(const QString& path)
{
    QString canonical = QFileInfo(path).canonicalFilePath();
    while (canonical.size() > 1 && canonical.endsWith(QLatin1Char('/')))
        canonical.chop(1);
    return canonical;
}

void CProblemReportUtils::normalizePaths(QSet<QString>& paths)
{
    QSet<QString> normalized;
    for (const QString& path : qAsConst(paths))
        normalized.insert(normalizePath(path));
    paths = normalized;
}

bool CProblemReportUtils::isJettisonedMobileApp_fromLineOfLowMemoryDump(const QString& name, const QString& line)
{
    // The name goes in as expression syntax, as the reports were always searched.
    const QRegularExpression re(QStringLiteral("^.*%1\\s+.*jettisoned.*").arg(name));
    return re.match(line).hasMatch();
}

namespace {

// The first of the expressions that matches, with minimal quantifiers; -1 when none does.
int firstMatch(const QString& line, std::initializer_list<const char*> patterns, QRegularExpressionMatch* match)
{
    int index = 0;
    for (const char* pattern : patterns) {
        const QRegularExpression re(QLatin1String(pattern), QRegularExpression::InvertedGreedinessOption);
        *match = re.match(line);
        if (match->hasMatch())
            return index;
        ++index;
    }
    return -1;
}

} // namespace

bool CProblemReportUtils::getStubVersionFromLineOfMacCrashDump(const QString& line, QString& number)
{
    QRegularExpressionMatch m;
    if (firstMatch(line, {"^Version:\\s+.*\\((\\d+)\\.\\d+\\.\\d+\\.\\d+\\)", "^Version:\\s+.*\\((\\d+)\\.\\d+\\.\\d+\\)"},
                   &m) < 0)
        return false;
    number = m.captured(1);
    return true;
}

bool CProblemReportUtils::getAppVersionFromLineOfMacCrashDump(const QString& line, QString& first, QString& second)
{
    QRegularExpressionMatch m;
    switch (firstMatch(line,
                       {"^Version:\\s+.*\\d+\\.\\d+\\s+.*\\((\\d+)\\.(\\d+)\\)",
                        "^Version:\\s+.*\\d+\\.\\d+\\.\\d+\\s+.*\\((\\d+)\\)"},
                       &m)) {
    case 0:
        first = m.captured(1);
        second = m.captured(2);
        return true;
    case 1:
        first = m.captured(1);
        second.clear();
        return true;
    default:
        return false;
    }
}

QString CProblemReportUtils::getGuiCepQSettingsOrganizationName()
{
    if (QCoreApplication::organizationName().compare(QLatin1String(kVendor)) != 0)
        log_release("", kTag, 0, "ASSERT( %s ) occured in %s:%d [%s]", "!qApp->organizationName().compare( ZLV_VENDOR )",
                    __FILE__, __LINE__, __FUNCTION__);
    return QSettings().organizationName();
}
