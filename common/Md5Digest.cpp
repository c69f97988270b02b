/*
 * Feeds bytes into one OpenSSL MD5 context and reads the digest from a copy of it. File ranges go
 * through addData block by block, so both kinds of input share the same state and validity flag. A
 * failed OpenSSL call clears that flag, and later data is ignored until a reset or an assignment
 * from a valid digest succeeds.
 */
#include "common/Md5Digest.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include <errno.h>
#include <unistd.h>

namespace {

// Fills the buffer from offset; false on an error or when the file ends early.
bool readFully(int fd, unsigned char* buffer, size_t count, off_t offset)
{
    size_t done = 0;
    while (done < count) {
        // pread takes an explicit offset, so the descriptor's own position neither matters nor
        // moves.
        const ssize_t n = pread(fd, buffer + done, count - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

Md5Digest::Md5Digest()
    : m_ctx(EVP_MD_CTX_new())
{
    reset();
}

Md5Digest::~Md5Digest() { EVP_MD_CTX_free(m_ctx); }

// A source that is not valid gives a copy that is not valid either, rather than an empty digest
// that looks usable.
Md5Digest::Md5Digest(const Md5Digest& other)
    : m_ctx(EVP_MD_CTX_new())
{
    m_bValid = m_ctx && other.isValid() && EVP_MD_CTX_copy_ex(m_ctx, other.m_ctx) == 1;
}

Md5Digest& Md5Digest::operator=(const Md5Digest& other)
{
    if (this != &other)
        m_bValid = m_ctx && other.isValid() && EVP_MD_CTX_copy_ex(m_ctx, other.m_ctx) == 1;
    return *this;
}

void Md5Digest::reset()
{
    m_bValid = m_ctx && EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr) == 1;
}

void Md5Digest::addData(const void* data, size_t length)
{
    if (isValid() && length > 0)
        m_bValid = EVP_DigestUpdate(m_ctx, data, length) == 1;
}

// Stopping early leaves the blocks already hashed in the state and does not clear the valid flag,
// so after false the caller must reset before using the digest again.
bool Md5Digest::addFile(int fd, quint64 offset, quint64 length, int (*callback)(void*), void* userData)
{
    const quint64 kChunk = 0x1000000;
    // Blocks small enough to stay in the processor cache between the copy and the hash.
    const size_t kBlock = 256 * 1024;
    if (length == 0)
        return isValid();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(std::min<quint64>(length, kBlock))]);
    const quint64 end = offset + length;
    // For 40 MiB the callback runs at 0, 16 and 32 MiB; a full chunk is then read as 64 blocks of
    // 256 KiB.
    for (quint64 at = offset; at < end;) {
        if (callback && callback(userData) >= 1)
            return false;
        const quint64 chunkEnd = std::min(end, at + kChunk);
        while (at < chunkEnd) {
            const size_t count = size_t(std::min<quint64>(chunkEnd - at, kBlock));
            if (!readFully(fd, buffer.get(), count, off_t(at)))
                return false;
            addData(buffer.get(), count);
            at += count;
        }
    }
    return isValid();
}

QString Md5Digest::hexResult() const
{
    if (!isValid())
        return QString();
    // Finishing consumes a context: finish a copy so that more data can follow.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_ctx) != 1 || EVP_DigestFinal_ex(copy.get(), md, &mdLength) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(mdLength)).toHex());
}
