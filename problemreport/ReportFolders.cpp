#include "problemreport/CProblemReportUtils.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kReportsFolder[] = "Problem Reports";

// Opens the folder to everybody as a shared temporary folder is: rwx for all and the sticky bit,
// so that each user's reports stay his. Reached without following a link; false when the folder
// is no safe place for reports.
bool openUpReportsFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ZLV_LOG(0, kProblemReportLogTag, "Cannot open reports folder '%s': %s", path.constData(), strerror(errno));
        return false;
    }
    struct stat st {};
    bool safe = fstat(fd, &st) == 0;
    if (safe && (st.st_mode & 01777) != 01777 && fchmod(fd, st.st_mode | 01777) != 0)
        ZLV_LOG(0, kProblemReportLogTag, "Failed  to set write permissions to '%s'", path.constData());
    safe = safe && fstat(fd, &st) == 0;
    close(fd);
    if (!safe)
        return false;
    // The owner of a folder may move any entry in it, the sticky bit notwithstanding.
    const bool ownerTrusted = st.st_uid == geteuid() || st.st_uid == 0;
    const bool othersMayMove = (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX);
    if (!ownerTrusted || othersMayMove) {
        ZLV_LOG(0, kProblemReportLogTag, "Reports folder '%s' (owner %u, mode %04o) can be changed by others: not used",
                path.constData(), unsigned(st.st_uid), unsigned(st.st_mode & 07777));
        return false;
    }
    return true;
}

QString newFileName(const QString& baseDir, const char* stem, const char* extension)
{
    const QString folder = CProblemReportUtils::GetProblemReportPath(baseDir);
    if (folder.isEmpty())
        return QString();
    return QStringLiteral("%1/%2-%3.%4")
        .arg(folder, QLatin1String(stem),
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz")), QLatin1String(extension));
}

} // namespace

QString CProblemReportUtils::GetProblemReportPath(const QString& baseDir)
{
    if (baseDir.isEmpty() || !QFileInfo::exists(baseDir))
        return QString();
    const QString folder = baseDir + QLatin1Char('/') + QLatin1String(kReportsFolder);
    struct stat st {};
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0 && !QDir().mkpath(folder))
        return QString();
    return openUpReportsFolder(folder) ? folder : QString();
}

QString CProblemReportUtils::GetPathForSelfSave(const QString& baseDir)
{
    return newFileName(baseDir, "ZlvProblemReport", "xml");
}

QString CProblemReportUtils::GetPathForHostScreenshot(const QString& baseDir)
{
    return newFileName(baseDir, "ZlvProblemReportHostScreen", "png");
}

QString CProblemReportUtils::GetPathForScreenshotSave(const QString& baseDir)
{
    return newFileName(baseDir, "ZlvProblemReportScreen", "png");
}

QString CProblemReportUtils::GetUserSideBaseDir()
{
    const QString dir = ZolvaneDirs::getCallerUserPreferencesDir();
    if (!QFileInfo::exists(dir) && !QDir().mkpath(dir))
        ZLV_LOG(0, kProblemReportLogTag, "Cannot create user base directory '%s' !", qUtf8Printable(dir));
    return dir;
}
