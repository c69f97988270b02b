#include "updater/RecordRoom.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file of the folder that nobody can open by name: unnamed where the file system allows it,
// else named at random and unlinked at once. -1 with errno set.
int OpenScratchFile(const QByteArray& folder)
{
    const int fd = open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    QByteArray name = folder + "/.zolvane-room-XXXXXX";
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        unlink(name.constData());
    return named;
}

} // namespace

bool HasRoomForFile(const QString& path, qint64 bytes, QString* cause)
{
    if (path.isEmpty()) {
        *cause = QStringLiteral("the configuration folder is unknown");
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // The file itself, as the save opens it: a read-only or immutable one refuses root too.
    const int file = open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file >= 0) {
        close(file);
    } else if (errno != ENOENT) {
        *cause = ErrorText(errno);
        return false;
    }
    const int scratch = OpenScratchFile(QFile::encodeName(QFileInfo(path).absolutePath()));
    if (scratch < 0) {
        *cause = ErrorText(errno);
        return false;
    }
    const int error = bytes > 0 ? posix_fallocate(scratch, 0, off_t(bytes)) : 0;
    close(scratch);
    if (error != 0) {
        *cause = ErrorText(error);
        return false;
    }
    return true;
}
