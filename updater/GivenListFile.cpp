#include "updater/GivenListFile.h"

#include "updater/PathWalk.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

GivenListFile::GivenListFile(const QString& path)
{
    const QFileInfo info(path);
    m_leaf = QFile::encodeName(info.fileName());
    if (m_leaf.isEmpty())
        return;
    // Without "..": it would step out of a folder that its owner may move anywhere.
    const FolderWalk folder = WalkToFolder(QFile::encodeName(QDir::cleanPath(info.path())));
    int fd = -1;
    if (folder.stop == FolderWalk::Stop::None) {
        m_nFolder = folder.fd;
        // Followed like any name the caller gives (a link to a list, or /dev/fd/N of a pipe), so
        // the list reads as it did; what is deleted is decided against the name itself, never
        // its target.
        fd = openat(m_nFolder, m_leaf.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } else if (folder.stop == FolderWalk::Stop::ForeignLink) {
        m_foreignLink = folder.where;
        fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (fd >= 0 && !m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        close(fd);
}

GivenListFile::~GivenListFile()
{
    m_file.close();
    if (m_nFolder >= 0)
        close(m_nFolder);
}

GivenListFile::Removal GivenListFile::removeIfUnchanged()
{
    if (!m_foreignLink.isEmpty())
        return Removal::ForeignLink;
    struct stat read;
    struct stat named;
    if (!m_file.isOpen() || fstat(m_file.handle(), &read) != 0 ||
        fstatat(m_nFolder, m_leaf.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        m_qsError = QString::fromLocal8Bit(std::strerror(errno));
        return Removal::Failed;
    }
    if (S_ISLNK(named.st_mode))
        return Removal::Link;
    if (!S_ISREG(named.st_mode))
        return Removal::NotRegular;
    if (named.st_dev != read.st_dev || named.st_ino != read.st_ino)
        return Removal::Replaced;
    // Between the test and the unlink only someone who may change this folder can swap the
    // entry, and what they put there they could remove themselves: the unlink takes a name
    // from this folder alone, never the file another name leads to.
    if (unlinkat(m_nFolder, m_leaf.constData(), 0) != 0) {
        m_qsError = QString::fromLocal8Bit(std::strerror(errno));
        return Removal::Failed;
    }
    return Removal::Removed;
}
