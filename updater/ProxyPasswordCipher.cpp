/*
 * Turns proxy passwords into Base64 text and back with Blowfish, under a key text and IV kept in
 * an INI file. The one-argument BfEncrypt and BfDecrypt load that file on each call and pass its
 * values to the longer forms, which both run through RunCipher. The stored text carries no check
 * value, so decrypting with another key or IV gives wrong characters rather than an error. The
 * OpenSSL provider and cipher are set up once, on first use, and shared by later calls.
 */
#include "updater/ProxyPasswordCipher.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>

namespace {
const char* const LOG_CATEGORY = "zlv_bf_wrapper";
const int KEY_LENGTH = 16;
const int IV_LENGTH = 8;

// Blowfish lives in OpenSSL 3's legacy provider. It is loaded into a library context of our own so
// the rest of the process keeps the default providers only.
class LegacyCipher
{
public:
    // Loading a provider by name turns off the automatic loading of the default one in this
    // context, so both are loaded here. Any failure leaves m_pCipher null, which RunCipher reports
    // as false.
    LegacyCipher()
    {
        m_pContext = OSSL_LIB_CTX_new();
        if (!m_pContext)
            return;
        m_pLegacy = OSSL_PROVIDER_load(m_pContext, "legacy");
        m_pDefault = OSSL_PROVIDER_load(m_pContext, "default");
        if (m_pLegacy && m_pDefault)
            m_pCipher = EVP_CIPHER_fetch(m_pContext, "BF-CFB", nullptr);
    }
    // The order is the reverse of the set-up: the cipher goes before the providers it came from,
    // and they go before their context.
    ~LegacyCipher()
    {
        EVP_CIPHER_free(m_pCipher);
        if (m_pLegacy)
            OSSL_PROVIDER_unload(m_pLegacy);
        if (m_pDefault)
            OSSL_PROVIDER_unload(m_pDefault);
        OSSL_LIB_CTX_free(m_pContext);
    }
    LegacyCipher(const LegacyCipher&) = delete;
    LegacyCipher& operator=(const LegacyCipher&) = delete;

    const EVP_CIPHER* cipher() const { return m_pCipher; }

    // Built on the first call. A failed load is not tried again, so each later encryption or
    // decryption in this process fails as well.
    static const LegacyCipher& instance()
    {
        static const LegacyCipher cipher;
        return cipher;
    }

private:
    OSSL_LIB_CTX* m_pContext = nullptr;
    OSSL_PROVIDER* m_pLegacy = nullptr;
    OSSL_PROVIDER* m_pDefault = nullptr;
    EVP_CIPHER* m_pCipher = nullptr;
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// One update over the whole input; CFB64 needs no final call. False when OpenSSL refuses.
bool RunCipher(bool encrypt, const QString& keyText, const QByteArray& iv, const QByteArray& input,
               QByteArray* output)
{
    const EVP_CIPHER* cipher = LegacyCipher::instance().cipher();
    // OpenSSL gets the IV as a bare pointer and reads 8 bytes from it, so a shorter one must be
    // stopped here.
    if (!cipher || iv.size() != IV_LENGTH)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    const QByteArray key = ProxyCipherKey(keyText);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.constData());
    // The order matters: the cipher is chosen first, then its key length set, and only then are
    // key and IV loaded, because the key is expanded according to that length.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), KEY_LENGTH) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, keyBytes, ivBytes, encrypt ? 1 : 0) != 1)
        return false;
    // One spare byte keeps the buffer non-empty for an empty input.
    output->resize(input.size() + EVP_CIPHER_CTX_block_size(ctx.get()));
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(output->data()), &written,
                         reinterpret_cast<const unsigned char*>(input.constData()), input.size()) != 1)
        return false;
    // This mode gives one byte out for each byte in, so only the spare byte is dropped: a 10-byte
    // password becomes 10 encrypted bytes, then 16 Base64 characters.
    output->resize(written);
    return true;
}

// Names without a group are looked up under [General]. The IV must be 16 hex digits to give 8
// bytes; a missing entry reads as empty and makes *ok false.
ProxyCipherSecret ParseSecret(const QString& filePath, bool* ok)
{
    QSettings file(filePath, QSettings::IniFormat);
    ProxyCipherSecret secret;
    secret.keyText = file.value(QStringLiteral("Key")).toString();
    secret.iv = QByteArray::fromHex(file.value(QStringLiteral("IV")).toString().toLatin1());
    *ok = file.status() == QSettings::NoError && !secret.keyText.isEmpty() && secret.iv.size() == IV_LENGTH;
    return secret;
}

