// Instances of one application id as separate processes on a private X display, each test in its
// own temporary directory (where the instances meet).

#include "testsupport/TestFiles.h"
#include "testsupport/peers/PeerProcess.h"
#include "testsupport/peers/XvfbDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Contains spaces; it reaches the peer as one argument because QProcess takes an argument list and
// no shell splits it.
const char kId[] = "Zolvane Relocor Agent";
// Upper limit of a single wait. The waits end as soon as their event comes, so the full time is
// spent only when something goes wrong.
const int kWaitMs = 20000;

// The defaults stand for "nothing was reported": a run that never finished keeps elapsedMs at -1,
// which tells it from a real "sent: 0".
struct SendResult {
    bool running = false;
    bool sent = false;
    int elapsedMs = -1;
};

// Gives each test its own display, directory and environment, and owns the instances it starts. A
// fatal failure in SetUp() skips the test body, but TearDown() still runs.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_display.start(&error)) << error.toStdString();
        ASSERT_TRUE(m_tmp.isValid());
        m_env = m_display.clientEnvironment();
        // Puts the instances' meeting folder below m_tmp, where folder() looks for it.
        m_env.insert(QStringLiteral("TMPDIR"), m_tmp.path());
        m_env.insert(QStringLiteral("PEER_LOG_DIR"), m_tmp.path());
    }

    void TearDown() override
    {
        // Instances that a test has already killed or stopped are still in the list, so ended
        // processes are passed here too.
        for (auto& instance : m_held)
            StopPeerProcess(*instance, 5000);
    }

    // Has to match the name the application forms, since tests inspect and plant this very path;
    // for user 1000 it ends in "zlv-singleapp-1000".
    QString folder() const { return m_tmp.filePath(QStringLiteral("zlv-singleapp-%1").arg(geteuid())); }

    // Starts an instance that holds on; "first: 1" when it became the one instance.
    QProcess* startHolding(const QString& id = QString::fromLatin1(kId))
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->start(QStringLiteral(SINGLEAPP_PEER), {id, QStringLiteral("hold")});
        // A failed start is not reported here; lineOf() then finds the process not running and
        // fails the test.
        process->waitForStarted(kWaitMs);
        m_held.push_back(std::move(process));
        // The pointer stays valid when the vector grows, because only the unique_ptr moves. m_held
        // keeps ownership, so callers must not delete it.
        return m_held.back().get();
    }

    // The next line of the instance that starts with `prefix`, without it; empty on time-out.
    static QString lineOf(QProcess* process, const QString& prefix)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            // Lines without the prefix are read and dropped, so a test must ask for lines in the
            // order in which the instance prints them.
            while (process->canReadLine()) {
                const QString line = QString::fromLocal8Bit(process->readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line.mid(prefix.size());
            }
            // Looked at only after the buffered lines are used up, as an ended process may have
            // left output that still answers the question.
            if (process->state() == QProcess::NotRunning && !process->canReadLine()) {
                ADD_FAILURE() << "the instance ended: " << process->readAllStandardError().toStdString();
                return QString();
            }
            // No event loop runs here, so this call is what moves the pipe's data into the
            // QProcess. The short slice lets the loop recheck state and deadline.
            process->waitForReadyRead(100);
        }
        return QString();
    }

    // Runs a sender to its end and collects its report. `timeoutMs` is the limit the peer hands to
    // sendMessage(), separate from the kWaitMs this function grants the whole process.
    SendResult send(const QString& message, int timeoutMs = 5000)
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral(SINGLEAPP_PEER),
                      {QString::fromLatin1(kId), QStringLiteral("send"), message, QString::number(timeoutMs)});
        SendResult result;
        if (!process.waitForFinished(kWaitMs))
            return result;
        const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            // A "running: 0" or "sent: 0" matches no branch and leaves the default false.
            // "elapsed: 12" gives 12, as its prefix is nine characters long.
            if (line == QLatin1String("running: 1"))
                result.running = true;
            else if (line == QLatin1String("sent: 1"))
                result.sent = true;
            else if (line.startsWith(QLatin1String("elapsed: ")))
                result.elapsedMs = line.mid(9).toInt();
        }
        return result;
    }

    QString log() const { return QString::fromUtf8(readFile(m_tmp.filePath(QStringLiteral("trace.log")))); }

    XvfbDisplay m_display;
    QTemporaryDir m_tmp;
    QProcessEnvironment m_env;
    // Declared last and so destroyed first: the processes go before the display and directory they
    // use.
    std::vector<std::unique_ptr<QProcess>> m_held;
};

