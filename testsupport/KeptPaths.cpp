/*
 * Keeps a few folders reachable across a mount that hides them: descriptors taken beforehand are
 * bound back to their old paths afterwards. The constructor works out the paths and every folder
 * to recreate, so that open() and restore() only walk ready-made lists. m_fds runs parallel to
 * m_paths. open() has to come before the covering mount and restore() after it, once, since it
 * closes the descriptors.
 */
#include "testsupport/KeptPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// realpath needs the path to exist; a missing one is only tidied as text, its symbolic links left
// as they are.
QByteArray resolved(const QByteArray& path)
{
    char buffer[PATH_MAX];
    return realpath(path.constData(), buffer) ? QByteArray(buffer) : QFile::encodeName(QDir::cleanPath(QFile::decodeName(path)));
}

bool isUnder(const QByteArray& path, const QByteArray& folder)
{
    // The slash at the end keeps /tmpdata from counting as under /tmp. A folder is not under
    // itself.
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    return path.size() > prefix.size() && path.startsWith(prefix);
}

// Adds the folder, resolved, unless it is or lies in one of those found.
void addUncovered(QList<QByteArray>& found, const QByteArray& path)
{
    const QByteArray real = resolved(path);
    bool covered = false;
    for (const QByteArray& other : found)
        covered = covered || other == real || isUnder(real, other);
    // A source folder /src with a build folder /src/build leaves just /src: the recursive bind
    // brings the inner one along.
    if (!covered)
        found.append(real);
}

} // namespace

QList<QByteArray> KeptPaths::all()
{
    static const QList<QByteArray> paths = [] {
        QList<QByteArray> found;
        for (const QByteArray& path : {QByteArray(ZLV_SOURCE_DIR), QByteArray(ZLV_BINARY_DIR)})
            addUncovered(found, path);
        return found;
    }();
    return paths;
}

KeptPaths::KeptPaths(const QByteArray& where, const QList<QByteArray>& also)
{
    const QByteArray target = resolved(where);
    QList<QByteArray> wanted = all();
    for (const QByteArray& extra : also)
        addUncovered(wanted, extra);
    for (const QByteArray& path : wanted) {
        if (!isUnder(path, target))
            continue;
        m_paths.push_back(path);
        // For /tmp and /tmp/a/b this lists /tmp/a, then /tmp/a/b, the order mkdir needs.
        QByteArray folder = target;
        for (const QByteArray& part : path.mid(target.size()).split('/')) {
            if (part.isEmpty())
                continue;
            folder += (folder.endsWith('/') ? "" : "/") + part;
            m_folders.push_back(folder);
        }
    }
    m_fds.assign(m_paths.size(), -1);
}

KeptPaths::~KeptPaths()
{
    for (int fd : m_fds)
        if (fd >= 0)
            close(fd);
}

bool KeptPaths::open(const char** failed)
{
    for (size_t i = 0; i < m_paths.size(); ++i) {
        m_fds[i] = ::open(m_paths[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_fds[i] < 0) {
            *failed = m_paths[i].constData();
            return false;
        }
    }
    return true;
}

bool KeptPaths::restore(const char** failed)
{
    if (m_paths.empty())
        return true;
    for (const QByteArray& folder : m_folders) {
        // Kept folders may share parents, so one that is already there is no failure.
        if (mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
            *failed = folder.constData();
            return false;
        }
    }
    // The covered folder is reached through its descriptor: "." after fchdir, as a path would now
    // lead into what covers it.
    const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool ok = true;
    for (size_t i = 0; ok && i < m_paths.size(); ++i) {
        ok = fchdir(m_fds[i]) == 0 && mount(".", m_paths[i].constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        if (!ok)
            *failed = m_paths[i].constData();
        close(m_fds[i]);
        m_fds[i] = -1;
    }
    const int error = errno;
    if (here >= 0) {
        if (fchdir(here) != 0 && ok) {
            ok = false;
            *failed = ".";
        }
        close(here);
    }
    errno = error;
    return ok;
}
