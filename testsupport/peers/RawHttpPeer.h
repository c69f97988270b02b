#pragma once
// A loopback TCP server for the answers a real web server will not give on demand: bodies cut
// short, stalls, hand-made status lines, a proxy that asks for credentials. Each connection is
// served in turn on the peer's own thread by the handler given to the constructor.

#include <QByteArray>
#include <QList>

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

    private:
        friend class RawHttpPeer;
        Connection(RawHttpPeer& peer, int fd) : m_peer(peer), m_fd(fd) {}
        RawHttpPeer& m_peer;
        int m_fd;
        QByteArray m_pending;
    };
    using Handler = std::function<void(Connection&)>;

    explicit RawHttpPeer(Handler handler);
    ~RawHttpPeer();
    RawHttpPeer(const RawHttpPeer&) = delete;
    RawHttpPeer& operator=(const RawHttpPeer&) = delete;

    quint16 port() const { return m_nPort; }
    // Every request head read so far, in order.
    QList<QByteArray> requests() const;
    int connectionCount() const { return m_nConnections; }
    void stop();

private:
    void run();

    Handler m_handler;
    int m_listenFd = -1;
    int m_stopFd = -1;
    quint16 m_nPort = 0;
    std::atomic<int> m_nConnections{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};
