#include "testsupport/peers/RawHttpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <vector>

RawHttpPeer::RawHttpPeer(Handler handler) : m_handler(std::move(handler))
{
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listenFd, 16) != 0 || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    m_nPort = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
}

RawHttpPeer::~RawHttpPeer()
{
    stop();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void RawHttpPeer::stop()
{
    const uint64_t one = 1;
    if (m_stopFd >= 0 && write(m_stopFd, &one, sizeof one) < 0)
        return;
    if (m_thread.joinable())
        m_thread.join();
}

QList<QByteArray> RawHttpPeer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void RawHttpPeer::run()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_nConnections;
        Connection connection(*this, fd);
        m_handler(connection);
        ::close(fd);
    }
}

QByteArray RawHttpPeer::Connection::readRequest(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int end = m_pending.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QByteArray head = m_pending.left(end + 4);
            m_pending.remove(0, end + 4);
            std::lock_guard<std::mutex> lock(m_peer.m_mutex);
            m_peer.m_requests.append(head);
            return head;
        }
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0)
            return QByteArray();
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_peer.m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, left) <= 0 || (fds[1].revents & POLLIN))
            return QByteArray();
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return QByteArray();
        m_pending.append(buffer, int(n));
    }
}

QByteArray RawHttpPeer::Connection::readBytes(qint64 length, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray bytes = m_pending.left(int(qMin<qint64>(length, m_pending.size())));
    m_pending.remove(0, bytes.size());
    std::vector<char> buffer(256 * 1024);
    while (bytes.size() < length) {
        const int left = timeoutMs - int(timer.elapsed());
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_peer.m_stopFd, POLLIN, 0}};
        if (left <= 0 || poll(fds, 2, left) <= 0 || (fds[1].revents & POLLIN))
            break;
        const ssize_t n = recv(m_fd, buffer.data(), size_t(qMin<qint64>(qint64(buffer.size()), length - bytes.size())), 0);
        if (n <= 0)
            break;
        bytes.append(buffer.data(), int(n));
    }
    return bytes;
}

bool RawHttpPeer::Connection::send(const QByteArray& bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void RawHttpPeer::Connection::stall()
{
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_peer.m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        char buffer[4096];
        if (recv(m_fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}
