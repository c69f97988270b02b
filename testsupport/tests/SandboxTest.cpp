/*
 * Runs small bodies and shell commands in private Linux namespaces and compares what the child saw
 * with what the host kept. A body given to run() reports by its return value: zero when its checks
 * held, another number for the step that failed. exec() starts a program instead, and its output,
 * exit code, signal or setup error come back in the SandboxResult. The fixture skips the tests
 * where sandboxes cannot be used and gives each test a temporary folder of its own.
 */
#include "testsupport/Sandbox.h"

#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Host processes running `sleep <seconds>`.
int sleepsRunning(const char* seconds)
{
    // The kernel ends each argument in /proc/<pid>/cmdline with a NUL, so the whole command line
    // is compared. A shell whose script merely mentions the same sleep does not match.
    const QByteArray cmdline = QByteArray("sleep") + '\0' + seconds + '\0';
    int count = 0;
    // Each comparison adds 1 or 0. Odd durations such as 599.25 keep unrelated sleeps on the
    // machine out of the count.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs))
        count += readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)) == cmdline;
    return count;
}

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(SandboxTest, MountsStayInsideTheChild)
{
    // Mount targets have to exist beforehand, and a file can be bound only over a file, so both
    // are made on the host first.
    ASSERT_TRUE(QDir().mkpath(path("scratch")));
    ASSERT_TRUE(writeFile(path("original"), "host\n"));
    ASSERT_TRUE(writeFile(path("replacement"), "sandbox\n"));

    Sandbox box(Sandbox::Mount);
    box.tmpfs(path("scratch"), QStringLiteral("size=1m")).bind(path("replacement"), path("original"), Sandbox::ReadOnly);
    const QString scratch = path("scratch/made-inside");
    const QString original = path("original");
    const SandboxResult r = box.run([&] {
        if (!writeFile(scratch, "x") || readFile(original) != "sandbox\n")
            return 1;
        // Append mode matters if the bind is writable after all: the open then yields code 2
        // without truncating the file behind it.
        QFile f(original);
        return f.open(QIODevice::WriteOnly | QIODevice::Append) ? 2 : 0;   // read-only bind
    });
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_FALSE(QFile::exists(scratch));
    EXPECT_EQ(readFile(original), "host\n");
}

TEST_F(SandboxTest, NetworkHasOnlyLoopbackAndItIsUp)
{
    // A fixed port is safe in a namespace of its own.
    const SandboxResult r = Sandbox(Sandbox::Network).run([] {
        // The array ends with an entry whose name is null, so a null names[1] proves that "lo" is
        // the single interface.
        struct if_nameindex* names = if_nameindex();
        if (!names || !names[0].if_name || QByteArray(names[0].if_name) != "lo" || names[1].if_name)
            return 1;
        if_freenameindex(names);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 1) != 0)
            return 2;
        // No accept() is needed: the kernel completes the handshake for a listening socket, so one
        // thread can play both sides.
        return connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 3;
    });
    EXPECT_TRUE(r.ok()) << r;
}

TEST_F(SandboxTest, PidNamespaceMakesTheChildInitAndEndsWhatItLeaves)
{
    // Mount goes with Pid because ls reads /proc, which shows the new namespace's processes only
    // through a proc mount made for it. The shell prints 1 for $$ when it is that namespace's
    // init.
    const SandboxResult r = Sandbox(Sandbox::Mount | Sandbox::Pid)
                                .exec({"sh", "-c", "sleep 599.25 & echo $$; ls /proc | grep -c '^[0-9]'"});
    ASSERT_TRUE(r.ok()) << r;
    // Itself, the background sleep, ls and grep: nothing of the host.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << r;
    EXPECT_EQ(lines[0], "1");
    // An upper bound, since ls may read /proc before the shell has started grep.
    EXPECT_LE(lines[1].toInt(), 4);
    EXPECT_EQ(sleepsRunning("599.25"), 0);
}

