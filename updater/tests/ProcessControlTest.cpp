#include "testsupport/SecondUser.h"
#include "testsupport/peers/NginxServer.h"
#include "updater/tests/PatchwardenSandbox.h"

#include <QFileInfo>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QStringList kNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
const uid_t kNobodyUid = 65534;

const char* const kHolderSaysNothing =
    "The run that holds the lock has only just started and has not said yet what it does.\n";

// A process stopped under ptrace keeps the signals sent to it pending, where /proc shows them.
bool HasPendingSignal(pid_t pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            if (mask & (quint64(1) << (signalNumber - 1)))
                return true;
        }
    }
    return false;
}

// The start time of a living process in clock ticks since boot: field 22 of its stat line.
unsigned long long StartTicks(pid_t pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19).toULongLong();
}

class ProcessControlTest : public PatchwardenTest
{
protected:
    // A background download, stopped at its first instruction, recorded in the pid file.
    pid_t startRecordedBackgroundDownload()
    {
        const pid_t download = box.startTraced({"download", "-u", "fennick", "-bd"});
        if (download > 0) {
            children << download;
            writeFile(box.pidFilePath(), QByteArray::number(download));
        }
        return download;
    }

    void TearDown() override
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    QList<pid_t> children;
};

TEST_F(ProcessControlTest, RootRulesForNormalUser)
{
    // The sandbox must be usable by the unprivileged user.
    for (const char* sub : {"", "/tmp", "/home", "/config", "/etc"})
        chmod((box.root() + sub).toUtf8().constData(), 0777);

    struct Row {
        QStringList args;
        bool refused;
        const char* word;
    } rows[] = {
        {{"download", "-u", "fennick"}, true, "download"},
        {{"install", "-u", "fennick"}, true, "install"},
        {{"install", "-u", "fennick", "-ui"}, true, "install"},
        {{"download", "-u", "fennick", "-ui"}, false, nullptr},
        {{"check", "-u", "fennick"}, false, nullptr},
    };
    for (const Row& row : rows) {
        const RunResult r = box.run(row.args, kNobody);
        const std::string what = row.args.join(' ').toStdString();
        if (row.refused) {
            EXPECT_EQ(r.exitCode, 13) << what;
            EXPECT_EQ(r.err.toStdString(),
                      std::string("patchwarden: The updater requires authentication to ") + row.word + ".\n");
        } else {
            EXPECT_NE(r.exitCode, 13) << what << "\n" << r.err.toStdString();
            EXPECT_FALSE(r.err.contains("requires authentication")) << what;
        }
    }
}

TEST_F(ProcessControlTest, SecondInstanceIsRefusedWhileFirstHoldsLock)
{
    // The first run takes the lock, then blocks writing its pid into a FIFO: it holds the lock
    // for as long as the test wants.
    ASSERT_EQ(mkfifo(box.pidFilePath().toUtf8().constData(), 0644), 0);
    const pid_t first = box.start({"download", "-u", "fennick", "-bd"});
    children << first;
    ASSERT_TRUE(PatchwardenSandbox::waitUntilBlockedOpeningFifo(first));
    EXPECT_EQ(PatchwardenSandbox::semaphoreSetCount(), 1);

    // The refused run names the one that holds the lock and what it does.
    RunResult second = box.run({"check", "-u", "fennick", "-bd"});
    EXPECT_EQ(second.exitCode, 12);
    EXPECT_TRUE(QRegularExpression("^A process zlv_updater is launched.\nUpdater process is running already.\nProcess " +
                                   QString::number(first) +
                                   " \\(patchwarden download\\) has held the lock since \\d{4}-\\d\\d-\\d\\d "
                                   "\\d\\d:\\d\\d:\\d\\d.\n$")
                    .match(QString::fromUtf8(second.err))
                    .hasMatch())
        << second.err.toStdString();
    EXPECT_EQ(PatchwardenSandbox::semaphoreSetCount(), 1);

    // A fork of the updater ignores the lock (its own temporary directory keeps it off the FIFO).
    QDir().mkpath(box.root() + "/tmp2");
    box.setEnvironmentOverrides({"TMPDIR=" + (box.root() + "/tmp2").toUtf8()});
    const RunResult fork = box.run({"check", "-u", "fennick", "-fu"});
    box.setEnvironmentOverrides({});
    EXPECT_NE(fork.exitCode, 12);
    EXPECT_FALSE(fork.err.contains("Updater process is running already."));

    // Killed while holding: the kernel undoes its hold, the set stays, and the next run takes it.
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    children.clear();
    EXPECT_EQ(PatchwardenSandbox::semaphoreSetCount(), 1);
    ASSERT_TRUE(QFile::remove(box.pidFilePath()));

    const RunResult next = box.run({"check", "-u", "fennick"});
    EXPECT_NE(next.exitCode, 12) << next.err.toStdString();
    EXPECT_FALSE(next.err.contains("semget"));
    EXPECT_EQ(PatchwardenSandbox::semaphoreSetCount(), 0) << "a run removes the set it held";
}

