/*
 * Carries a byte stream over a connected non-blocking descriptor, either plain or through OpenSSL,
 * behind one set of calls that report a status instead of waiting. TakeOver moves a connection out
 * of a Qt socket, Plain or Tls builds the channel around the descriptor, and Handshake comes
 * before Read and Write. Bytes the Qt socket had already read are delivered ahead of those still
 * in the kernel. On TLS channels results go through Classify, on plain ones through PlainFailure,
 * so callers see the same statuses. Certificate problems do not stop the handshake: they are
 * collected, and PeerErrors reports them afterwards.
 */
#include "common/SocketChannel.h"

#include "common/OsslPtr.h"

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Read ahead: several records per receive, fewer system calls at full speed.
constexpr int kReadBufferSize = 256 * 1024;

// Empties this thread's OpenSSL error queue into one line, oldest entry first, each after ": ". As
// the queue is drained, a second call for the same failure gives only the text of `what`.
QString opensslErrors(const char* what)
{
    QString text = QString::fromLatin1(what);
    while (const unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof(buffer));
        text += QStringLiteral(": ") + QString::fromLatin1(buffer);
    }
    return text;
}

// Null for a null certificate or one that does not parse. d2i_X509 moves the pointer it is given,
// so it gets `in`, not the array's own pointer.
Ossl::X509Ptr toX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    return Ossl::X509Ptr(der.isEmpty() ? nullptr : d2i_X509(nullptr, &in, der.size()));
}

// The first i2d_X509 call only measures, the second writes and moves `out` to the end of the data.
// A null certificate or a failed encoding gives an empty array.
QByteArray derOf(X509* cert)
{
    QByteArray der;
    const int size = cert ? i2d_X509(cert, nullptr) : 0;
    if (size > 0) {
        der.resize(size);
        auto* out = reinterpret_cast<unsigned char*>(der.data());
        i2d_X509(cert, &out);
    }
    return der;
}

// True only when both parts parse and belong together. The context takes its own references, so
// the local pointers may free theirs on return.
bool setIdentity(SSL_CTX* ctx, const QSslKey& key, const QSslCertificate& certificate)
{
    const QByteArray keyPem = key.toPem();
    // The BIO reads keyPem's memory without copying it, so keyPem has to outlive it.
    Ossl::BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    Ossl::PKeyPtr pkey(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    Ossl::X509Ptr cert = toX509(certificate);
    return pkey && cert && SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, pkey.get()) == 1
           && SSL_CTX_check_private_key(ctx) == 1;
}

// A given list stands in place of the system's authorities, it does not add to them: only an empty
// list loads the default paths. One unusable certificate fails the whole setup.
bool setAuthorities(SSL_CTX* ctx, const QList<QSslCertificate>& authorities)
{
    if (authorities.isEmpty())
        return SSL_CTX_set_default_verify_paths(ctx) == 1;
    // The store remains the context's and is not freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const QSslCertificate& authority : authorities) {
        Ossl::X509Ptr cert = toX509(authority);
        if (!cert || X509_STORE_add_cert(store, cert.get()) != 1)
            return false;
    }
    return true;
}

// The bytes a socket object read before the channel took its descriptor come first, then the
// socket itself. Used only when there are such bytes: a plain socket BIO is what the kernel's TLS needs.
struct Prefix {
    // Both pointers lead into the owning channel, so that its read position moves along with the
    // BIO's. The descriptor is borrowed too.
    const QByteArray* bytes;
    int* at;
    int fd;
};

