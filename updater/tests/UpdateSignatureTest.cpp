// The trust anchor and the check of detached signatures, against keys and signatures made by
// openssl.
#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"
#include "updater/UpdateSignature.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test a fresh temporary directory holding a P-256 key pair called "signing" and a
// script with that key's signature, so a test only adds the keys and files in which its cases
// differ. A failed ASSERT in SetUp() keeps the test body from running.
class UpdateSignatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(makeKey("signing", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}));
        file = path("update.sh");
        ASSERT_TRUE(writeFile(file, "echo installed\n"));
        // Signing comes after writing, because the signature covers the bytes on disk at that
        // moment.
        ASSERT_TRUE(sign(file, "signing"));
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // A private key "<name>.key" and its public half "<name>.pem".
    bool makeKey(const QString& name, const QStringList& options)
    {
        // The second command derives the public half from the private key file the first one
        // writes, so the && also keeps it from running without its input.
        return toolSucceeds("openssl", QStringList{"genpkey"} + options + QStringList{"-out", path(name + ".key")}) &&
               toolSucceeds("openssl", {"pkey", "-in", path(name + ".key"), "-pubout", "-out", path(name + ".pem")});
    }
    bool sign(const QString& target, const QString& key)
    {
        // verify() receives only the file's path, so the signature goes beside it under a derived
        // name: "update.sh" gets "update.sh.sig".
        return toolSucceeds("openssl", {"dgst", "-sha256", "-sign", path(key + ".key"), "-out", target + ".sig", target});
    }

    QTemporaryDir dir;
    TraceLogCapture log;
    QString file;
};

// Whoever can replace the key can sign anything root will run: only a key that no one but
// root can have placed or changed is trusted.
TEST_F(UpdateSignatureTest, KeyIsTrustedOnlyWhenOnlyRootCanChangeIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the key to root and to other users";
    // Each refused row breaks a single condition: 0664 adds the group's write bit (020), 0646 adds
    // the write bit for others (002), and the last row keeps the accepted 0644 but changes the
    // owner.
    struct Row {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* refusal; // null: trusted
    } rows[] = {
        {"root's, 0644", 0644, 0, nullptr},
        {"root's, 0400", 0400, 0, nullptr},
        {"group-writable", 0664, 0, "is not owned by root or is writable by others"},
        {"world-writable", 0646, 0, "is not owned by root or is writable by others"},
        {"another user's", 0644, 65534, "is not owned by root or is writable by others"},
    };
    const QString key = path("signing.pem");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows reuse one key file, so owner and mode are both set each time; otherwise a row
        // would inherit what the previous one left.
        ASSERT_EQ(chown(QFile::encodeName(key).constData(), row.owner, 0), 0);
        ASSERT_EQ(chmod(QFile::encodeName(key).constData(), row.mode), 0);
        QString reason;
        EXPECT_EQ(UpdateSignature(key).verify(file, &reason), row.refusal == nullptr) << reason.toStdString();
        if (row.refusal) {
            EXPECT_TRUE(reason.contains(row.refusal)) << reason.toStdString();
        }
    }
}

TEST_F(UpdateSignatureTest, KeyThatCannotBeReadRefusesEveryFile)
{
    // The link points at the very key that signed the file, so the refusal can only come from the
    // link itself, not from the key's content.
    ASSERT_EQ(symlink(QFile::encodeName(path("signing.pem")).constData(), QFile::encodeName(path("link.pem")).constData()),
              0);
    // The PEM header and footer are in place and only the body is invalid, so this case gets past
    // reading and fails at parsing.
    ASSERT_TRUE(writeFile(path("garbage.pem"), "-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n"));
    const struct {
        const char* key;
        const char* refusal;
    } rows[] = {
        {"missing.pem", "cannot be read"},
        {"link.pem", "cannot be read"}, // a link is not followed
        {"garbage.pem", "is not a PEM public key"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        QString reason;
        EXPECT_FALSE(UpdateSignature(path(row.key)).verify(file, &reason));
        EXPECT_TRUE(reason.contains(row.refusal)) << reason.toStdString();
    }
}

TEST_F(UpdateSignatureTest, SignatureMustBeOfThisFileByThisKey)
{
    ASSERT_TRUE(makeKey("rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}));
    ASSERT_TRUE(makeKey("other", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}));
    const QString rsaSigned = path("rsa.sh"), otherSigned = path("other.sh"), changed = path("changed.sh");
    ASSERT_TRUE(writeFile(rsaSigned, "echo rsa\n"));
    ASSERT_TRUE(sign(rsaSigned, "rsa"));
    ASSERT_TRUE(writeFile(otherSigned, "echo other\n"));
    ASSERT_TRUE(sign(otherSigned, "other"));
    ASSERT_TRUE(writeFile(changed, "echo installed\n"));
    ASSERT_TRUE(sign(changed, "signing"));
    // Rewriting after sign() leaves the old changed.sh.sig in place, so the signature is genuine
    // but covers "echo installed" instead of the present content.
    ASSERT_TRUE(writeFile(changed, "echo changed\n"));

    // signing.key in the last row merely serves as an existing file that nobody signed: there is
    // no signing.key.sig.
    const struct {
        const char* name;
        QString key;
        QString file;
        const char* refusal; // null: authentic
    } rows[] = {
        {"EC", path("signing.pem"), file, nullptr},
        {"RSA", path("rsa.pem"), rsaSigned, nullptr},
        {"another key's signature", path("signing.pem"), otherSigned, "bad signature"},
        {"file changed after signing", path("signing.pem"), changed, "bad signature"},
        {"no signature", path("signing.pem"), path("signing.key"), "no signature"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString reason;
        EXPECT_EQ(UpdateSignature(row.key).verify(row.file, &reason), row.refusal == nullptr) << reason.toStdString();
        if (row.refusal) {
            // These reasons are compared whole, while the key tests above look for a fragment of a
            // longer message.
            EXPECT_EQ(reason, QString(row.refusal));
        }
    }
}

TEST_F(UpdateSignatureTest, ConfiguredKeyIsTheDefaultFileOrTheOneTheConfigurationNames)
{
    EnvGuard env;
    env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(dir.path()));
    // Only the path is compared. No update_signing_key.pem exists in the directory, so the default
    // must be named even when the file is absent.
    EXPECT_EQ(UpdateSignature::configured().keyPath(), path("update_signing_key.pem"));
    // The configuration appears between two calls of configured(), so the second call passes only
    // if it reads the file anew rather than keeping the first answer.
    ASSERT_TRUE(writeFile(path("patchwarden.conf"), "[Update]\nSigningKey=" + QFile::encodeName(path("signing.pem")) + "\n"));
    EXPECT_EQ(UpdateSignature::configured().keyPath(), path("signing.pem"));
}

} // namespace
