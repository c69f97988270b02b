#include "testsupport/TraceLogCapture.h"
#include "updater/ProxyPasswordCipher.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

int FileMode(const QString& path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

const QByteArray IV = QByteArray::fromHex("0102030405060708");

// `openssl enc` with Blowfish CFB64 from the legacy provider: the cipher's independent peer.
QByteArray OpenSslBfCfb(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& input)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), encrypt ? QStringLiteral("-e") : QStringLiteral("-d"),
                   QStringLiteral("-bf-cfb"), QStringLiteral("-provider"), QStringLiteral("legacy"),
                   QStringLiteral("-provider"), QStringLiteral("default"), QStringLiteral("-nopad"),
                   QStringLiteral("-K"), QString::fromLatin1(key.toHex()), QStringLiteral("-iv"),
                   QString::fromLatin1(iv.toHex())});
    if (!openssl.waitForStarted())
        return "<openssl did not start>";
    openssl.write(input);
    openssl.closeWriteChannel();
    openssl.waitForFinished();
    if (openssl.exitCode() != 0)
        return "<openssl failed: " + openssl.readAllStandardError() + ">";
    return openssl.readAllStandardOutput();
}

class ProxyPasswordCipherTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    TraceLogCapture log;
};

struct CipherCase {
    const char* keyText; // UTF-8
    const char* password; // UTF-8
    const char* keyHex;  // the 16-byte key that key text must give
};

// Short keys are zero-padded, long ones give their middle 16 characters, and a key whose 16
// characters take more than 16 bytes gives its first 16 bytes.
const CipherCase CASES[] = {
    {"0123456789", "secret", "30313233343536373839000000000000"},
    {"abcdefghijklmnopqrstuvwx", "p\xc3\xa4ss w\xc3\xb6rd", "65666768696a6b6c6d6e6f7071727374"},
    {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"
     "\xc3\xa4\xc3\xa4",
     "x", "c3a4c3a4c3a4c3a4c3a4c3a4c3a4c3a4"},
    {"Zolvane-Proxy-Password-Key-2009", "a much longer password that spans several blocks 1234567890",
     "2d50726f78792d50617373776f72642d"},
};

TEST_F(ProxyPasswordCipherTest, MatchesOpenSslBothWays)
{
    for (const CipherCase& c : CASES) {
        SCOPED_TRACE(c.keyText);
        const QString keyText = QString::fromUtf8(c.keyText);
        const QByteArray key = ProxyCipherKey(keyText);
        EXPECT_EQ(key.toHex(), QByteArray(c.keyHex));

        const QByteArray plain(c.password);
        const QString stored = BfEncrypt(keyText, QString::fromUtf8(plain), IV);
        const QByteArray cipherBytes = QByteArray::fromBase64(stored.toLatin1());
        EXPECT_EQ(cipherBytes.size(), plain.size());
        EXPECT_EQ(stored.size(), 4 * ((plain.size() + 2) / 3));
        EXPECT_EQ(cipherBytes.toHex(), OpenSslBfCfb(true, key, IV, plain).toHex());

        // What openssl made, the cipher reads back; and the same password always gives the same text.
        const QByteArray fromOpenSsl = OpenSslBfCfb(true, key, IV, plain);
        EXPECT_EQ(BfDecrypt(keyText, QString::fromLatin1(fromOpenSsl.toBase64()), IV), QString::fromUtf8(plain));
        EXPECT_EQ(OpenSslBfCfb(false, key, IV, cipherBytes), plain);
        EXPECT_EQ(BfEncrypt(keyText, QString::fromUtf8(plain), IV), stored);
    }
}

TEST_F(ProxyPasswordCipherTest, EmptyZeroAndWrongInputs)
{
    EXPECT_TRUE(BfEncrypt(QStringLiteral("k"), QString(), IV).isEmpty());
    EXPECT_TRUE(BfDecrypt(QStringLiteral("k"), QString(), IV).isEmpty());

    // A zero byte ends the password.
    const QString withZero = QString::fromUtf8("ab\0cd", 5);
    EXPECT_EQ(BfDecrypt(QStringLiteral("k"), BfEncrypt(QStringLiteral("k"), withZero, IV), IV), QStringLiteral("ab"));

    // A wrong key gives some other text, never an error; an IV of the wrong size is a failure.
    const QString stored = BfEncrypt(QStringLiteral("right"), QStringLiteral("password"), IV);
    EXPECT_NE(BfDecrypt(QStringLiteral("wrong"), stored, IV), QStringLiteral("password"));
    EXPECT_TRUE(BfDecrypt(QStringLiteral("right"), stored, QByteArray("short")).isEmpty());
    EXPECT_TRUE(log.contains("Failed to decrypt data"));
}

TEST_F(ProxyPasswordCipherTest, SecretFile)
{
    // Missing: created owner-only with the defaults.
    const QString path = dir.path() + "/proxy-cipher.conf";
    const ProxyCipherSecret created = LoadProxyCipherSecret(path);
    EXPECT_EQ(created.keyText, DefaultProxyCipherSecret().keyText);
    EXPECT_EQ(created.iv, DefaultProxyCipherSecret().iv);
    EXPECT_EQ(FileMode(path), 0600);

    // Present: its values are used; unusable: the defaults.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\nKey=site key\nIV=a1a2a3a4a5a6a7a8\n");
    file.close();
    const ProxyCipherSecret site = LoadProxyCipherSecret(path);
    EXPECT_EQ(site.keyText, QStringLiteral("site key"));
    EXPECT_EQ(site.iv, QByteArray::fromHex("a1a2a3a4a5a6a7a8"));

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\nKey=site key\nIV=a1a2\n");
    file.close();
    EXPECT_EQ(LoadProxyCipherSecret(path).iv, DefaultProxyCipherSecret().iv);
}

} // namespace
