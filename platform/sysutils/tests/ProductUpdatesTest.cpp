// The update calls' side of the updater: its information lines read back, and a child that
// overstays its limit or is interrupted is killed. A shell script stands in for the updater here;
// the real one runs in the reconfiguration image tests.

#include "platform/sysutils/ProductUpdates.h"

#include "testsupport/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ProductUpdates, ReadsTheFirstUpdateThatNamesAFile)
{
    const QByteArray output = "UUID: other\nUPDATE_TYPE: 0\nFILE_PATH: \n\n"
                              "UUID: {1234}\nUPDATE_TYPE: 0\nUPDATE_NAME: Reconfiguration image\n"
                              "FILE_PATH: http://127.0.0.1:8080/files/reconfiguration.iso\nFILE_SIZE: 2048KB\n"
                              "UPDATE_STATUS: Ready To Download\nCHECKSUM: 0123456789ABCDEF0123456789abcdef\n\n"
                              "UUID: later\nFILE_PATH: http://127.0.0.1/second.iso\n\n";
    const Utils::UpdateInfo info = Utils::parseUpdateInfo(output);
    EXPECT_EQ(info.uuid, QStringLiteral("{1234}"));
    EXPECT_EQ(info.filePath, QStringLiteral("http://127.0.0.1:8080/files/reconfiguration.iso"));
    EXPECT_EQ(info.name, QStringLiteral("Reconfiguration image"));
    EXPECT_EQ(info.fileSizeKb, 2048u);
    EXPECT_EQ(info.checkSum, QStringLiteral("0123456789abcdef0123456789abcdef"));
    // Without a last empty line, and with nothing at all.
    EXPECT_EQ(Utils::parseUpdateInfo("UUID: a\nFILE_PATH: http://h/f.iso").filePath, QStringLiteral("http://h/f.iso"));
    EXPECT_TRUE(Utils::parseUpdateInfo("You have the latest version of the Zolvane Software.\n").filePath.isEmpty());
}

class ProductUpdatesChild : public testing::Test {
protected:
    // An updater program whose body is `body`.
    QString updater(const QByteArray& body)
    {
        const QString path = m_dir.filePath(QStringLiteral("updater.sh"));
        writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString image() const { return m_dir.filePath(QStringLiteral("image.iso")); }

    QTemporaryDir m_dir;
};

TEST_F(ProductUpdatesChild, CheckResultsByExitCode)
{
    const struct {
        const char* body;
        err_status_t status;
        const char* filePath;
    } rows[] = {
        {"echo 'UUID: u'; echo 'FILE_PATH: http://127.0.0.1/i.iso'; echo; exit 0", Utils::UpdateResult::Success,
         "http://127.0.0.1/i.iso"},
        {"echo 'You have the latest version.' >&2; exit 4", Utils::UpdateResult::Success, ""},
        {"exit 9", Utils::UpdateResult::Failed, ""},
        {"kill -SEGV $$", Utils::UpdateResult::Failed, ""},
    };
    for (const auto& row : rows) {
        Utils::UpdateInfo info;
        info.filePath = QStringLiteral("stale");
        EXPECT_EQ(Utils::CheckForUpdates(image(), "1.0-1.reconfig", "http://127.0.0.1/list.xml", updater(row.body), info,
                                         10000),
                  row.status)
            << row.body;
        EXPECT_EQ(info.filePath, QString::fromUtf8(row.filePath)) << row.body;
    }
    Utils::UpdateInfo info;
    EXPECT_EQ(Utils::CheckForUpdates(image(), "n", "u", m_dir.filePath("missing"), info, 10000), Utils::UpdateResult::Failed);
}

// Whether the process whose number the file holds is gone (or only waits to be reaped).
bool processGone(const QString& pidFile)
{
    const QByteArray pid = readFile(pidFile).trimmed();
    if (pid.isEmpty())
        return false;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

// The child is stopped once it overstays, not when it ends by itself a minute later.
TEST_F(ProductUpdatesChild, ACheckOverItsLimitIsStopped)
{
    const QString pid = m_dir.filePath(QStringLiteral("pid"));
    const QString script = updater(QStringLiteral("echo $$ > '%1'; exec sleep 60\n").arg(pid).toUtf8());
    Utils::UpdateInfo info;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Utils::CheckForUpdates(image(), "n", "u", script, info, 3000), Utils::UpdateResult::Failed);
    EXPECT_LT(clock.elapsed(), 45000);
    EXPECT_TRUE(processGone(pid)) << "the child was killed";
}

TEST_F(ProductUpdatesChild, AnInterruptedDownloadLeavesNothingBehind)
{
    writeFile(image(), "old image");
    // Writes into the folder it is given, slowly, as a throttled download does.
    const QString script = updater("while :; do echo x >> \"$7/i.iso\"; sleep 0.1; done\n");
    Utils::UpdateInfo info;
    info.filePath = QStringLiteral("http://127.0.0.1/files/i.iso");
    info.checkSum = QStringLiteral("00000000000000000000000000000000");
    Utils::UpdateInterrupt interrupt;
    QElapsedTimer clock;
    clock.start();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        interrupt.interrupt();
    });
    // The limit is on stalls: a download that keeps writing runs past it until interrupted.
    EXPECT_EQ(Utils::UpdateFile(image(), info, script, 300, &interrupt), Utils::UpdateResult::Interrupted);
    stopper.join();
    EXPECT_LT(clock.elapsed(), 45000);
    EXPECT_EQ(readFile(image()), QByteArray("old image"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"image.iso", "updater.sh"}));
}

TEST_F(ProductUpdatesChild, ADownloadThatStallsIsStoppedAndAWrongChecksumRefused)
{
    writeFile(image(), "old image");
    Utils::UpdateInfo info;
    info.filePath = QStringLiteral("http://127.0.0.1/files/i.iso");
    info.checkSum = QStringLiteral("00000000000000000000000000000000");
    EXPECT_EQ(Utils::UpdateFile(image(), info, updater("echo x > \"$7/i.iso\"; sleep 5\n"), 300), Utils::UpdateResult::Failed);
    EXPECT_EQ(Utils::UpdateFile(image(), info, updater("echo new > \"$7/i.iso\"\n"), 3000), Utils::UpdateResult::Failed);
    EXPECT_EQ(readFile(image()), QByteArray("old image"));
    // The list's MD5 in capitals: the file is put in place.
    info.checkSum = QString::fromLatin1(QCryptographicHash::hash("new\n", QCryptographicHash::Md5).toHex().toUpper());
    EXPECT_EQ(Utils::UpdateFile(image(), info, updater("echo new > \"$7/i.iso\"\n"), 3000), Utils::UpdateResult::Success);
    EXPECT_EQ(readFile(image()), QByteArray("new\n"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"image.iso", "updater.sh"}));
}

} // namespace