// Never mixes the two sources in one call. With 5 early bytes and a size of 3 the calls give 3
// bytes, then 2, and the third one reads the socket.
int prefixRead(BIO* bio, char* out, int size)
{
    auto* prefix = static_cast<Prefix*>(BIO_get_data(bio));
    // A retry flag left from an earlier call would make a real failure or an end look like a wait.
    BIO_clear_retry_flags(bio);
    if (*prefix->at < prefix->bytes->size()) {
        const int n = qMin(size, prefix->bytes->size() - *prefix->at);
        memcpy(out, prefix->bytes->constData() + *prefix->at, size_t(n));
        *prefix->at += n;
        return n;
    }
    const ssize_t n = ::recv(prefix->fd, out, size_t(size), 0);
    // The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_READ; without it an empty
    // socket would count as a failed system call.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(n);
}

// Nothing is buffered for output here, so a flush succeeds at once. Every other control gets 0,
// which means unsupported.
long prefixCtrl(BIO*, int cmd, long, void*)
{
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

// Frees the Prefix alone: the descriptor and the early bytes stay the channel's.
int prefixDestroy(BIO* bio)
{
    delete static_cast<Prefix*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

// The bytes and the position must outlive the BIO. Null when the method or the BIO cannot be made.
BIO* newPrefixBio(const QByteArray* bytes, int* at, int fd)
{
    // Made once, on first use, and kept for the life of the process, since each new method would
    // take up another BIO type index.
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
        BIO_set_data(bio, new Prefix{bytes, at, fd});
        // OpenSSL refuses to read from a BIO that is not marked as initialised.
        BIO_set_init(bio, 1);
    }
    return bio;
}

// The error a TLS socket object gives for a failed check of the chain.
QSslError::SslError sslErrorOf(int code)
{
    static const struct {
        int code;
        QSslError::SslError error;
    } kErrors[] = {
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, QSslError::UnableToGetIssuerCertificate},
        {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, QSslError::UnableToDecryptCertificateSignature},
        {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, QSslError::UnableToDecodeIssuerPublicKey},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, QSslError::CertificateSignatureFailed},
        {X509_V_ERR_CERT_NOT_YET_VALID, QSslError::CertificateNotYetValid},
        {X509_V_ERR_CERT_HAS_EXPIRED, QSslError::CertificateExpired},
        {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, QSslError::InvalidNotBeforeField},
        {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, QSslError::InvalidNotAfterField},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, QSslError::SelfSignedCertificate},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, QSslError::SelfSignedCertificateInChain},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, QSslError::UnableToGetLocalIssuerCertificate},
        {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, QSslError::UnableToVerifyFirstCertificate},
        {X509_V_ERR_CERT_REVOKED, QSslError::CertificateRevoked},
        {X509_V_ERR_INVALID_CA, QSslError::InvalidCaCertificate},
        {X509_V_ERR_PATH_LENGTH_EXCEEDED, QSslError::PathLengthExceeded},
        {X509_V_ERR_INVALID_PURPOSE, QSslError::InvalidPurpose},
        {X509_V_ERR_CERT_UNTRUSTED, QSslError::CertificateUntrusted},
        {X509_V_ERR_CERT_REJECTED, QSslError::CertificateRejected},
    };
    for (const auto& entry : kErrors) {
        if (entry.code == code)
            return entry.error;
    }
    // A code without a row still yields an error, so no failed check gets lost on the way to the
    // caller.
    return QSslError::UnspecifiedError;
}

using SslCtxPtr = std::unique_ptr<SSL_CTX, Ossl::Deleter<SSL_CTX, SSL_CTX_free>>;

// A reset or a broken pipe counts as the peer's end (PeerEnded, not clean) rather than as a
// failure of this side.
bool isPeerGone(int error)
{
    return error == ECONNRESET || error == EPIPE;
}

} // namespace

const char SocketChannel::kTls12Suites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Keeps SIGPIPE blocked in this thread while OpenSSL writes, as its socket BIO may raise it when
// the peer is gone. Only the outermost Batch of a channel acts: one made inside another, or on a
// plain channel, does nothing. It must end on the thread that made it, because the signal mask
// belongs to that thread.
SocketChannel::Batch::Batch(SocketChannel& channel)
{
    if (!channel.m_ssl || channel.m_batched)
        return;
    m_channel = &channel;
    m_channel->m_batched = true;
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    sigset_t pending;
    sigpending(&pending);
    // Remembered so that the destructor does not swallow a SIGPIPE that was waiting before the
    // batch began.
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
}

