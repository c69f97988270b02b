// How patchwarden meets the setting an administrator runs it in, through the real binary against
// a private nginx: list files handed to it with --descr, runs from cron without HOME or as root
// with a user's HOME, signals while an installer runs (held ones, SIGKILL, a hang-up), installers
// that ask or ignore TERM, and a temporary folder that takes no private copy.
#include "testsupport/PrivateMounts.h"
#include "updater/tests/TmuxSession.h"
#include "updater/tests/UpdateSite.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const UpdateSpec kFirst{"{0a000000-0000-0000-0000-000000000001}", "Update One", "one.sh"};
const UpdateSpec kSecond{"{0a000000-0000-0000-0000-000000000002}", "Update Two", "two.sh"};

// A mount of this test's namespace for the life of the object.
class ScopedMount
{
public:
    ScopedMount(const QString& source, const QString& target, const char* type, unsigned long flags,
                const char* data = nullptr)
        : m_target(QFile::encodeName(target))
    {
        if (mount(QFile::encodeName(source).constData(), m_target.constData(), type, flags, data) != 0)
            m_error = QStringLiteral("mount %1: %2").arg(target, QString::fromLocal8Bit(strerror(errno)));
    }
    ~ScopedMount()
    {
        if (m_error.isEmpty())
            umount2(m_target.constData(), MNT_DETACH);
    }
    QString error() const { return m_error; }

private:
    QByteArray m_target;
    QString m_error;
};

// "/" read-only in this test's mount namespace, but for the folders named: a run that would
// write anywhere else fails there instead of changing the machine.
class ReadOnlyRoot
{
public:
    explicit ReadOnlyRoot(const QStringList& writable)
    {
        for (const QString& folder : writable) {
            m_binds.prepend(std::make_shared<ScopedMount>(folder, folder, nullptr, MS_BIND | MS_REC));
            if (!m_binds.first()->error().isEmpty())
                return;
        }
        if (mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            m_error = QStringLiteral("remount / read-only: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        else
            m_bReadOnly = true;
    }
    ~ReadOnlyRoot()
    {
        if (m_bReadOnly)
            mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND, nullptr);
    }
    QString error() const
    {
        for (const auto& bind : m_binds)
            if (!bind->error().isEmpty())
                return bind->error();
        return m_error;
    }

private:
    QList<std::shared_ptr<ScopedMount>> m_binds;
    QString m_error;
    bool m_bReadOnly = false;
};

struct Installation;

class OperationTest : public UpdateSiteTest
{
protected:
    QString listUrl() const { return nginx.baseUrl() + "/zolvane_updates.xml"; }
    QString marker(const QString& name) const { return QString::fromUtf8(readFile(markers + "/" + name)); }
    QStringList install() const { return {"install", "-u", "fennick", "-v", kVersion, "--url", listUrl(), "-p", out}; }
    // Starts an installation and waits until its installer has marked its start; 0 when it never does.
    pid_t startInstaller()
    {
        const pid_t pid = box.start(install());
        return WaitUntil([&] { return marker("order") == "start\n"; }) ? pid : 0;
    }
    // An installation of the first update's slow installer (SlowInstaller), its watcher and its
    // installer; the run's process in *run (0 when the installer never marked its start).
    Installation startSlowInstallation(pid_t* run);
};

// --descr: what was read as a list is deleted only when it is the regular file under that name;
// a device, a link, a FIFO, a folder or a file that is no list stays where it was, and the run
// says so.
TEST_F(OperationTest, ListFileIsDeletedOnlyWhenItIsTheRegularFileReadAsAList)
{
    publishInstaller("one.sh");
    publishList({kFirst});
    const QByteArray list = readFile(nginx.root() + "/zolvane_updates.xml");
    const QString dir = box.root() + "/given";

    struct Row {
        const char* name;
        std::function<bool(const QString&)> make;
        bool feedsFifo;
        int exitCode;
        QByteArray message; // empty: the file is gone
    };
    const QList<Row> rows = {
        {"a regular list", [&](const QString& p) { return writeFile(p, list); }, false, 0, QByteArray()},
        {"a text that is no list", [&](const QString& p) { return writeFile(p, "notes of the administrator\n"); },
         false, 9, "is kept: it was not read as an update list."},
        {"a device node",
         [](const QString& p) { return mknod(QFile::encodeName(p).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         false, 9, "is kept: it was not read as an update list."},
        {"a link to a list",
         [&](const QString& p) {
             return writeFile(dir + "/target.xml", list) && QFile::link(dir + "/target.xml", p);
         },
         false, 0, "is a symbolic link; it is kept, and so is what it leads to."},
        {"a FIFO that carries a list", [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         true, 0, "is not a regular file; it is kept."},
        {"a folder", [](const QString& p) { return QDir().mkdir(p); }, false, 9,
         "is kept: it was not read as an update list."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + "/given.xml";
        ASSERT_TRUE(row.make(path));
        struct stat before;
        ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &before), 0);

        // The writer side of the FIFO, once patchwarden has opened it for reading.
        std::thread writer;
        if (row.feedsFifo)
            writer = std::thread([&] {
                int fd = -1;
                WaitUntil([&] {
                    fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    return fd >= 0;
                });
                if (fd < 0)
                    return;
                fcntl(fd, F_SETFL, 0);
                static_cast<void>(write(fd, list.constData(), size_t(list.size())));
                close(fd);
            });
        const RunResult r = box.run({"check", "-u", "fennick", "-v", kVersion, "--descr", path});
        if (writer.joinable())
            writer.join();

        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.toStdString();
        if (row.exitCode == 0) {
            EXPECT_TRUE(r.out.contains(kFirst.uuid.toUtf8())) << r.out.toStdString();
        }
        struct stat after;
        const bool stays = lstat(QFile::encodeName(path).constData(), &after) == 0;
        if (row.message.isEmpty()) {
            EXPECT_FALSE(stays);
            continue;
        }
        ASSERT_TRUE(stays);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(r.err.contains("The updates description file " + path.toUtf8() + " " + row.message))
            << r.err.toStdString();
        if (QFileInfo(path).isSymLink()) {
            EXPECT_EQ(readFile(dir + "/target.xml"), list);
        } else if (QFileInfo(path).isFile()) {
            EXPECT_EQ(readFile(path), "notes of the administrator\n");
        }
    }
}

// Cron and units start runs without HOME: root's folders are /root's, as its entry says, and
// nothing is written outside the run's own folders (the rest of "/" is read-only here).
TEST_F(OperationTest, RunWithoutHomeUsesTheHomeOfThePasswordDatabase)
{
    publishInstaller("one.sh");
    publishList({kFirst});
    struct passwd* root = getpwuid(0);
    ASSERT_TRUE(root && QByteArray(root->pw_dir) == "/root") << "root's entry names another home";
    PrivateTmpfs rootHome("/root", "mode=0700");
    ASSERT_TRUE(rootHome.error().isEmpty()) << rootHome.error().toStdString();
    const ReadOnlyRoot guard({box.root(), QFileInfo(nginx.root()).path()});
    ASSERT_TRUE(guard.error().isEmpty()) << guard.error().toStdString();

    box.setEnvironmentOverrides({"HOME", "XDG_CONFIG_HOME"});
    const RunResult r = run("download");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("update file to /root .")) << r.out.toStdString();
    EXPECT_EQ(readFile("/root/one.sh"), readFile(nginx.root() + "/files/one.sh"));
    const QSettings settings("/root/.config/Zolvane Software/Zolvane Fennick.conf", QSettings::IniFormat);
    EXPECT_EQ(settings.value("User Preferences/Update/Download Path").toString(), "/root");
}

// With no entry either, a run that needs a home folder refuses at once; one that needs none
// (an installation's own check) goes on.
TEST_F(OperationTest, RunWithoutAnyHomeRefusesClearly)
{
    const uid_t stranger = 61999;
    if (getpwuid(stranger))
        GTEST_SKIP() << "user id " << stranger << " has an entry here";
    UpdateSpec atInstall = kFirst;
    atInstall.updateType = 2;
    publishInstaller("one.sh");
    publishList({atInstall});
    const QString list = box.root() + "/list.xml";
    ASSERT_TRUE(QFile::copy(nginx.root() + "/zolvane_updates.xml", list));
    // The sandbox must be usable by the user without an entry.
    for (const char* sub : {"", "/tmp", "/etc", "/list.xml"})
        chmod((box.root() + sub).toUtf8().constData(), 0777);
    const QStringList asStranger = {"/usr/bin/setpriv", "--reuid=61999", "--regid=61999", "--clear-groups"};
    box.setEnvironmentOverrides({"HOME", "XDG_CONFIG_HOME"});

    RunResult r = box.run({"check", "-u", "fennick", "-v", kVersion, "--descr", list}, asStranger);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.toStdString(), "The home folder is unknown: HOME is not set and the password database has none "
                                   "for user id 61999. Set HOME to the folder that holds the downloads and settings.\n");
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(list));

