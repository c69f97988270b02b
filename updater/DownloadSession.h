#pragma once
// One file in transfer: where it lands, the partial file that a later run resumes from, and the
// checks that turn a finished transfer into the update file (size, rename, MD5). The session
// owns the open file; destroying it closes the file and leaves it on disk.

#include <QString>
#include <QUrl>

#include <memory>

class QFile;
class QIODevice;

// MD5 of the whole file as 32 lower-case hex digits; empty when the file cannot be read.
QString GetFileMd5Hex(const QString& filePath);

class DownloadSession {
public:
    enum class Kind {
        UpdateFile, // appended to "<target>.zlvupd-part", renamed to the target once complete
        WholeFile,  // written straight to the target, truncated first (the update list)
    };
    static const char* const PARTIAL_SUFFIX;

    // The target is the folder joined with the last component of the URL's path.
    DownloadSession(Kind kind, const QString& folder, const QUrl& url);
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    Kind kind() const { return m_kind; }
    QString fileName() const { return m_fileName; }
    // "", "." and ".." name no file in the folder.
    bool hasUsableName() const;
    QString targetPath() const { return m_target; }
    // The file the transfer writes: the partial file, or the target itself.
    QString filePath() const;
    QString absoluteFolder() const;

    // A target already in the folder counts as downloaded when it is ours, of the expected size
    // and, when a checksum is given, of that MD5. Otherwise it is deleted and the answer is false.
    bool keepExistingTarget(qint64 expectedSize, const QString& checkSum) const;

    // Before the transfer: true when the partial file already holds the expected size, so the
    // checks follow without a request. A larger one is deleted (none of it can be trusted); a
    // smaller one is resumed from its size.
    bool partialIsComplete(qint64 expectedSize);
    qint64 resumeOffset() const { return m_nResumeOffset; }

    // Opens the file without following a link and never reusing another user's file; false
    // with the reason. A run under sudo hands the file to the user who called sudo.
    bool open(QString* reason);
    bool isOpen() const;
    QIODevice* device() const;
    // The server ignored the range and sends the whole file: start the partial file over.
    void restartFromZero();
    // Closes the file (its buffer goes out) and keeps it on disk.
    void close();
    // Closes the file and deletes it.
    void discard();
    qint64 size() const;

    // After the transfer, in this order: the size the server announced, the rename of the
    // partial file to the target (an existing target makes it fail), the checksum of the
    // target (a file that does not match is deleted).
    bool hasSize(qint64 expectedSize) const;
    bool publish();
    bool matchesChecksum(const QString& checkSum) const;

private:
    Kind m_kind;
    QString m_fileName;
    QString m_target;
    qint64 m_nResumeOffset = 0;
    std::unique_ptr<QFile> m_file;
};