TEST_F(SandboxTest, IpcObjectsVanishWithTheChild)
{
    // The key is derived from the test's own folder, which keeps it apart from keys of other
    // programs. IPC_EXCL makes semget() fail on an existing set, so success means the child
    // created it.
    const key_t key = ftok(QFile::encodeName(m_dir.path()).constData(), 'z');
    const SandboxResult r = Sandbox(Sandbox::Ipc).run([key] { return semget(key, 1, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1; });
    ASSERT_TRUE(r.ok()) << r;
    // Without IPC_CREAT this is a pure lookup. ENOENT says that no set has the key, while a set
    // that survived would be found or give another error.
    EXPECT_LT(semget(key, 0, 0), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SandboxTest, ProgramGetsInputEnvironmentAndDirectory)
{
    Sandbox box(Sandbox::Mount);
    box.input("from the test\n").env("ZLV_SANDBOX_PROBE", "set").workingDirectory(m_dir.path());
    const SandboxResult r = box.exec({"sh", "-c", "cat; echo \"$ZLV_SANDBOX_PROBE $PWD\"; echo oops >&2; exit 7"});
    EXPECT_EQ(r.exitCode, 7) << r;
    // Tells the program's own exit code 7 from a sandbox that could not be set up.
    EXPECT_TRUE(r.setupError.isEmpty()) << r;
    EXPECT_EQ(r.out, "from the test\nset " + QFile::encodeName(m_dir.path()) + "\n");
    EXPECT_EQ(r.err, "oops\n");
}

// Whatever covers the folder that holds the checkout, the checkout and the build stay reachable
// in it (programs, libraries and fixtures are found by absolute paths), and nothing else of it.
TEST_F(SandboxTest, CoveringTheCheckoutsFolderKeepsTheCheckoutAndTheBuild)
{
    // Symbolic links are resolved in both paths, so that the prefix test below compares like with
    // like.
    const QString checkout = QFileInfo(QStringLiteral(ZLV_SOURCE_DIR)).canonicalFilePath();
    const QString build = QFileInfo(QStringLiteral(ZLV_BINARY_DIR)).canonicalFilePath();
    const QString holder = QFileInfo(checkout).path();
    if (holder == QLatin1String("/"))
        GTEST_SKIP() << "the checkout is a top folder";
    ASSERT_TRUE(QDir().mkpath(path("empty")));
    // With the checkout in /w/app and the build in /w/app-build/x, the holder is /w and the kept
    // names are app and app-build. A build in /w/app/build gives app twice, hence
    // removeDuplicates(). Sorting matches the QDir::Name order of the listing.
    QStringList kept = {QFileInfo(checkout).fileName()};
    if (build.startsWith(holder + '/'))
        kept << build.mid(holder.size() + 1).section('/', 0, 0);
    kept.removeDuplicates();
    kept.sort();

    // Code 1 means the checkout or the build is hidden, 2 that the folder lists something else, 3
    // that the cover refuses a write. The write comes last because its file would upset the
    // listing.
    const auto reachable = [&] {
        if (!QFile::exists(checkout + "/testsupport/sandbox.sh") || !QFile::exists(build + "/CMakeCache.txt"))
            return 1;
        if (QDir(holder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name) != kept)
            return 2;
        return writeFile(holder + "/made-inside", "x") ? 0 : 3;
    };
    const struct {
        const char* how;
        Sandbox box;
        std::function<int()> body;
    } cases[] = {
        {"Sandbox::tmpfs", Sandbox().tmpfs(holder, "size=1m"), reachable},
        {"Sandbox::bind", Sandbox().bind(path("empty"), holder), reachable},
        {"PrivateTmpfs", Sandbox(0), [&] {
             // Here the body itself covers the folder, and `tmp` has to live until reachable() has
             // returned.
             PrivateTmpfs tmp(QFile::encodeName(holder), "size=1m");
             return tmp.error().isEmpty() ? reachable() : 4;
         }},
    };
    for (const auto& c : cases) {
        const SandboxResult r = c.box.run(c.body);
        EXPECT_TRUE(r.ok()) << c.how << ": " << r;
        EXPECT_FALSE(QFile::exists(holder + "/made-inside")) << c.how;
    }
    // A bind shows the same folder under another path, so in that case the body's file landed in
    // the host's `empty`.
    QFile::remove(path("empty/made-inside"));
}

// A private /etc is a copy of the whole folder bound over it, never a bind over one machine file
// (which a replaced machine file would take away from under a running test).
TEST_F(SandboxTest, EtcFilesComeInAPrivateCopyOfTheWholeFolder)
{
    ASSERT_TRUE(writeFile(path("hosts"), "127.0.0.1 zlv-sandbox-probe\n"));
    const QByteArray machineHosts = readFile("/etc/hosts");
    const QStringList machineEntries = QDir("/etc").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const SandboxResult r = Sandbox().etcFile("hosts", path("hosts")).etcFile("zlv-probe/extra", path("hosts")).run([&] {
        if (readFile("/etc/hosts") != "127.0.0.1 zlv-sandbox-probe\n" || !QFile::exists("/etc/zlv-probe/extra"))
            return 1;
        QStringList entries = QDir("/etc").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Apart from the added folder, the copy must list exactly what the machine's /etc lists,
        // hidden entries included.
        if (!entries.removeOne("zlv-probe") || entries != machineEntries)
            return 2;
        // Mount points under /etc: the folder itself, never one of its files.
        for (const QByteArray& line : readFile("/proc/self/mountinfo").split('\n')) {
            // The fifth field of a mountinfo line is the mount point: "36 35 98:0 / /etc rw" gives
            // "/etc" at index 4.
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 4 && fields[4].startsWith("/etc/"))
                return 3;
        }
        return readFile("/proc/self/mountinfo").contains(" /etc ") ? 0 : 4;
    });
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_EQ(readFile("/etc/hosts"), machineHosts);
    EXPECT_FALSE(QFile::exists("/etc/zlv-probe"));
}

TEST_F(SandboxTest, FailuresSayWhatWentWrong)
{
    // Each case fails during setup in its own way. The texts are matched as parts, so the message
    // may say more around them.
    const struct {
        const char* name;
        Sandbox box;
        QStringList argv;
        const char* error;
    } cases[] = {
        {"missing program", Sandbox(), {"zlv-no-such-program"}, "exec zlv-no-such-program: No such file"},
        {"missing mount point", Sandbox().tmpfs("/zlv-no-such-folder"), {"true"}, "mount tmpfs on /zlv-no-such-folder"},
        {"mount without namespace", Sandbox(Sandbox::Ipc).tmpfs("/tmp"), {"true"}, "need a private mount namespace"},
    };
    for (const auto& c : cases) {
        const SandboxResult r = c.box.exec(c.argv);
        EXPECT_TRUE(r.setupError.contains(QLatin1String(c.error))) << c.name << ": " << r;
        EXPECT_FALSE(r.ok()) << c.name;
    }

    const SandboxResult killed = Sandbox().exec({"sh", "-c", "kill -KILL $$"});
    EXPECT_EQ(killed.termSignal, SIGKILL) << killed;

    // A child past its deadline is killed, together with what it started in its PID namespace.
    QElapsedTimer timer;
    timer.start();
    // One sleep runs in the background and one in the foreground, so the 300 ms deadline has to
    // end more than the shell.
    const SandboxResult late = Sandbox(Sandbox::Pid).timeout(300).exec({"sh", "-c", "sleep 598.25 & sleep 598.25"});
    EXPECT_TRUE(late.timedOut) << late;
    EXPECT_LT(timer.elapsed(), 30000);
    // The kernel ends the namespace's processes after its PID 1 without waiting for the host.
    for (int i = 0; i < 500 && sleepsRunning("598.25") > 0; ++i)
        usleep(10000);
    EXPECT_EQ(sleepsRunning("598.25"), 0);
}

} // namespace
