/*
 * Makes, stores and loads the key and self-signed certificate that serve as the agent's TLS
 * identity. LoadOrCreate drives it: it tries to read the file, creates one only if none exists,
 * and reads it back before parsing, so a fresh file passes the same owner and mode checks as an
 * old one. The PEM bytes then go through OpenSSL to prove that key and certificate belong
 * together, and through Qt to fill the TlsIdentity. Failures travel as a status plus a text that
 * gains the path on its way up.
 */
#include "platform/communication/TlsIdentity.h"

#include "common/FdIo.h"
#include "common/OsslPtr.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Relocor {
namespace IOChannel {

namespace {

// Also keeps the casts of st_size to int in readIdentityFile in range.
constexpr qint64 kMaxFileSize = 64 * 1024;

using Ossl::BioPtr;
using Ossl::BnPtr;
using Ossl::PKeyPtr;
using Ossl::X509Ptr;

QString errnoText(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

// Key and certificate, PEM, in one block.
QByteArray makeIdentityPem()
{
    // P-256 is what parseIdentity later recognises as an EC key.
    PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    X509Ptr cert(X509_new());
    BnPtr serial(BN_new());
    if (!key || !cert || !serial)
        return QByteArray();
    // The version field counts from zero, so 2 means X.509 v3. A serial of at most 127 bits stays
    // positive and fits 16 bytes. Validity starts 86400 seconds (one day) back, so a peer whose
    // clock is up to a day slow still finds the certificate valid, and ends after 20 * 365 days.
    bool ok = X509_set_version(cert.get(), 2) == 1 && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
              && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr
              && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) != nullptr
              && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 20L * 365 * 86400) != nullptr
              && X509_set_pubkey(cert.get(), key.get()) == 1;
    // Points into the certificate, which keeps ownership, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The issuer is the subject itself, which makes the certificate self-signed. Signing comes
    // last because the signature covers every field set before it; X509_sign returns the
    // signature's length, hence the test for more than 0.
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("hostshifter"),
                                          -1, -1, 0) == 1
         && X509_set_issuer_name(cert.get(), name) == 1 && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    BioPtr mem(BIO_new(BIO_s_mem()));
    ok = ok && mem && PEM_write_bio_PrivateKey(mem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1
         && PEM_write_bio_X509(mem.get(), cert.get()) == 1;
    if (!ok)
        return QByteArray();
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the bytes are copied out before `mem` frees it.
    const long size = BIO_get_mem_data(mem.get(), &data);
    return QByteArray(data, int(size));
}

// Creates the file through a private temporary name, so that it appears whole or not at all.
// EEXIST in *createErrno: someone else made it in between.
AgentStatus createIdentityFile(const QString& path, QString* error, int* createErrno)
{
    *createErrno = 0;
    const QByteArray pem = makeIdentityPem();
    if (pem.isEmpty()) {
        *error = QStringLiteral("cannot make a key and certificate");
        return agentStatus(Global::ErrTlsIdentity);
    }
    unsigned char random[8];
    RAND_bytes(random, sizeof(random));
    const QByteArray finalName = QFile::encodeName(path);
    // The temporary file sits in the target's folder because a rename cannot cross file systems.
    const QByteArray tmpName = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.hostshifter-tls."
                               + QByteArray(reinterpret_cast<const char*>(random), sizeof(random)).toHex();
    // O_EXCL refuses a name that exists already, and mode 0600 applies from the first moment, so
    // the key is at no time readable by others.
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(tmpName), errnoText(errno));
        return agentStatus(Global::ErrTlsIdentity);
    }
    QString failure;
    // Owner and mode are settled before a byte of the key is written, and fsync comes before the
    // rename, so that the final name does not appear ahead of its contents after a crash.
    if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0600) != 0)
        failure = QStringLiteral("cannot make it root's: %1").arg(errnoText(errno));
    else if (!fdWriteAll(fd, pem) || ::fsync(fd) != 0)
        failure = QStringLiteral("cannot write it: %1").arg(errnoText(errno));
    ::close(fd);
    // RENAME_NOREPLACE fails with EEXIST where a plain rename would silently replace an identity
    // that another process has just put there.
    if (failure.isEmpty() && ::renameat2(AT_FDCWD, tmpName.constData(), AT_FDCWD, finalName.constData(), RENAME_NOREPLACE) != 0) {
        *createErrno = errno;
        failure = QStringLiteral("cannot rename it into place: %1").arg(errnoText(errno));
    }
    if (!failure.isEmpty()) {
        ::unlink(tmpName.constData());
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(tmpName), failure);
        return agentStatus(Global::ErrTlsIdentity);
    }
    // Syncing the folder makes the new name itself durable. This is best effort: the file is
    // already in place, so a failure here does not change the result.
    const int dirFd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return AgentStatus::Success;
}

