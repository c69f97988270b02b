#include "updater/PartialFileDigest.h"

#include <QFile>

#include <sys/stat.h>

namespace {
// Buffers of this size go to the hashing thread; at most this many wait, which bounds the memory.
const size_t kBufferSize = 1024 * 1024;
const size_t kMaxQueued = 8;
} // namespace

PartialFileDigest::~PartialFileDigest()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bStop = true;
    }
    m_cond.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool PartialFileDigest::identify(int fd, const QString& path, Identity* id)
{
    struct stat st;
    if ((fd >= 0 ? fstat(fd, &st) : stat(QFile::encodeName(path).constData(), &st)) != 0)
        return false;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    id->size = qint64(st.st_size);
    id->mtimeSec = qint64(st.st_mtim.tv_sec);
    id->mtimeNsec = st.st_mtim.tv_nsec;
    return true;
}

void PartialFileDigest::resume(const QString& path, int fd, qint64 present)
{
    drain();
    Identity now;
    if (m_bValid && path == m_qsPath && identify(fd, QString(), &now) && now == m_identity && present == m_nLength)
        return;
    m_qsPath = path;
    m_md5.reset();
    m_nLength = present;
    m_bValid = m_md5.addFile(fd, 0, quint64(present));
}

void PartialFileDigest::add(const char* data, qint64 length)
{
    if (!m_bValid || length <= 0)
        return;
    m_nLength += length;
    while (length > 0) {
        if (m_filling.capacity() < kBufferSize)
            m_filling.reserve(kBufferSize);
        const size_t n = std::min(size_t(length), kBufferSize - m_filling.size());
        m_filling.insert(m_filling.end(), data, data + n);
        data += n;
        length -= qint64(n);
        if (m_filling.size() == kBufferSize)
            queueFilling();
    }
}

void PartialFileDigest::queueFilling()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&PartialFileDigest::hashLoop, this);
    m_cond.wait(lock, [this] { return m_queue.size() < kMaxQueued; });
    m_queue.push_back(std::move(m_filling));
    m_filling.clear();
    if (!m_spare.empty()) {
        m_filling = std::move(m_spare.back());
        m_spare.pop_back();
    }
    m_cond.notify_all();
}

void PartialFileDigest::drain()
{
    if (!m_filling.empty())
        queueFilling();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_queue.empty() && !m_bBusy; });
}

void PartialFileDigest::hashLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cond.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
        if (m_bStop)
            return;
        std::vector<char> buffer = std::move(m_queue.front());
        m_queue.pop_front();
        m_bBusy = true;
        lock.unlock();
        m_md5.addData(buffer.data(), buffer.size());
        buffer.clear();
        lock.lock();
        m_bBusy = false;
        m_spare.push_back(std::move(buffer));
        m_cond.notify_all();
    }
}

void PartialFileDigest::restart()
{
    drain();
    m_md5.reset();
    m_nLength = 0;
    m_bValid = m_md5.isValid();
}

void PartialFileDigest::closed(const QString& path)
{
    drain();
    m_bValid = m_bValid && path == m_qsPath && identify(-1, path, &m_identity) && m_identity.size == m_nLength;
}

void PartialFileDigest::drop()
{
    drain();
    m_bValid = false;
}

QString PartialFileDigest::digestOf(const QString& path)
{
    drain();
    Identity now;
    if (!m_bValid || !identify(-1, path, &now) || !(now == m_identity))
        return QString();
    return m_md5.hexResult();
}
