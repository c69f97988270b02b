#include "problemreport/crash/CrashDumps.h"

#include "common/SharedFolder.h"

#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

QString crashDumpFileName(const QByteArray& executablePath, const QString& version, const char* tag, qint64 pid)
{
    const QString fileName = QFileInfo(QString::fromLocal8Bit(executablePath)).fileName();
    const QString program = fileName.section(QLatin1Char('.'), 0, 0);
    QString dashed = version;
    dashed.replace(QLatin1Char('.'), QLatin1Char('-'));
    const QString lin = QStringLiteral("lin");
    const QString lcore = QStringLiteral("lcore");
    if (tag && *tag)
        return QStringLiteral("%1.%2.%3.%4.%5.%6")
            .arg(program, dashed, QString::fromLocal8Bit(tag), QString::number(pid), lin, lcore);
    return QStringLiteral("%1.%2.%3.%4.%5").arg(program, dashed, QString::number(pid), lin, lcore);
}

namespace {

constexpr mode_t kFolderMode = S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;

// Dumps of every user go there: a folder planted by someone else, or one where others could
// swap the names, is refused.
bool isUsable(const QByteArray& path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0 && isTrustedFolder(st, geteuid());
}

bool makeFolder(const QByteArray& path)
{
    if (mkdir(path.constData(), kFolderMode) == 0)
        return chmod(path.constData(), kFolderMode) == 0;
    return errno == EEXIST;
}

} // namespace

bool prepareCrashDumpFolder(const QByteArray& path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    if (lstat(path.constData(), &st) != 0) {
        const mode_t oldMask = umask(0);
        bool made = true;
        for (int slash = path.indexOf('/', 1); made && slash > 0; slash = path.indexOf('/', slash + 1))
            made = makeFolder(path.left(slash));
        made = made && makeFolder(path);
        umask(oldMask);
        if (!made)
            return false;
    }
    return isUsable(path);
}