TEST_F(SingleInstanceTest, ASecondInstanceReachesTheFirst)
{
    QProcess* first = startHolding();
    // The peer prints this once its application object exists, so the sender below cannot overtake
    // the first instance's start.
    ASSERT_EQ(lineOf(first, QStringLiteral("first: ")), QStringLiteral("1"));

    const SendResult result = send(QStringLiteral("Do I exist?"));
    EXPECT_TRUE(result.running);
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(lineOf(first, QStringLiteral("received: ")), QStringLiteral("Do I exist?"));

    struct stat st {};
    // lstat, not stat: a symbolic link to a suitable directory must not pass for the folder
    // itself.
    ASSERT_EQ(lstat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(SingleInstanceTest, WithNoneRunningTheMessageFailsAtOnce)
{
    // At once: not at the end of its minute, however slowly a loaded machine runs it.
    const SendResult result = send(QStringLiteral("Do I exist?"), 60000);
    EXPECT_FALSE(result.running);
    EXPECT_FALSE(result.sent);
    // Rules out the default -1, so the limit below judges a time that was really measured. A
    // sender that sat out its timeout would report about 60000.
    EXPECT_GE(result.elapsedMs, 0);
    EXPECT_LT(result.elapsedMs, 30000);
}

TEST_F(SingleInstanceTest, AKilledFirstInstanceLeavesTheNextStartFirst)
{
    QProcess* first = startHolding();
    ASSERT_EQ(lineOf(first, QStringLiteral("first: ")), QStringLiteral("1"));
    // SIGKILL leaves the instance no chance to clean up. Waiting for its end matters, or the next
    // start could still meet a living first instance.
    first->kill();
    first->waitForFinished(kWaitMs);

    // Its lock file and socket are still there; the next start takes over both.
    QProcess* next = startHolding();
    ASSERT_EQ(lineOf(next, QStringLiteral("first: ")), QStringLiteral("1"));
    // Being first is not enough: the delivery shows that the new instance also listens.
    EXPECT_TRUE(send(QStringLiteral("again")).sent);
    EXPECT_EQ(lineOf(next, QStringLiteral("received: ")), QStringLiteral("again"));
}

TEST_F(SingleInstanceTest, OfSimultaneousStartsExactlyOneIsFirst)
{
    const int kRounds = 3;
    const int kStarts = 4;
    for (int round = 0; round < kRounds; ++round) {
        // Instances of earlier rounds keep running until TearDown(), so every round needs a fresh
        // id to have a first instance of its own.
        const QString id = QStringLiteral("race %1").arg(round);
        std::vector<QProcess*> starts;
        // All are started before any answer is read; reading in between would let one settle
        // before the next begins.
        for (int i = 0; i < kStarts; ++i)
            starts.push_back(startHolding(id));
        int firsts = 0;
        for (QProcess* start : starts) {
            const QString answer = lineOf(start, QStringLiteral("first: "));
            // An empty answer means that the instance ended or timed out, which must not count as
            // "not first".
            ASSERT_FALSE(answer.isEmpty());
            firsts += answer == QLatin1String("1");
        }
        EXPECT_EQ(firsts, 1) << "round " << round;
    }
}

// The meeting folder is used only when it is a real folder of this user that nobody else can
// enter; otherwise every instance runs alone and nothing is created through the planted name.
TEST_F(SingleInstanceTest, APlantedFolderIsNotUsed)
{
    // `plant` puts something at the folder's path; `elsewhere` is a directory that must stay
    // empty, and the link row points at it.
    struct Row {
        const char* name;
        std::function<void(const QString& folder, const QString& elsewhere)> plant;
        bool needsRoot;
    };
    const Row rows[] = {
        {"symbolic link", [](const QString& f, const QString& e) { ASSERT_TRUE(QFile::link(e, f)); }, false},
        {"open to others",
         [](const QString& f, const QString&) {
             ASSERT_TRUE(QDir().mkdir(f));
             // mkdir's mode depends on the umask, so the mode is set explicitly.
             ASSERT_EQ(chmod(QFile::encodeName(f).constData(), 0755), 0);
         },
         false},
        {"another user's",
         [](const QString& f, const QString&) {
             ASSERT_TRUE(QDir().mkdir(f));
             // The mode is the accepted one, so the owner alone is left as the reason for refusal.
             ASSERT_EQ(chmod(QFile::encodeName(f).constData(), 0700), 0);
             ASSERT_EQ(chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && geteuid() != 0)
            continue;
        QTemporaryDir elsewhere;
        // The first call clears a directory, the second a symbolic link, so the row starts with
        // the name free.
        QDir(folder()).removeRecursively();
        QFile::remove(folder());
        row.plant(folder(), elsewhere.path());

        QProcess* first = startHolding();
        // Refusing the folder does not stop the instance: it still counts itself first, but the
        // sender below cannot find it.
        EXPECT_EQ(lineOf(first, QStringLiteral("first: ")), QStringLiteral("1"));
        const SendResult result = send(QStringLiteral("Do I exist?"));
        EXPECT_FALSE(result.running);
        EXPECT_FALSE(result.sent);
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
        EXPECT_TRUE(log().contains(QStringLiteral("is not a private folder of this user")));
        StopPeerProcess(*first, 5000);
        QDir(folder()).removeRecursively();
        QFile::remove(folder());
    }
}

// Another user's process listening where the first instance should be gets no message: the
// answer would come from someone else.
TEST_F(SingleInstanceTest, ASocketOfAnotherUserIsNotTrusted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting a socket of another user needs root";
    // The lock is held (by this test, the same user), so the instances take the socket for the first's.
    QProcess* first = startHolding();
    ASSERT_EQ(lineOf(first, QStringLiteral("first: ")), QStringLiteral("1"));
    StopPeerProcess(*first, 5000);
    // A real run leaves its lock file behind, and the test learns the name from that instead of
    // deriving it from the id.
    const QStringList entries = QDir(folder()).entryList({QStringLiteral("*.lock")}, QDir::Files);
    ASSERT_EQ(entries.size(), 1);
    QLockFile held(QDir(folder()).filePath(entries.first()));
    ASSERT_TRUE(held.tryLock(0));
    // Cuts the five characters of ".lock"; the socket has the same name without them.
    const QString socketPath = QDir(folder()).filePath(entries.first().chopped(5));

    // Bound by root in the private folder, then listening as nobody: the listener's credentials
    // are those of nobody. It answers everything with the acknowledgement.
    QProcess planted;
    StartTiedToTest(planted, QStringLiteral("python3"),
                    {QStringLiteral("-c"), QStringLiteral("import os, socket, sys\n"
                                                          "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                                          "try: os.unlink(sys.argv[1])\n"
                                                          "except FileNotFoundError: pass\n"
                                                          "s.bind(sys.argv[1])\n"
                                                          "os.setgid(65534); os.setuid(65534)\n"
                                                          "s.listen(4)\n"
                                                          "print('listening', flush=True)\n"
                                                          "while True:\n"
                                                          "    c, _ = s.accept()\n"
                                                          "    c.sendall(b'ack')\n"
                                                          "    c.close()\n"),
                     socketPath});
    // Without this wait the sender could come before the listener and fail for the wrong reason.
    ASSERT_TRUE(planted.waitForReadyRead(kWaitMs));
    ASSERT_TRUE(planted.readLine().startsWith("listening"));

    const SendResult result = send(QStringLiteral("Do I exist?"));
    // The held lock makes the sender see a running instance, yet the planted "ack" must not count
    // as sent. The log line ties the refusal to the owner, not to a failed connection.
    EXPECT_TRUE(result.running);
    EXPECT_FALSE(result.sent);
    EXPECT_TRUE(log().contains(QStringLiteral("belongs to another user")));
    // This process is not in m_held, so TearDown() would not stop it.
    StopPeerProcess(planted, 5000);
}

} // namespace
