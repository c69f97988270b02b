/*
 * Takes one file from a look at what the folder holds, through a size-limited write, to its final
 * name and checksum. For an update file the calls go inspect, open, writes through device(),
 * hasSize, publish, matchesChecksum. The order matters: hasSize looks under the partial name,
 * which publish renames away, and matchesChecksum reads the target, which stands there only after
 * that. A whole file is written under its target name, so publish merely closes it. The optional
 * digest follows the writes and must be finished with the descriptor before that is closed.
 */
#include "updater/DownloadSession.h"

#include "common/CFileHelper.h"
#include "common/Md5Digest.h"
#include "updater/DownloadFolder.h"
#include "updater/DownloadedFiles.h"
#include "updater/PartialFileDigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A download file that never grows beyond a size: the answer's extra bytes are not kept.
class SizeBoundFile : public QFile {
public:
    SizeBoundFile(qint64 limit, qint64 present, PartialFileDigest* digest)
        : m_nLimit(limit), m_nSize(present), m_pDigest(digest)
    {
    }
    bool exceeded() const { return m_bExceeded; }
    void restart()
    {
        // The digest's worker is done with the old bytes before they go.
        if (m_pDigest)
            m_pDigest->restart();
        resize(0);
        m_nSize = 0;
        m_bExceeded = false;
    }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        // With a limit of 1000 and 900 bytes present, a block of 150 has room for 100: those are
        // written, the excess is flagged and 100 is returned. A file already past the limit has
        // room 0, not a negative length.
        const qint64 room = qMax<qint64>(0, m_nLimit - m_nSize);
        // Unbuffered: the bytes are in the file when the digest hears of them.
        const qint64 n = QFile::writeData(data, qMin(length, room));
        if (n > 0) {
            m_nSize += n;
            if (m_pDigest)
                m_pDigest->appended(n);
        }
        // A short write within the room is an ordinary file error, so it is passed on without
        // setting the exceeded flag.
        if (length <= room || n < 0)
            return n;
        m_bExceeded = true;
        setErrorString(QStringLiteral("the answer goes beyond %1 bytes").arg(m_nLimit));
        return n > 0 ? n : -1; // short: the caller's write fails
    }

private:
    const qint64 m_nLimit;
    qint64 m_nSize;
    PartialFileDigest* const m_pDigest;
    bool m_bExceeded = false;
};

namespace {

// A new file is created and marked; an existing one is taken only when this program wrote it.
// No link is followed, and nothing waits on a FIFO. An appended file is readable too: the
// digest of what it already holds is read through the same descriptor.
int OpenOwnFile(const DownloadFolder& folder, const QString& name, bool append, QString* reason)
{
    const int common = append ? O_RDWR : O_WRONLY;
    // O_EXCL makes success proof that the file is new, so marking it cannot claim somebody else's
    // file.
    int fd = folder.openFile(name, common | O_CREAT | O_EXCL, 0644, reason);
    if (fd >= 0) {
        DownloadedFiles::mark(fd);
        return fd;
    }
    if (!folder.exists(name))
        return -1;
    fd = folder.openFile(name, common | O_NONBLOCK | (append ? O_APPEND : 0), 0, reason);
    // Truncation waits until the mark has been seen on the open descriptor. O_TRUNC in the open
    // call would empty a foreign file before it could be recognised.
    if (fd >= 0 && DownloadedFiles::isMarked(fd) && (append || ftruncate(fd, 0) == 0))
        return fd;
    if (fd >= 0) {
        *reason = QStringLiteral("a file that Zolvane Updater did not write is in the way");
        close(fd);
    }
    return -1;
}

} // namespace

QString GetFileMd5Hex(const QString& filePath)
{
    QString digest;
    return CFileHelper::GetFileMD5(filePath, digest) ? digest : QString();
}

const char* const DownloadSession::PARTIAL_SUFFIX = ".zlvupd-part";

