#pragma once
// The MD5 of an update file's partial file, taken from the bytes as this program appends them.
// The hashing runs on a thread of its own, fed in order through a few bounded buffers, so the
// transfer does not wait for it. The digest outlives one transfer of the file: a background
// chunk or a step repeated after a proxy challenge goes on from it, and a transfer that resumes
// another run's partial file reads the bytes already there once, at its start. Any doubt (the
// file changed between transfers, a short write) drops the digest, and the caller hashes the file.

#include "common/Md5Digest.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

class PartialFileDigest {
public:
    PartialFileDigest() = default;
    ~PartialFileDigest();
    PartialFileDigest(const PartialFileDigest&) = delete;
    PartialFileDigest& operator=(const PartialFileDigest&) = delete;

    // The partial file at path is open (readable through fd) and holds `present` bytes.
    void resume(const QString& path, int fd, qint64 present);
    // Bytes appended to the file.
    void add(const char* data, qint64 length);
    // The file was emptied and starts over.
    void restart();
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
    void queueFilling();
    void drain();
    void hashLoop();

    QString m_qsPath;
    Identity m_identity;   // of the file when it was last closed
    bool m_bValid = false; // m_md5 holds the first m_nLength bytes of the file at m_qsPath
    qint64 m_nLength = 0;
    Md5Digest m_md5;       // the worker's while it is busy, the caller's once drained

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::vector<char>> m_queue;
    std::vector<std::vector<char>> m_spare;
    std::vector<char> m_filling;
    bool m_bBusy = false;
    bool m_bStop = false;
    std::thread m_thread;
};
