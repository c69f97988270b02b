#pragma once
// The MD5 of an update file's partial file while this program appends to it. A worker thread of
// its own reads the appended bytes back from the file (through the session's descriptor, from the
// page cache) and hashes them, so the transfer neither waits for the hash nor copies its bytes for
// it: the transfer does what an unchecked download does, the worker what md5sum does, side by side.
// The writer is held back only when the worker falls far behind. The digest outlives one transfer
// of the file: a background chunk or a step repeated after a proxy challenge goes on from it, and a
// transfer that resumes another run's partial file has the bytes already there read first. Any
// doubt (the file changed between transfers, a read that comes short) drops the digest, and the
// caller hashes the file.
//
// Threads: every member is called from the transfer's thread; the worker touches the digest and
// the counts under the one mutex. The descriptor must stay open until settle() has returned.

#include "common/Md5Digest.h"

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

class PartialFileDigest {
public:
    // The writer is held back while the worker is more than maxLag bytes behind. The bytes still to
    // be read are fresh in the page cache; the default lets the writer run well ahead, so that the
    // worker, which decides how long the whole takes, never waits for the transfer to catch up.
    static constexpr qint64 DEFAULT_MAX_LAG = 256 * 1024 * 1024;
    explicit PartialFileDigest(qint64 maxLag = DEFAULT_MAX_LAG);
    ~PartialFileDigest();
    PartialFileDigest(const PartialFileDigest&) = delete;
    PartialFileDigest& operator=(const PartialFileDigest&) = delete;

    // The partial file at path is open (readable through fd) and holds `present` bytes.
    void resume(const QString& path, int fd, qint64 present);
    // `length` bytes were written at the end of the file.
    void appended(qint64 length);
    // The file is about to be emptied and starts over.
    void restart();
    // Returns once everything appended has been read: before the descriptor closes.
    void settle();
    // The file is closed: what is on disk under path is what was hashed, or the digest is dropped.
    void closed(const QString& path);
    void drop();
    // The digest of the file at path when it is the file hashed (renamed or not); empty otherwise.
    QString digestOf(const QString& path);

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = -1;
        qint64 mtimeSec = 0;
        long mtimeNsec = 0;
        bool operator==(const Identity& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && mtimeSec == o.mtimeSec &&
                   mtimeNsec == o.mtimeNsec;
        }
    };
    static bool identify(int fd, const QString& path, Identity* id);
    void hashLoop();

    QString m_qsPath;
    Identity m_identity;   // of the file when it was last closed
    const qint64 m_nMaxLag;
    const qint64 m_nResumeLag; // the held writer goes on once the worker is no more behind

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bValid = false; // m_md5 holds, or will once read, the first m_nLength bytes of the file
    qint64 m_nLength = 0;  // bytes of the file the digest covers
    qint64 m_nHashed = 0;  // of them, read and hashed
    bool m_bBusy = false;  // the worker reads outside the lock
    bool m_bWorkerIdle = false;
    bool m_bWriterWaits = false;
    bool m_bSettling = false;
    int m_fd = -1;
    bool m_bStop = false;
    Md5Digest m_md5;
    std::thread m_thread;
};
