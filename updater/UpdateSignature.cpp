/*
 * Verifies a detached signature over a file or a byte array with OpenSSL. The verify overloads
 * narrow step by step from a file name to signature bytes to an open device, and verifyDevice does
 * the cryptographic check for all of them. The key file is loaded and its ownership checked anew
 * on each verification, so a replaced key takes effect without a new object. Each failure returns
 * false with a reason, and key faults take precedence over those of the signature or the file.
 */
#include "updater/UpdateSignature.h"

#include "common/ZolvaneDirs.h"

#include <QBuffer>
#include <QFile>
#include <QSettings>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These deleters let the early returns below release the OpenSSL objects.
struct EvpKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

// Only root may own the key, and no one else may write it; a link is not followed.
EvpKey LoadTrustAnchor(const QString& path, QString* reason)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The checks use the open descriptor, not the path, so they hold for the very file the key is
    // then read from.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        *reason = QStringLiteral("the signing key %1 cannot be read").arg(path);
        return nullptr;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(fd);
        *reason = QStringLiteral("the signing key %1 is not owned by root or is writable by others").arg(path);
        return nullptr;
    }
    // From here the stream owns the descriptor: fclose closes it, and only a failed fdopen leaves
    // that to this function.
    FILE* file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        *reason = QStringLiteral("the signing key %1 cannot be read").arg(path);
        return nullptr;
    }
    EvpKey key(PEM_read_PUBKEY(file, nullptr, nullptr, nullptr));
    fclose(file);
    if (!key)
        *reason = QStringLiteral("the signing key %1 is not a PEM public key").arg(path);
    return key;
}

} // namespace

UpdateSignature UpdateSignature::configured()
{
    const QString dir = ZolvaneDirs::getDispatcherConfigDir();
    QSettings settings(dir + QStringLiteral("/patchwarden.conf"), QSettings::IniFormat);
    // The key path falls back to the default file when the setting is absent.
    return UpdateSignature(
        settings.value(QStringLiteral("Update/SigningKey"), dir + QStringLiteral("/update_signing_key.pem")).toString());
}

bool UpdateSignature::verify(const QString& filePath, QString* reason) const
{
    return verify(filePath, signaturePath(filePath), reason);
}

bool UpdateSignature::verify(const QString& filePath, const QString& signatureFile, QString* reason) const
{
    // Read once, without following a link or waiting on a FIFO.
    const int fd = open(QFile::encodeName(signatureFile).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    QByteArray signature;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_SIGNATURE_SIZE) {
        // The extra byte reveals a file that grew after fstat: a read of 16385 bytes exceeds the
        // limit and is discarded, not cut to a seemingly whole signature.
        signature.resize(int(MAX_SIGNATURE_SIZE) + 1);
        const ssize_t n = read(fd, signature.data(), size_t(signature.size()));
        signature.resize(n > 0 && n <= MAX_SIGNATURE_SIZE ? int(n) : 0);
    }
    if (fd >= 0)
        close(fd);
    // A signature file that is missing, empty, too large or not a regular file ends up here alike.
    if (signature.isEmpty()) {
        // The key's own faults come first: they say what the administrator must mend.
        if (!LoadTrustAnchor(m_keyPath, reason))
            return false;
        *reason = QStringLiteral("no signature");
        return false;
    }
    return verify(filePath, signature, reason);
}

bool UpdateSignature::verify(const QString& filePath, const QByteArray& signature, QString* reason) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        // The key's own faults come first, as for a file that can be read.
        if (LoadTrustAnchor(m_keyPath, reason))
            *reason = QStringLiteral("the file cannot be read");
        return false;
    }
    return verifyDevice(&file, signature, reason);
}

bool UpdateSignature::verifyBytes(const QByteArray& data, const QByteArray& signature, QString* reason) const
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return verifyDevice(&buffer, signature, reason);
}

bool UpdateSignature::verifyDevice(QIODevice* device, const QByteArray& signature, QString* reason) const
{
    const EvpKey key = LoadTrustAnchor(m_keyPath, reason);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        *reason = QStringLiteral("the file cannot be read");
        return false;
    }
    // An empty file skips the loop and is verified as zero bytes of data.
    while (!device->atEnd()) {
        const QByteArray chunk = device->read(1 << 16);
        // An empty chunk before the end means a failed read; going on would check the signature
        // against only part of the data.
        if (chunk.isEmpty() || EVP_DigestVerifyUpdate(ctx.get(), chunk.constData(), size_t(chunk.size())) != 1) {
            *reason = QStringLiteral("the file cannot be read");
            return false;
        }
    }
    // OpenSSL returns 1 only for a match; 0 and negative errors are both refused.
    if (EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              size_t(signature.size())) != 1) {
        *reason = QStringLiteral("bad signature");
        return false;
    }
    return true;
}