    r = box.run({"check", "-u", "fennick", "-v", kVersion, "--descr", list, "-ui", "-fo"}, asStranger);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("FILE_PATH: ")) << r.out.toStdString();
}

// An installer that takes its time, marking in the marker folder that it started, each signal
// it traps, and whether its own file was still there when it finished; it finishes once the
// test lets it, writing a few lines on its way out, when the run may be gone.
QByteArray SlowInstaller(const QString& markers, bool trapsSignals)
{
    return QString("%1echo start >> '%2/order'\n"
                   "i=0; while [ ! -e '%2/go' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
                   "[ -f \"$0\" ] && echo kept >> '%2/self'\n"
                   "i=0; while [ $i -lt 50 ]; do echo \"step $i\"; echo \"note $i\" >&2; i=$((i+1)); done\n"
                   "echo done >> '%2/order'\n")
        .arg(trapsSignals ? QString("trap 'echo TERM >> \"%1/signals\"' TERM\n"
                                    "trap 'echo HUP >> \"%1/signals\"' HUP\n")
                                .arg(markers)
                          : QString(),
             markers)
        .toUtf8();
}

// The single-instance semaphore of the sandbox's runs: its value, 0 when nothing holds it.
int LockHolders()
{
    const int id = semget(ftok("/tmp", 1234), 0, 0);
    return id < 0 ? 0 : semctl(id, 0, GETVAL);
}

QStringList PrivateFolders(const QString& temp)
{
    return QDir(temp).entryList({"zlvupdate*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// What the process listing shows of a process.
QByteArray CommandLine(pid_t pid)
{
    return readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ').trimmed();
}

// Ended: no process, or one only waiting to be reaped.
bool Gone(pid_t pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

QList<pid_t> ChildrenOf(pid_t parent)
{
    QList<pid_t> children;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = name.toInt(&number);
        const QByteArray stat = number ? readFile("/proc/" + name + "/stat") : QByteArray();
        if (!stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toInt() == parent)
            children << pid;
    }
    return children;
}

// The watcher of the installer that a run started, and the installer under it.
struct Installation {
    pid_t watcher = 0;
    pid_t installer = 0;
};
Installation InstallationOf(pid_t run)
{
    Installation found;
    WaitUntil([&] {
        for (pid_t child : ChildrenOf(run))
            if (readFile(QStringLiteral("/proc/%1/comm").arg(child)) == "pw-watcher\n")
                found = {child, ChildrenOf(child).value(0)};
        return found.installer > 0;
    });
    return found;
}

Installation OperationTest::startSlowInstallation(pid_t* run)
{
    publish("one.sh", SlowInstaller(markers, false));
    publishList({kFirst});
    *run = startInstaller();
    return *run > 0 ? InstallationOf(*run) : Installation();
}

union SemaphoreArgument {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// The work in a child of the test process (in its namespaces) under another user id; its exit
// status.
int AsUser(uid_t uid, const std::function<int()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(126);
        _exit(work());
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A signal while an installer runs: TERM is passed on to it, a hang-up is not (a closed terminal
// is no reason to cut an installation short). Either way patchwarden says what it waits for,
// waits with the installer's file in place, records what it did and starts no further installer.
// The next run installs what is left, without repeating the finished one.
TEST_F(OperationTest, SignalDuringAnInstallerIsHeldAndItsInstallIsRecordedOnce)
{
    publish("one.sh", SlowInstaller(markers, true));
    publishInstaller("two.sh");
    publishList({kFirst, kSecond});

    const struct Row {
        int signal;
        const char* passedOn;
    } rows[] = {{SIGTERM, "TERM\n"}, {SIGHUP, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(sigabbrev_np(row.signal));
        QDir(markers).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(markers));
        QFile::remove(etc + "/.zolvane_updater.xml");

        const pid_t pid = startInstaller();
        ASSERT_GT(pid, 0) << marker("order").toStdString();
        kill(pid, row.signal);
        // Said once the signal is passed on, if it is.
        ASSERT_TRUE(WaitUntil([&] { return box.errorsSoFar(pid).contains("kill -KILL -"); }));
        writeFile(markers + "/go", "");
        const RunResult r = box.wait(pid);
        EXPECT_EQ(marker("signals"), row.passedOn);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QByteArray caught = "Updater caught signal " + QByteArray::number(row.signal) + ".";
        EXPECT_TRUE(r.err.contains(caught)) << r.err.toStdString();
        EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(caught) +
                                       "\nWaiting for the installer \\(process group (\\d+)\\) to end; its outcome is "
                                       "recorded and no further update is installed. To stop the installer at once: "
                                       "kill -KILL -\\1\n")
                        .match(QString::fromUtf8(r.err))
                        .hasMatch())
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("The installation stops at signal " + QByteArray::number(row.signal)))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("Installing Update One update . Finished\n")) << r.out.toStdString();
        EXPECT_EQ(marker("self"), "kept\n") << "the private copy stays until the installer ends";
        EXPECT_EQ(order(), "start done");
        const QString config = savedConfig();
        EXPECT_TRUE(config.contains(kFirst.uuid)) << config.toStdString();
        EXPECT_FALSE(config.contains(kSecond.uuid));

        const RunResult next = run("install", {"-p", out});
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_EQ(order(), "start done two.sh");
        EXPECT_TRUE(PrivateFolders(box.tempDir()).isEmpty());
    }
}

// An installer that a signal ended has failed, and is reported with that signal, not as finished
// nor with an exit code: not recorded, offered again. TERM is passed on to it; for one that
// ignores TERM the run says what it waits for and how to end the wait, and that way ends it.
TEST_F(OperationTest, InstallerEndedByASignalIsReportedWithItAndOfferedAgain)
{
    const struct Row {
        const char* name;
        QByteArray prologue;
        QByteArray signal;
    } rows[] = {{"ends at TERM", "", "15 (SIGTERM)"}, {"ignores TERM", "trap '' TERM\n", "9 (SIGKILL)"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(markers).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(markers));
        publish("one.sh", row.prologue + SlowInstaller(markers, false));
        publishList({kFirst});

        const pid_t pid = startInstaller();
        ASSERT_GT(pid, 0) << marker("order").toStdString();
        kill(pid, SIGTERM);
        if (!row.prologue.isEmpty()) {
            QRegularExpressionMatch how;
            ASSERT_TRUE(WaitUntil([&] {
                how = QRegularExpression("To stop the installer at once: (kill -KILL -\\d+)\n")
                          .match(QString::fromUtf8(box.errorsSoFar(pid)));
                return how.hasMatch();
            })) << box.errorsSoFar(pid).toStdString();
            ASSERT_TRUE(toolSucceeds("sh", {"-c", how.captured(1)}));
        }
        const RunResult r = box.wait(pid);
        writeFile(markers + "/go", "");
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Install command is failed : /bin/sh ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("\nSignal : " + row.signal + "\nErrorCode : 1\n")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("ExitCode")) << r.err.toStdString();
        // Dropped as every record that is not installed, and said so.
        EXPECT_TRUE(r.err.contains("Update has insufficient status 3. Update record " + kFirst.uuid.toUtf8() +
                                   " has been deleted from updater config.\n"))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("The installation stops at signal 15")) << r.err.toStdString();
        EXPECT_TRUE(r.out.endsWith("\nInstalling Update One update . Stopped by signal " + row.signal + "\n"))
            << r.out.toStdString();
        EXPECT_EQ(order(), "start") << "the installer ended at the signal";
        EXPECT_FALSE(savedConfig().contains(kFirst.uuid));
        EXPECT_EQ(LockHolders(), 0);
        EXPECT_TRUE(PrivateFolders(box.tempDir()).isEmpty());

        const RunResult next = run("check");
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_TRUE(next.out.contains(kFirst.uuid.toUtf8())) << next.out.toStdString();
    }
}