// Root's lock lives only where no other user can make, open or replace it: a configuration folder
// or a lock folder (/run) of another user's, or one others may write, ends the run before
// anything is written there.
TEST_F(ProcessControlTest, RootTakesNoLockInAFolderOthersCanChange)
{
    const QString config = box.root() + "/otheretc";
    const QString run = box.root() + "/run"; // the sandbox's /run
    const struct Row {
        const char* name;
        QString folder; // changed for the row
        QString shown;  // as the run names it
        uid_t owner;
        mode_t mode;
    } rows[] = {{"configuration folder of another user's", config, config, 61999, 0755},
                {"configuration folder open to all", config, config, 0, 0777},
                {"/run of another user's", run, "/run", 61999, 0755},
                {"/run open to all", run, "/run", 0, 0777}};
    box.setEnvironmentOverrides({"ZOLVANE_CONFIG_DIR=" + config.toUtf8()});
    ASSERT_TRUE(QDir().mkpath(config));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray folder = QFile::encodeName(row.folder);
        ASSERT_EQ(chown(folder.constData(), row.owner, row.owner), 0);
        ASSERT_EQ(chmod(folder.constData(), row.mode), 0);
        const RunResult r = box.run({"check", "-u", "fennick"});
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(("Root's runs cannot take their lock: " + row.shown + " is not root's own folder (" +
                                      row.shown + " is another user's or open to others).\n")
                                         .toUtf8()))
            << r.err.toStdString();
        for (const QString& untouched : {config, run})
            EXPECT_TRUE(QDir(untouched).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty())
                << untouched.toStdString();
        ASSERT_EQ(chown(folder.constData(), 0, 0), 0);
        ASSERT_EQ(chmod(folder.constData(), 0755), 0);
    }
}

// The lock file names the installer of a killed run by its process and the start of that process.
// A living process with that number that started at another time is another process (the number
// was given out again since): it keeps no run of root's off. Under the note's own start it does.
TEST_F(ProcessControlTest, LockNoteOfAnInstallerWhoseNumberWasGivenOutAgainKeepsNoRunOff)
{
    const QString lock = box.lockFilePath();
    const pid_t living = getpid();
    const unsigned long long started = StartTicks(living);
    ASSERT_GT(started, 1u);
    const QByteArray boot = readFile("/proc/sys/kernel/random/boot_id").trimmed();
    ASSERT_FALSE(boot.isEmpty());
    const struct Row {
        const char* name;
        unsigned long long noted;
        bool keptOff;
    } rows[] = {{"started after the noted one", started - 1, false},
                {"started before the noted one", started + 1, false},
                {"the noted process itself", started, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray process = QByteArray::number(living) + " " + QByteArray::number(row.noted);
        ASSERT_TRUE(writeFile(lock, "run=" + process + "\nboot=" + boot +
                                        "\nsince=2024-05-06 07:08:09\ncommand=install\nupdate=Update One\nfolder=" +
                                        box.tempDir().toUtf8() + "/zlvupdate-AbCd12\ninstaller=" + process + "\n"));
        ASSERT_EQ(chmod(QFile::encodeName(lock).constData(), 0600), 0);

        const RunResult r = box.run({"check", "-u", "fennick"});
        if (row.keptOff) {
            EXPECT_EQ(r.exitCode, 12) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("It is installing the update Update One (installer process " +
                                       QByteArray::number(living) + ").\n"))
                << r.err.toStdString();
            continue;
        }
        EXPECT_NE(r.exitCode, 12) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Updater process is running already.")) << r.err.toStdString();
    }
}