// The folder must not be null here, since the target path is built through it.
DownloadSession::DownloadSession(Kind kind, std::shared_ptr<const DownloadFolder> folder, const QUrl& url)
    : m_kind(kind)
    , m_folder(std::move(folder))
    , m_fileName(QFileInfo(url.path()).fileName())
    , m_target(m_folder->filePath(m_fileName))
{
}

DownloadSession::DownloadSession(Kind kind, const QString& folder, const QUrl& url)
    : m_kind(kind)
    , m_folder(DownloadFolder::open(folder, &m_qsFolderWhy))
    , m_fileName(QFileInfo(url.path()).fileName())
    , m_target(m_folder ? m_folder->filePath(m_fileName) : QFileInfo(QDir(folder), m_fileName).absoluteFilePath())
{
}

DownloadSession::~DownloadSession() { close(); }

// A URL path that ends in a slash has an empty last component and fails here. No method of this
// class asks this itself, so the caller has to.
bool DownloadSession::hasUsableName() const
{
    return !m_fileName.isEmpty() && !m_fileName.startsWith(QLatin1Char('.'));
}

// For a whole file this is the target's own name, so what acts on the partial name, such as
// discard(), then acts on the target.
QString DownloadSession::partialName() const
{
    return m_kind == Kind::UpdateFile ? m_fileName + QLatin1String(PARTIAL_SUFFIX) : m_fileName;
}

QString DownloadSession::filePath() const
{
    return m_kind == Kind::UpdateFile ? m_target + QLatin1String(PARTIAL_SUFFIX) : m_target;
}

// Hashes as many bytes as the file had when its size was taken.
QString DownloadSession::md5Of(const QString& name) const
{
    const int fd = m_folder ? m_folder->openForReading(name) : -1;
    if (fd < 0)
        return QString();
    struct stat st;
    Md5Digest md5;
    const bool read = fstat(fd, &st) == 0 && md5.addFile(fd, 0, quint64(st.st_size));
    ::close(fd);
    return read ? md5.hexResult() : QString();
}

// A file that is absent or cannot be examined counts as 0 bytes, the same as an empty one.
qint64 DownloadSession::sizeOf(const QString& name) const
{
    struct stat st;
    return m_folder && m_folder->stat(name, &st) ? qint64(st.st_size) : 0;
}

QString DownloadSession::absoluteFolder() const
{
    return QFileInfo(filePath()).absolutePath();
}

// Checks the signature's name, then the target, then the partial file, and stops at the first that
// settles the answer. With 1000 bytes expected, a marked partial file of 400 gives Nothing with
// resume offset 400, one of 1000 gives PartialComplete, and one of 1200 is deleted and leaves the
// offset at 0.
DownloadSession::Existing DownloadSession::inspect(qint64 expectedSize, const QString& checkSum)
{
    m_nResumeOffset = 0;
    m_qsBlocking.clear();
    if (!m_folder)
        return Existing::Nothing; // open() says why
    const DownloadFolder& folder = *m_folder;
    const auto inTheWay = [this](const QString& name) {
        m_qsBlocking = m_folder->filePath(name);
        return Existing::InTheWay;
    };
    // The signature is saved beside the target once the file is there.
    const QString signature = m_fileName + QStringLiteral(".sig");
    if (folder.exists(signature) && !folder.isMarked(signature))
        return inTheWay(signature);

    if (folder.exists(m_fileName)) {
        struct stat target;
        // Keeping a file is no harm whoever wrote it: the installation checks its signature.
        if (folder.stat(m_fileName, &target) && S_ISREG(target.st_mode) && qint64(target.st_size) == expectedSize &&
            (checkSum.isEmpty() || md5Of(m_fileName) == checkSum))
            return Existing::Downloaded;
        if (!folder.isMarked(m_fileName))
            return inTheWay(m_fileName);
        folder.remove(m_fileName);
    }

    const QString partial = partialName();
    if (m_kind != Kind::UpdateFile || !folder.exists(partial))
        return Existing::Nothing;
    if (!folder.isMarked(partial))
        return inTheWay(partial);
    const qint64 present = sizeOf(partial);
    // An expected size of 0 never counts as complete; an empty partial file then goes on to a
    // fetch from offset 0.
    if (expectedSize > 0 && present == expectedSize)
        return Existing::PartialComplete;
    if (present > expectedSize)
        folder.remove(partial);
    else
        m_nResumeOffset = present;
    return Existing::Nothing;
}