// Traced with PTRACE_O_TRACEEXIT, the process stops at its end, where its parent cannot reap it
// yet, until it is let go. Signals it gets on the way are passed on. True once it has stopped there.
bool HoldAtItsEnd(pid_t pid, const std::function<void()>& meanwhile)
{
    if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) != 0)
        return false;
    meanwhile();
    int status = 0;
    while (waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status)) {
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            return true;
        ptrace(PTRACE_CONT, pid, nullptr, status >> 16 == 0 ? WSTOPSIG(status) : 0);
    }
    return false;
}

// The main thread of the process sleeps in wait4(2) for that child.
bool WaitsFor(pid_t pid, pid_t child)
{
    const QList<QByteArray> call = readFile(QStringLiteral("/proc/%1/syscall").arg(pid)).split(' ');
    return call.value(0).toLong() == SYS_wait4 && call.value(1).toLong(nullptr, 16) == child;
}

// "kill -KILL -<group>", as the wait's line offers, ends the watcher and the installer together,
// and the kernel may let the watcher go first (an installer that frees much memory, or a loaded
// machine, takes longer to end). The installer is not left running then: the progress line ends
// once, saying how the installer ended, and nothing tells of a watcher ended before it. The test
// holds the installer at its end until the run waits for it.
TEST_F(OperationTest, InstallerKilledWithItsWatcherEndsTheProgressLineOnce)
{
    pid_t pid = 0;
    const Installation running = startSlowInstallation(&pid);
    ASSERT_GT(running.installer, 0) << marker("order").toStdString();
    ASSERT_TRUE(HoldAtItsEnd(running.installer, [&] { kill(-running.watcher, SIGKILL); })) << strerror(errno);
    const bool waits = WaitUntil([&] { return WaitsFor(pid, running.installer); });
    ptrace(PTRACE_DETACH, running.installer, nullptr, nullptr);
    ASSERT_TRUE(waits) << box.errorsSoFar(pid).toStdString();

    const RunResult r = box.wait(pid);
    EXPECT_EQ(r.exitCode, 18) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith("\nInstalling Update One update . Stopped by signal 9 (SIGKILL)\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("\nSignal : 9 (SIGKILL)\nErrorCode : 1\n")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("The watcher")) << r.err.toStdString();
    EXPECT_FALSE(savedConfig().contains(kFirst.uuid));
}

// SIGKILL cannot be held: the killed run's installer or hotfix script goes on alone and keeps
// the lock, so a run started at once starts no second one and says what runs. What the script
// writes with nobody left to read it does not end it. The next run once it has ended records
// that it installed its update, installs nothing again and removes the private copy.
TEST_F(OperationTest, RunKilledDuringAnInstallerLeavesItTheLockAndTheNextRunRecordsIt)
{
    const UpdateSpec hotfix{"{0b000000-0000-0000-0000-000000000001}", "Hotfix One", "hf1.tar.gz", 1};
    const struct Row {
        const char* name;
        UpdateSpec update;
    } rows[] = {{"installer", kFirst}, {"hotfix", hotfix}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(markers).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(markers));
        if (row.update.hotfixSn != 0)
            publishHotfixScript("hf1", SlowInstaller(markers, false));
        else
            publish(row.update.file, SlowInstaller(markers, false));
        publishList({row.update});
        const QByteArray update = row.update.name.toUtf8() + " (" + row.update.uuid.toUtf8() + ")";

        const pid_t pid = startInstaller();
        ASSERT_GT(pid, 0) << marker("order").toStdString();
        kill(pid, SIGKILL);
        EXPECT_EQ(box.wait(pid).termSignal, SIGKILL);

        const RunResult second = run("install", {"-p", out});
        EXPECT_EQ(second.exitCode, 12) << second.err.toStdString();
        EXPECT_TRUE(QRegularExpression("Updater process is running already.\nThe installer of the update " +
                                       QRegularExpression::escape(update) +
                                       " \\(process \\d+\\) is still running; the run that started it has "
                                       "ended. No update is installed before the installer ends.\n")
                        .match(QString::fromUtf8(second.err))
                        .hasMatch())
            << second.err.toStdString();
        EXPECT_EQ(order(), "start");

        writeFile(markers + "/go", "");
        ASSERT_TRUE(WaitUntil([] { return LockHolders() == 0; }));
        EXPECT_EQ(order(), "start done");
        const RunResult next = run("install", {"-p", out});
        EXPECT_EQ(next.exitCode, 4) << next.err.toStdString();
        EXPECT_TRUE(next.err.contains("The installer of the update " + update +
                                      ", which a run that was killed left running, ended with exit code 0: the update "
                                      "is recorded as installed.\n"))
            << next.err.toStdString();
        EXPECT_EQ(order(), "start done");
        EXPECT_TRUE(savedConfig().contains(row.update.uuid));
        EXPECT_FALSE(QFile::exists(out + "/" + row.update.file)) << "installed: its file goes, as after any installation";
        EXPECT_TRUE(PrivateFolders(box.tempDir()).isEmpty()) << PrivateFolders(box.tempDir()).join(' ').toStdString();
    }
}