// A lock file that others may open (left so by hand, or made before root's runs kept it to
// themselves) is replaced before a run locks it: a user who opened it then and holds a flock on
// it through that descriptor keeps no run of root's out. A file of another user's likewise.
TEST_F(ProcessControlTest, LockFileOthersMayOpenIsReplacedBeforeItIsLocked)
{
    const QString lock = box.lockFilePath();
    const QByteArray path = QFile::encodeName(lock);
    const struct Row {
        const char* name;
        mode_t mode;
        uid_t owner;
        int userOpens;
    } rows[] = {{"0644, opened read-only", 0644, 0, O_RDONLY},
                {"0666", 0666, 0, O_RDWR},
                {"another user's, 0600", 0600, kNobodyUid, O_RDWR}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(lock);
        ASSERT_TRUE(writeFile(lock, QByteArray()));
        ASSERT_EQ(chown(path.constData(), row.owner, row.owner), 0);
        ASSERT_EQ(chmod(path.constData(), row.mode), 0);
        struct stat before;
        ASSERT_EQ(stat(path.constData(), &before), 0);
        const int flags = row.userOpens;
        SecondUser holder(kNobodyUid, [=](int report) {
            const int fd = open("/run/zolvane_updater.lock", flags | O_CLOEXEC);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && write(report, "!", 1) == 1)
                pause();
        });
        ASSERT_TRUE(WaitUntil([&] { return holder.gotThrough(); }));

        for (int i = 0; i < 2; ++i) {
            const RunResult r = box.run({"check", "-u", "fennick"});
            EXPECT_NE(r.exitCode, 12) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains("Updater process is running already.")) << r.err.toStdString();
            EXPECT_EQ(r.err.contains("The lock file /run/zolvane_updater.lock could be held by other users"), i == 0)
                << r.err.toStdString();
        }
        struct stat st;
        ASSERT_EQ(lstat(path.constData(), &st), 0);
        EXPECT_NE(st.st_ino, before.st_ino) << "a new file";
        EXPECT_EQ(QString::number(st.st_mode & 07777, 8).toStdString(), "600");
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(QDir(box.root() + "/run").entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
                  "zolvane_updater.lock")
            << "nothing else is left in the folder";
    }
}

TEST_F(ProcessControlTest, EndsRunningBackgroundDownloadAndWaitsForItsLock)
{
    const pid_t download = startRecordedBackgroundDownload();
    ASSERT_GT(download, 0);
    LockHolder lock(box);
    ASSERT_TRUE(lock.held());
    const pid_t check = box.start({"check", "-u", "fennick"});

    // The background download receives SIGTERM (stopped under ptrace, it keeps it pending).
    QElapsedTimer clock;
    clock.start();
    while (!HasPendingSignal(download, SIGTERM) && clock.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_TRUE(HasPendingSignal(download, SIGTERM));

    // Its lock goes away a little later; the new run is still waiting for it.
    int status = 0;
    EXPECT_EQ(waitpid(check, &status, WNOHANG), 0) << "the run did not wait for the lock";
    lock.release();
    const RunResult r = box.wait(check);
    EXPECT_NE(r.exitCode, 12) << r.err.toStdString();
    EXPECT_NE(r.exitCode, 15) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("Kill( " + QByteArray::number(download) + " )\n")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(box.pidFilePath()));
}

TEST_F(ProcessControlTest, GivesUpAfterFiveSecondsWhenTheLockStaysHeld)
{
    ASSERT_GT(startRecordedBackgroundDownload(), 0);
    LockHolder lock(box);
    ASSERT_TRUE(lock.held());

    QElapsedTimer clock;
    clock.start();
    const RunResult r = box.run({"check", "-u", "fennick"});
    EXPECT_EQ(r.exitCode, 12);
    // Five waits of a second; the upper bound only catches a run that waits on and on.
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_TRUE(r.err.endsWith(QByteArray("A process zlv_updater is launched.\nUpdater process is running already.\n") +
                               kHolderSaysNothing))
        << r.err.toStdString();
}