bool DownloadSession::open(qint64 sizeLimit, QString* reason, PartialFileDigest* digest)
{
    const bool append = m_kind == Kind::UpdateFile;
    if (!m_folder) {
        *reason = m_qsFolderWhy;
        return false;
    }
    const int fd = OpenOwnFile(*m_folder, partialName(), append, reason);
    if (fd < 0)
        return false;
    struct stat st;
    // The bytes already there count towards the size limit, so sizeLimit is for the whole file and
    // not for the part still to come.
    const qint64 present = append && fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    m_pDigest = append ? digest : nullptr;
    if (m_pDigest)
        m_pDigest->resume(filePath(), fd, present);
    auto file = std::make_unique<SizeBoundFile>(sizeLimit, present, m_pDigest);
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate),
                    QFileDevice::AutoCloseHandle)) {
        *reason = file->errorString();
        // The digest was handed this descriptor, so it lets go before the descriptor is closed.
        // Clearing the pointer afterwards keeps later calls on the session away from it.
        if (m_pDigest)
            m_pDigest->drop();
        ::close(fd);
        m_pDigest = nullptr;
        return false;
    }
    m_file = std::move(file);
    return true;
}

void DownloadSession::giveToSudoUser()
{
    if (isOpen())
        m_folder->giveToSudoUser(m_file->handle(), partialName());
}

bool DownloadSession::isOpen() const
{
    return m_file && m_file->isOpen();
}

QIODevice* DownloadSession::device() const
{
    return m_file.get();
}

// Still answers after close(), which keeps the file object and its flag.
bool DownloadSession::exceededLimit() const
{
    return m_file && m_file->exceeded();
}

// File and offset go back together, since a stale offset would no longer match the emptied file.
void DownloadSession::restartFromZero()
{
    if (m_file)
        m_file->restart();
    m_nResumeOffset = 0;
}

void DownloadSession::close()
{
    // Makes repeated calls harmless: publish() and discard() close the file, and the destructor
    // calls this again.
    if (!isOpen())
        return;
    // The digest reads through the file's descriptor: it is done before the descriptor goes.
    if (m_pDigest)
        m_pDigest->settle();
    m_file->close();
    if (m_pDigest)
        m_pDigest->closed(filePath());
}

void DownloadSession::discard()
{
    close();
    if (m_pDigest)
        m_pDigest->drop();
    if (m_folder)
        m_folder->remove(partialName());
}

// An open file is asked through its own descriptor; otherwise the size comes from the name in the
// folder.
qint64 DownloadSession::size() const
{
    return m_file && m_file->isOpen() ? m_file->size() : sizeOf(partialName());
}

bool DownloadSession::hasSize(qint64 expectedSize) const
{
    return sizeOf(partialName()) == expectedSize;
}

bool DownloadSession::publish()
{
    // The digest is settled and told the partial path while the file still has that name.
    close();
    return m_kind != Kind::UpdateFile || (m_folder && m_folder->rename(partialName(), m_fileName));
}

// An empty checkSum passes without reading anything. The comparison is exact, letter case
// included. A file that cannot be read gives an empty digest, which equals no expected value, so
// it is treated as a mismatch and removed.
bool DownloadSession::matchesChecksum(const QString& checkSum, QString* found) const
{
    if (checkSum.isEmpty())
        return true;
    // The digest taken during the transfer stands for the file when it is still the file written.
    QString digest = m_pDigest ? m_pDigest->digestOf(m_target) : QString();
    if (digest.isEmpty())
        digest = md5Of(m_fileName);
    if (digest == checkSum)
        return true;
    if (found)
        *found = digest;
    if (m_folder)
        m_folder->remove(m_fileName);
    return false;
}
