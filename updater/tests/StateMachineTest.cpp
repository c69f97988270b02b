#include "common/Logger.h"
#include "updater/DownloadSession.h"
#include "updater/PartialFileDigest.h"
#include "updater/tests/InProcessUpdater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class StateMachineTest : public InProcessUpdaterTest
{
protected:
    void SetUp() override
    {
        SetConsoleLogging(0); // as patchwarden itself runs
        m_nSavedLevel = GetLogLevel();
        SetLogLevel(3);
    }

    void TearDown() override { SetLogLevel(m_nSavedLevel); }

    // Runs the event loop until the machine leaves it; the states it dispatched come from the log.
    int runLoop(QString* stderrText = nullptr)
    {
        ::testing::internal::CaptureStderr();
        const int code = QCoreApplication::exec();
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (stderrText)
            *stderrText = QString::fromStdString(err);
        return code;
    }

    QList<int> dispatchedStates() const
    {
        QList<int> states;
        const QRegularExpression re("m_nState = (\\d+)");
        for (auto it = re.globalMatch(log.text()); it.hasNext();)
            states << it.next().captured(1).toInt();
        return states;
    }

    int m_nSavedLevel = 2;
};

TEST_F(StateMachineTest, FirstExitCodeWinsAndExitIsFinal)
{
    auto updater = makeUpdater({"check", "-u", "fennick"});
    updater->FinishWithCode(UpdaterExitCode::UpdateListUnreadable);
    updater->FinishWithCode(UpdaterExitCode::NoNewUpdate);
    updater->SetState(10, 0);
    updater->SetState(18, 0);
    EXPECT_EQ(runLoop(), 9);
    const QList<int> states = dispatchedStates();
    EXPECT_FALSE(states.contains(10));
    EXPECT_FALSE(states.contains(18));
    EXPECT_TRUE(states.contains(15));
}

TEST_F(StateMachineTest, TwoRequestsBeforeTheTimerBothRunTheLaterState)
{
    auto updater = makeUpdater({"check", "-u", "fennick"});
    updater->SetState(21, 0); // would exit 25
    updater->SetState(22, 0); // exits 27
    EXPECT_EQ(runLoop(), 27);
    const QList<int> states = dispatchedStates();
    EXPECT_FALSE(states.contains(21));
    EXPECT_EQ(states.value(0), 22);
}

struct ExitRow {
    QStringList args;
    int state;
    int code;
    const char* message;
};

void PrintTo(const ExitRow& row, std::ostream* os)
{
    *os << row.args.join(' ').toStdString();
}


class ExitStateTest : public StateMachineTest, public ::testing::WithParamInterface<ExitRow>
{
};

TEST_P(ExitStateTest, CodeAndMessage)
{
    auto updater = makeUpdater(GetParam().args);
    updater->SetState(GetParam().state, 0);
    QString err;
    EXPECT_EQ(runLoop(&err), GetParam().code);
    EXPECT_EQ(err.toStdString(), GetParam().message);
}

const QStringList kCheck = {"check", "-u", "fennick"};