SocketChannel::Batch::~Batch()
{
    if (!m_channel)
        return;
    sigset_t pending;
    // A SIGPIPE that arose during the batch is taken off before the old mask returns; otherwise
    // unblocking would deliver it, and its default action ends the process. The zero timeout keeps
    // sigtimedwait from waiting.
    if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        sigtimedwait(&m_pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    m_channel->m_batched = false;
}

// Returns a descriptor that the caller owns, or -1 with the socket left as it was. The socket's
// buffered bytes must be read before abort, which discards them.
int SocketChannel::TakeOver(QAbstractSocket* socket, QByteArray* early)
{
    const int fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    *early = socket->readAll();
    socket->abort();   // closes its descriptor only: the duplicate holds the connection
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The channel owns `fd` from here on and closes it when destroyed, unless ReleaseFd gives it away
// first.
std::unique_ptr<SocketChannel> SocketChannel::Plain(int fd, const QByteArray& early)
{
    std::unique_ptr<SocketChannel> channel(new SocketChannel);
    channel->m_fd = fd;
    channel->m_early = early;
    return channel;
}

// Returns a context reference that the caller must free, or null with the reason in `error`.
SSL_CTX* SocketChannel::NewContext(const TlsSetup& setup, QString* error)
{
    // Leftovers of earlier OpenSSL calls would otherwise turn up in this call's error text.
    ERR_clear_error();
    SslCtxPtr ctx(SSL_CTX_new(setup.server ? TLS_server_method() : TLS_client_method()));
    if (!ctx) {
        *error = opensslErrors("no TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // No SSL_OP_IGNORE_UNEXPECTED_EOF: a close without close_notify must stay visible (EndedCleanly).
    SSL_CTX_set_options(ctx.get(), SSL_OP_ALL | SSL_OP_NO_COMPRESSION
#ifdef SSL_OP_ENABLE_KTLS
                                       | SSL_OP_ENABLE_KTLS
#endif
    );
    // A write may take only part of the data, and a repeated write may pass the same bytes from
    // another address. Without the second mode a buffer that moved between attempts would fail the
    // write.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_read_buffer_len(ctx.get(), kReadBufferSize);
    if (setup.verifyPeer) {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, &SocketChannel::OnVerify);
        if (!setAuthorities(ctx.get(), setup.caCertificates)) {
            *error = opensslErrors("the certificate authorities are not usable");
            return nullptr;
        }
    } else {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    }
    if (SSL_CTX_set_cipher_list(ctx.get(), kTls12Suites) != 1) {
        *error = opensslErrors("no usable cipher suite");
        return nullptr;
    }
    if (setup.server)
        SSL_CTX_set_dh_auto(ctx.get(), 1);
    // A server needs an identity; a client presents one only when the setup has a certificate.
    if ((setup.server || !setup.certificate.isNull()) && !setIdentity(ctx.get(), setup.key, setup.certificate)) {
        *error = opensslErrors("the key and certificate are not usable");
        return nullptr;
    }
    return ctx.release();
}

SSL_CTX* SocketChannel::ServerContext(const TlsSetup& setup, QString* error)
{
    // The server ends of one identity share one context: one per connection (its own cipher
    // lists and store, the identity parsed again) would cost every connection tens of KiB and a
    // key parse, and a server before a login has many that have earned nothing.
    static std::mutex mutex;
    static SSL_CTX* shared = nullptr;
    static QSslKey sharedKey;
    static QSslCertificate sharedCertificate;
    std::lock_guard<std::mutex> lock(mutex);
    // One context is kept, for the identity used last. Two identities in turn would rebuild it at
    // each change.
    if (!shared || sharedKey != setup.key || sharedCertificate != setup.certificate) {
        // On failure the earlier shared context stays in place, because nothing is replaced until
        // the new one is made.
        SSL_CTX* made = NewContext(setup, error);
        if (!made)
            return nullptr;
        // No session is resumed (every connection logs in anew): none is kept or handed out, so a
        // stream of handshakes leaves nothing behind in the shared context.
        SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(made, 0);
        // Drops only the reference held here: channels still using the old context hold their own.
        // On the first call it is null, which SSL_CTX_free accepts.
        SSL_CTX_free(shared);
        shared = made;
        sharedKey = setup.key;
        sharedCertificate = setup.certificate;
    }
    // Every caller gets its own reference, so the channel's destructor can free it the same way as
    // an unshared context.
    SSL_CTX_up_ref(shared);
    return shared;
}

std::unique_ptr<SocketChannel> SocketChannel::Tls(int fd, const QByteArray& early, const TlsSetup& setup,
                                                  QString* error)
{
    std::unique_ptr<SocketChannel> channel(new SocketChannel);
    // Set before anything can fail: each early return below then closes the descriptor through the
    // channel's destructor.
    channel->m_fd = fd;
    channel->m_early = early;
    // ServerContext compares only the key and the certificate, so a setup that verifies peers
    // against its own authorities must not share.
    const bool sharable = setup.server && !setup.verifyPeer && setup.serverName.isEmpty();
    SSL_CTX* ctx = sharable ? ServerContext(setup, error) : NewContext(setup, error);
    channel->m_ctx = ctx;
    if (!ctx)
        return nullptr;
    SSL* ssl = SSL_new(ctx);
    channel->m_ssl = ssl;
    bool ok = ssl != nullptr;
    if (ok && early.isEmpty()) {
        ok = SSL_set_fd(ssl, fd) == 1;
    } else if (ok) {
        BIO* wbio = BIO_new_socket(fd, BIO_NOCLOSE);
        // The BIO keeps the addresses of these two members. They stay valid because the channel
        // lives on the heap and its destructor frees the SSL first.
        BIO* rbio = wbio ? newPrefixBio(&channel->m_early, &channel->m_earlyAt, fd) : nullptr;
        ok = rbio != nullptr;
        // From here the SSL owns both BIOs. On the other path the write BIO still has no owner and
        // is freed by hand.
        if (ok)
            SSL_set_bio(ssl, rbio, wbio);
        else
            BIO_free(wbio);
    }
    // The name goes out in its ASCII form, since the server name extension carries no other:
    // "bücher.example" is sent as "xn--bcher-kva.example".
    if (ok && !setup.serverName.isEmpty())
        ok = SSL_set_tlsext_host_name(ssl, QUrl::toAce(setup.serverName).constData()) == 1;
    if (!ok) {
        *error = opensslErrors("no TLS session");
        return nullptr;
    }
    // OnVerify finds the channel through this pointer, so it must be set before the handshake.
    SSL_set_app_data(ssl, channel.get());
    // Lets one receive fill the large read buffer with several records instead of fetching each
    // header and body separately.
    SSL_set_read_ahead(ssl, 1);
    if (setup.server)
        SSL_set_accept_state(ssl);
    else
        SSL_set_connect_state(ssl);
    return channel;
}

SocketChannel::~SocketChannel()
{
    // The SSL goes first, as its BIOs refer to the descriptor and the early bytes. On a plain
    // channel both pointers are null, which the free calls accept.
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
    CloseFd();
}

// Both notifiers run the same callback, which has to find out itself what can proceed. The
// connections end with `context`.
void SocketChannel::Watch(QObject* context, const std::function<void()>& onActivity)
{
    m_readable.reset(new QSocketNotifier(m_fd, QSocketNotifier::Read));
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, context, [onActivity] { onActivity(); });
    m_writable.reset(new QSocketNotifier(m_fd, QSocketNotifier::Write));
    // A socket is writable most of the time, so this notifier would fire without pause if it were
    // on while nothing waits to be written.
    m_writable->setEnabled(false);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, context, [onActivity] { onActivity(); });
}

void SocketChannel::WatchWrites(bool on)
{
    if (m_writable && m_fd >= 0)
        m_writable->setEnabled(on);
}

void SocketChannel::Unwatch()
{
    m_readable.reset();
    m_writable.reset();
}

// Gives up a plain descriptor with the early bytes not yet read: of 10 with 4 read, the last 6. A
// TLS session cannot be carried on from the bare descriptor, so that connection is closed and the
// result is -1.
int SocketChannel::ReleaseFd(QByteArray* unread)
{
    Unwatch();
    *unread = m_ssl ? QByteArray() : m_early.mid(m_earlyAt);
    const int fd = m_ssl ? -1 : m_fd;
    if (m_ssl)
        CloseFd();
    // Keeps the destructor from closing a descriptor that now belongs to the caller.
    m_fd = -1;
    return fd;
}

void SocketChannel::CloseFd()
{
    // The notifiers go before the descriptor they watch.
    m_readable.reset();
    m_writable.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int SocketChannel::OnVerify(int ok, X509_STORE_CTX* store)
{
    // Every failed check is kept and the handshake goes on: the caller weighs them.
    if (!ok) {
        // The context may be shared by many connections, so the channel is reached through the SSL
        // being verified.
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (auto* channel = ssl ? static_cast<SocketChannel*>(SSL_get_app_data(ssl)) : nullptr)
            channel->m_verifyErrors.append({X509_STORE_CTX_get_error(store), X509_STORE_CTX_get_error_depth(store)});
    }
    // As 1 overrides the failure, a finished handshake does not mean a valid certificate: the
    // caller has to look at PeerErrors.
    return 1;
}

// Call it directly after the OpenSSL call, on the same thread: it relies on errno and the error
// queue, both of which the callers clear beforehand. A read can give WantWrite and a write
// WantRead, as TLS has messages of its own to exchange.
SocketChannel::Status SocketChannel::Classify(int result)
{
    const int e = SSL_get_error(m_ssl, result);
    switch (e) {
    case SSL_ERROR_WANT_READ:
        return WantRead;
    case SSL_ERROR_WANT_WRITE:
        return WantWrite;
    // The peer sent close_notify, so nothing was cut off.
    case SSL_ERROR_ZERO_RETURN:
        m_cleanEnd = true;
        return PeerEnded;
    case SSL_ERROR_SYSCALL:
        // An empty queue with errno still 0 means the stream just stopped, without a close_notify.
        if (ERR_peek_error() == 0 && (errno == 0 || isPeerGone(errno))) {
            m_cleanEnd = false;
            return PeerEnded;
        }
        m_error = ERR_peek_error() ? opensslErrors("TLS") : QString::fromLocal8Bit(strerror(errno));
        return Failed;
    case SSL_ERROR_SSL:
        // The TCP stream ended where a record or the close_notify was due.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            // The end is reported as a status, so its queue entry must not linger and show up in a
            // later error text.
            ERR_clear_error();
            m_cleanEnd = false;
            return PeerEnded;
        }
        m_error = opensslErrors("TLS");
        return Failed;
    default:
        m_error = opensslErrors("TLS");
        return Failed;
    }
}

// Reads errno, so nothing may run between the failed call and this one. `reading` only chooses
// which readiness to wait for.
SocketChannel::Status SocketChannel::PlainFailure(bool reading)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return reading ? WantRead : WantWrite;
    if (isPeerGone(errno)) {
        m_cleanEnd = false;
        return PeerEnded;
    }
    m_error = QString::fromLocal8Bit(strerror(errno));
    return Failed;
}

