#include "agent/app/RootRelaunch.h"

#include "common/FdIo.h"
#include "common/Logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const char kLog[] = "hostshifter";
const char kSu[] = "/bin/su";
const char kSudo[] = "/usr/bin/sudo";
const char kShell[] = "/bin/sh";
// What sudo prints on its error output when it wants the password.
const char kSudoPrompt[] = "ZLV_SUDO_PROMPT";
// Reads of the terminal and the pipes; the log takes what was read as text.
const int kReadChunk = 2047;
// su must show its prompt within this time, else nothing is written to it.
const int kPromptTimeoutMs = 10000;
// sudo's first output is complete once its error output has been silent this long.
const int kSudoSilenceMs = 1000;
const int kDrainPollMs = 50;
const int kChildExecFailed = 127;

// A child on a terminal. pid -1: it did not start, or its exec failed and it was reaped already
// (`reaped`, with its wait status).
struct ChildEnd {
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};

// The password and a line end in the locale's encoding, wiped when it goes.
class PasswordLine {
public:
    explicit PasswordLine(const QString& password)
    {
        QByteArray encoded = password.toLocal8Bit();
        m_bytes.reserve(encoded.size() + 1);
        m_bytes.append(encoded);
        m_bytes.append('\n');
        explicit_bzero(encoded.data(), size_t(encoded.size()));
    }
    ~PasswordLine() { wipe(); }
    PasswordLine(const PasswordLine&) = delete;
    PasswordLine& operator=(const PasswordLine&) = delete;

    // A reader that went away is a failed write, not a SIGPIPE that ends the program.
    bool writeTo(int fd) const
    {
        sigset_t pipeSignal, previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        const bool written = fdWriteAll(fd, m_bytes);
        const struct timespec now = {0, 0};
        if (!written && !sigismember(&previous, SIGPIPE))
            while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
            }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return written;
    }
    void wipe()
    {
        if (m_bytes.isEmpty())
            return;
        explicit_bzero(m_bytes.data(), size_t(m_bytes.size()));
        m_bytes.clear();
    }

private:
    QByteArray m_bytes;
};

// An argument vector for execv, made before the fork: the child may only call what is safe
// between fork and exec in a program with threads.
class ExecArgs {
public:
    // False (errno EINVAL) when a word holds a zero byte, which no argument can carry.
    bool make(const QList<QByteArray>& words)
    {
        m_words = words;
        m_pointers.clear();
        for (QByteArray& word : m_words) {
            if (word.contains('\0')) {
                errno = EINVAL;
                return false;
            }
            m_pointers.push_back(word.data());
        }
        m_pointers.push_back(nullptr);
        return true;
    }
    char* const* argv() const { return m_pointers.data(); }
    const char* path() const { return m_pointers.front(); }

private:
    QList<QByteArray> m_words;
    std::vector<char*> m_pointers;
};

// The text for inside single quotes: each quote ends the quoting, is escaped and reopens it.
QString insideSingleQuotes(QString text)
{
    return text.replace(QLatin1Char('\''), QLatin1String("'\\''"));
}

// One word for the shell, quoted unless it needs no quoting.
QString shellWord(const QString& word)
{
    static const QString plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:@%+=,");
    bool needsQuotes = word.isEmpty();
    for (QChar c : word)
        needsQuotes = needsQuotes || !plain.contains(c);
    return needsQuotes ? QLatin1Char('\'') + insideSingleQuotes(word) + QLatin1Char('\'') : word;
}

QString commandLine(const QString& program, const QStringList& arguments)
{
    QStringList words{shellWord(program)};
    for (const QString& argument : arguments)
        words << shellWord(argument);
    return words.join(QLatin1Char(' '));
}

QByteArray environmentPath(const char* name, const QString& fallback)
{
    return qEnvironmentVariableIsSet(name) ? qgetenv(name) : QFile::encodeName(fallback);
}