// Reads the file only when it is a regular file of root's that nobody else may read or write.
AgentStatus readIdentityFile(const QString& path, QByteArray* pem, QString* error, bool* absent)
{
    *absent = false;
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer; O_NOFOLLOW
    // turns a symbolic link into ELOOP.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Only ENOENT counts as absent. With any other error LoadOrCreate gives up instead of creating
    // a file.
    if (fd < 0) {
        *absent = errno == ENOENT;
        *error = errno == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                                : QStringLiteral("cannot open %1: %2").arg(path, errnoText(errno));
        return agentStatus(Global::ErrTlsIdentity);
    }
    struct stat st;
    QString refusal;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read below even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0)
        refusal = errnoText(errno);
    else if (!S_ISREG(st.st_mode))
        refusal = QStringLiteral("not a regular file");
    else if (st.st_uid != 0)
        refusal = QStringLiteral("owned by uid %1, not root").arg(st.st_uid);
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        refusal = QStringLiteral("mode %1 gives group or others access").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else if (st.st_size > kMaxFileSize)
        refusal = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
    if (refusal.isEmpty()) {
        pem->resize(int(st.st_size));
        // One read must deliver the whole file. An empty file passes here with 0 == 0 and is
        // refused by parseIdentity, which finds no key in it.
        const ssize_t n = ::read(fd, pem->data(), size_t(pem->size()));
        if (n != ssize_t(pem->size()))
            refusal = QStringLiteral("short read");
    }
    ::close(fd);
    if (!refusal.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(path, refusal);
        return agentStatus(Global::ErrTlsIdentity);
    }
    return AgentStatus::Success;
}

AgentStatus parseIdentity(const QByteArray& pem, TlsIdentity* identity, QString* error)
{
    // Each reader gets its own BIO over the same bytes, so each starts at the top and skips PEM
    // blocks of other kinds; the order of key and certificate in the file does not matter. The
    // BIOs do not copy, so `pem` must outlive them.
    BioPtr keyBio(BIO_new_mem_buf(pem.constData(), pem.size()));
    BioPtr certBio(BIO_new_mem_buf(pem.constData(), pem.size()));
    PKeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || !cert) {
        *error = QStringLiteral("no private key and certificate in it");
        return agentStatus(Global::ErrTlsIdentity);
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        *error = QStringLiteral("the certificate is not the key's");
        return agentStatus(Global::ErrTlsIdentity);
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    const QSsl::KeyAlgorithm algorithm = EVP_PKEY_base_id(key.get()) == EVP_PKEY_EC ? QSsl::Ec : QSsl::Rsa;
    // The key is stored before the last check, so after a failure `identity` may be half filled
    // and must not be used.
    identity->key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (certs.isEmpty() || identity->key.isNull()) {
        *error = QStringLiteral("key or certificate not usable");
        return agentStatus(Global::ErrTlsIdentity);
    }
    identity->certificate = certs.first();
    identity->fingerprint = identity->certificate.digest(QCryptographicHash::Sha256);
    return AgentStatus::Success;
}

} // namespace

AgentStatus TlsIdentity::LoadOrCreate(const QString& dir, TlsIdentity* identity, QString* error)
{
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create the folder %1").arg(dir);
        return agentStatus(Global::ErrTlsIdentity);
    }
    const QString path = dir + QLatin1Char('/') + QLatin1String(kFileName);
    QByteArray pem;
    bool absent = false;
    AgentStatus res = readIdentityFile(path, &pem, error, &absent);
    if (res != Global::ErrorSuccess && absent) {
        int createErrno = 0;
        res = createIdentityFile(path, error, &createErrno);
        // EEXIST means another process won the race; its file is read and used instead. On success
        // `error` may still hold the text of the first failed open, so callers must go by the
        // status.
        if (res == Global::ErrorSuccess || createErrno == EEXIST)
            res = readIdentityFile(path, &pem, error, &absent);
    }
    if (res != Global::ErrorSuccess)
        return res;
    res = parseIdentity(pem, identity, error);
    if (res != Global::ErrorSuccess)
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return res;
}

// A 32-byte digest gives 95 characters: 64 hex digits and 31 colons.
QString FingerprintText(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

} // namespace IOChannel
} // namespace Relocor