// Repeat it after each WantRead or WantWrite, once the socket is ready. A plain channel has
// nothing to negotiate and is done at once.
SocketChannel::Status SocketChannel::Handshake()
{
    if (m_fd < 0)
        return Failed;
    if (!m_ssl)
        return Done;
    const Batch batch(*this);
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(m_ssl);
    return r == 1 ? Done : Classify(r);
}

// The TLS half of Read and Write. A result above 0 comes with Done; in every other case it is 0
// and the status tells why.
qint64 SocketChannel::Transfer(int (*call)(SSL*, void*, int), void* data, qint64 size, Status* status)
{
    const Batch batch(*this);
    ERR_clear_error();
    errno = 0;
    // OpenSSL counts in int, so a 3 GiB request is cut to 2147483647 bytes. The caller goes on
    // from the count returned.
    const int r = call(m_ssl, data, int(qMin<qint64>(size, INT_MAX)));
    if (r > 0) {
        *status = Done;
        return r;
    }
    *status = Classify(r);
    return 0;
}

// Serves the early bytes first and does not touch the socket in the same call, so a short result
// does not mean the socket is empty. `size` must be above 0: a receive of no bytes also returns 0,
// which is read as the peer's end.
qint64 SocketChannel::PlainRead(char* data, qint64 size, Status* status)
{
    *status = Done;
    if (m_earlyAt < m_early.size()) {
        const int n = int(qMin<qint64>(size, m_early.size() - m_earlyAt));
        memcpy(data, m_early.constData() + m_earlyAt, size_t(n));
        m_earlyAt += n;
        // Releases the memory once all is read. The position stays where it was, past the now
        // empty array, so this branch is not entered again.
        if (m_earlyAt == m_early.size())
            m_early = QByteArray();
        return n;
    }
    for (;;) {
        const ssize_t n = ::recv(m_fd, data, size_t(size), 0);
        if (n > 0)
            return n;
        if (n == 0) {
            // Plain TCP has no closing message beyond the end of the stream itself, so that end
            // counts as clean.
            m_cleanEnd = true;
            *status = PeerEnded;
            return 0;
        }
        if (errno != EINTR) {
            *status = PlainFailure(true);
            return 0;
        }
    }
}

