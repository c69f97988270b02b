#include "updater/VerifiedCopy.h"

#include "updater/PrivateFolder.h"
#include "updater/UpdaterProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Which side of a copy failed, with its errno; side None when the copy is whole.
struct CopyResult {
    enum Side { None, Source, Target } side = None;
    int error = 0;
};

CopyResult WriteAll(int fd, const char* data, ssize_t size)
{
    for (ssize_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {CopyResult::Target, n < 0 ? errno : ENOSPC};
        done += n;
    }
    return {};
}

// Copies a regular file without following a link at the source or waiting on a FIFO; the
// target is new. The bytes copied are what the caller checks and uses.
CopyResult CopyRegularFile(const QString& from, const QString& to)
{
    const int in = open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return {CopyResult::Source, errno};
    CopyResult result;
    struct stat st;
    if (fstat(in, &st) != 0)
        result = {CopyResult::Source, errno};
    else if (!S_ISREG(st.st_mode))
        result = {CopyResult::Source, EINVAL};
    const int out = result.side == CopyResult::None
                        ? open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                        : -1;
    if (result.side == CopyResult::None && out < 0)
        result = {CopyResult::Target, errno};
    char buffer[64 * 1024];
    while (result.side == CopyResult::None) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                result = {CopyResult::Source, errno};
            break;
        }
        result = WriteAll(out, buffer, n);
    }
    close(in);
    // A full file system may only tell at the close.
    if (out >= 0 && close(out) != 0 && result.side == CopyResult::None)
        result = {CopyResult::Target, errno};
    return result;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

VerifiedCopy::VerifiedCopy(const QString& filePath, const UpdateSignature& signature)
{
    const QString temp = QDir::tempPath();
    int error = 0;
    m_folder = PrivateFolder::create(PrivateFolder::UpdateCopyPrefix, &error);
    if (!m_folder) {
        m_qsReport = QStringLiteral("No private copy of the update file %1 can be made: no folder can be created in %2: %3.")
                         .arg(filePath, temp, ErrorText(error));
        return;
    }
    m_qsFolder = m_folder->path();
    m_qsPath = m_qsFolder + QLatin1Char('/') + QFileInfo(filePath).fileName();
    m_cleanup = std::make_unique<ExitCleanup>(m_qsFolder, m_qsPath);
    const CopyResult copied = CopyRegularFile(filePath, m_qsPath);
    if (copied.side == CopyResult::Source) {
        m_qsReport = QStringLiteral("The update file %1 cannot be read: %2.").arg(filePath, ErrorText(copied.error));
        return;
    }
    if (copied.side == CopyResult::Target) {
        m_qsReport = QStringLiteral("No private copy of the update file %1 can be made in %2: %3.")
                         .arg(filePath, temp, ErrorText(copied.error));
        return;
    }
    // The signature is read once, whoever may change its file afterwards.
    QString reason;
    if (signature.verify(m_qsPath, UpdateSignature::signaturePath(filePath), &reason)) {
        m_outcome = Outcome::Verified;
        return;
    }
    m_outcome = Outcome::NotAuthentic;
    m_qsReport = QStringLiteral("The update file %1 failed the authenticity check: %2.").arg(filePath, reason);
}

VerifiedCopy::~VerifiedCopy() = default;
