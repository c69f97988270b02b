// The root-only TLS key file: made once, reused, and refused when anyone else could have touched it.
#include "platform/communication/TlsIdentity.h"

#include "testsupport/Tool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Relocor::IOChannel;

// What a path looks like at one moment, so that a test can compare it before and after a load that
// must not touch it. The mode keeps the file type as well as the permission bits, so a link
// replaced by a regular file counts as a change.
struct FileState {
    QByteArray bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    bool operator==(const FileState& o) const { return bytes == o.bytes && mode == o.mode && uid == o.uid; }
};

FileState stateOf(const QString& path)
{
    FileState s;
    struct stat st;
    // lstat describes a symbolic link itself, not its target. A path that can't be examined keeps
    // mode 0.
    if (lstat(QFile::encodeName(path).constData(), &st) == 0) {
        s.mode = st.st_mode;
        s.uid = st.st_uid;
    }
    QFile f(path);
    // Only a regular file is read. Links and directories compare by mode and owner alone, and the
    // link's target gets its own check at the end of the refusal test.
    if (S_ISREG(s.mode) && f.open(QIODevice::ReadOnly))
        s.bytes = f.readAll();
    return s;
}

class TlsIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, including the chown to another
        // user, which needs root.
        if (geteuid() != 0)
            GTEST_SKIP() << "the key file must belong to root";
        ASSERT_TRUE(m_dir.isValid());
    }
    QString keyPath() const { return m_dir.filePath(QLatin1String(TlsIdentity::kFileName)); }

    QTemporaryDir m_dir;
};

TEST_F(TlsIdentityTest, MadeOnceRootOnlyAndKeptAcrossLoads)
{
    TlsIdentity first;
    QString error;
    ASSERT_EQ(TlsIdentity::LoadOrCreate(m_dir.path(), &first, &error), Global::ErrorSuccess) << qPrintable(error);
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(keyPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask also takes in the setuid, setgid and sticky bits, so the mode must be exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    // Hidden entries are listed too, so a leftover temporary file would fail here.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QLatin1String(TlsIdentity::kFileName)});
    EXPECT_EQ(first.key.algorithm(), QSsl::Ec);
    EXPECT_EQ(first.key.length(), 256);

    // A fresh object loaded from the same directory can only have the same fingerprint if the
    // stored identity was read back instead of being made again.
    TlsIdentity second;
    ASSERT_EQ(TlsIdentity::LoadOrCreate(m_dir.path(), &second, &error), Global::ErrorSuccess) << qPrintable(error);
    EXPECT_EQ(second.fingerprint, first.fingerprint);

    // openssl agrees on the fingerprint that clients pin.
    const QString x509 = toolOutput(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), keyPath(),
                                                              QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                                              QStringLiteral("-sha256")});
    // openssl prints a label, an equals sign and then the hex pairs. The section after the first
    // '=' is the fingerprint, and trimmed() drops the final newline.
    EXPECT_EQ(x509.trimmed().section(QLatin1Char('='), 1), FingerprintText(first.fingerprint));
}

TEST_F(TlsIdentityTest, UnsafeOrBrokenFilesAreRefusedAndLeftAlone)
{
    // A valid file elsewhere, to link to or copy.
    QTemporaryDir other;
    TlsIdentity identity;
    QString error;
    ASSERT_EQ(TlsIdentity::LoadOrCreate(other.path(), &identity, &error), Global::ErrorSuccess);
    const QString valid = other.filePath(QLatin1String(TlsIdentity::kFileName));

    struct Row {
        const char* name;
        std::function<void(const QString&)> make;
        const char* reason;
    };
    // Returns a maker that runs later, inside the row loop. The mode and uid are captured by value
    // because they are parameters of this outer lambda and are gone by then, while valid outlives
    // the loop.
    auto copyWith = [&](mode_t mode, uid_t uid) {
        return [&, mode, uid](const QString& path) {
            QFile::copy(valid, path);
            chmod(QFile::encodeName(path).constData(), mode);
            // ASSERT_EQ leaves only this lambda, not the test, and needs the lambda to return
            // void.
            ASSERT_EQ(chown(QFile::encodeName(path).constData(), uid, 0), 0);
        };
    };
    // Each row breaks one rule and keeps the others: 0620 adds only group write, 0604 only read
    // for others, and the foreign owner keeps 0600. The reason is a part of the expected error
    // text.
    const std::vector<Row> rows = {
        {"symbolic link", [&](const QString& path) { QFile::link(valid, path); }, "symbolic link"},
        {"group writable", copyWith(0620, 0), "group or others"},
        {"readable by others", copyWith(0604, 0), "group or others"},
        {"foreign owner", copyWith(0600, 1234), "uid 1234"},
        {"directory", [](const QString& path) { QDir().mkdir(path); }, "not a regular file"},
        {"no key in it",
         [](const QString& path) {
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write("-----BEGIN NOTHING-----\n");
             // With owner-only permissions the file gets past the mode check, so the refusal has
             // to come from its content.
             f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
         },
         "no private key"},
    };
    // The symbolic link row points at this file, so a load that wrote through the link would show
    // up here.
    const FileState validBefore = stateOf(valid);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String(TlsIdentity::kFileName));
        row.make(path);
        const FileState before = stateOf(path);
        TlsIdentity refused;
        // Cleared so that the message of an earlier row can't satisfy the check below.
        error.clear();
        EXPECT_EQ(TlsIdentity::LoadOrCreate(dir.path(), &refused, &error), Global::ErrTlsIdentity);
        EXPECT_TRUE(error.contains(QLatin1String(row.reason))) << qPrintable(error);
        EXPECT_TRUE(stateOf(path) == before);
        // One entry means that the refused file is still there and nothing was created beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }
    EXPECT_TRUE(stateOf(valid) == validBefore);
}

} // namespace
