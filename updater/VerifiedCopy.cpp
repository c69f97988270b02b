#include "updater/VerifiedCopy.h"

#include "common/CFileHelper.h"
#include "updater/UpdaterProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies a regular file without following a link at the source or waiting on a FIFO; the
// target is new. The bytes copied are what the caller checks and uses.
bool CopyRegularFile(const QString& from, const QString& to)
{
    const int in = open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return false;
    struct stat st;
    bool ok = fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    const int out = ok ? open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    ok = out >= 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0)
        ok = false;
    return ok;
}

} // namespace

VerifiedCopy::VerifiedCopy(const QString& filePath, const UpdateSignature& signature)
{
    // A private folder: a known name in the shared temporary directory could be planted.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zlvupdate-XXXXXX"));
    if (!mkdtemp(pattern.data())) {
        m_qsReason = QStringLiteral("no private folder can be made in %1").arg(QDir::tempPath());
        return;
    }
    m_qsFolder = QFile::decodeName(pattern);
    m_qsPath = m_qsFolder + QLatin1Char('/') + QFileInfo(filePath).fileName();
    m_cleanup = std::make_unique<ExitCleanup>(m_qsFolder, m_qsPath);
    if (!CopyRegularFile(filePath, m_qsPath)) {
        m_qsReason = QStringLiteral("the file cannot be read");
        return;
    }
    // The signature is read once, whoever may change its file afterwards.
    m_bVerified = signature.verify(m_qsPath, UpdateSignature::signaturePath(filePath), &m_qsReason);
}

VerifiedCopy::~VerifiedCopy()
{
    if (!m_qsFolder.isEmpty())
        CFileHelper::ClearAndDeleteDir(m_qsFolder);
}