qint64 SocketChannel::Read(char* data, qint64 size, Status* status)
{
    if (m_fd < 0) {
        *status = Failed;
        return 0;
    }
    return m_ssl ? Transfer(SSL_read, data, size, status) : PlainRead(data, size, status);
}

// May take fewer bytes than given. After WantRead or WantWrite on a TLS channel the same bytes
// must be offered again, as OpenSSL may already have made a record of them.
qint64 SocketChannel::Write(const char* data, qint64 size, Status* status)
{
    if (m_fd < 0) {
        *status = Failed;
        return 0;
    }
    if (m_ssl) {
        // Gives SSL_write the signature that Transfer shares with SSL_read. The const_cast is
        // harmless because SSL_write only reads the bytes.
        const auto write = [](SSL* ssl, void* bytes, int n) { return SSL_write(ssl, bytes, n); };
        return Transfer(write, const_cast<char*>(data), size, status);
    }
    for (;;) {
        // The flag suppresses SIGPIPE for this call, which is why plain channels need no Batch.
        const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
        if (n > 0) {
            *status = Done;
            return n;
        }
        if (n < 0 && errno == EINTR)
            continue;
        *status = n == 0 ? WantWrite : PlainFailure(false);
        return 0;
    }
}

void SocketChannel::SetLean(bool lean)
{
    if (!m_ssl)
        return;
    // The read-ahead buffer is sized when it is made: a lean channel lets it go whenever it runs
    // empty; one that stops being lean lets go of its small one now, unless a record is in it.
    if (lean) {
        SSL_set_mode(m_ssl, SSL_MODE_RELEASE_BUFFERS);
        // With 0 the library falls back to its own size, enough for one record.
        SSL_set_default_read_buffer_len(m_ssl, 0);
    } else {
        SSL_set_default_read_buffer_len(m_ssl, kReadBufferSize);
        // Refuses while the buffer holds data. The result may be ignored: the old buffer then
        // simply stays in use.
        static_cast<void>(SSL_free_buffers(m_ssl));
        SSL_clear_mode(m_ssl, SSL_MODE_RELEASE_BUFFERS);
    }
}

