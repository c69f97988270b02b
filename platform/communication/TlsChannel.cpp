/*
 * Runs TLS over a connected socket, as the server when given an identity and as the client
 * otherwise. Create builds the context and the session, Handshake is repeated until it returns
 * Done, and Read and Write then move the bytes. Each of these makes one OpenSSL call and lets
 * Classify turn a failure into a Status; WantRead and WantWrite ask the caller to wait for the
 * socket and repeat the call. The channel owns the descriptor from the start of Create and closes
 * it even when Create fails.
 */
#include "platform/communication/TlsChannel.h"

#include "platform/communication/OsslPtr.h"
#include "platform/communication/TlsSuites.h"

#include <QCryptographicHash>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Relocor {
namespace IOChannel {

namespace {

// Read ahead: several records per receive, fewer system calls at full speed.
constexpr int kReadBufferSize = 256 * 1024;

QString opensslErrors(const char* what)
{
    QString text = QString::fromLatin1(what);
    // Takes the errors off the thread's queue, oldest first, which leaves the queue empty.
    while (const unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof(buffer));
        text += QStringLiteral(": ") + QString::fromLatin1(buffer);
    }
    return text;
}

// The suites both ends offer (TlsSuites.h); TLS 1.3's are OpenSSL's defaults, which a context has
// already.
bool setSuites(SSL_CTX* ctx)
{
    return SSL_CTX_set_cipher_list(ctx, kTls12Suites) == 1;
}

bool setIdentity(SSL_CTX* ctx, const TlsIdentity& identity)
{
    const QByteArray keyPem = identity.key.toPem();
    const QByteArray certPem = identity.certificate.toPem();
    // The memory BIOs read the PEM arrays in place, so the arrays are declared first and outlive
    // them.
    Ossl::BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    Ossl::BioPtr certBio(BIO_new_mem_buf(certPem.constData(), certPem.size()));
    Ossl::PKeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    Ossl::X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    // The context takes references of its own, so the local key and certificate can be freed on
    // return. The last check refuses a key that does not belong to the certificate.
    return key && cert && SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1
           && SSL_CTX_check_private_key(ctx) == 1;
}

// The bytes a socket object read before the channel took its descriptor come first, then the
// socket itself. Used only when there are such bytes: a plain socket BIO is what the kernel's TLS needs.
struct Prefix {
    const QByteArray* bytes;
    int at;
    int fd;
};

int prefixRead(BIO* bio, char* out, int size)
{
    auto* prefix = static_cast<Prefix*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    // Early bytes are handed out alone, not topped up from the socket, so a read cannot block
    // while some are left. With 5 early bytes and a size of 3, the calls return 3, then 2, and the
    // next one reads the socket.
    if (prefix->at < prefix->bytes->size()) {
        const int n = qMin(size, prefix->bytes->size() - prefix->at);
        memcpy(out, prefix->bytes->constData() + prefix->at, size_t(n));
        prefix->at += n;
        return n;
    }
    const ssize_t n = ::recv(prefix->fd, out, size_t(size), 0);
    // The retry flag makes OpenSSL report a wait for reading instead of an error. A 0, the peer's
    // end of the stream, passes through unflagged.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(n);
}

long prefixCtrl(BIO*, int cmd, long, void*)
{
    // There is nothing to flush, so that succeeds; 0 declines the other requests.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int prefixDestroy(BIO* bio)
{
    // Frees the record only: the bytes and the descriptor belong to the channel.
    delete static_cast<Prefix*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO* newPrefixBio(const QByteArray* bytes, int fd)
{
    // One method table for the process, made on the first call and kept, as each BIO made from it
    // points to it.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "read prefix, then socket");
        if (m) {
            BIO_meth_set_read(m, prefixRead);
            BIO_meth_set_ctrl(m, prefixCtrl);
            BIO_meth_set_destroy(m, prefixDestroy);
        }
        return m;
    }();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio) {
        BIO_set_data(bio, new Prefix{bytes, 0, fd});
        // BIO_read refuses a BIO that is not marked as initialised.
        BIO_set_init(bio, 1);
    }
    return bio;
}

// OpenSSL writes to the socket with write(2): a peer that reset the connection must end in EPIPE,
// not in SIGPIPE for the whole process. Blocked on this thread for one call; one it raised is taken.
class NoSigpipe {
public:
    NoSigpipe()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
        sigset_t pending;
        // A SIGPIPE pending before the call was not raised by it, so the destructor must leave
        // that one in place.
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~NoSigpipe()
    {
        sigset_t pending;
        // The signal is taken while it is still blocked, since restoring the old mask first would
        // deliver it. The zero timeout keeps sigtimedwait from waiting.
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            sigtimedwait(&m_pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
};

} // namespace

std::unique_ptr<TlsChannel> TlsChannel::Create(int fd, const QByteArray& early, const TlsIdentity* identity,
                                               QString* error)
{
    std::unique_ptr<TlsChannel> channel(new TlsChannel);
    channel->m_fd = fd;
    // The prefix BIO points to this member, not to the argument, so the bytes must stay unchanged
    // as long as the session can read them.
    channel->m_early = early;
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(identity ? TLS_server_method() : TLS_client_method());
    channel->m_ctx = ctx;
    if (!ctx) {
        *error = opensslErrors("no TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF
#ifdef SSL_OP_ENABLE_KTLS
                                 | SSL_OP_ENABLE_KTLS
#endif
    );
    // A write may take only part of the data, and a repeated write may pass the same bytes at
    // another address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The peer is identified by the pinned fingerprint, not by a chain or a host name.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_default_read_buffer_len(ctx, kReadBufferSize);
    if (!setSuites(ctx)) {
        *error = opensslErrors("no usable cipher suite");
        return nullptr;
    }
    if (identity) {
        SSL_CTX_set_dh_auto(ctx, 1);
        if (!setIdentity(ctx, *identity)) {
            *error = opensslErrors("the key and certificate are not usable");
            return nullptr;
        }
    }
    SSL* ssl = SSL_new(ctx);
    channel->m_ssl = ssl;
    bool ok = ssl != nullptr;
    if (ok && early.isEmpty()) {
        ok = SSL_set_fd(ssl, fd) == 1;
    } else if (ok) {
        // SSL_set_bio takes over both BIOs; if the second cannot be made, the first is freed here.
        // BIO_NOCLOSE leaves the descriptor to CloseFd.
        BIO* wbio = BIO_new_socket(fd, BIO_NOCLOSE);
        BIO* rbio = wbio ? newPrefixBio(&channel->m_early, fd) : nullptr;
        ok = rbio != nullptr;
        if (ok)
            SSL_set_bio(ssl, rbio, wbio);
        else
            BIO_free(wbio);
    }
    if (!ok) {
        *error = opensslErrors("no TLS session");
        return nullptr;
    }
    SSL_set_read_ahead(ssl, 1);
    if (identity)
        SSL_set_accept_state(ssl);
    else
        SSL_set_connect_state(ssl);
    return channel;
}

TlsChannel::~TlsChannel()
{
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
    CloseFd();
}

void TlsChannel::CloseFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // -1 makes later transfers fail and a second CloseFd do nothing; the old number may by then
    // belong to another open file.
    m_fd = -1;
}

TlsChannel::Status TlsChannel::Classify(int result)
{
    const int e = SSL_get_error(m_ssl, result);
    switch (e) {
    case SSL_ERROR_WANT_READ:
        return WantRead;
    case SSL_ERROR_WANT_WRITE:
        return WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return PeerEnded;
    case SSL_ERROR_SYSCALL:
        // A connection cut without TLS's closing alert counts as the peer's end: no queued OpenSSL
        // error, and errno 0, ECONNRESET or EPIPE. This is why the queue and errno are cleared
        // before each call, as leftovers would be taken for its result.
        if (ERR_peek_error() == 0 && (errno == 0 || errno == ECONNRESET || errno == EPIPE))
            return PeerEnded;
        m_error = ERR_peek_error() ? opensslErrors("TLS") : QString::fromLocal8Bit(strerror(errno));
        return Failed;
    default:
        m_error = opensslErrors("TLS");
        return Failed;
    }
}

TlsChannel::Status TlsChannel::Handshake()
{
    if (m_fd < 0)
        return Failed;
    const NoSigpipe noSigpipe;
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(m_ssl);
    return r == 1 ? Done : Classify(r);
}

qint64 TlsChannel::Transfer(int (*call)(SSL*, void*, int), void* data, qint64 size, Status* status)
{
    if (m_fd < 0) {
        *status = Failed;
        return 0;
    }
    const NoSigpipe noSigpipe;
    ERR_clear_error();
    errno = 0;
    // One call is offered at most INT_MAX bytes: of 3221225472, no more than 2147483647. The
    // result tells the caller how far it got.
    const int r = call(m_ssl, data, int(qMin<qint64>(size, INT_MAX)));
    if (r > 0) {
        *status = Done;
        return r;
    }
    *status = Classify(r);
    return 0;
}

qint64 TlsChannel::Read(char* data, qint64 size, Status* status)
{
    return Transfer(SSL_read, data, size, status);
}

qint64 TlsChannel::Write(const char* data, qint64 size, Status* status)
{
    const auto write = [](SSL* ssl, void* bytes, int n) { return SSL_write(ssl, bytes, n); };
    return Transfer(write, const_cast<char*>(data), size, status);
}

bool TlsChannel::HasPending() const
{
    // Reading ahead can pull several records off the socket while a Read returns data of one, and
    // polling the descriptor does not show the rest. True may also mean an incomplete record, so
    // the next Read can still return WantRead.
    return m_fd >= 0 && SSL_has_pending(m_ssl) == 1;
}

// The SHA-256 of the peer's certificate in DER form. The handshake itself does not judge the
// certificate, so comparing this value is left to the caller. With no certificate the result is
// the hash of no bytes, not an empty array.
QByteArray TlsChannel::PeerFingerprint() const
{
    QByteArray der;
    if (X509* cert = SSL_get1_peer_certificate(m_ssl)) {
        const int size = i2d_X509(cert, nullptr);
        if (size > 0) {
            der.resize(size);
            // i2d_X509 advances the pointer it is given, so it gets one of its own.
            auto* out = reinterpret_cast<unsigned char*>(der.data());
            i2d_X509(cert, &out);
        }
        X509_free(cert);
    }
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

} // namespace IOChannel
} // namespace Relocor
