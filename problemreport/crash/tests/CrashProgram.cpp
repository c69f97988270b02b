/*
 * Starts the crashing program in a child process and lets a test follow it. The constructor forks
 * and execs with standard output and error sent to two numbered files, and the parent reads those
 * files by path, so output can be polled while the program runs and read again after it ended.
 * waitForLine() looks at the child's state without reaping it; wait() reaps it and records that in
 * m_bReaped. The destructor relies on that flag to kill and reap a child that nobody waited for.
 */
#include "problemreport/crash/tests/CrashProgram.h"

#include "testsupport/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The program's handler must see the crash signals first, and an earlier handler (the default)
// must end it when its own gives up. A preloaded library may come before the sanitizer's.
const char* const kSanitizerCrashOptions = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                           "handle_abort=0:allow_user_segv_handler=1:verify_asan_link_order=0";

} // namespace

QString CrashProgram::binary()
{
    return QStringLiteral(LCORE_CRASHME);
}

CrashProgram::CrashProgram(const QString& outputDir, const QStringList& arguments, const QList<QByteArray>& env)
{
    // Counts runs across all objects, so several programs in one output folder do not overwrite
    // each other's files.
    static int runs = 0;
    ++runs;
    m_outPath = QStringLiteral("%1/run%2.out").arg(outputDir).arg(runs);
    m_errPath = QStringLiteral("%1/run%2.err").arg(outputDir).arg(runs);

    std::vector<QByteArray> argBytes{binary().toLocal8Bit()};
    for (const QString& a : arguments)
        argBytes.push_back(a.toLocal8Bit());
    // argv holds pointers into argBytes, which therefore has to live until execv. The null pointer
    // at the end is what execv stops at.
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Options already in the environment are kept and these are joined on with a colon; where both
    // name an option, the later entry wins.
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    asan += (asan.isEmpty() ? "" : ":") + QByteArray(kSanitizerCrashOptions);
    const QByteArray outPath = m_outPath.toLocal8Bit();
    const QByteArray errPath = m_errPath.toLocal8Bit();

    // The parent leaves here, also when fork fails: m_pid is then -1 and the destructor does
    // nothing.
    m_pid = fork();
    if (m_pid != 0)
        return;
    const int devnull = open("/dev/null", O_RDONLY);
    const int out = open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and buffered output copied from the test process. Status 127
    // stands for a failed set-up as well as a failed execv.
    if (devnull < 0 || out < 0 || err < 0 || dup2(devnull, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    setenv("ASAN_OPTIONS", asan.constData(), 1);
    // Split at the first '=', so "A=b=c" sets A to "b=c". Coming after ASAN_OPTIONS, an entry of
    // that name replaces the value set above.
    for (const QByteArray& entry : env) {
        const int eq = entry.indexOf('=');
        setenv(entry.left(eq).constData(), entry.mid(eq + 1).constData(), 1);
    }
    // The test blocks nothing the program needs.
    sigset_t none;
    // The signal mask survives execv, so signals blocked in the test would stay blocked in the
    // program.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

CrashProgram::~CrashProgram()
{
    // A reaped pid may already belong to another process, and kill(-1) would reach every process
    // it may signal; both are ruled out here.
    if (m_pid > 0 && !m_bReaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

QByteArray CrashProgram::out() const
{
    return readFile(m_outPath);
}

QByteArray CrashProgram::err() const
{
    return readFile(m_errPath);
}

QByteArray CrashProgram::waitForLine(const QByteArray& prefix, int timeoutMs, bool untilDeadline)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        for (const QByteArray& line : out().split('\n'))
            if (line.startsWith(prefix))
                return line;
        // Processes the program started may write on after it ended; a living one may not.
        siginfo_t info = {};
        // WNOWAIT leaves the child for wait() to reap. With WNOHANG, waitid also returns 0 when
        // nothing has ended; si_pid then stays 0, which is why `info` is cleared and the pid
        // compared.
        const bool ended = m_bReaped || (waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                         info.si_pid == m_pid);
        if (clock.elapsed() > timeoutMs || (ended && !untilDeadline))
            return QByteArray();
        QThread::msleep(10);
    }
}

CrashOutcome CrashProgram::wait(int timeoutMs)
{
    CrashOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        // No child to wait for, as on a second call: the outcome keeps its defaults, with no
        // output read.
        if (done < 0 && errno != EINTR)
            return outcome;
        // A program killed here is reported with timedOut set and SIGKILL as its signal, along
        // with the output it had written by then.
        if (clock.elapsed() > timeoutMs) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            outcome.timedOut = true;
            break;
        }
        QThread::msleep(10);
    }
    m_bReaped = true;
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.termSignal = WTERMSIG(status);
    outcome.out = out();
    outcome.err = err();
    return outcome;
}

// Reads at least once, even with a timeout of 0. Content is returned as soon as there is any, so a
// writer has to put the file in place whole, for instance by a rename.
QByteArray waitForFile(const QString& path, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    do {
        const QByteArray content = readFile(path);
        if (!content.isEmpty())
            return content;
        QThread::msleep(10);
    } while (clock.elapsed() < timeoutMs);
    return QByteArray();
}
