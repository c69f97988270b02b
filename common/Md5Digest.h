#pragma once
// The program's one MD5 routine (OpenSSL's): bytes as they arrive, or a range of an open file.
// A copy carries the state so far; a digest can be read at any point and more data added after.

#include <QString>

#include <cstddef>

struct evp_md_ctx_st;

class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest& other);
    Md5Digest& operator=(const Md5Digest& other);

    // False when OpenSSL could not give a context or one of its calls failed: no result then.
    bool isValid() const { return m_ctx && m_bValid; }
    void reset();
    void addData(const void* data, size_t length);
    // Adds `length` bytes of the file from `offset`, read (not mapped: a file that shrinks under a
    // mapping kills the process, and on our virtual machines a newly mapped page costs more than
    // the copy it saves: hashing through a mapping took twice the CPU time). The callback is asked
    // before every 16 MiB; a result of 1 or more cancels. False when cancelled or when the bytes
    // cannot all be read (the file shrank).
    bool addFile(int fd, quint64 offset, quint64 length, int (*callback)(void*) = nullptr,
                 void* userData = nullptr);
    // 32 lower-case hex digits of what was added so far; empty when not valid.
    QString hexResult() const;

private:
    evp_md_ctx_st* m_ctx;
    bool m_bValid = true;
};
