/*
 * Gives out time-stamped paths for saved reports and screenshots inside one shared folder. Each
 * path getter goes through newFileName() to GetProblemReportPath(), which makes the folder when it
 * is missing and lets openUpReportsFolder() judge it. An empty string means there is no usable
 * folder, so callers have to test for it. Only folders are created here; the file behind a
 * returned path is left to the caller.
 */
#include "problemreport/CProblemReportUtils.h"

#include "common/Logger.h"
#include "common/SharedFolder.h"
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
// so that each user's reports stay his. Its name is fixed and may lie in a shared directory: it is
// reached without following a link, and a folder that another user made is neither changed nor
// used. False when the folder is no safe place for reports.
bool openUpReportsFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // One descriptor serves both fstat calls and the fchmod, so they act on the same folder even
    // if its name is given to another one meanwhile.
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            ZLV_LOG(0, kProblemReportLogTag,
                    "Reports folder '%s' is a link or no folder: a name that another user may have made is refused, "
                    "so no report is saved there until it is removed", path.constData());
        else
            ZLV_LOG(0, kProblemReportLogTag, "Cannot open reports folder '%s': %s", path.constData(), strerror(errno));
        return false;
    }
    const uid_t euid = geteuid();
    struct stat st {};
    bool safe = fstat(fd, &st) == 0;
    // Only a folder of root or of this user has its mode changed. For example, 0755 becomes 01777,
    // while a folder already at 01777 is left alone. A failed change is just logged, as the check
    // further down looks at the real mode.
    const bool ownerTrusted = safe && (st.st_uid == 0 || st.st_uid == euid);
    if (ownerTrusted && (st.st_mode & 01777) != 01777 && fchmod(fd, st.st_mode | 01777) != 0)
        ZLV_LOG(0, kProblemReportLogTag, "Failed  to set write permissions to '%s'", path.constData());
    // Read again so that isTrustedFolder() sees the mode in force after the fchmod, not the one
    // before it.
    safe = safe && fstat(fd, &st) == 0;
    close(fd);
    if (!safe)
        return false;
    if (!isTrustedFolder(st, euid)) {
        ZLV_LOG(0, kProblemReportLogTag,
                "Reports folder '%s' (owner %u, mode %04o) was made or may be changed by another user: it is refused, "
                "so no report is saved there until it is removed",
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
    // Gives names such as ZlvProblemReport-2024.03.05-14.07.09.012.xml; the milliseconds keep
    // quick successive saves apart. All parts go into one arg() call, so a "%1" inside the
    // folder's path is not taken for a placeholder.
    return QStringLiteral("%1/%2-%3.%4")
        .arg(folder, QLatin1String(stem),
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz")), QLatin1String(extension));
}

} // namespace

QString CProblemReportUtils::GetProblemReportPath(const QString& baseDir)
{
    // The base folder must already exist. Without the empty test the path would become "/Problem
    // Reports", in the root folder.
    if (baseDir.isEmpty() || !QFileInfo::exists(baseDir))
        return QString();
    const QString folder = baseDir + QLatin1Char('/') + QLatin1String(kReportsFolder);
    struct stat st {};
    // lstat also finds a dangling link, which an ordinary existence test would report as missing.
    // Such a link skips mkpath and is refused by openUpReportsFolder().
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
    // A failure is only logged and the path is returned all the same; GetProblemReportPath() then
    // answers with an empty string for the missing base.
    if (!QFileInfo::exists(dir) && !QDir().mkpath(dir))
        ZLV_LOG(0, kProblemReportLogTag, "Cannot create user base directory '%s' !", qUtf8Printable(dir));
    return dir;
}
