#pragma once
// A loopback TCP server for the answers a real web server will not give on demand: bodies cut
// short, stalls, hand-made status lines, a proxy that asks for credentials, ends of a TLS stream
// with and without close_notify. Each connection is served in turn on the peer's own thread by the
// handler given to the constructor; plain TCP, or TLS with a certificate and key given as PEM files.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class RawHttpPeer {
public:
    class Connection {
    public:
        // Reads one request head (up to the empty line); empty when the client closed, the
        // peer stops or nothing came within the time.
        QByteArray readRequest(int timeoutMs = 5000);
        // Reads exactly `length` bytes after the head (a request body); fewer when the client
        // closed, the peer stops or the time ran out.
        QByteArray readBytes(qint64 length, int timeoutMs = 10000);
        bool send(const QByteArray& bytes);
        // Holds the connection open without sending until the client closes it or the peer stops.
        void stall();
        // How the connection ends, now: by the TLS close_notify and then the close (a plain
        // connection just closes), by the close alone, or by a reset; or, as a real server ends
        // one whose request it did not read whole, lingering: it stops writing and reads and drops
        // what still comes until the client closes (a close with unread bytes would be a reset,
        // which may take the answer with it). A handler that returns without one closes the
        // connection (without close_notify).
        enum class End { CloseNotify, Close, Reset, Linger };
        void end(End how);

    private:
        friend class RawHttpPeer;
        Connection(RawHttpPeer& peer, int fd) : m_peer(peer), m_fd(fd) {}
        // Bytes of the stream, waiting up to the time; 0 at its end, the peer's stop or the time.
        qint64 receive(char* data, qint64 size, int timeoutMs);
        bool waitFor(short events, int timeoutMs);
        RawHttpPeer& m_peer;
        int m_fd;
        struct ssl_st* m_ssl = nullptr;
        QByteArray m_pending;
    };
    using Handler = std::function<void(Connection&)>;

    explicit RawHttpPeer(Handler handler);
    // The same under TLS (any version and suite OpenSSL offers) with the certificate and key.
    RawHttpPeer(Handler handler, const QString& certificatePem, const QString& keyPem);
    ~RawHttpPeer();
    RawHttpPeer(const RawHttpPeer&) = delete;
    RawHttpPeer& operator=(const RawHttpPeer&) = delete;

    quint16 port() const { return m_nPort; }
    // Every request head read so far, in order.
    QList<QByteArray> requests() const;
    int connectionCount() const { return m_nConnections; }
    void stop();

private:
    void listenAndRun();
    void run();

    Handler m_handler;
    struct ssl_ctx_st* m_ctx = nullptr;
    int m_listenFd = -1;
    int m_stopFd = -1;
    quint16 m_nPort = 0;
    std::atomic<int> m_nConnections{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};
