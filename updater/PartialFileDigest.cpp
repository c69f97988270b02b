#include "updater/PartialFileDigest.h"

#include <QFile>

#include <sys/stat.h>

namespace {
// The worker reads at most kPiece bytes per turn, and wakes for no less unless the writer waits for
// it or the transfer settles. Few wake-ups: two threads that wake each other often end up taking
// turns on one processor.
const qint64 kPiece = 2 * 1024 * 1024;
} // namespace

PartialFileDigest::PartialFileDigest(qint64 maxLag)
    : m_nMaxLag(qMax<qint64>(maxLag, 2 * kPiece))
    // The writer goes on as soon as the worker took a few pieces: on a busy machine the transfer
    // takes long to get going again (the sender sleeps too), and a worker that runs out of bytes
    // meanwhile loses the time for good.
    , m_nResumeLag(m_nMaxLag - qMax<qint64>(kPiece, m_nMaxLag / 8))
{
}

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
    settle();
    Identity now;
    const bool same = path == m_qsPath && identify(fd, QString(), &now) && now == m_identity;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fd = fd;
        if (m_bValid && same && present == m_nLength)
            return;
        // The bytes already there are read first, as the new ones will be.
        m_qsPath = path;
        m_md5.reset();
        m_nLength = present;
        m_nHashed = 0;
        m_bValid = m_md5.isValid();
        if (!m_thread.joinable())
            m_thread = std::thread(&PartialFileDigest::hashLoop, this);
    }
    m_cond.notify_all();
}

void PartialFileDigest::appended(qint64 length)
{
    if (length <= 0)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_bValid)
        return;
    m_nLength += length;
    if (m_bWorkerIdle && m_nLength - m_nHashed >= kPiece)
        m_cond.notify_all();
    if (m_nLength - m_nHashed <= m_nMaxLag)
        return;
    m_bWriterWaits = true;
    m_cond.notify_all();
    m_cond.wait(lock, [this] { return m_bStop || !m_bValid || m_nLength - m_nHashed <= m_nResumeLag; });
    m_bWriterWaits = false;
}

void PartialFileDigest::hashLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_bWorkerIdle = true;
        m_cond.wait(lock, [this] {
            const qint64 waiting = m_nLength - m_nHashed;
            return m_bStop || (m_bValid && waiting > 0 && (waiting >= kPiece || m_bWriterWaits || m_bSettling));
        });
        m_bWorkerIdle = false;
        if (m_bStop)
            return;
        const qint64 at = m_nHashed;
        const qint64 count = qMin(kPiece, m_nLength - at);
        const int fd = m_fd;
        m_bBusy = true;
        lock.unlock();
        // Short of the bytes the writer says are there: the file changed under it.
        const bool read = m_md5.addFile(fd, quint64(at), quint64(count));
        lock.lock();
        m_bBusy = false;
        if (read)
            m_nHashed = at + count;
        else
            m_bValid = false;
        if (m_bWriterWaits || m_bSettling || !read)
            m_cond.notify_all();
    }
}

void PartialFileDigest::settle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bSettling = true;
    m_cond.notify_all();
    m_cond.wait(lock, [this] { return !m_bBusy && (!m_bValid || m_nHashed >= m_nLength); });
    m_bSettling = false;
}

void PartialFileDigest::restart()
{
    settle();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_md5.reset();
    m_nLength = 0;
    m_nHashed = 0;
    m_bValid = m_md5.isValid();
}

void PartialFileDigest::closed(const QString& path)
{
    settle();
    Identity now;
    const bool known = path == m_qsPath && identify(-1, path, &now);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_fd = -1;
    m_identity = now;
    m_bValid = m_bValid && known && m_identity.size == m_nLength;
}

void PartialFileDigest::drop()
{
    settle();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_fd = -1;
    m_bValid = false;
}

QString PartialFileDigest::digestOf(const QString& path)
{
    settle();
    Identity now;
    if (!identify(-1, path, &now))
        return QString();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_bValid || !(now == m_identity))
        return QString();
    return m_md5.hexResult();
}