// Tells of bytes already taken from the kernel, for which the read notifier will not fire. A
// reader that stops early has to ask here before it waits for activity.
bool SocketChannel::HasPending() const
{
    if (m_fd < 0)
        return false;
    return m_ssl ? SSL_has_pending(m_ssl) == 1 : m_earlyAt < m_early.size();
}

bool SocketChannel::IsIdleOpen() const
{
    if (m_fd < 0 || HasPending())
        return false;
    // Anything the peer sent between exchanges, a close_notify included, or its close ends the use.
    char byte;
    // Peeking leaves the byte in place and does not block. 1 means unexpected data, 0 that the
    // peer closed; only "nothing there yet" counts as idle and open.
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// SHA-256 over the certificate's DER form. Without a certificate it is the hash of no bytes, not
// an empty array.
QByteArray SocketChannel::PeerFingerprint() const
{
    X509* cert = m_ssl ? SSL_get0_peer_certificate(m_ssl) : nullptr;
    return QCryptographicHash::hash(derOf(cert), QCryptographicHash::Sha256);
}

QList<QSslCertificate> SocketChannel::PeerChain() const
{
    QList<QSslCertificate> chain;
    STACK_OF(X509)* certs = m_ssl ? SSL_get_peer_cert_chain(m_ssl) : nullptr;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        chain.append(QSslCertificate(derOf(sk_X509_value(certs, i)), QSsl::Der));
    return chain;
}

// Joins the name check made here with the failures OnVerify kept. An empty list means neither
// found anything.
QList<QSslError> SocketChannel::PeerErrors(const QString& peerName) const
{
    QList<QSslError> errors;
    const QList<QSslCertificate> chain = PeerChain();
    if (chain.isEmpty())
        errors.append(QSslError(QSslError::NoPeerCertificate));
    else if (!CertificateNames(derOf(SSL_get0_peer_certificate(m_ssl)), peerName))
        errors.append(QSslError(QSslError::HostNameMismatch, chain.first()));
    // Depth 0 is the peer's own certificate, 1 its issuer. A depth beyond the chain the peer sent
    // gives a null certificate, not an invalid access.
    for (const VerifyError& failed : m_verifyErrors)
        errors.append(QSslError(sslErrorOf(failed.code), chain.value(failed.depth)));
    return errors;
}

// False for an empty or unreadable certificate and for an empty name, so missing input never
// counts as a match.
bool SocketChannel::CertificateNames(const QByteArray& der, const QString& peerName)
{
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    Ossl::X509Ptr cert(der.isEmpty() ? nullptr : d2i_X509(nullptr, &in, der.size()));
    if (!cert || peerName.isEmpty())
        return false;
    // An address is named by an address entry alone: its text is no host name ("*.0.0.1").
    if (!QHostAddress(peerName).isNull())
        return X509_check_ip_asc(cert.get(), peerName.toLatin1().constData(), 0) == 1;
    // The index is -1 when the certificate has no alternative names, and only then may its
    // subject's common name count. Without the flag, a certificate that lists just addresses would
    // still be matched by its common name.
    const int altNames = X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1);
    const unsigned int flags =
        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | (altNames >= 0 ? X509_CHECK_FLAG_NEVER_CHECK_SUBJECT : 0u);
    // Empty when the name has no valid ASCII form, which the next line treats as no match.
    const QByteArray host = QUrl::toAce(peerName);
    return !host.isEmpty() && X509_check_host(cert.get(), host.constData(), size_t(host.size()), flags, nullptr) == 1;
}
