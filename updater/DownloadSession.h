#pragma once
// One file in transfer: where it lands, the partial file that a later run resumes from, and the
// checks that turn a finished transfer into the update file (size, rename, MD5). The session
// owns the open file; destroying it closes the file and leaves it on disk. Files that this
// program did not write are never replaced, deleted or appended to (see DownloadedFiles.h), and
// every file is reached through the folder held open for the run (DownloadFolder.h).

#include <QString>
#include <QUrl>

#include <memory>

class DownloadFolder;
class PartialFileDigest;
class QIODevice;
class SizeBoundFile;

// MD5 of the whole file as 32 lower-case hex digits; empty when the file cannot be read.
QString GetFileMd5Hex(const QString& filePath);

class DownloadSession {
public:
    enum class Kind {
        UpdateFile, // appended to "<target>.zlvupd-part", renamed to the target once complete
        WholeFile,  // written straight to the target, truncated first (the update list)
    };
    static const char* const PARTIAL_SUFFIX;

    // What the folder already holds under the names an update file uses.
    enum class Existing {
        Nothing,         // fetch, resuming an earlier run's partial file (resumeOffset())
        Downloaded,      // the target has the expected size and checksum: nothing to fetch
        PartialComplete, // the partial file already holds the expected size: on to the checks
        InTheWay,        // a file this program did not write holds a name (blockingFile())
    };

    // The target is the folder joined with the last component of the URL's path.
    DownloadSession(Kind kind, std::shared_ptr<const DownloadFolder> folder, const QUrl& url);
    // The same in the folder opened now; a folder that cannot be reached fails open().
    DownloadSession(Kind kind, const QString& folder, const QUrl& url);
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    Kind kind() const { return m_kind; }
    QString fileName() const { return m_fileName; }
    // A plain file name that does not start with ".": no hidden file, no "." or "..".
    bool hasUsableName() const;
    QString targetPath() const { return m_target; }
    // The file the transfer writes: the partial file, or the target itself.
    QString filePath() const;
    QString absoluteFolder() const;

    // Before the transfer of an update file. A target of another size or checksum is deleted
    // when this program wrote it; so is a partial file larger than expected (none of it can be
    // trusted), while a smaller one is resumed from its size.
    Existing inspect(qint64 expectedSize, const QString& checkSum);
    QString blockingFile() const { return m_qsBlocking; }
    qint64 resumeOffset() const { return m_nResumeOffset; }

    // Opens the file without following a link; a new file is marked as this program's, an
    // existing one is taken only with that mark. The file never grows beyond sizeLimit bytes: a
    // write past it fails after what fits. An update file's bytes go through the digest, which
    // must outlive the session (it is kept for the next transfer of the file). False with the reason.
    bool open(qint64 sizeLimit, QString* reason, PartialFileDigest* digest = nullptr);
    // The open file goes to the user who called sudo, in a folder that is that user's own.
    void giveToSudoUser();
    bool isOpen() const;
    QIODevice* device() const;
    // The transfer failed because the answer was longer than the limit.
    bool exceededLimit() const;
    // The server ignored the range and sends the whole file: start the partial file over.
    void restartFromZero();
    // Closes the file (its buffer goes out) and keeps it on disk.
    void close();
    // Closes the file and deletes it.
    void discard();
    qint64 size() const;

    // After the transfer, in this order: the size the server announced, the rename of the
    // partial file to the target (an existing target makes it fail), the checksum of the
    // target (a file that does not match is deleted; *found gets its MD5 then).
    bool hasSize(qint64 expectedSize) const;
    bool publish();
    bool matchesChecksum(const QString& checkSum, QString* found = nullptr) const;

private:
    QString partialName() const;
    // The file of that name in the folder, as the transfer wrote it: its MD5, empty when unreadable.
    QString md5Of(const QString& name) const;
    qint64 sizeOf(const QString& name) const;

    Kind m_kind;
    std::shared_ptr<const DownloadFolder> m_folder; // null when it could not be reached
    QString m_qsFolderWhy;
    QString m_fileName;
    QString m_target;
    QString m_qsBlocking;
    qint64 m_nResumeOffset = 0;
    PartialFileDigest* m_pDigest = nullptr;
    std::unique_ptr<SizeBoundFile> m_file;
};