// Starts `args` on a new pseudo-terminal. In the child, `stdinFd` and `stderrFd` (when not -1)
// replace the terminal as standard input and error. The parent learns whether execv worked through
// a pipe that the exec closes; a failed exec is logged with `execLog` and the child reaped.
// Returns the child with the terminal's master end in `master`, or pid -1.
ChildEnd startOnTerminal(const ExecArgs& args, int stdinFd, int stderrFd, int& master, const char* forkLog,
                         const char* execLog)
{
    ChildEnd child;
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        ZLV_LOG(0, kLog, "%s\t%d", forkLog, errno);
        return child;
    }
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ZLV_LOG(0, kLog, "%s\t%d", forkLog, errno);
        close(status[0]);
        close(status[1]);
        return child;
    }
    if (pid == 0) {
        if ((stdinFd < 0 || dup2(stdinFd, STDIN_FILENO) >= 0) && (stderrFd < 0 || dup2(stderrFd, STDERR_FILENO) >= 0))
            execv(args.path(), args.argv());
        const int error = errno;
        (void)!write(status[1], &error, sizeof error);
        _exit(kChildExecFailed);
    }
    close(status[1]);
    int error = 0;
    ssize_t got;
    do
        got = read(status[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(status[0]);
    if (got != ssize_t(sizeof error)) {
        child.pid = pid;
        return child;
    }
    ZLV_LOG(0, kLog, "%s\t%d", execLog, error);
    while (waitpid(pid, &child.status, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
    close(master);
    master = -1;
    return child;
}

// One descriptor read while the child runs; what it gives goes to `sink` (or nowhere).
struct Outlet {
    int fd;
    QByteArray* sink;
};

// Reads whatever is there; false at the end of data or on an error.
bool readOnce(Outlet& outlet)
{
    char buffer[kReadChunk + 1];
    ssize_t got;
    do
        got = read(outlet.fd, buffer, kReadChunk);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;
    if (outlet.sink)
        outlet.sink->append(buffer, int(got));
    return true;
}

// Waits until the child has ended, reading its terminal and pipes all the while so that it never
// blocks on a full one. What is still buffered when it ends is read too, without waiting for the
// end of data: a process it left behind may hold the other end open.
int waitReading(pid_t pid, std::vector<Outlet> outlets)
{
    std::vector<struct pollfd> polls;
    for (const Outlet& outlet : outlets)
        polls.push_back({outlet.fd, POLLIN, 0});
    int status = -1;   // not an exit: a failed wait counts as failure
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (poll(polls.data(), nfds_t(polls.size()), kDrainPollMs) <= 0)
            continue;
        for (size_t i = 0; i < polls.size(); ++i)
            if (polls[i].revents && !readOnce(outlets[i]))
                polls[i].fd = -1;   // poll passes over it from now on
    }
    for (size_t i = 0; i < polls.size(); ++i) {
        if (polls[i].fd < 0)
            continue;
        struct pollfd single = {polls[i].fd, POLLIN, 0};
        while (poll(&single, 1, 0) > 0 && readOnce(outlets[i])) {
        }
    }
    return status;
}

// su turns the terminal's echo off right after printing its prompt and flushes pending input as it
// does: a password written before that could be lost or shown. So the prompt counts as shown once
// something has been printed and echo is off.
bool waitForSuPrompt(int master)
{
    QByteArray shown;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        struct termios settings;
        if (!shown.isEmpty() && tcgetattr(master, &settings) == 0 && !(settings.c_lflag & ECHO))
            return true;
        const qint64 left = kPromptTimeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        struct pollfd terminal = {master, POLLIN, 0};
        const int ready = poll(&terminal, 1, int(shown.isEmpty() ? left : qMin<qint64>(left, 10)));
        if (ready < 0 && errno != EINTR)
            return false;
        Outlet outlet{master, &shown};
        if (ready > 0 && !readOnce(outlet))
            return false;   // su ended before asking
    }
}

// sudo's output up to its prompt: the error output until the prompt shows or it has been silent
// for a while.
QByteArray readSudoFirstOutput(int errorFd, int master)
{
    QByteArray text;
    struct pollfd polls[2] = {{errorFd, POLLIN, 0}, {master, POLLIN, 0}};
    Outlet outlets[2] = {{errorFd, &text}, {master, nullptr}};
    QElapsedTimer silence;
    silence.start();
    while (silence.elapsed() < kSudoSilenceMs && polls[0].fd >= 0 && !text.contains(kSudoPrompt)) {
        const int ready = poll(polls, 2, int(kSudoSilenceMs - silence.elapsed()));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; ready > 0 && i < 2; ++i) {
            if (!polls[i].revents)
                continue;
            if (!readOnce(outlets[i]))
                polls[i].fd = -1;
            else if (i == 0)
                silence.restart();
        }
    }
    return text;
}

