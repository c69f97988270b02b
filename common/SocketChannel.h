#pragma once
// A connected stream socket's own descriptor, plain or under TLS, used by one thread at a time.
// Reads go from the kernel into the caller's buffer, writes from the caller's bytes into the
// kernel; under TLS, OpenSSL receives straight from the socket and writes records of the largest
// size straight into it (the kernel's TLS takes them where the kernel has it). No socket object's
// buffers lie between: a socket object only makes or accepts the connection and hands its
// descriptor over (TakeOver). The suites, the identity and the peer checks are set here only.
//
// One TLS policy for every end the programs open, client or server: TLS 1.2 or later; TLS 1.2 only
// with forward secrecy and authenticated encryption (kTls12Suites, no CBC or SHA-1 suite; TLS 1.3's
// suites are all of that kind); a close without the peer's close_notify is told apart from an
// orderly end (EndedCleanly), so that a reader whose length is not known sees the truncation; a
// server's name is checked against its alternative names without partial wildcards, an address
// against its address entries only, and the subject's common name only when the certificate has
// no alternative names at all.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <QString>

#include <csignal>
#include <functional>
#include <memory>

class QAbstractSocket;
class QObject;
class QSocketNotifier;

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class SocketChannel {
public:
    // The TLS 1.2 suites every end offers, in OpenSSL's notation, most preferred first.
    static const char kTls12Suites[];

    enum Status {
        Done,        // the call did its work
        WantRead,    // call again once the socket is readable
        WantWrite,   // call again once the socket is writable
        PeerEnded,   // the peer closed or reset the connection (EndedCleanly tells which)
        Failed       // ErrorText() says why
    };

    // What a TLS end presents and checks.
    struct TlsSetup {
        bool server = false;
        // The end's own key and certificate: a server needs them, a client presents them when set.
        QSslKey key;
        QSslCertificate certificate;
        // A client end checks the server's chain against `caCertificates` (the system's store when
        // there are none): each failed check is kept (PeerErrors) and the handshake goes on, so
        // the caller decides. Without it, any certificate is taken and the caller compares
        // PeerFingerprint() with its pin.
        bool verifyPeer = false;
        QList<QSslCertificate> caCertificates;
        QString serverName;   // sent as the TLS server name when not empty
    };

    // OpenSSL writes to the socket with write(2): a peer that reset the connection must end in
    // EPIPE, not in SIGPIPE for the whole process. A batch blocks SIGPIPE on this thread while it
    // lives and takes one raised meanwhile. Every TLS call makes one of its own; a caller that
    // holds one around a loop of calls spares each of them those four system calls.
    class Batch {
    public:
        explicit Batch(SocketChannel& channel);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        SocketChannel* m_channel = nullptr;   // null where another batch holds the channel, or without TLS
        sigset_t m_pipe;
        sigset_t m_old;
        bool m_wasPending = false;
    };

    // Duplicates the descriptor of a connected socket object, takes the bytes it has read already
    // into `early` and aborts it: its descriptor closes, the duplicate (non-blocking, close-on-exec)
    // holds the connection. -1 with errno on failure, the socket object left as it was.
    static int TakeOver(QAbstractSocket* socket, QByteArray* early);

    // Each takes over `fd` (a connected, non-blocking stream socket) and the bytes already read
    // from it (`early`, read first). A channel that cannot be made closes `fd`.
    static std::unique_ptr<SocketChannel> Plain(int fd, const QByteArray& early);
    static std::unique_ptr<SocketChannel> Tls(int fd, const QByteArray& early, const TlsSetup& setup, QString* error);
    ~SocketChannel();
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    int Fd() const { return m_fd; }
    // Calls `onActivity` in `context` (on this thread) whenever the socket is readable, and while
    // WatchWrites is on, writable.
    void Watch(QObject* context, const std::function<void()>& onActivity);
    // On after a call said WantWrite (or to come back once the loop came round); off once called.
    void WatchWrites(bool on);
    // Stops the watch (a kept connection between two uses: nobody would take its calls).
    void Unwatch();
    // A plain channel gives up its descriptor and the early bytes it has not handed out yet (what
    // follows a proxy's answer to CONNECT, for a TLS channel on the same connection). The channel is
    // closed; the descriptor stays open and is the caller's.
    int ReleaseFd(QByteArray* unread);
    bool IsTls() const { return m_ssl != nullptr; }
    // Done at once for a plain channel.
    Status Handshake();
    // Bytes read (> 0), or 0 with `*status` saying why none were.
    qint64 Read(char* data, qint64 size, Status* status);
    // Bytes taken (> 0), or 0 with `*status`. Under TLS, after WantWrite the next call must offer
    // the same bytes again (at least as many, from the same start).
    qint64 Write(const char* data, qint64 size, Status* status);
    // A lean TLS channel keeps no buffers between records and reads ahead one record at most: for a
    // peer that has earned nothing yet (a connection before its login), so that many of them cost
    // little. Off at first; nothing changes for a plain channel.
    void SetLean(bool lean);
    // Received or decrypted bytes wait inside the channel: read again without waiting for the socket.
    bool HasPending() const;
    // After PeerEnded: the peer ended the stream in order (a TLS close_notify, a plain FIN), not by
    // a reset or a TCP close in the middle of TLS, which an attacker on the path can forge.
    bool EndedCleanly() const { return m_cleanEnd; }
    // Between exchanges of a kept connection: nothing has arrived and the peer has not closed, so
    // the next request may go out on it.
    bool IsIdleOpen() const;
    // SHA-256 of the peer certificate's DER form (of no bytes when the peer showed none).
    QByteArray PeerFingerprint() const;
    // The peer's certificates as it sent them, its own first.
    QList<QSslCertificate> PeerChain() const;
    // After the handshake of a verifying client end: its failed checks of the peer, as a TLS socket
    // object reports them. First the name (HostNameMismatch when the certificate does not name
    // `peerName`, see CertificateNames; NoPeerCertificate when there is none), then the chain's,
    // from the leaf up.
    QList<QSslError> PeerErrors(const QString& peerName) const;
    // Whether a certificate (DER) names `peerName`: an address only by an address entry, a host
    // name by its DNS entries (a wildcard only as the whole left-most label), or by the subject's
    // common name when the certificate has no alternative names.
    static bool CertificateNames(const QByteArray& der, const QString& peerName);
    QString ErrorText() const { return m_error; }
    // Stops the watch and closes the descriptor now; every later call fails.
    void CloseFd();

private:
    SocketChannel() = default;
    static int OnVerify(int ok, struct x509_store_ctx_st* store);
    // A context for `setup` (the caller's reference), or null with `*error`.
    static SSL_CTX* NewContext(const TlsSetup& setup, QString* error);
    // The one context of the server ends with this identity, made on first use: a new reference.
    static SSL_CTX* ServerContext(const TlsSetup& setup, QString* error);
    Status Classify(int result);
    // One SSL_read or SSL_write (`call`) on the socket, with its outcome in `*status`.
    qint64 Transfer(int (*call)(SSL*, void*, int), void* data, qint64 size, Status* status);
    // The early bytes, then the socket, for a plain channel.
    qint64 PlainRead(char* data, qint64 size, Status* status);
    // What errno says of a failed receive (`reading`) or send.
    Status PlainFailure(bool reading);

    // A failed check of the peer's chain: OpenSSL's X509_V_ERR_* code and the certificate's depth
    // (an index into PeerChain()).
    struct VerifyError {
        int code;
        int depth;
    };

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    QByteArray m_early;   // read first (by the prefix BIO under TLS)
    int m_earlyAt = 0;
    QList<VerifyError> m_verifyErrors;
    QString m_error;
    bool m_batched = false;   // a Batch holds SIGPIPE off
    bool m_cleanEnd = false;  // the last PeerEnded was an orderly end
};
