#include "updater/PrivateFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QLatin1String PrivateFolder::UpdateCopyPrefix("zlvupdate-");
const QLatin1String PrivateFolder::ListFetchPrefix("zlvupdates-");

namespace {

const int RANDOM_PART = 6; // the XXXXXX of mkdtemp

// A folder that can only be one of ours: this user's, entered by nobody else, no link. The
// answer is its descriptor, or -1.
int OpenOwnFolder(const QByteArray& path)
{
    struct stat named;
    if (lstat(path.constData(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != geteuid() ||
        (named.st_mode & 077) != 0)
        return -1;
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The folders in the temporary directory that a run of ours may have made.
QStringList Candidates()
{
    QStringList paths;
    const QDir temp(QDir::tempPath());
    const QStringList names =
        temp.entryList({PrivateFolder::UpdateCopyPrefix + QLatin1Char('*'), PrivateFolder::ListFetchPrefix + QLatin1Char('*')},
                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        const int prefix = name.startsWith(PrivateFolder::ListFetchPrefix) ? PrivateFolder::ListFetchPrefix.size()
                                                                            : PrivateFolder::UpdateCopyPrefix.size();
        if (name.size() == prefix + RANDOM_PART)
            paths << temp.filePath(name);
    }
    return paths;
}

} // namespace

std::unique_ptr<PrivateFolder> PrivateFolder::create(const QLatin1String& prefix, int* error)
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + prefix) + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        *error = errno;
        return nullptr;
    }
    const int fd = open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Shared: a process that works in the folder on this run's behalf takes its own share.
    if (fd < 0 || flock(fd, LOCK_SH | LOCK_NB) != 0) {
        *error = errno;
        if (fd >= 0)
            close(fd);
        rmdir(pattern.constData());
        return nullptr;
    }
    return std::unique_ptr<PrivateFolder>(new PrivateFolder(QFile::decodeName(pattern), fd));
}

std::vector<std::unique_ptr<PrivateFolder>> PrivateFolder::takeLeftovers()
{
    std::vector<std::unique_ptr<PrivateFolder>> taken;
    for (const QString& path : Candidates()) {
        const int fd = OpenOwnFolder(QFile::encodeName(path));
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd); // a living run's
            continue;
        }
        taken.push_back(std::unique_ptr<PrivateFolder>(new PrivateFolder(path, fd)));
    }
    return taken;
}

PrivateFolder::PrivateFolder(const QString& path, int lockFd)
    : m_qsPath(path)
    , m_nLockFd(lockFd)
{
}

PrivateFolder::~PrivateFolder()
{
    // Nobody else can enter the folder, and a link in it is removed, not followed.
    QDir(m_qsPath).removeRecursively();
    close(m_nLockFd);
}

QString PrivateFolder::file(const QString& name) const
{
    return m_qsPath + QLatin1Char('/') + name;
}
