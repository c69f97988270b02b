#include "common/Logger.h"
#include "testsupport/SecretLayouts.h"
#include "testsupport/TraceLogCapture.h"
#include "updater/Secrets.h"
#include "updater/UpdaterProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace {

class ProcessFunctionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetConsoleLogging(0); // as patchwarden itself runs
    }

    QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir dir;
    TraceLogCapture log;
};

TEST_F(ProcessFunctionsTest, PidFileHoldsBarePidAndReplacesOldContent)
{
    const QString path = dir.path() + "/bd.pid";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("123456789012\n");
    }
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(WriteBackgroundDownloadPid(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(path), QByteArray::number(getpid()));
}

// An error is printed as it is to the user who ran patchwarden, and reaches the log, which
// every user can read, through the rule for secrets, as one line.
TEST_F(ProcessFunctionsTest, ErrorsReachTheLogMasked)
{
    for (const SecretLayout& row : kSecretLayouts) {
        log.mark();
        ::testing::internal::CaptureStderr();
        PrintError("%s", row.text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(row.text) + "\n") << row.name;
        const QByteArray logged = log.bytes();
        EXPECT_TRUE(logged.endsWith("/ " + AsLogged(row.masked) + "\n")) << row.name << "\n" << logged.constData();
    }
}

TEST_F(ProcessFunctionsTest, PidFileNeverFollowsLinksNorTakesOverForeignFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    const QString target = dir.path() + "/precious";
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const QString link = dir.path() + "/link.pid";
    ASSERT_EQ(symlink(target.toUtf8().constData(), link.toUtf8().constData()), 0);
    const QString foreign = dir.path() + "/foreign.pid";
    {
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("4242");
    }
    ASSERT_EQ(chown(foreign.toUtf8().constData(), 65534, 65534), 0);

    for (const QString& path : {link, foreign}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(WriteBackgroundDownloadPid(path));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), ("Can not open " + path + "\n").toStdString());
    }
    EXPECT_EQ(read(target), "keep me");
    EXPECT_EQ(read(foreign), "4242");
}

TEST_F(ProcessFunctionsTest, MissingPidFileCannotBeRead)
{
    const QString path = dir.path() + "/none.pid";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(KillBackgroundDownload(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), ("Can not open file " + path + "\n").toStdString());
}

// Runs ReadPasswordFromTerminal in a child on a pseudo-terminal, types the text, and returns what
// the terminal showed and what the function answered.
void TypePassword(const QByteArray& typed, QByteArray* shown, QByteArray* answer)
{
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(result[0]);
        const QByteArray utf8 = ReadPasswordFromTerminal().toUtf8();
        if (write(result[1], utf8.constData(), size_t(utf8.size())) < 0)
            _exit(2);
        _exit(0);
    }
    close(result[1]);

    // Type only once echo is off, as a person would after the prompt.
    QByteArray screen;
    char buf[256];
    while (!screen.contains("Password:")) {
        struct pollfd p = {master, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        const ssize_t n = ::read(master, buf, sizeof buf);
        ASSERT_GT(n, 0);
        screen.append(buf, int(n));
    }
    for (int i = 0; i < 100; ++i) {
        struct termios modes;
        if (tcgetattr(master, &modes) == 0 && !(modes.c_lflag & ECHO))
            break;
        usleep(10000);
    }
    ASSERT_EQ(write(master, typed.constData(), size_t(typed.size())), typed.size());

    QByteArray answered;
    for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;)
        answered.append(buf, int(n));
    close(result[0]);
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        screen.append(buf, int(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    *shown = screen;
    *answer = answered;
}

TEST(PasswordPromptTest, ReadsWholeLineWithoutEcho)
{
    QByteArray shown, answer;
    TypePassword("pass word \xc3\xbc\n", &shown, &answer);
    EXPECT_EQ(answer.toStdString(), "pass word \xc3\xbc");
    EXPECT_TRUE(shown.startsWith("Password:")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("pass")) << shown.toStdString();
    EXPECT_TRUE(shown.contains('\n'));
}

} // namespace

namespace {

TEST(SecretsTest, ArgumentMemoryLosesThePasswords)
{
    QByteArray args[] = {"patchwarden", "--url", "http://u:longsecret@h/l.xml", "-ps", "p:pw@proxy", "-p", "/tmp/a:b"};
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    const QList<QByteArray> before = {args[0], args[1], args[5], args[6]};
    EXPECT_TRUE(HideArgumentPasswords(int(argv.size()), argv.data()));
    // The memory keeps its length: a long password becomes "***" and the rest of the argument
    // moves up; a short one is starred out in place.
    EXPECT_EQ(QByteArray(argv[2]), "http://u:***@h/l.xml");
    EXPECT_EQ(QByteArray(argv[2], args[2].size()), QByteArray("http://u:***@h/l.xml").leftJustified(args[2].size(), '\0'));
    EXPECT_EQ(QByteArray(argv[4]), "p:**@proxy");
    EXPECT_EQ((QList<QByteArray>{argv[0], argv[1], argv[5], argv[6]}), before);

    char plain0[] = "patchwarden", plain1[] = "check";
    char* plain[] = {plain0, plain1};
    EXPECT_FALSE(HideArgumentPasswords(2, plain));
}

} // namespace
