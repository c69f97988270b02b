/*
 * Holds one directory open by descriptor and carries out file work relative to it, checking the
 * path again before changes. Opening walks the path, keeps the descriptor with the device and
 * inode numbers found there, and settles once whether files may go to the sudo user. Later calls
 * that open for writing, rename, remove, save or hand over first walk the path again and compare
 * those two numbers; plain reads and lookups skip this and use the descriptor alone. The first
 * mismatch sets a shared flag that refuses such changes for the rest of the object's life.
 */
#include "updater/DownloadFolder.h"

#include "common/Logger.h"
#include "updater/DownloadedFiles.h"
#include "updater/PathWalk.h"
#include "updater/UpdateSignature.h"
#include "updater/UpdaterProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LOG_CATEGORY = "patchwarden";

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Name(const QString& name)
{
    return QFile::encodeName(name);
}

// Needs both ids: with only one of them parsed the result is false, and the caller treats the run
// as one without sudo. "SUDO_UID=1000" loses its prefix and gives 1000; a rest that is not a
// number leaves ok false, so the value held so far stays.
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

std::shared_ptr<DownloadFolder> DownloadFolder::open(const QString& path, QString* why)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const FolderWalk walk = WalkToFolder(QFile::encodeName(absolute));
    if (walk.stop != FolderWalk::Stop::None) {
        *why = QFile::decodeName(DescribeStop(walk));
        return nullptr;
    }
    // From here the object owns walk.fd, so the early return below closes it through the
    // destructor.
    std::shared_ptr<DownloadFolder> folder(new DownloadFolder(absolute, walk.fd));
    struct stat st;
    if (fstat(walk.fd, &st) != 0) {
        *why = QStringLiteral("%1: %2").arg(absolute, ErrorText(errno));
        return nullptr;
    }
    // Inode numbers are unique only within one file system, so the device is kept too. The open
    // descriptor keeps the inode from being reused, so a later match means the very same folder.
    folder->m_device = st.st_dev;
    folder->m_inode = st.st_ino;

    // Without both ids m_eSudo keeps its NoSudo default, and no file is ever handed over.
    if (!SudoIds(&folder->m_sudoUid, &folder->m_sudoGid))
        return folder;
    // Whose the folder is decides on the walk from "/" as it is now; it must lead to the folder held.
    const FolderWalk users = WalkToFolderOfUser(QFile::encodeName(absolute), folder->m_sudoUid);
    struct stat found;
    if (users.stop != FolderWalk::Stop::None) {
        // A failed test here does not fail the opening: the folder stays usable, and the reason is
        // kept for sudoHandover().
        folder->m_qsSudoWhy = QFile::decodeName(DescribeStop(users));
    } else if (fstat(users.fd, &found) != 0 || found.st_dev != st.st_dev || found.st_ino != st.st_ino) {
        // The second walk may end elsewhere if a name was swapped after the first; its verdict
        // would then be about a folder other than the one held.
        folder->m_qsSudoWhy = QStringLiteral("%1 changed while it was looked at").arg(absolute);
    } else if (found.st_uid != folder->m_sudoUid) {
        folder->m_qsSudoWhy = QStringLiteral("%1 belongs to user id %2").arg(absolute).arg(found.st_uid);
    }
    if (users.fd >= 0)
        close(users.fd);
    // The reason text doubles as the verdict: empty means no test objected. With SUDO_UID 1000 and
    // a folder owned by user id 0, it is filled and the result is StaysRoots.
    folder->m_eSudo = folder->m_qsSudoWhy.isEmpty() ? SudoHandover::ToUser : SudoHandover::StaysRoots;
    return folder;
}

std::shared_ptr<DownloadFolder> DownloadFolder::ofFile(const QString& filePath,
                                                       const std::shared_ptr<DownloadFolder>& held, QString* why)
{
    const QString folder = QDir::cleanPath(QFileInfo(filePath).absolutePath());
    // Compares cleaned path text, so "/a/b/../c/f" matches a held "/a/c". Sharing the held object
    // also shares its left-alone flag, where a new opening would accept whatever folder the path
    // leads to now.
    if (held && held->path() == folder)
        return held;
    return open(folder, why);
}

DownloadFolder::DownloadFolder(const QString& path, int fd)
    : m_qsPath(path)
    , m_nFd(fd)
{
}

DownloadFolder::~DownloadFolder()
{
    close(m_nFd);
}

QString DownloadFolder::filePath(const QString& name) const
{
    // The root path already ends in a slash; "/" and "f" give "/f", not "//f".
    return m_qsPath == QLatin1String("/") ? m_qsPath + name : m_qsPath + QLatin1Char('/') + name;
}

