/*
 * Tells this program's files from others in a folder by an extended attribute, and writes small
 * files under that rule. The checks work on a descriptor or on a name relative to an open folder.
 * save() combines them: it refuses a name held by an unmarked file, then marks and fills a
 * temporary file and renames it into place.
 */
#include "updater/DownloadedFiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace DownloadedFiles {

namespace {

const int TEMPORARY_NAME_TRIES = 100;

// No other user can set a trusted attribute, so root's mark cannot be forged.
const char* MarkName()
{
    // The name follows the effective user, so a file marked in a run without root does not count
    // as marked for root, nor the other way round.
    return geteuid() == 0 ? "trusted.zolvane.patchwarden" : "user.zolvane.patchwarden";
}

// Opens an existing regular file for reading without following a link or blocking on a FIFO.
int OpenRegular(int folderFd, const QByteArray& name)
{
    const int fd = openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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
    // Only the presence of a non-empty value counts, not what it says; a value longer than the
    // buffer makes the call fail and reads as unmarked.
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fgetxattr(fd, MarkName(), value, sizeof value) > 0;
}

bool isMarked(int folderFd, const QByteArray& name)
{
    const int fd = OpenRegular(folderFd, name);
    if (fd < 0)
        return false;
    const bool marked = isMarked(fd);
    close(fd);
    return marked;
}

bool exists(int folderFd, const QByteArray& name)
{
    struct stat st;
    return fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool save(int folderFd, const QByteArray& name, const QByteArray& bytes, QString* reason)
{
    // A symbolic link exists but is not opened by isMarked, so it counts as foreign.
    if (exists(folderFd, name) && !isMarked(folderFd, name)) {
        *reason = QStringLiteral("a file that Zolvane Updater did not write is in the way");
        return false;
    }
    QByteArray temporary;
    int fd = -1;
    for (int i = 0; i < TEMPORARY_NAME_TRIES && fd < 0; ++i) {
        temporary = name + '.' + QByteArray::number(QRandomGenerator::system()->generate(), 36);
        fd = openat(folderFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name collision is worth another random name; other errors would come back.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *reason = ErrorText(errno);
        return false;
    }
    mark(fd);
    fchmod(fd, 0644); // as any download: only its owner writes it
    QFile file;
    // The bytes are forced to disk before the rename, so that a crash does not leave the final
    // name on a file whose content never arrived.
    bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                   file.write(bytes) == bytes.size() && file.flush() && fsync(fd) == 0;
    if (!written)
        *reason = file.errorString();
    file.close();
    // The rename replaces an older file in one step: a reader finds the old content or the new,
    // not a part.
    if (written && renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0) {
        *reason = ErrorText(errno);
        written = false;
    }
    if (!written)
        unlinkat(folderFd, temporary.constData(), 0);
    return written;
}

} // namespace DownloadedFiles