// The watcher of an installer killed alone (an administrator who took it for a second run, the
// OOM killer): the installer goes on and keeps the lock, a run started meanwhile is refused and
// says what runs, and the run that started it says so, waits for the installer and records how it
// ended, as if nothing had happened.
TEST_F(OperationTest, WatcherKilledAloneLeavesItsRunWaitingForTheInstaller)
{
    pid_t pid = 0;
    const Installation running = startSlowInstallation(&pid);
    ASSERT_GT(running.installer, 0) << marker("order").toStdString();
    // Not to be taken for a second run of the same command.
    EXPECT_EQ(CommandLine(running.watcher), "patchwarden: installer watcher for process " + QByteArray::number(pid));

    kill(running.watcher, SIGKILL);
    const QByteArray said = "The watcher (process " + QByteArray::number(running.watcher) +
                            ") of the installer was ended by signal 9 (SIGKILL) before the installer, which is still "
                            "running (process " +
                            QByteArray::number(running.installer) + "): this run waits for it to end.\n";
    ASSERT_TRUE(WaitUntil([&] { return box.errorsSoFar(pid).contains(said) || Gone(pid); }));
    EXPECT_TRUE(box.errorsSoFar(pid).contains(said)) << box.errorsSoFar(pid).toStdString();

    const RunResult second = run("install", {"-p", out});
    EXPECT_EQ(second.exitCode, 12) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("Process " + QByteArray::number(pid) + " (patchwarden install) has held the lock since "))
        << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("It is installing the update Update One (" + kFirst.uuid.toUtf8() +
                                    ") (installer process " + QByteArray::number(running.installer) + ").\n"))
        << second.err.toStdString();
    EXPECT_EQ(order(), "start");

    writeFile(markers + "/go", "");
    const RunResult r = box.wait(pid);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The line about the watcher broke the progress line.
    EXPECT_TRUE(r.out.endsWith("Installing Update One update .\n Finished\n")) << r.out.toStdString();
    EXPECT_FALSE(r.err.contains("Signal :")) << r.err.toStdString();
    EXPECT_EQ(order(), "start done");
    EXPECT_TRUE(savedConfig().contains(kFirst.uuid));
    EXPECT_TRUE(PrivateFolders(box.tempDir()).isEmpty());
}