// QSaveFile puts the file under its name only at commit, so readers never see half a secret, and
// an early return leaves nothing there. Failure goes unreported, as the caller uses the defaults
// either way.
void WriteDefaultSecret(const QString& filePath)
{
    const ProxyCipherSecret secret = DefaultProxyCipherSecret();
    QSaveFile file(filePath);
    // Created owner-only before the secret goes in.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    file.write("[General]\nKey=" + secret.keyText.toUtf8() + "\nIV=" + secret.iv.toHex() + "\n");
    file.commit();
}
} // namespace

QString ProxyCipherSecretPath()
{
    return ZolvaneDirs::getDispatcherConfigDir() + QStringLiteral("/proxy-cipher.conf");
}

ProxyCipherSecret DefaultProxyCipherSecret()
{
    return {QStringLiteral("Zolvane-Proxy-Password-Key-2009"), QByteArray::fromHex("5ac4e9dc834123c2")};
}

// A file that exists but cannot be used is left as it is, not overwritten with the defaults.
ProxyCipherSecret LoadProxyCipherSecret(const QString& filePath)
{
    if (!QFileInfo::exists(filePath)) {
        WriteDefaultSecret(filePath);
        return DefaultProxyCipherSecret();
    }
    bool ok = false;
    const ProxyCipherSecret secret = ParseSecret(filePath, &ok);
    if (ok)
        return secret;
    ZLV_LOG(0, LOG_CATEGORY, "%s holds no usable key and IV; the defaults are used", qPrintable(filePath));
    return DefaultProxyCipherSecret();
}

// The length is tested in bytes but the cut is made in characters: a text of 31 ASCII characters
// starts at 31 / 2 - 8 = 7 and gives characters 7 to 22. Ten characters of two bytes each would
// start at -3, which qMax raises to 0, and their 20 bytes are then cut to 16. Shorter keys are
// filled up with zero bytes.
QByteArray ProxyCipherKey(const QString& keyText)
{
    QByteArray bytes = keyText.toUtf8();
    if (bytes.size() > KEY_LENGTH)
        bytes = keyText.mid(qMax(0, keyText.size() / 2 - 8), KEY_LENGTH).toUtf8();
    QByteArray key(KEY_LENGTH, '\0');
    memcpy(key.data(), bytes.constData(), size_t(qMin(bytes.size(), KEY_LENGTH)));
    return key;
}

QString BfDecrypt(const QString& keyText, const QString& storedText, const QByteArray& iv)
{
    if (storedText.isEmpty())
        return QString();
    QByteArray plain;
    if (!RunCipher(false, keyText, iv, QByteArray::fromBase64(storedText.toLatin1()), &plain)) {
        ZLV_LOG(0, LOG_CATEGORY, "Failed to decrypt data");
        return QString();
    }
    // Without a zero byte indexOf gives -1 and the whole buffer is the password.
    const int zero = plain.indexOf('\0');
    const QString password = QString::fromUtf8(plain.constData(), zero < 0 ? plain.size() : zero);
    plain.fill('\0');
    return password;
}

QString BfEncrypt(const QString& keyText, const QString& password, const QByteArray& iv)
{
    if (password.isEmpty())
        return QString();
    QByteArray plain = password.toUtf8();
    QByteArray encrypted;
    const bool ok = RunCipher(true, keyText, iv, plain, &encrypted);
    // Overwritten before the result is looked at, so the plain bytes are cleared on failure too.
    plain.fill('\0');
    if (!ok) {
        ZLV_LOG(0, LOG_CATEGORY, "Failed to encrypt data");
        return QString();
    }
    return QString::fromLatin1(encrypted.toBase64());
}

// The empty test comes first so that an empty password neither reads nor creates the secret file.
QString BfDecrypt(const QString& storedText)
{
    if (storedText.isEmpty())
        return QString();
    const ProxyCipherSecret secret = LoadProxyCipherSecret();
    return BfDecrypt(secret.keyText, storedText, secret.iv);
}

// A missing or unusable secret file does not stop this: the text is then made with the defaults
// and needs them again to be read.
QString BfEncrypt(const QString& password)
{
    if (password.isEmpty())
        return QString();
    const ProxyCipherSecret secret = LoadProxyCipherSecret();
    return BfEncrypt(secret.keyText, password, secret.iv);
}
