#pragma once
// TLS straight on a connection's own descriptor, for its I/O thread alone. OpenSSL receives from
// the socket into the caller's buffer and writes the caller's bytes as records of the largest size
// into the socket: no socket object's buffers between, and the kernel's TLS takes the records where
// the kernel has it. The suites, the identity and the peer's fingerprint are set and taken here only.

#include "platform/communication/TlsIdentity.h"

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace Relocor {
namespace IOChannel {

class TlsChannel {
public:
    enum Status {
        Done,        // the call did its work
        WantRead,    // call again once the socket is readable
        WantWrite,   // call again once the socket is writable
        PeerEnded,   // the peer closed or reset the connection
        Failed       // ErrorText() says why
    };

    // Takes over `fd` (a connected, non-blocking stream socket) and the bytes already read from it
    // (`early`, given to OpenSSL first). The server end presents `identity`; the client end, with
    // `identity` null, accepts any certificate: the caller compares PeerFingerprint() with its pin.
    static std::unique_ptr<TlsChannel> Create(int fd, const QByteArray& early, const TlsIdentity* identity,
                                              QString* error);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    int Fd() const { return m_fd; }
    Status Handshake();
    // Bytes read (> 0), or 0 with `*status` saying why none were.
    qint64 Read(char* data, qint64 size, Status* status);
    // Bytes taken (> 0), or 0 with `*status`. After WantWrite the next call must offer the same
    // bytes again (at least as many, from the same start).
    qint64 Write(const char* data, qint64 size, Status* status);
    // Decrypted or received bytes wait inside the channel: read again without waiting for the socket.
    bool HasPending() const;
    // SHA-256 of the peer certificate's DER form (of no bytes when the peer showed none).
    QByteArray PeerFingerprint() const;
    QString ErrorText() const { return m_error; }
    // Closes the descriptor now; every later call fails.
    void CloseFd();

private:
    TlsChannel() = default;
    Status Classify(int result);
    // One SSL_read or SSL_write (`call`) on the socket, with its outcome in `*status`.
    qint64 Transfer(int (*call)(SSL*, void*, int), void* data, qint64 size, Status* status);

    int m_fd = -1;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    QByteArray m_early;   // read by the prefix BIO
    QString m_error;
};

} // namespace IOChannel
} // namespace Relocor
