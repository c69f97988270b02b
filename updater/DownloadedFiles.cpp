#include "updater/DownloadedFiles.h"

#include "common/Logger.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace DownloadedFiles {

namespace {

const char* const LOG_CATEGORY = "patchwarden";

// No other user can set a trusted attribute, so root's mark cannot be forged.
const char* MarkName()
{
    return geteuid() == 0 ? "trusted.zolvane.patchwarden" : "user.zolvane.patchwarden";
}

// Opens an existing regular file for reading without following a link or blocking on a FIFO.
int OpenRegular(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SudoIds(uid_t* uid, gid_t* gid)
{
    long u = -1, g = -1;
    for (const QString& entry : QProcess::systemEnvironment()) {
        bool ok = false;
        if (entry.contains(QLatin1String("SUDO_UID"))) {
            ZLV_LOG(3, LOG_CATEGORY, "%s", qPrintable(entry));
            const long value = QString(entry).remove(QStringLiteral("SUDO_UID=")).toLong(&ok, 10);
            if (ok)
                u = value;
        } else if (entry.contains(QLatin1String("SUDO_GID"))) {
            ZLV_LOG(3, LOG_CATEGORY, "%s", qPrintable(entry));
            const long value = QString(entry).remove(QStringLiteral("SUDO_GID=")).toLong(&ok, 10);
            if (ok)
                g = value;
        }
    }
    *uid = uid_t(u);
    *gid = gid_t(g);
    return u != -1 && g != -1;
}

} // namespace

bool mark(int fd)
{
    return fsetxattr(fd, MarkName(), "1", 1, 0) == 0;
}

bool isMarked(int fd)
{
    struct stat st;
    char value[8];
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fgetxattr(fd, MarkName(), value, sizeof value) > 0;
}

bool isMarked(const QString& path)
{
    const int fd = OpenRegular(path);
    if (fd < 0)
        return false;
    const bool marked = isMarked(fd);
    close(fd);
    return marked;
}

bool exists(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool save(const QString& path, const QByteArray& bytes, QString* reason)
{
    if (exists(path) && !isMarked(path)) {
        *reason = QStringLiteral("a file that Zolvane Updater did not write is in the way");
        return false;
    }
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mark(fd);
    fchmod(fd, 0644); // as any download: only its owner writes it
    QFile file;
    bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                   file.write(bytes) == bytes.size() && file.flush() && fsync(fd) == 0;
    if (!written)
        *reason = file.errorString();
    file.close();
    if (written && rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        written = false;
    }
    if (!written)
        unlink(temporary.constData());
    return written;
}

void giveToSudoUser(int fd, const QString& path)
{
    uid_t uid;
    gid_t gid;
    if (SudoIds(&uid, &gid) && fchown(fd, uid, gid) != 0)
        ZLV_LOG(0, LOG_CATEGORY, "chown() is failed for %s file. %s", qPrintable(path), std::strerror(errno));
}

void giveToSudoUser(const QString& path)
{
    const int fd = OpenRegular(path);
    if (fd < 0)
        return;
    giveToSudoUser(fd, path);
    close(fd);
}

} // namespace DownloadedFiles