// Every process of a run killed, as at a restart: while its installer still runs, no run starts
// another, though neither the run nor its watcher holds anything any more. Once it has ended, the
// next run says that nothing tells how, whether the private folder is left or went with /tmp, and
// the run after says it no more.
TEST_F(OperationTest, RunKilledWholeKeepsOthersOffWhileItsInstallerRunsAndIsToldOnce)
{
    publish("one.sh", SlowInstaller(markers, false));
    publishList({kFirst});
    const QString update = "Update One (" + kFirst.uuid + ")";
    const struct Row {
        const char* name;
        bool folderGone;
        QString said;
    } rows[] = {
        {"private folder left", false,
         QRegularExpression::escape("The installer of the update " + update +
                                    ", which a run that was killed had started, has ended, and nothing tells how: its "
                                    "watcher was killed with the run, or the computer restarted. The update is not "
                                    "recorded as installed.\n")},
        {"private folder gone", true,
         QRegularExpression::escape("The installation of the update " + update + " by process ") +
             "\\d+ \\(started [-0-9: ]+\\) was cut off: the computer restarted, or every process of that run was "
             "killed, and its private folder \\S+/zlvupdate-\\w+ is gone, so nothing tells how it ended. The update "
             "is not recorded as installed.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(markers).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(markers));
        const pid_t pid = startInstaller();
        ASSERT_GT(pid, 0) << marker("order").toStdString();
        const Installation running = InstallationOf(pid);
        ASSERT_GT(running.installer, 0);
        kill(pid, SIGKILL);
        box.wait(pid);
        kill(running.watcher, SIGKILL);
        ASSERT_TRUE(WaitUntil([&] { return Gone(running.watcher); }));

        const RunResult second = run("install", {"-p", out});
        EXPECT_EQ(second.exitCode, 12) << second.err.toStdString();
        EXPECT_TRUE(second.err.contains("The installer of the update " + update.toUtf8() + " (process " +
                                        QByteArray::number(running.installer) +
                                        ") is still running; the run that started it has ended. No update is "
                                        "installed before the installer ends.\n"))
            << second.err.toStdString();
        EXPECT_EQ(order(), "start");

        kill(-running.watcher, SIGKILL);
        ASSERT_TRUE(WaitUntil([&] { return Gone(running.installer); }));
        for (const QString& folder : row.folderGone ? PrivateFolders(box.tempDir()) : QStringList())
            ASSERT_TRUE(QDir(box.tempDir() + "/" + folder).removeRecursively());
        const RunResult next = run("check");
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_TRUE(QRegularExpression(row.said).match(QString::fromUtf8(next.err)).hasMatch())
            << next.err.toStdString();
        EXPECT_FALSE(savedConfig().contains(kFirst.uuid));
        EXPECT_TRUE(PrivateFolders(box.tempDir()).isEmpty());
        const RunResult after = run("check");
        EXPECT_FALSE(after.err.contains("nothing tells how")) << after.err.toStdString();
    }
}

// Any user may make the semaphore that other programs look at before root does, hold it for
// good, hand it to root (its maker may still change or remove it), or remove it while root
// installs: root's runs neither refuse for it nor hold it nor lose their lock by it, so no second
// installer starts, and the run says whose the semaphore is.
TEST_F(OperationTest, SemaphoreOfAnotherUserChangesNothingForRootsRuns)
{
    const uid_t stranger = 61999;
    const key_t key = ftok("/tmp", 1234);
    publish("one.sh", SlowInstaller(markers, false));
    publishList({kFirst});
    const struct Row {
        const char* name;
        int value;
        bool handedToRoot; // root's user and group and mode 644, as a set of root's has them
        const char* owner;
    } rows[] = {{"held by the user", 1, false, "owner user id 61999, mode 666"},
                {"free", 0, false, "owner user id 61999, mode 666"},
                {"handed to root", 0, true, "owner user id 0, mode 644"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(markers).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(markers));
        QFile::remove(etc + "/.zolvane_updater.xml");
        ASSERT_EQ(AsUser(stranger,
                         [&] {
                             SemaphoreArgument value;
                             value.val = row.value;
                             const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
                             if (id < 0 || semctl(id, 0, SETVAL, value) != 0)
                                 return 1;
                             struct semid_ds info = {};
                             info.sem_perm.uid = 0;
                             info.sem_perm.gid = 0;
                             info.sem_perm.mode = 0644;
                             SemaphoreArgument handed;
                             handed.buf = &info;
                             return !row.handedToRoot || semctl(id, 0, IPC_SET, handed) == 0 ? 0 : 1;
                         }),
                  0);
        const int set = semget(key, 0, 0);

        const pid_t first = startInstaller();
        ASSERT_GT(first, 0) << marker("order").toStdString();
        EXPECT_TRUE(box.errorsSoFar(first).contains("The semaphore of zlv_updater (set " + QByteArray::number(set) +
                                                    ", made by user id 61999, " + row.owner +
                                                    ") is not root's alone: root's runs neither wait for it nor hold "
                                                    "it.\n"))
            << box.errorsSoFar(first).toStdString();
        // Neither the run nor its installer holds it.
        EXPECT_EQ(semctl(set, 0, GETVAL), row.value);
        ASSERT_EQ(AsUser(stranger, [&] { return semctl(set, 0, IPC_RMID) == 0 ? 0 : 1; }), 0);

        const RunResult second = run("install", {"-p", out});
        EXPECT_EQ(second.exitCode, 12) << second.err.toStdString();
        EXPECT_TRUE(
            second.err.contains("Process " + QByteArray::number(first) + " (patchwarden install) has held the lock"))
            << second.err.toStdString();
        EXPECT_EQ(order(), "start");

        writeFile(markers + "/go", "");
        const RunResult r = box.wait(first);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(order(), "start done");
    }
}

// The terminal of a run closed during an installation: the installer, out of the terminal's
// reach, finishes; the run that is hung up waits for it and records it, so the next run installs
// nothing again.
TEST_F(OperationTest, TerminalClosedDuringAnInstallerLetsItFinishAndRecordsIt)
{
    publish("one.sh", SlowInstaller(markers, true));
    publishList({kFirst});

    const TmuxSession terminal(box, install());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(WaitUntil([&] { return marker("order") == "start\n"; })) << terminal.pane().toStdString();
    terminal.close();
    ASSERT_TRUE(WaitUntil([&] { return box.readLog().contains("Updater caught signal 1."); }));
    writeFile(markers + "/go", "");
    ASSERT_TRUE(WaitUntil([] { return LockHolders() == 0; }));
    EXPECT_EQ(order(), "start done");
    EXPECT_EQ(marker("signals"), "") << "the installer was hung up";
    EXPECT_TRUE(savedConfig().contains(kFirst.uuid)) << box.readLog().toStdString();

    const RunResult next = run("install", {"-p", out});
    EXPECT_EQ(next.exitCode, 4) << next.err.toStdString();
    EXPECT_EQ(order(), "start done");
    EXPECT_TRUE(PrivateFolders(box.tempDir()).isEmpty()) << PrivateFolders(box.tempDir()).join(' ').toStdString();
}

// An installer that asks a question finds the end of its input at once, however long the run's
// own input stays open, and no terminal to ask on, though the run has one; what it wrote reaches
// the failure report and the log.
TEST_F(OperationTest, InstallerThatAsksEndsTheRunByItself)
{
    const auto asking = [&](const QString& from) {
        return QString("printf 'Continue? [y/n] '\n"
                       "if (read answer %1) 2>/dev/null; then echo answered; else echo 'no answer'; fi >> '%2/order'\n"
                       "exit 3\n")
            .arg(from, markers)
            .toUtf8();
    };

    SCOPED_TRACE("standard input, a pipe nobody closes");
    publish("one.sh", asking(""));
    publishList({kFirst});
    const QString input = box.root() + "/input";
    ASSERT_EQ(mkfifo(QFile::encodeName(input).constData(), 0600), 0);
    const int held = open(QFile::encodeName(input).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    box.setInputFile(input);
    const RunResult r = box.wait(box.start(install()), 60000);
    close(held);
    EXPECT_FALSE(r.timedOut) << "the installer waits for an answer";
    EXPECT_EQ(r.exitCode, 18) << r.err.toStdString();
    EXPECT_EQ(order(), "no answer");
    EXPECT_TRUE(r.err.contains("\nExitCode : 3\nErrorCode : 5\nOutput : Continue? [y/n] \n")) << r.err.toStdString();
    EXPECT_TRUE(box.readLog().contains("Output : Continue? [y/n] "));

    SCOPED_TRACE("the terminal of the run");
    QFile::remove(markers + "/order");
    publish("one.sh", asking("< /dev/tty"));
    publishList({kFirst});
    const TmuxSession terminal(box, install());
    ASSERT_TRUE(terminal.started());
    EXPECT_EQ(terminal.exitCode(120000), 18) << terminal.pane().toStdString();
    EXPECT_EQ(order(), "no answer");
}

// Root with a user's HOME (sudo -E, su -m): the settings go to root's own home of the password
// database, never into the user's folder nor through the link the user planted there.
TEST_F(OperationTest, RootWithAUsersHomeWritesNothingInTheUsersFolder)
{
    publishInstaller("one.sh");
    publishList({kFirst});

    const uid_t user = 61998;
    const QString home = box.root() + "/user";
    const QString folder = home + "/.config/Zolvane Software";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& path : {home, home + "/.config", folder})
        ASSERT_EQ(chown(QFile::encodeName(path).constData(), user, user), 0);
    const QString secret = box.root() + "/secret";
    ASSERT_TRUE(writeFile(secret, "root's own\n"));
    ASSERT_EQ(chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const QString planted = folder + "/Zolvane Fennick.conf";
    ASSERT_TRUE(QFile::link(secret, planted));
    ASSERT_EQ(lchown(QFile::encodeName(planted).constData(), user, user), 0);

    // Under "sudo -E" a download into root's own folder (no --path) stays root's, its signature too.
    box.setEnvironmentOverrides({"HOME=" + home.toUtf8(), "XDG_CONFIG_HOME=" + home.toUtf8() + "/.config",
                                 "SUDO_UID=61998", "SUDO_GID=61998"});
    const RunResult intoRoots = run("download");
    EXPECT_EQ(intoRoots.exitCode, 0) << intoRoots.err.toStdString();
    for (const char* file : {"/root/one.sh", "/root/one.sh.sig"}) {
        ASSERT_TRUE(QFile::exists(file)) << file;
        EXPECT_EQ(QFileInfo(file).ownerId(), 0u) << file;
    }

    const RunResult r = run("download", {"-p", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("HOME names " + home.toUtf8() + ", which is not root's own folder (" + home.toUtf8() +
                               " is another user's or open to others): root's home folder /root is used.\n"))
        << r.err.toStdString();
    EXPECT_EQ(readFile(secret), "root's own\n");
    EXPECT_EQ(QFileInfo(planted).symLinkTarget(), secret);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Zolvane Fennick.conf"});
    const QSettings settings("/root/.config/Zolvane Software/Zolvane Fennick.conf", QSettings::IniFormat);
    EXPECT_EQ(settings.value("User Preferences/Update/Download Path").toString(), out);
}

// An installer that writes megabytes: the log keeps the start and the end of what it wrote, after
// a success as after a failure, a failure's report on the screen shows both, and the whole of each
// long output is kept beside the log under a name of its own, where the screen says. Before, the
// log kept 4 KiB from the middle, and the screen the last MiB of a failure and nothing of a
// success.
TEST_F(OperationTest, LongInstallerOutputLeavesItsStartAndEndInTheLog)
{
    const int middle = 100000;
    const struct Stream {
        const char* words;
        const char* keptAs;
        QByteArray first, last;
        bool errors;
    } streams[] = {{"output", "output", "first output line\n", "last output line\n", false},
                   {"error output", "errors", "first error line\n", "last error line\n", true}};
    const struct Row {
        int exitCode;
        int runCode;
        QByteArray ending;
        bool longErrors; // standard error as long as standard output
    } rows[] = {{0, 0, " Finished\n", true}, {3, 18, " Failed (exit code 3)\n", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exitCode);
        QFile::remove(box.logDir() + "/zolvane.log");
        for (const Stream& stream : streams)
            QFile::remove(box.logDir() + "/patchwarden-one.sh-" + stream.keptAs + ".log");
        QFile::remove(etc + "/.zolvane_updater.xml");
        publish("one.sh", QString("echo 'first output line'\necho 'first error line' >&2\n"
                                  "yes 'a line that the installer writes in the middle of its output' | head -n %1\n"
                                  "%2"
                                  "echo 'last output line'\necho 'last error line' >&2\nexit %3\n")
                              .arg(middle)
                              .arg(row.longErrors ? QString("yes 'a line in the middle of its error output' | "
                                                            "head -n %1 >&2\n")
                                                        .arg(middle)
                                                  : QString())
                              .arg(row.exitCode)
                              .toUtf8());
        publishList({kFirst});

        const RunResult r = run("install", {"-p", out});
        EXPECT_EQ(r.exitCode, row.runCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.endsWith("Installing Update One update ." + row.ending)) << r.out.toStdString();
        const QByteArray log = box.readLog();
        for (const char* line :
             {"ErrorStr : first error line\n", "last error line\n", "Output : first output line\n", "last output line\n"})
            EXPECT_TRUE(log.contains(line)) << line << "\n" << log.right(2000).toStdString();
        EXPECT_LT(log.size(), 1024 * 1024);
        for (const Stream& stream : streams) {
            SCOPED_TRACE(stream.keptAs);
            const QString kept = QString("/var/log/patchwarden-one.sh-%1.log").arg(stream.keptAs);
            const QByteArray said =
                "The whole " + QByteArray(stream.words) + " of the install command is in " + kept.toUtf8() + ".\n";
            const QByteArray whole = readFile(box.logDir() + "/patchwarden-one.sh-" + stream.keptAs + ".log");
            if (stream.errors && !row.longErrors) {
                EXPECT_FALSE(r.err.contains(said)) << r.err.right(2000).toStdString();
                EXPECT_TRUE(whole.isEmpty());
                continue;
            }
            EXPECT_TRUE(r.err.contains(said)) << r.err.right(2000).toStdString();
            EXPECT_TRUE(whole.startsWith(stream.first)) << whole.left(100).toStdString();
            EXPECT_TRUE(whole.endsWith("\n" + stream.last)) << whole.right(100).toStdString();
            EXPECT_EQ(whole.count('\n'), middle + 2);
        }
        EXPECT_LT(r.err.size(), 1024 * 1024);
        if (row.exitCode == 0) {
            EXPECT_FALSE(r.err.contains("Output : ")) << "a success reports its output to the log alone";
            EXPECT_TRUE(savedConfig().contains(kFirst.uuid));
            continue;
        }
        EXPECT_TRUE(r.err.contains("\nExitCode : 3\nErrorCode : 5\nErrorStr : first error line\nlast error line\n\n"
                                   "Output : first output line\n"))
            << r.err.left(2000).toStdString();
        EXPECT_TRUE(r.err.contains(" bytes left out ...]\n")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("\nlast output line\n\n")) << r.err.right(2000).toStdString();
    }
}

// Runs started while an installation goes on leave its private folder alone: one is refused, one
// beside it (--fork-of-updater) runs, and so does one that takes the lock anew once the run that
// held it ended; the clean-up of leftovers in those two takes the living run's folder for none.
// The installer finds its own file to its end, and its run records the update.
TEST_F(OperationTest, RunsBesideALivingInstallationLeaveItsFolderAlone)
{
    publish("one.sh", SlowInstaller(markers, false));
    publishList({kFirst});
    // The lock, held as by the run that the installation runs beside.
    LockHolder lock(box);
    ASSERT_TRUE(lock.held());
    const pid_t first = box.start(install() + QStringList{"--fork-of-updater"});
    ASSERT_TRUE(WaitUntil([&] { return marker("order") == "start\n"; })) << box.errorsSoFar(first).toStdString();
    const QStringList folders = PrivateFolders(box.tempDir());
    ASSERT_EQ(folders.size(), 1) << folders.join(' ').toStdString();

    RunResult r = run("install", {"-p", out});
    EXPECT_EQ(r.exitCode, 12) << r.err.toStdString();
    r = run("check", {"--fork-of-updater"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // What the end of the run that holds the lock does.
    lock.release();
    r = run("check");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(PrivateFolders(box.tempDir()), folders);

    writeFile(markers + "/go", "");
    const RunResult installation = box.wait(first);
    EXPECT_EQ(installation.exitCode, 0) << installation.err.toStdString();
    EXPECT_EQ(marker("self"), "kept\n");
    EXPECT_EQ(order(), "start done");
    EXPECT_TRUE(savedConfig().contains(kFirst.uuid));
    EXPECT_TRUE(PrivateFolders(box.tempDir()).isEmpty());
}

// Root's lock is one for the machine, whichever configuration folder a run uses: a run with a
// folder of its own finds an installation going on, is refused, and installs once it has ended.
// Before, each configuration folder had its lock, and both installers ran at once.
TEST_F(OperationTest, RunsWithAnotherConfigurationFolderNeverInstallAtOnce)
{
    publish("one.sh", SlowInstaller(markers, false));
    publishList({kFirst});
    const QString otherEtc = box.root() + "/etc2";
    const QString otherOut = box.root() + "/out2";
    ASSERT_TRUE(QDir().mkpath(otherEtc) && QDir().mkpath(otherOut));
    ASSERT_TRUE(QFile::copy(etc + "/update_signing_key.pem", otherEtc + "/update_signing_key.pem"));
    const pid_t first = startInstaller();
    ASSERT_GT(first, 0) << box.errorsSoFar(first).toStdString();

    box.setEnvironmentOverrides({"ZOLVANE_CONFIG_DIR=" + otherEtc.toUtf8()});
    RunResult r = run("install", {"-p", otherOut});
    EXPECT_EQ(r.exitCode, 12) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Updater process is running already.\nProcess " + QByteArray::number(first) +
                               " (patchwarden install) has held the lock since "))
        << r.err.toStdString();
    EXPECT_EQ(order(), "start");

    writeFile(markers + "/go", "");
    const RunResult installation = box.wait(first);
    EXPECT_EQ(installation.exitCode, 0) << installation.err.toStdString();
    r = run("install", {"-p", otherOut});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(order(), "start done start done");
    EXPECT_TRUE(QString::fromUtf8(readFile(otherEtc + "/.zolvane_updater.xml")).contains(kFirst.uuid));
}

// Another user's folders in /tmp that bear the names of a run's private folders (mode 0700, as
// that user's own runs leave them) are that user's: root's run takes none of them for a leftover
// of its own, whatever the name, and nothing in them is removed.
TEST_F(OperationTest, AnotherUsersFoldersInTheTemporaryFolderAreLeftAlone)
{
    publishInstaller("one.sh");
    publishList({kFirst});
    // The system's /tmp of the test's own; the sandbox and nginx's folder stay in it.
    PrivateTmpfs systemTemp("/tmp", "mode=1777",
                            {QFile::encodeName(box.root()), QFile::encodeName(QFileInfo(nginx.root()).path())});
    ASSERT_TRUE(systemTemp.error().isEmpty()) << systemTemp.error().toStdString();
    box.setEnvironmentOverrides({"TMPDIR"});
    const uid_t stranger = 61999;
    const QStringList names = {"zlvupdate-AbCd12", "zlvupdates-AbCd12"};
    std::vector<QByteArray> folders, files;
    for (const QString& name : names) {
        folders.push_back(QFile::encodeName("/tmp/" + name));
        files.push_back(folders.back() + "/own");
    }
    ASSERT_EQ(AsUser(stranger,
                     [&] {
                         for (size_t i = 0; i < folders.size(); ++i) {
                             if (mkdir(folders[i].constData(), 0700) != 0)
                                 return 1;
                             const int fd = open(files[i].constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                             if (fd < 0 || write(fd, "the user's own\n", 15) != 15 || close(fd) != 0)
                                 return 1;
                         }
                         return 0;
                     }),
              0);

    const RunResult r = run("install", {"-p", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(order(), "one.sh");
    EXPECT_FALSE(r.err.contains("private folder")) << r.err.toStdString();
    EXPECT_EQ(PrivateFolders("/tmp").join(' ').toStdString(), names.join(' ').toStdString())
        << "root's own private folder is gone, the user's are not";
    for (size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(QFileInfo(QFile::decodeName(folders[i])).ownerId(), stranger);
        EXPECT_EQ(readFile(QFile::decodeName(files[i])).toStdString(), "the user's own\n");
    }
}

// A --descr file reached through another user's link in its folder path is read, but nothing in
// that folder is deleted: the user could point the link at any folder of root's. Through a link
// of root's own the list goes as any other.
TEST_F(OperationTest, ListFileBehindAnotherUsersLinkIsKept)
{
    publishInstaller("one.sh");
    publishList({kFirst});
    const QByteArray list = readFile(nginx.root() + "/zolvane_updates.xml");
    const QString rootFolder = box.root() + "/lists";
    const QString userFolder = box.root() + "/user";
    ASSERT_TRUE(QDir().mkpath(rootFolder));
    ASSERT_TRUE(QDir().mkpath(userFolder));
    ASSERT_EQ(chown(QFile::encodeName(userFolder).constData(), 61998, 61998), 0);
    const QString link = userFolder + "/current";

    for (const uid_t owner : {uid_t(61998), uid_t(0)}) {
        SCOPED_TRACE(owner);
        ASSERT_TRUE(writeFile(rootFolder + "/given.xml", list));
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(rootFolder, link));
        ASSERT_EQ(lchown(QFile::encodeName(link).constData(), owner, owner), 0);

        const RunResult r = box.run({"check", "-u", "fennick", "-v", kVersion, "--descr", link + "/given.xml"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(kFirst.uuid.toUtf8())) << r.out.toStdString();
        if (owner == 0) {
            EXPECT_FALSE(QFile::exists(rootFolder + "/given.xml"));
            continue;
        }
        EXPECT_EQ(readFile(rootFolder + "/given.xml"), list);
        EXPECT_TRUE(r.err.contains("The updates description file " + link.toUtf8() +
                                   "/given.xml is kept: its folder is reached through " + link.toUtf8() +
                                   ", a link of another user.\n"))
            << r.err.toStdString();
    }
}

// The configuration folder read-only in this test's mount namespace for the life of the object.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& folder)
        : m_bind(folder, folder, nullptr, MS_BIND)
    {
        if (m_bind.error().isEmpty() &&
            mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            m_error = QStringLiteral("remount %1 read-only: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
    }
    QString error() const { return m_bind.error().isEmpty() ? m_error : m_bind.error(); }

private:
    ScopedMount m_bind;
    QString m_error;
};

// A small tmpfs over the configuration folder holding the signing key, filled to the last block
// unless told otherwise.
class SmallConfigFolder
{
public:
    SmallConfigFolder(const QString& etc, bool fill)
        : m_key(readFile(etc + "/update_signing_key.pem"))
        , m_mount("tmpfs", etc, "tmpfs", 0, "size=64k,mode=0755")
    {
        if (!m_mount.error().isEmpty())
            return;
        const QString key = etc + "/update_signing_key.pem";
        if (!writeFile(key, m_key) || chmod(QFile::encodeName(key).constData(), 0644) != 0)
            m_error = "the key cannot be copied";
        QFile filler(etc + "/filler");
        if (fill && filler.open(QIODevice::WriteOnly)) {
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
    }
    QString error() const { return m_mount.error().isEmpty() ? m_error : m_mount.error(); }

private:
    QByteArray m_key;
    ScopedMount m_mount;
    QString m_error;
};

// A configuration folder that cannot take the record of installed updates, read-only or full:
// before anything is fetched the run says so, naming the update, the file and why, and ends with
// 31; three runs install nothing. The folder is fresh (no record yet): root's lock lies elsewhere,
// so the read-only folder is named as such rather than as a lock that cannot be taken.
TEST_F(OperationTest, RecordThatCannotBeWrittenLetsNoInstallerRun)
{
    publishInstaller("one.sh");
    publishList({kFirst});
    const QByteArray record = (etc + "/.zolvane_updater.xml").toUtf8();
    const struct Row {
        const char* name;
        bool readOnly;
        QByteArray cause;
    } rows[] = {{"read-only", true, "Read-only file system"}, {"full", false, "No space left on device"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ReadOnlyFolder> readOnly;
        std::unique_ptr<SmallConfigFolder> full;
        if (row.readOnly)
            readOnly = std::make_unique<ReadOnlyFolder>(etc);
        else
            full = std::make_unique<SmallConfigFolder>(etc, true);
        ASSERT_TRUE(readOnly ? readOnly->error().isEmpty() : full->error().isEmpty());
        for (int i = 0; i < 3; ++i) {
            const RunResult r = run("install", {"-p", out});
            EXPECT_EQ(r.exitCode, 31) << r.err.toStdString();
            EXPECT_EQ(r.err, "Update One (" + kFirst.uuid.toUtf8() +
                                 ") is not installed: the record of installed updates " + record +
                                 " cannot be written (" + row.cause + ").\n");
        }
        EXPECT_EQ(order(), "");
        EXPECT_EQ(requestsFor("one.sh"), 0) << "nothing is fetched for it";
    }
}

// An installer that fills the configuration folder: its update is installed but cannot be
// recorded. The run says so in one sentence (what was installed, the file, why) and ends with 31.
// Every run while the folder is full says that it was installed and is not yet recorded, and ends
// with 31 before anything is fetched or run; the first run after room returns records it without
// running anything. One installer start over all runs; a hotfix likewise.
TEST_F(OperationTest, InstalledUpdateThatCannotBeRecordedIsRecordedOnceThereIsRoom)
{
    const QByteArray fill = "dd if=/dev/zero of='" + etc.toUtf8() + "/filler' bs=4096 2>/dev/null\nexit 0\n";
    const UpdateSpec hotfix{"{0b000000-0000-0000-0000-000000000003}", "Hotfix Three", "hf3.tar.gz", 3};
    const QByteArray record = (etc + "/.zolvane_updater.xml").toUtf8();
    const auto keptFolders = [&] {
        return QDir(box.tempDir()).entryList({"zlvupdate-*"}, QDir::Dirs | QDir::Hidden).size();
    };
    const struct Row {
        const char* name;
        UpdateSpec update;
        QByteArray ran;
    } rows[] = {{"installer", kFirst, "one.sh"}, {"hotfix", hotfix, "hf3"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& d : {nginx.root() + "/files", markers, out, work})
            QDir(d).removeRecursively(), QDir().mkpath(d);
        const QByteArray script = "echo " + row.ran + " >> '" + markers.toUtf8() + "/order'\n" + fill;
        if (row.update.hotfixSn)
            publishHotfixScript("hf3", script);
        else
            publish("one.sh", script);
        publishList({row.update});
        const SmallConfigFolder small(etc, false);
        ASSERT_TRUE(small.error().isEmpty()) << small.error().toStdString();
        const QByteArray described = row.update.name.toUtf8() + " (" + row.update.uuid.toUtf8() + ")";

        RunResult r = run("install", {"-p", out});
        EXPECT_EQ(r.exitCode, 31) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(described + " was installed but not recorded as installed: the record of installed "
                                               "updates " + record + " could not be written (No space left on device).\n"))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Can not save the updater configuration file")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("The installation completed successfully.")) << r.err.toStdString();
        EXPECT_EQ(keptFolders(), 1) << "what tells the next run";
        const int fetched = requestsFor(row.update.file);

        for (const QString command : {"install", "check", "install"}) {
            SCOPED_TRACE(command.toStdString());
            r = run(command, {"-p", out});
            EXPECT_EQ(r.exitCode, 31) << r.err.toStdString();
            EXPECT_EQ(r.err.toStdString(), (described + " was installed and is not yet recorded as installed: the "
                                                        "record of installed updates " + record +
                                            " cannot be written (No space left on device).\n")
                                               .toStdString());
            EXPECT_EQ(keptFolders(), 1);
        }
        EXPECT_EQ(requestsFor(row.update.file), fetched) << "nothing is fetched again";

        ASSERT_TRUE(QFile::remove(etc + "/filler"));
        r = run("install", {"-p", out});
        EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(described + " was installed by an earlier run and is recorded as installed now.\n"))
            << r.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(readFile(etc + "/.zolvane_updater.xml")).contains(row.update.uuid));
        EXPECT_EQ(keptFolders(), 0);
        r = run("install", {"-p", out});
        EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("earlier run")) << r.err.toStdString();
        EXPECT_EQ(order(), row.ran) << "one start over all runs";
        EXPECT_EQ(requestsFor(row.update.file), fetched);
    }
}

// With /var/log open to others, root logs to its own folder; a signal's line goes there too, as
// one line, and nothing is made in the shared folder.
TEST_F(OperationTest, SignalLineGoesToTheRunsOwnLogWhenVarLogIsOpenToOthers)
{
    ASSERT_EQ(chmod(QFile::encodeName(box.logDir()).constData(), 01777), 0);
    // Parked opening the pid file, a FIFO, past its signal set-up.
    ASSERT_EQ(mkfifo(QFile::encodeName(box.pidFilePath()).constData(), 0644), 0);
    const pid_t pid = box.start({"check", "-u", "fennick"});
    ASSERT_TRUE(PatchwardenSandbox::waitUntilBlockedOpeningFifo(pid));
    kill(pid, SIGINT);
    const RunResult r = box.wait(pid);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.err, "\nUpdater caught signal 2.\n");

    // Root's home is the sandbox's own.
    const QString own = QFile::decodeName(getpwuid(0)->pw_dir) + "/.zolvane/zolvane.log";
    const QList<QByteArray> lines = readFile(own).split('\n');
    const QRegularExpression line(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} F /patchwarden:%1:\\d+/ "
                                                 "Updater caught signal 2\\.$")
                                      .arg(pid));
    int found = 0;
    for (const QByteArray& l : lines)
        found += line.match(QString::fromUtf8(l)).hasMatch() ? 1 : 0;
    EXPECT_EQ(found, 1) << readFile(own).toStdString();
    EXPECT_TRUE(QDir(box.logDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// A temporary folder that takes no private copy of the installer says which folder and why.
TEST_F(OperationTest, PrivateCopyThatCannotBeMadeNamesTheFolderAndTheReason)
{
    const QString installer = box.root() + "/big.sh";
    ASSERT_TRUE(writeFile(installer, "# " + QByteArray(256 * 1024, 'x') + "\ntouch '" + markers.toUtf8() + "/ran'\n"));
    sign(installer);

    struct Row {
        const char* name;
        unsigned long flags;
        QByteArray message;
    } rows[] = {
        {"full", 0, "No private copy of the update file " + installer.toUtf8() + " can be made in " +
                        box.tempDir().toUtf8() + ": No space left on device."},
        {"read-only", MS_RDONLY, "No private copy of the update file " + installer.toUtf8() +
                                     " can be made: no folder can be created in " + box.tempDir().toUtf8() +
                                     ": Read-only file system."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedMount small("tmpfs", box.tempDir(), "tmpfs", row.flags, "size=64k,mode=1777");
        ASSERT_TRUE(small.error().isEmpty()) << small.error().toStdString();
        const RunResult r = box.run({"install", "-u", "fennick", "-f", installer, "-np"});
        EXPECT_EQ(r.exitCode, 18) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(row.message)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("authenticity")) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(markers + "/ran"));
        EXPECT_TRUE(QDir(box.tempDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    }
}

// A hotfix whose private copy cannot be made fails its installation like one that is not
// authentic: its script does not run, the run ends with 18, and the archive stays for a later try.
TEST_F(OperationTest, HotfixWhosePrivateCopyCannotBeMadeFailsTheRun)
{
    // An archive the temporary folder below cannot take: what it packs does not compress.
    const QString dir = work + "/hfbig";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(writeFile(dir + "/install", "echo hfbig >> '" + markers.toUtf8() + "/order'\n"));
    QByteArray payload(256 * 1024, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(payload.data()), payload.size() / 4);
    ASSERT_TRUE(writeFile(dir + "/payload", payload));
    ASSERT_TRUE(toolSucceeds("tar", {"-C", work, "-czf", work + "/hfbig.tar.gz", "hfbig"}));
    publish("hfbig.tar.gz", readFile(work + "/hfbig.tar.gz"));
    publishList({{"{0b000000-0000-0000-0000-000000000001}", "Hotfix Big", "hfbig.tar.gz", 1}});

    const ScopedMount small("tmpfs", box.tempDir(), "tmpfs", 0, "size=64k,mode=1777");
    ASSERT_TRUE(small.error().isEmpty()) << small.error().toStdString();
    const RunResult r = run("install", {"-p", out});
    EXPECT_EQ(r.exitCode, 18) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("No private copy of the update file " + out.toUtf8() + "/hfbig.tar.gz can be made in " +
                               box.tempDir().toUtf8() + ": No space left on device.\n"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Unable to install the update.\n")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("The installation completed successfully.")) << r.err.toStdString();
    EXPECT_EQ(order(), "");
    EXPECT_TRUE(QFile::exists(out + "/hfbig.tar.gz"));
    EXPECT_FALSE(savedConfig().contains("<Status>1</Status>")) << savedConfig().toStdString();
    EXPECT_TRUE(QDir(box.tempDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}


} // namespace
