#include "updater/DownloadSession.h"

#include "common/Logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LOG_CATEGORY = "patchwarden";

// Opens a download file without following a link at its path and without taking over a file
// of another user; such a file is replaced by a new one of ours.
int OpenOwnFile(const QString& path, bool append)
{
    const QByteArray bytes = QFile::encodeName(path);
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st;
        if (lstat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid())
            unlink(bytes.constData());
        const int fd = open(bytes.constData(), flags, 0644);
        if (fd < 0)
            return -1;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            return fd;
        close(fd);
        errno = EACCES;
    }
    return -1;
}

// A sudo run gives the files it downloads to the user who called sudo.
void GiveToSudoUser(int fd, const QString& path)
{
    long uid = -1, gid = -1;
    for (const QString& entry : QProcess::systemEnvironment()) {
        if (entry.contains(QLatin1String("SUDO_UID"))) {
            ZLV_LOG(3, LOG_CATEGORY, "%s", qPrintable(entry));
            bool ok = false;
            const long value = QString(entry).remove(QStringLiteral("SUDO_UID=")).toLong(&ok, 10);
            if (ok)
                uid = value;
        } else if (entry.contains(QLatin1String("SUDO_GID"))) {
            ZLV_LOG(3, LOG_CATEGORY, "%s", qPrintable(entry));
            bool ok = false;
            const long value = QString(entry).remove(QStringLiteral("SUDO_GID=")).toLong(&ok, 10);
            if (ok)
                gid = value;
        }
    }
    if (uid != -1 && gid != -1 && fchown(fd, uid_t(uid), gid_t(gid)) != 0)
        ZLV_LOG(0, LOG_CATEGORY, "chown() is failed for %s file. %s", qPrintable(path), std::strerror(errno));
}

} // namespace

QString GetFileMd5Hex(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

const char* const DownloadSession::PARTIAL_SUFFIX = ".zlvupd-part";

DownloadSession::DownloadSession(Kind kind, const QString& folder, const QUrl& url)
    : m_kind(kind)
    , m_fileName(QFileInfo(url.path()).fileName())
    , m_target(QFileInfo(QDir(folder), m_fileName).absoluteFilePath())
{
}

DownloadSession::~DownloadSession() = default;

bool DownloadSession::hasUsableName() const
{
    return !m_fileName.isEmpty() && m_fileName != QLatin1String(".") && m_fileName != QLatin1String("..");
}

QString DownloadSession::filePath() const
{
    return m_kind == Kind::UpdateFile ? m_target + QLatin1String(PARTIAL_SUFFIX) : m_target;
}

QString DownloadSession::absoluteFolder() const
{
    return QFileInfo(filePath()).absolutePath();
}

bool DownloadSession::keepExistingTarget(qint64 expectedSize, const QString& checkSum) const
{
    const QFileInfo info(m_target);
    if (!info.exists())
        return false;
    if (info.ownerId() == geteuid() && info.size() == expectedSize &&
        (checkSum.isEmpty() || GetFileMd5Hex(m_target) == checkSum))
        return true;
    QFile::remove(m_target);
    return false;
}

bool DownloadSession::partialIsComplete(qint64 expectedSize)
{
    m_nResumeOffset = 0;
    const QString partial = filePath();
    if (m_kind != Kind::UpdateFile || !QFile::exists(partial))
        return false;
    const qint64 present = QFileInfo(partial).size();
    if (expectedSize > 0 && present == expectedSize)
        return true;
    if (present > expectedSize)
        QFile::remove(partial);
    else
        m_nResumeOffset = present;
    return false;
}

bool DownloadSession::open(QString* reason)
{
    const bool append = m_kind == Kind::UpdateFile;
    const QString path = filePath();
    const int fd = OpenOwnFile(path, append);
    if (fd < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate),
                    QFileDevice::AutoCloseHandle)) {
        *reason = file->errorString();
        ::close(fd);
        return false;
    }
    GiveToSudoUser(fd, path);
    m_file = std::move(file);
    return true;
}

bool DownloadSession::isOpen() const
{
    return m_file && m_file->isOpen();
}

QIODevice* DownloadSession::device() const
{
    return m_file.get();
}

void DownloadSession::restartFromZero()
{
    if (m_file)
        m_file->resize(0);
    m_nResumeOffset = 0;
}

void DownloadSession::close()
{
    if (m_file)
        m_file->close();
}

void DownloadSession::discard()
{
    close();
    QFile::remove(filePath());
}

qint64 DownloadSession::size() const
{
    return m_file && m_file->isOpen() ? m_file->size() : QFileInfo(filePath()).size();
}

bool DownloadSession::hasSize(qint64 expectedSize) const
{
    return QFileInfo(filePath()).size() == expectedSize;
}

bool DownloadSession::publish()
{
    close();
    return m_kind != Kind::UpdateFile || QFile::rename(filePath(), m_target);
}

bool DownloadSession::matchesChecksum(const QString& checkSum) const
{
    if (checkSum.isEmpty() || GetFileMd5Hex(m_target) == checkSum)
        return true;
    QFile::remove(m_target);
    return false;
}
