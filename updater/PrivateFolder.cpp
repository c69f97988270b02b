#include "updater/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QLatin1String PrivateFolder::UpdateCopyPrefix("zlvupdate-");
const QLatin1String PrivateFolder::ListFetchPrefix("zlvupdates-");

namespace {

const int RANDOM_PART = 6; // as mkdtemp's XXXXXX
const int NAME_TRIES = 100;
// A hotfix unpacks its own tree into the folder; one deeper than this is left where it is.
const int MAX_DEPTH = 64;

int OpenTemporaryDirectory(QString* path)
{
    *path = QDir::tempPath();
    return open(QFile::encodeName(*path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A folder in the temporary directory that can only be one of ours: this user's, entered by
// nobody else, no link. The answer is its descriptor, or -1.
int OpenOwnFolder(int tempFd, const char* name)
{
    const int fd = openat(tempFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The names in the temporary directory that a run of ours may have made.
QList<QByteArray> Candidates(int tempFd)
{
    QList<QByteArray> names;
    DIR* dir = fdopendir(fcntl(tempFd, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return names;
    rewinddir(dir); // the copy shares its offset with the descriptor
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        for (const QLatin1String& prefix : {PrivateFolder::ListFetchPrefix, PrivateFolder::UpdateCopyPrefix}) {
            if (name.startsWith(prefix.latin1()) && name.size() == prefix.size() + RANDOM_PART) {
                names << name;
                break;
            }
        }
    }
    closedir(dir);
    return names;
}

// Calls found(temporary directory, its descriptor, name, descriptor) for each folder of ours in
// the temporary directory; found owns the folder's descriptor.
template <typename Found>
void ForEachOwnFolder(Found found)
{
    QString temp;
    const int tempFd = OpenTemporaryDirectory(&temp);
    if (tempFd < 0)
        return;
    for (const QByteArray& name : Candidates(tempFd)) {
        const int fd = OpenOwnFolder(tempFd, name.constData());
        if (fd >= 0)
            found(temp, tempFd, name, fd);
    }
    close(tempFd);
}

// Empties the folder open at fd one name at a time, relative to the descriptors of the folders
// it holds: a link is removed, never followed, and no path is looked up again.
void EmptyFolder(int fd, int depth, const QList<QByteArray>& kept = {})
{
    DIR* dir = fdopendir(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return;
    rewinddir(dir);
    QList<QByteArray> names;
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    closedir(dir);
    for (const QByteArray& name : names) {
        if (kept.contains(name))
            continue;
        if (unlinkat(fd, name.constData(), 0) == 0 || errno != EISDIR || depth >= MAX_DEPTH)
            continue;
        const int sub = openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        EmptyFolder(sub, depth + 1);
        close(sub);
        unlinkat(fd, name.constData(), AT_REMOVEDIR);
    }
}

QByteArray RandomName(const QLatin1String& prefix)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(prefix.latin1(), prefix.size());
    for (int i = 0; i < RANDOM_PART; ++i)
        name += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    return name;
}

} // namespace

std::unique_ptr<PrivateFolder> PrivateFolder::create(const QLatin1String& prefix, int* error)
{
    QString temp;
    const int tempFd = OpenTemporaryDirectory(&temp);
    if (tempFd < 0) {
        *error = errno;
        return nullptr;
    }
    *error = EEXIST;
    for (int i = 0; i < NAME_TRIES && *error == EEXIST; ++i) {
        const QByteArray name = RandomName(prefix);
        if (mkdirat(tempFd, name.constData(), 0700) != 0) {
            *error = errno;
            continue;
        }
        const int fd = OpenOwnFolder(tempFd, name.constData());
        // Shared: a process that works in the folder on this run's behalf takes its own share.
        if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0)
            return std::unique_ptr<PrivateFolder>(new PrivateFolder(temp, tempFd, name, fd));
        *error = fd < 0 ? EACCES : errno;
        if (fd >= 0)
            close(fd);
        unlinkat(tempFd, name.constData(), AT_REMOVEDIR);
        break;
    }
    close(tempFd);
    return nullptr;
}

std::vector<std::unique_ptr<PrivateFolder>> PrivateFolder::takeLeftovers()
{
    std::vector<std::unique_ptr<PrivateFolder>> taken;
    ForEachOwnFolder([&](const QString& temp, int tempFd, const QByteArray& name, int fd) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd); // a living run's
            return;
        }
        const int ownTempFd = fcntl(tempFd, F_DUPFD_CLOEXEC, 0);
        if (ownTempFd < 0) {
            close(fd);
            return;
        }
        taken.push_back(std::unique_ptr<PrivateFolder>(new PrivateFolder(temp, ownTempFd, name, fd)));
    });
    return taken;
}

PrivateFolder::PrivateFolder(const QString& temp, int tempFd, const QByteArray& name, int fd)
    : m_qsPath(temp + QLatin1Char('/') + QFile::decodeName(name))
    , m_nTempFd(tempFd)
    , m_name(name)
    , m_nFd(fd)
{
}

PrivateFolder::~PrivateFolder()
{
    if (m_bKept) {
        close(m_nFd);
        close(m_nTempFd);
        return;
    }
    EmptyFolder(m_nFd, 0);
    // The folder itself only while its name still leads to it.
    struct stat own, named;
    if (fstat(m_nFd, &own) == 0 && fstatat(m_nTempFd, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        own.st_dev == named.st_dev && own.st_ino == named.st_ino)
        unlinkat(m_nTempFd, m_name.constData(), AT_REMOVEDIR);
    close(m_nFd);
    close(m_nTempFd);
}

QString PrivateFolder::file(const QString& name) const
{
    return m_qsPath + QLatin1Char('/') + name;
}

void PrivateFolder::keepOnly(const QStringList& names)
{
    QList<QByteArray> kept;
    for (const QString& name : names)
        kept << QFile::encodeName(name);
    EmptyFolder(m_nFd, 0, kept);
    for (const QByteArray& name : kept) {
        const int fd = openat(m_nFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    fsync(m_nFd);
    fsync(m_nTempFd);
    m_bKept = true;
}