TEST_F(ProcessControlTest, StalePidFilesAreRemovedWithoutSignal)
{
    // An unrelated process, even one with "-bd" among its arguments, is never signalled.
    // It waits on a pipe that the test holds, and owns no descriptor of the test's output.
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t unrelated = fork();
    if (unrelated == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(hold[0], 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        close(hold[1]);
        execl("/bin/sh", "sh", "-c", "read line", "-bd", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(hold[0]);
    children << unrelated;
    // A real background download behind a pid file that another user wrote is not signalled either.
    const pid_t download = box.startTraced({"download", "-u", "fennick", "-bd"});
    ASSERT_GT(download, 0);
    children << download;

    struct Row {
        QByteArray content;
        uid_t owner;
    } rows[] = {
        {"not a number", 0},
        {"-5", 0},
        {QByteArray::number(unrelated), 0},
        {QByteArray::number(download), 65534},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(writeFile(box.pidFilePath(), row.content));
        ASSERT_EQ(chown(box.pidFilePath().toUtf8().constData(), row.owner, row.owner), 0);
        const RunResult r = box.run({"check", "-u", "fennick"});
        EXPECT_NE(r.exitCode, 15) << row.content.toStdString() << "\n" << r.err.toStdString();
        EXPECT_NE(r.exitCode, 12) << row.content.toStdString() << "\n" << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(box.pidFilePath())) << row.content.toStdString();
    }
    int status = 0;
    EXPECT_EQ(waitpid(unrelated, &status, WNOHANG), 0) << "unrelated process was ended";
    close(hold[1]);
    EXPECT_FALSE(HasPendingSignal(download, SIGTERM)) << "process behind a foreign pid file was signalled";
}

TEST_F(ProcessControlTest, EmptyPidFileStopsTheRun)
{
    ASSERT_TRUE(writeFile(box.pidFilePath(), QByteArray()));
    const RunResult r = box.run({"check", "-u", "fennick"});
    EXPECT_EQ(r.exitCode, 15);
    EXPECT_EQ(r.err.toStdString(), (box.pidFilePath() + " file is empty!\n").toStdString());
    EXPECT_TRUE(QFile::exists(box.pidFilePath()));
    EXPECT_EQ(PatchwardenSandbox::semaphoreSetCount(), 0);
}

TEST_F(ProcessControlTest, SingleFileModeTouchesNeitherLockNorPidFile)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.start()) << nginx.diagnostics().toStdString();
    nginx.makeFile("one.bin", 4096);

    ASSERT_TRUE(writeFile(box.pidFilePath(), QByteArray()));
    LockHolder lock(box);
    ASSERT_TRUE(lock.held());
    QDir().mkpath(box.root() + "/fg");
    QDir().mkpath(box.root() + "/bg");
    const QString url = nginx.baseUrl() + "/one.bin";

    const RunResult foreground = box.run({"download", "-u", "file", "-f", url, "-p", box.root() + "/fg"});
    EXPECT_EQ(foreground.exitCode, 0) << foreground.err.toStdString();
    EXPECT_TRUE(QFile::exists(box.pidFilePath()));

    // A background single-file run still removes a pid file it finds at its end.
    const RunResult background = box.run({"download", "-u", "file", "-f", url, "-p", box.root() + "/bg", "-bd"});
    EXPECT_EQ(background.exitCode, 0) << background.err.toStdString();
    EXPECT_FALSE(QFile::exists(box.pidFilePath()));
    EXPECT_EQ(QFileInfo(box.root() + "/bg/one.bin").size(), 4096);
}

class SignalTest : public ProcessControlTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(SignalTest, EndsWithStatusOneAndOneReportLine)
{
    // Opening the pid file blocks on a FIFO: the run is parked past its signal set-up.
    ASSERT_EQ(mkfifo(box.pidFilePath().toUtf8().constData(), 0644), 0);
    const pid_t pid = box.start({"check", "-u", "fennick"});
    children << pid;
    ASSERT_TRUE(PatchwardenSandbox::waitUntilBlockedOpeningFifo(pid));

    kill(pid, GetParam());
    const RunResult r = box.wait(pid);
    children.clear();
    EXPECT_EQ(r.exitCode, 1);
    const std::string line = "Updater caught signal " + std::to_string(GetParam()) + ".";
    EXPECT_EQ(r.err.toStdString(), "\n" + line + "\n");
    EXPECT_TRUE(r.out.isEmpty());
    const QByteArray log = box.readLog();
    EXPECT_TRUE(log.contains(QByteArray("/patchwarden:") + QByteArray::number(pid))) << log.toStdString();
    EXPECT_TRUE(log.contains(QByteArray::fromStdString(line))) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGQUIT));

// The signal's line reaches the log only as the log's own writer opens it: a link planted at the
// log's path passes nothing on to the file it names, and a FIFO there holds the run up no more
// than it holds up the writer.
TEST_F(ProcessControlTest, SignalLineTakesNoLinkOrFifoAtTheLogsPath)
{
    const QString log = box.logDir() + "/zolvane.log";
    const QString target = box.root() + "/target";
    const struct Row {
        const char* name;
        std::function<bool()> plant;
    } rows[] = {
        {"a link of another user",
         [&] { return QFile::link(target, log) && lchown(QFile::encodeName(log).constData(), 65534, 65534) == 0; }},
        {"a FIFO", [&] { return mkfifo(QFile::encodeName(log).constData(), 0644) == 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(log);
        QFile::remove(box.pidFilePath());
        ASSERT_TRUE(writeFile(target, "root's own\n"));
        ASSERT_TRUE(row.plant());
        // Parked opening the pid file, a FIFO too, past its signal set-up.
        ASSERT_EQ(mkfifo(box.pidFilePath().toUtf8().constData(), 0644), 0);
        const pid_t pid = box.start({"check", "-u", "fennick"});
        children << pid;
        ASSERT_TRUE(PatchwardenSandbox::waitUntilBlockedOpeningFifo(pid));

        kill(pid, SIGTERM);
        const RunResult r = box.wait(pid, 60000);
        children.clear();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("Updater caught signal 15.")) << r.err.toStdString();
        EXPECT_EQ(readFile(target), "root's own\n");
    }
}

} // namespace