const ExitRow kExitRows[] = {
    {kCheck, 8, 8, ""},
    {kCheck, 9, 0, ""},
    {{"download", "-u", "fennick"}, 10, 0, ""},
    {kCheck, 21, 25, ""},
    {kCheck, 22, 27, ""},
    {kCheck, 23, 13, ""},
    {kCheck, 18, 4, "You have the latest version of the Zolvane Software.\n"},
    {{"check", "-u", "fennick", "-ui"}, 18, 1, ""},
    {kCheck, 19, 23,
     "Proxy auto configuration failed. URL : . PAC : \nAutomatic configuration of the proxy settings failed.\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ExitStateTest, ::testing::ValuesIn(kExitRows), 
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(StateMachineTest, ExitPrintsItsOwnMessageOnlyForTwoCodes)
{
    const struct {
        UpdaterExitCode code;
        int status;
        const char* message;
    } rows[] = {
        {UpdaterExitCode::ChecksumMismatch, 19, "This update cannot be installed.\n"},
        {UpdaterExitCode::WrongSizeConnectionOpen, 24, "Unable to connect to the Zolvane Update site.\n"},
        {UpdaterExitCode::ConnectionLost, 25, ""},
        {UpdaterExitCode::Failure, 1, ""},
    };
    for (const auto& row : rows) {
        auto updater = makeUpdater(kCheck);
        updater->FinishWithCode(row.code);
        QString err;
        EXPECT_EQ(runLoop(&err), row.status);
        EXPECT_EQ(err.toStdString(), row.message);
    }
}

struct FirstStateRow {
    QStringList args;
    int firstState;
};

void PrintTo(const FirstStateRow& row, std::ostream* os)
{
    *os << row.args.join(' ').toStdString();
}


class FirstStateTest : public StateMachineTest, public ::testing::WithParamInterface<FirstStateRow>
{
};

TEST_P(FirstStateTest, CommandChoosesFirstState)
{
    auto updater = makeUpdater(GetParam().args);
    QTimer::singleShot(0, updater.get(), SLOT(StateMachine()));
    runLoop();
    EXPECT_EQ(dispatchedStates().value(0), GetParam().firstState);
}

const FirstStateRow kFirstStates[] = {
    {{"check", "-u", "fennick"}, 2},
    {{"check", "-u", "fennick", "-c", "/x.xml"}, 2}, // --config counts only for download and install
    {{"download", "-u", "fennick"}, 2},
    {{"download", "-u", "fennick", "-c", "/x.xml"}, 5},
    {{"download", "-u", "file", "-f", "http://h/x", "-p", "/tmp"}, 2},
    {{"install", "-u", "fennick"}, 2},
    {{"install", "-u", "fennick", "-c", "/x.xml"}, 11},
    {{"install", "-u", "fennick", "-f", "/x.sh"}, 11},
};

INSTANTIATE_TEST_SUITE_P(Rows, FirstStateTest, ::testing::ValuesIn(kFirstStates), 
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(StateMachineTest, DownloadWithConfigThatSelectsNothingExitsOne)
{
    auto updater = makeUpdater({"download", "-u", "fennick", "-c", "/x.xml"});
    QTimer::singleShot(0, updater.get(), SLOT(StateMachine()));
    EXPECT_EQ(runLoop(), 1);
}

TEST_F(StateMachineTest, OutputLinesAndStatusNames)
{
    auto updater = makeUpdater(kCheck);
    ::testing::internal::CaptureStdout();
    updater->PrintOutputLine("DOWNLOADED_BYTES: ", "42");
    updater->PrintOutputLine("FILE_PATH: ", QString::fromUtf8("/tmp/ü"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DOWNLOADED_BYTES: 42\nFILE_PATH: /tmp/ü\n");

    const char* names[] = {"Ready To Download", "Installed", "Downloaded", "Canceled Install", "Canceled Download"};
    for (int status = 0; status < 5; ++status)
        EXPECT_EQ(CUpdater::GetUpdateStatusName(status).toStdString(), names[status]);
    EXPECT_EQ(CUpdater::GetUpdateStatusName(5).toStdString(), "Unknown");
    EXPECT_EQ(CUpdater::GetUpdateStatusName(-1).toStdString(), "Unknown");
}

TEST_F(StateMachineTest, FileMd5)
{
    const QString empty = dir.path() + "/empty", data = dir.path() + "/data";
    QFile(empty).open(QIODevice::WriteOnly);
    {
        QFile f(data);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3 * 1024 * 1024 + 7, 'z'));
    }
    EXPECT_EQ(GetFileMd5Hex(empty).toStdString(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(GetFileMd5Hex(dir.path() + "/missing").toStdString(), "");
    const QByteArray expected =
        QCryptographicHash::hash(QByteArray(3 * 1024 * 1024 + 7, 'z'), QCryptographicHash::Md5).toHex();
    EXPECT_EQ(GetFileMd5Hex(data).toStdString(), expected.toStdString());
}

// The digest taken while an update file is written goes on across the sessions of one partial
// file (background chunks, repeated steps) and starts over with the file; a partial file that
// changed between sessions is read again, so a file with foreign bytes fails the check.
TEST_F(StateMachineTest, RunningDigestFollowsThePartialFileAcrossSessions)
{
    QByteArray content(3 * 1024 * 1024 + 12345, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) ^ (i >> 11));
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    const qint64 size = content.size();
    PartialFileDigest digest;
    QString reason;
    // Appends [from, to) in writes of odd sizes through a new session; returns it open.
    const auto append = [&](const QString& name, qint64 from, qint64 to) {
        auto s = std::make_unique<DownloadSession>(DownloadSession::Kind::UpdateFile, dir.path(),
                                                   QUrl("http://127.0.0.1/" + name));
        EXPECT_EQ(s->inspect(size, md5), DownloadSession::Existing::Nothing);
        EXPECT_EQ(s->resumeOffset(), from);
        EXPECT_TRUE(s->open(size, &reason, &digest)) << reason.toStdString();
        for (qint64 at = from; at < to;) {
            const qint64 n = qMin(to - at, 4093 + at % 70001);
            EXPECT_EQ(s->device()->write(content.constData() + at, n), n);
            at += n;
        }
        return s;
    };

    append("a.bin", 0, 100001);
    append("a.bin", 100001, 2 * 1024 * 1024 + 3)->restartFromZero(); // the server ignored the range
    append("a.bin", 0, 1500000);
    auto last = append("a.bin", 1500000, size);
    ASSERT_TRUE(last->publish());
    EXPECT_EQ(digest.digestOf(last->targetPath()), md5) << "the running digest stands for the file";
    EXPECT_TRUE(last->matchesChecksum(md5));

    // Bytes added behind the program's back between two sessions are read with the rest.
    append("b.bin", 0, 700000);
    {
        QFile partial(dir.path() + "/b.bin" + DownloadSession::PARTIAL_SUFFIX);
        ASSERT_TRUE(partial.open(QIODevice::Append));
        partial.write(content.mid(700000, 5000));
    }
    last = append("b.bin", 705000, size);
    ASSERT_TRUE(last->publish());
    EXPECT_EQ(digest.digestOf(last->targetPath()), md5);
    EXPECT_TRUE(last->matchesChecksum(md5));

    append("c.bin", 0, 700000);
    {
        QFile partial(dir.path() + "/c.bin" + DownloadSession::PARTIAL_SUFFIX);
        ASSERT_TRUE(partial.open(QIODevice::Append));
        partial.write("foreign");
    }
    last = append("c.bin", 700007, size);
    ASSERT_TRUE(last->publish());
    EXPECT_FALSE(last->matchesChecksum(md5));
    EXPECT_FALSE(QFile::exists(last->targetPath())) << "a file that fails the check is deleted";
}

// The digest's worker reads the appended bytes back from the file: a writer far ahead of it (more
// than the worker lets pile up, here a few megabytes) is held back and the digest still covers
// every byte in order; bytes announced but not in the file when the worker reads them drop the
// digest, even once the file has grown to the length announced, and settling does not wait for
// them.
TEST_F(StateMachineTest, RunningDigestReadsBackWhatTheWriterAppended)
{
    const QString path = dir.path() + "/big.bin";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    const int fd = file.handle();
    QCryptographicHash md5(QCryptographicHash::Md5);
    PartialFileDigest digest(5 * 1024 * 1024);
    digest.resume(path, fd, 0);
    QByteArray piece(1024 * 1024 + 3, Qt::Uninitialized);
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < piece.size(); i += 4096)
            piece[i] = char(round * 31 + i / 4096);
        ASSERT_EQ(file.write(piece), piece.size());
        md5.addData(piece);
        digest.appended(piece.size());
    }
    digest.settle();
    file.close();
    digest.closed(path);
    EXPECT_EQ(digest.digestOf(path).toStdString(), md5.result().toHex().toStdString());

    const QString shortPath = dir.path() + "/short.bin";
    QFile shortFile(shortPath);
    ASSERT_TRUE(shortFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    PartialFileDigest claimed;
    claimed.resume(shortPath, shortFile.handle(), 0);
    ASSERT_EQ(shortFile.write(piece), piece.size());
    claimed.appended(piece.size() + 10);
    claimed.settle();
    ASSERT_EQ(shortFile.write("0123456789"), 10);
    shortFile.close();
    claimed.closed(shortPath);
    EXPECT_EQ(claimed.digestOf(shortPath).toStdString(), "");
}

} // namespace