bool endedWithZero(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The raw wait status, 1 when the child ended normally, its exit code.
void logEnd(const char* id, int status)
{
    ZLV_LOG(0, kLog, "%s\t%d\t%d\t%d", id, status, int(WIFEXITED(status)), WIFEXITED(status) ? WEXITSTATUS(status) : 0);
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

bool readOwnExecutablePath(QString& path)
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length < 0) {
        ZLV_LOG(0, kLog, "AG00012.05:\t%d", errno);
        path.clear();
        return false;
    }
    path = QFile::decodeName(QByteArray(buffer, int(length)));
    return true;
}

err_status_t relaunchWithSu(const QString& program, const QStringList& arguments, const QString& password)
{
    PasswordLine line(password);
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray xauthority =
        environmentPath("XAUTHORITY", QDir::homePath() + QDir::separator() + QStringLiteral(".Xauthority"));
    // Every value is one word to the shell that reads it; the program's words are quoted for the
    // inner shell first, then the whole for the outer one.
    const QString command = QStringLiteral("exec env DISPLAY='%1' XAUTHORITY='%2' %3 -c '%4'")
                                .arg(insideSingleQuotes(QString::fromLocal8Bit(display)),
                                     insideSingleQuotes(QFile::decodeName(xauthority)), QLatin1String(kShell),
                                     insideSingleQuotes(commandLine(program, arguments)));
    ExecArgs args;
    if (!args.make({kSu, "-", "-c", command.toLocal8Bit()})) {
        ZLV_LOG(0, kLog, "AG00011.02:\t%d", errno);
        return Global::ErrRootRelaunchFailed;
    }

    int master = -1;
    const ChildEnd child = startOnTerminal(args, -1, -1, master, "AG00011.01:", "AG00011.03:");
    if (child.pid < 0) {
        if (child.reaped)
            logEnd("AG00011.04:", child.status);
        return Global::ErrRootRelaunchFailed;
    }
    // Without a prompt nothing is written: whatever reads the terminal then is not su asking.
    if (waitForSuPrompt(master))
        line.writeTo(master);
    else
        kill(child.pid, SIGTERM);
    line.wipe();

    const int status = waitReading(child.pid, {{master, nullptr}});
    logEnd("AG00011.04:", status);
    close(master);
    return endedWithZero(status) ? Global::ErrorSuccess : Global::ErrRootRelaunchFailed;
}

