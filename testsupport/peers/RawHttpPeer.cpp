/*
 * Serves scripted HTTP exchanges from one background thread, which accepts a connection, does the
 * TLS handshake if there is a context, runs the handler and closes before it accepts the next.
 * Reads pass through receive(), whose waits also watch an eventfd, so stop() can interrupt them.
 * readRequest() leaves the bytes after a head in m_pending, where readBytes() looks first. The
 * list of heads is shared with the test's thread under m_mutex.
 */
#include "testsupport/peers/RawHttpPeer.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <vector>

RawHttpPeer::RawHttpPeer(Handler handler) : m_handler(std::move(handler))
{
    listenAndRun();
}

RawHttpPeer::RawHttpPeer(Handler handler, const QString& certificatePem, const QString& keyPem)
    : m_handler(std::move(handler))
{
    m_ctx = SSL_CTX_new(TLS_server_method());
    // If the certificate or key does not load, nothing listens: port() stays 0 and no thread
    // starts.
    if (!m_ctx || SSL_CTX_use_certificate_chain_file(m_ctx, certificatePem.toLocal8Bit().constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_ctx, keyPem.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        return;
    listenAndRun();
}

void RawHttpPeer::listenAndRun()
{
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname()
    // reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listenFd, 16) != 0 || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    m_nPort = ntohs(addr.sin_port);
    // The thread starts last because run() uses both descriptors at once, and port() must be set
    // before a test asks for it.
    m_thread = std::thread([this] { run(); });
}

RawHttpPeer::~RawHttpPeer()
{
    // The thread polls both descriptors and uses the TLS context, so it must be joined before they
    // are released.
    stop();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    SSL_CTX_free(m_ctx);
}

void RawHttpPeer::stop()
{
    // Nothing reads the eventfd, so after one write it stays readable and wakes every later poll
    // too, in run() and in a connection alike.
    const uint64_t one = 1;
    if (m_stopFd >= 0 && write(m_stopFd, &one, sizeof one) < 0)
        return;
    // A joined thread is no longer joinable, so the destructor can repeat an explicit stop(). A
    // handler must not call this, since its thread would be joining itself.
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
        // The stop is checked before accept, so it wins over a client that is already queued.
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the handshake, so a client that fails TLS is included.
        ++m_nConnections;
        Connection connection(*this, fd);
        if (m_ctx) {
            // Non-blocking under TLS: every wait is a poll that also sees the peer's stop.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            connection.m_ssl = SSL_new(m_ctx);
            SSL_set_fd(connection.m_ssl, fd);
            int r;
            // OpenSSL says which direction it needs, and the loop waits for that one and tries
            // again. The 5 seconds apply to each wait, not to the whole handshake.
            while ((r = SSL_accept(connection.m_ssl)) != 1) {
                const int e = SSL_get_error(connection.m_ssl, r);
                if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
                    !connection.waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 5000))
                    break;
            }
            if (r == 1)
                m_handler(connection);
        } else {
            m_handler(connection);
        }
        // Does nothing if the handler already ended the connection, since m_fd is then -1.
        connection.end(Connection::End::Close);
    }
}

bool RawHttpPeer::Connection::waitFor(short events, int timeoutMs)
{
    pollfd fds[2] = {{m_fd, events, 0}, {m_peer.m_stopFd, POLLIN, 0}};
    // Any event on the connection counts, including a hang-up or error, so the following read
    // reports it. A stop gives false even when data is ready.
    return poll(fds, 2, timeoutMs) > 0 && !(fds[1].revents & POLLIN) && fds[0].revents;
}

qint64 RawHttpPeer::Connection::receive(char* data, qint64 size, int timeoutMs)
{
    if (m_fd < 0)
        return 0;
    QElapsedTimer timer;
    timer.start();
    // A negative time waits without end.
    const auto left = [&] { return timeoutMs < 0 ? -1 : qMax(0, timeoutMs - int(timer.elapsed())); };
    for (;;) {
        if (!m_ssl) {
            if (!waitFor(POLLIN, left()))
                return 0;
            const ssize_t n = recv(m_fd, data, size_t(size), 0);
            return n > 0 ? n : 0;
        }
        // Read before polling: OpenSSL may already hold decrypted bytes, and for those the socket
        // would not become readable again.
        const int n = SSL_read(m_ssl, data, int(size));
        if (n > 0)
            return n;
        const int e = SSL_get_error(m_ssl, n);
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || left() == 0 ||
            !waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left()))
            return 0;
    }
}

void RawHttpPeer::Connection::end(End how)
{
    if (m_fd < 0)
        return;
    if (how == End::CloseNotify && m_ssl) {
        // One close_notify; the client's own is not waited for.
        SSL_shutdown(m_ssl);
    }
    if (how == End::Reset) {
        // Lingering enabled with zero seconds makes close() drop unsent data and send a reset.
        const linger abortive{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    if (how == End::Linger) {
        ::shutdown(m_fd, SHUT_WR);
        char buffer[65536];
        // The 30 seconds start again after each read. Under TLS this takes the raw encrypted
        // bytes, which is enough because they are only thrown away.
        while (waitFor(POLLIN, 30000)) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break;
        }
    }
    SSL_free(m_ssl);
    m_ssl = nullptr;
    ::close(m_fd);
    // Marks the connection as ended: receive() then returns 0, send() returns false and another
    // end() does nothing.
    m_fd = -1;
}

QByteArray RawHttpPeer::Connection::readRequest(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // For "GET / HTTP/1.1" and its empty line the index is 14, so 18 bytes are taken; what
        // follows stays for readBytes() or the next request.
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
        char buffer[4096];
        const qint64 n = receive(buffer, sizeof buffer, left);
        // A head cut short is not recorded in the requests, and its bytes stay in m_pending.
        if (n <= 0)
            return QByteArray();
        m_pending.append(buffer, int(n));
    }
}

QByteArray RawHttpPeer::Connection::readBytes(qint64 length, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Part of the body may have arrived with the head: with length 10 and 4 bytes pending, 6 are
    // left to read.
    QByteArray bytes = m_pending.left(int(qMin<qint64>(length, m_pending.size())));
    m_pending.remove(0, bytes.size());
    std::vector<char> buffer(256 * 1024);
    while (bytes.size() < length) {
        const int left = timeoutMs - int(timer.elapsed());
        // Asking for no more than the remainder keeps the start of a following request out of this
        // body.
        const qint64 n = left <= 0 ? 0 : receive(buffer.data(), qMin<qint64>(qint64(buffer.size()), length - bytes.size()), left);
        if (n <= 0)
            break;
        bytes.append(buffer.data(), int(n));
    }
    return bytes;
}

bool RawHttpPeer::Connection::send(const QByteArray& bytes)
{
    if (m_fd < 0)
        return false;
    for (qint64 done = 0; done < bytes.size();) {
        if (!m_ssl) {
            // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE
            // that would end the test process.
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
            continue;
        }
        // After a wait the same pointer and length are passed again, as OpenSSL requires for a
        // retried write; `done` moves only on success.
        const int n = SSL_write(m_ssl, bytes.constData() + done, int(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        const int e = SSL_get_error(m_ssl, n);
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
            !waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 10000))
            return false;
    }
    return true;
}

void RawHttpPeer::Connection::stall()
{
    char buffer[4096];
    while (receive(buffer, sizeof buffer, -1) > 0) {
    }
}