bool DownloadFolder::leadsHere(QString* why) const
{
    const FolderWalk walk = WalkToFolder(QFile::encodeName(m_qsPath));
    if (walk.stop != FolderWalk::Stop::None) {
        *why = QFile::decodeName(DescribeStop(walk));
        return false;
    }
    struct stat st;
    // A failed fstat counts as a mismatch, so doubt ends in refusal.
    const bool same = fstat(walk.fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
    close(walk.fd);
    if (!same)
        *why = QStringLiteral("it leads to another folder now");
    return same;
}

bool DownloadFolder::stillNamed() const
{
    // Once set, the flag is final: even if the old folder is moved back, changes stay refused and
    // the path is not walked again.
    if (m_bLeftAlone.load())
        return false;
    QString why;
    if (leadsHere(&why))
        return true;
    // Several threads may find the mismatch together; exchange() returns false to just one of
    // them, which prints the line.
    if (!m_bLeftAlone.exchange(true))
        PrintError("The download folder %s is left alone: its path no longer leads to the folder this run opened (%s).",
                   qPrintable(m_qsPath), qPrintable(why));
    return false;
}

bool DownloadFolder::stat(const QString& name, struct stat* st) const
{
    return fstatat(m_nFd, Name(name).constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool DownloadFolder::exists(const QString& name) const
{
    return DownloadedFiles::exists(m_nFd, Name(name));
}

bool DownloadFolder::isMarked(const QString& name) const
{
    return DownloadedFiles::isMarked(m_nFd, Name(name));
}

int DownloadFolder::openForReading(const QString& name) const
{
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is tested on the open descriptor, so
    // the name cannot be switched between test and use.
    const int fd = openat(m_nFd, Name(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

int DownloadFolder::openFile(const QString& name, int flags, mode_t mode, QString* reason) const
{
    if (!stillNamed()) {
        *reason = QStringLiteral("its folder is no longer where its path leads");
        return -1;
    }
    // The caller owns the descriptor returned and must close it.
    const int fd = openat(m_nFd, Name(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0)
        *reason = ErrorText(errno);
    return fd;
}

bool DownloadFolder::remove(const QString& name) const
{
    // With flags 0 unlinkat refuses a directory. False also covers a name that was not there.
    return stillNamed() && unlinkat(m_nFd, Name(name).constData(), 0) == 0;
}

bool DownloadFolder::rename(const QString& from, const QString& to) const
{
    if (!stillNamed())
        return false;
    const QByteArray source = Name(from);
    const QByteArray target = Name(to);
    if (renameat2(m_nFd, source.constData(), m_nFd, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL leads to the fallback; an existing target gives EEXIST and ends here as a plain
    // failure.
    if (errno != EINVAL)
        return false;
    // A file system without RENAME_NOREPLACE: only the owner of the folder could slip a name in
    // between the test and the rename, and what it put there it could remove itself.
    return !exists(to) && renameat(m_nFd, source.constData(), m_nFd, target.constData()) == 0;
}

bool DownloadFolder::save(const QString& name, const QByteArray& bytes, QString* reason) const
{
    if (!stillNamed()) {
        *reason = QStringLiteral("its folder is no longer where its path leads");
        return false;
    }
    return DownloadedFiles::save(m_nFd, Name(name), bytes, reason);
}

DownloadFolder::SudoHandover DownloadFolder::sudoHandover(QString* why) const
{
    // The text is written for StaysRoots alone; for the other two results *why stays as the caller
    // left it.
    if (why && m_eSudo == SudoHandover::StaysRoots)
        *why = QStringLiteral("it is not a folder of the user who called sudo (user id %1) alone: %2")
                   .arg(m_sudoUid)
                   .arg(m_qsSudoWhy);
    return m_eSudo;
}

void DownloadFolder::giveToSudoUser(int fd, const QString& name) const
{
    if (m_eSudo != SudoHandover::ToUser || !stillNamed())
        return;
    // Works on the descriptor, so the file changed is the one the caller has open, whatever its
    // name now leads to; the name serves the log line only.
    if (fchown(fd, m_sudoUid, m_sudoGid) != 0)
        ZLV_LOG(0, LOG_CATEGORY, "chown() is failed for %s file. %s", qPrintable(filePath(name)), std::strerror(errno));
}

void DownloadFolder::giveToSudoUser(const QString& name) const
{
    if (m_eSudo != SudoHandover::ToUser)
        return;
    const int fd = openForReading(name);
    if (fd < 0)
        return;
    // Another name of the file would take the change along: only a file this program wrote alone.
    struct stat st;
    // All three tests and the change use the same descriptor. The overload called here checks the
    // path itself and leaves closing to this method.
    if (fstat(fd, &st) == 0 && st.st_nlink == 1 && DownloadedFiles::isMarked(fd))
        giveToSudoUser(fd, name);
    close(fd);
}

void RemoveUpdateFile(const DownloadFolder* folder, const QString& filePath, const QString& folderWhy)
{
    if (!folder) {
        PrintError("The update file %s is kept: %s.", qPrintable(filePath), qPrintable(folderWhy));
        return;
    }
    // Only the last part of filePath is used, so the caller must pass the folder that the file
    // lies in.
    const QString name = QFileInfo(filePath).fileName();
    // The first refusal has already printed its line in stillNamed(), so nothing is added here.
    if (!folder->stillNamed())
        return;
    folder->remove(name);
    // Tried whatever the first removal returned, so a file already gone does not leave its
    // signature behind.
    folder->remove(UpdateSignature::signaturePath(name));
}