err_status_t relaunchWithSudo(const QString& program, const QStringList& arguments, const QString& password)
{
    PasswordLine line(password);
    int errorPipe[2];
    int inputPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        ZLV_LOG(0, kLog, "AG00011.05:\t%d", errno);
        return Global::ErrRootRelaunchFailed;
    }
    if (pipe2(inputPipe, O_CLOEXEC) != 0) {
        ZLV_LOG(0, kLog, "AG00011.06:\t%d", errno);
        close(errorPipe[0]);
        close(errorPipe[1]);
        return Global::ErrRootRelaunchFailed;
    }
    int errorFd = errorPipe[0];
    int inputFd = inputPipe[1];
    auto closeAll = [&](int& master) {
        closeIfOpen(errorPipe[1]);
        closeIfOpen(inputPipe[0]);
        closeIfOpen(errorFd);
        closeIfOpen(inputFd);
        closeIfOpen(master);
    };

    QString folder, copy, oldValue;
    // Without a copy the environment stays as it is, and there is nothing to restore.
    const bool copied = copyXauthority(folder, copy, oldValue);
    auto restore = [&] {
        if (copied)
            restoreXauthority(folder, copy, oldValue);
    };

    QList<QByteArray> words{kSudo, "-H", "-S", "-p", kSudoPrompt, "--", QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words << argument.toLocal8Bit();
    ExecArgs args;
    int master = -1;
    if (!args.make(words)) {
        ZLV_LOG(0, kLog, "AG00011.08:\t%d", errno);
        restore();
        closeAll(master);
        return Global::ErrRootRelaunchFailed;
    }
    const ChildEnd child = startOnTerminal(args, inputPipe[0], errorPipe[1], master, "AG00011.07:", "AG00011.09:");
    closeIfOpen(errorPipe[1]);
    closeIfOpen(inputPipe[0]);
    if (child.pid < 0) {
        if (child.reaped)
            logEnd("AG00011.12:", child.status);
        restore();
        closeAll(master);
        return Global::ErrRootRelaunchFailed;
    }

    const QByteArray first = readSudoFirstOutput(errorFd, master);
    if (first.contains(kSudoPrompt)) {
        line.writeTo(inputFd);
        closeIfOpen(inputFd);
    } else {
        ZLV_LOG(0, kLog, "AG00011.13:\n%s", first.constData());
    }
    line.wipe();

    QByteArray output;
    const int status = waitReading(child.pid, {{errorFd, &output}, {master, nullptr}});
    logEnd("AG00011.12:", status);
    restore();
    closeAll(master);

    if (!endedWithZero(status))
        return Global::ErrRootRelaunchFailed;
    // sudo may end with 0 after a complaint of its own.
    return output.toLower().contains("sudo:") ? Global::ErrRootRelaunchFailed : Global::ErrorSuccess;
}

bool copyXauthority(QString& folder, QString& copyPath, QString& oldValue)
{
    folder.clear();
    copyPath.clear();
    oldValue.clear();
    // Qt gives no temporary directory when TMPDIR names a missing one: never fall back to "/".
    const QString temp = QDir::tempPath();
    QByteArray made = QFile::encodeName(temp + QStringLiteral("/XAUTH-XXXXXX"));
    if (temp.isEmpty())
        errno = ENOENT;
    if (temp.isEmpty() || !mkdtemp(made.data())) {
        ZLV_LOG(0, kLog, "AG00011.14:\t%d", errno);
        return false;
    }
    const bool wasSet = qEnvironmentVariableIsSet("XAUTHORITY");
    const QByteArray source = environmentPath("XAUTHORITY", QDir::homePath() + QStringLiteral("/.Xauthority"));
    const QByteArray copy = made + "/.Xauthority";

    QByteArray cookies;
    bool ok = false;
    const int in = open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        ok = fdReadAll(in, cookies);
        close(in);
    }
    if (ok) {
        const int out = open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ok = out >= 0 && fdWriteAll(out, cookies);
        if (out >= 0 && close(out) != 0)
            ok = false;
    }
    if (!ok) {
        ZLV_LOG(0, kLog, "AG00011.15:");
        unlink(copy.constData());
        rmdir(made.constData());
        return false;
    }
    if (wasSet)
        oldValue = QFile::decodeName(source);
    qputenv("XAUTHORITY", copy);
    folder = QFile::decodeName(made);
    copyPath = QFile::decodeName(copy);
    return true;
}

bool restoreXauthority(const QString& folder, const QString& copyPath, const QString& oldValue)
{
    if (!oldValue.isEmpty())
        qputenv("XAUTHORITY", QFile::encodeName(oldValue));
    else
        qunsetenv("XAUTHORITY");
    bool ok = true;
    if (unlink(QFile::encodeName(copyPath).constData()) != 0) {
        ZLV_LOG(0, kLog, "AG00011.16:");
        ok = false;
    }
    if (rmdir(QFile::encodeName(folder).constData()) != 0) {
        ZLV_LOG(0, kLog, "AG00011.17:");
        ok = false;
    }
    return ok;
}
