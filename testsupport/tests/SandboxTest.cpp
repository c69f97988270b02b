#include "testsupport/Sandbox.h"

#include "testsupport/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
    const QByteArray cmdline = QByteArray("sleep") + '\0' + seconds + '\0';
    int count = 0;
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
        return connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 3;
    });
    EXPECT_TRUE(r.ok()) << r;
}

TEST_F(SandboxTest, PidNamespaceMakesTheChildInitAndEndsWhatItLeaves)
{
    const SandboxResult r = Sandbox(Sandbox::Mount | Sandbox::Pid)
                                .exec({"sh", "-c", "sleep 599.25 & echo $$; ls /proc | grep -c '^[0-9]'"});
    ASSERT_TRUE(r.ok()) << r;
    // Itself, the background sleep, ls and grep: nothing of the host.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << r;
    EXPECT_EQ(lines[0], "1");
    EXPECT_LE(lines[1].toInt(), 4);
    EXPECT_EQ(sleepsRunning("599.25"), 0);
}

TEST_F(SandboxTest, IpcObjectsVanishWithTheChild)
{
    const key_t key = ftok(QFile::encodeName(m_dir.path()).constData(), 'z');
    const SandboxResult r = Sandbox(Sandbox::Ipc).run([key] { return semget(key, 1, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1; });
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_LT(semget(key, 0, 0), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SandboxTest, ProgramGetsInputEnvironmentAndDirectory)
{
    Sandbox box(Sandbox::Mount);
    box.input("from the test\n").env("ZLV_SANDBOX_PROBE", "set").workingDirectory(m_dir.path());
    const SandboxResult r = box.exec({"sh", "-c", "cat; echo \"$ZLV_SANDBOX_PROBE $PWD\"; echo oops >&2; exit 7"});
    EXPECT_EQ(r.exitCode, 7) << r;
    EXPECT_TRUE(r.setupError.isEmpty()) << r;
    EXPECT_EQ(r.out, "from the test\nset " + QFile::encodeName(m_dir.path()) + "\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST_F(SandboxTest, FailuresSayWhatWentWrong)
{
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
    const SandboxResult late = Sandbox(Sandbox::Pid).timeout(300).exec({"sh", "-c", "sleep 598.25 & sleep 598.25"});
    EXPECT_TRUE(late.timedOut) << late;
    EXPECT_LT(timer.elapsed(), 30000);
    // The kernel ends the namespace's processes after its PID 1 without waiting for the host.
    for (int i = 0; i < 500 && sleepsRunning("598.25") > 0; ++i)
        usleep(10000);
    EXPECT_EQ(sleepsRunning("598.25"), 0);
}

} // namespace
