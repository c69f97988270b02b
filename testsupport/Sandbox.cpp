/*
 * Runs a function or a program in a forked child with private namespaces and returns its exit,
 * output and errors. The setters only record mounts, variables, input and limits; start() prepares
 * what it can before the fork, and the child then applies the steps in a fixed order: streams,
 * namespaces, mounts, network, environment, working folder. Standard streams are memory files,
 * which the parent reads after the child has ended. A separate pipe carries the reason when a
 * setup step fails, which keeps such failures apart from the program's own exit status.
 */
#include "testsupport/Sandbox.h"

#include "testsupport/KeptPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

// The child's exit status when it wrote why it could not set itself up.
constexpr int kSetupFailed = 125;

// Child side: reports a failed step on the error pipe and ends the child.
[[noreturn]] void failStep(int errorPipe, const char* what, const char* path)
{
    // Saved before anything else can change errno.
    const int error = errno;
    char message[1024];
    const int n = snprintf(message, sizeof message, "%s%s%s: %s", what, *path ? " " : "", path, strerror(error));
    if (n > 0) {
        // snprintf returns the length it wanted, which for a long path can exceed the buffer; the
        // write is cut to the 1023 characters really there.
        const ssize_t written = write(errorPipe, message, size_t(qMin<int>(n, sizeof message - 1)));
        (void)written;
    }
    // _exit skips the exit handlers and stdio buffers that the child inherited from the test.
    _exit(kSetupFailed);
}

bool bringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// Without any bit set the result is 0, and unshare(0) changes nothing; copyEtc runs cp that way.
int namespaceFlags(int namespaces)
{
    int flags = 0;
    if (namespaces & Sandbox::Mount)
        flags |= CLONE_NEWNS;
    if (namespaces & Sandbox::Network)
        flags |= CLONE_NEWNET;
    if (namespaces & Sandbox::Pid)
        flags |= CLONE_NEWPID;
    if (namespaces & Sandbox::Ipc)
        flags |= CLONE_NEWIPC;
    return flags;
}

// A file in memory, unlike a pipe, never blocks a child that writes much while nobody reads.
// Content is written whole or the call fails with -1, and the offset goes back to 0, since the
// child's descriptor shares it and would otherwise start reading at the end.
int memoryFile(const char* name, const QByteArray& content = QByteArray())
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0 && !content.isEmpty()) {
        if (write(fd, content.constData(), size_t(content.size())) != content.size() || lseek(fd, 0, SEEK_SET) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

QByteArray readMemoryFile(int fd)
{
    QByteArray bytes;
    // The child wrote through a duplicate that shares this offset, so it stands at the end of the
    // output.
    if (lseek(fd, 0, SEEK_SET) != 0)
        return bytes;
    char block[65536];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        bytes.append(block, int(n));
    return bytes;
}

// Waits for the child until the deadline; kills it then. Answers the wait status.
int waitWithDeadline(pid_t pid, int timeoutMs, bool* timedOut)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    // The pause between polls doubles from 0.5 ms up to 50 ms: short programs are noticed quickly
    // and long ones cost little.
    long pauseUs = 500;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return status;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still comes out right: from 10.9 s to 12.1 s it
        // is 2000 - 800 = 1200 ms.
        const long long elapsedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= timeoutMs) {
            *timedOut = true;
            kill(pid, SIGKILL);
            // Waits without a limit, as SIGKILL cannot be caught; this also reaps the child so
            // that no zombie stays.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        usleep(useconds_t(pauseUs));
        pauseUs = qMin(pauseUs * 2, 50000L);
    }
}

} // namespace

std::ostream& operator<<(std::ostream& os, const SandboxResult& result)
{
    // A setup error goes first because the exit code then says nothing about the program, and the
    // deadline goes before the signal, which start() does not record for a child it killed.
    if (!result.setupError.isEmpty())
        os << "sandbox: " << result.setupError.toStdString();
    else if (result.timedOut)
        os << "killed at the deadline";
    else if (result.termSignal)
        os << "signal " << result.termSignal;
    else
        os << "exit " << result.exitCode;
    if (!result.out.isEmpty())
        os << "; stdout: " << result.out.toStdString();
    if (!result.err.isEmpty())
        os << "; stderr: " << result.err.toStdString();
    return os;
}

Sandbox::Sandbox(int namespaces) : m_nNamespaces(namespaces)
{
}

Sandbox& Sandbox::tmpfs(const QString& where, const QString& options)
{
    // Steps are mounted in the order they were added, so a later one can lie inside or over an
    // earlier one.
    m_mounts.append({QByteArrayLiteral("tmpfs"), QFile::encodeName(where), options.toUtf8(), true, false});
    return *this;
}

Sandbox& Sandbox::bind(const QString& source, const QString& target, BindMode mode)
{
    m_mounts.append({QFile::encodeName(source), QFile::encodeName(target), QByteArray(), false, mode == ReadOnly});
    return *this;
}

Sandbox& Sandbox::etcFile(const QString& name, const QString& source)
{
    // The target is a name below /etc, not a full path; start() turns these steps into files of
    // one private copy.
    m_mounts.append({QFile::encodeName(source), QFile::encodeName(name), QByteArray(), false, false, true});
    return *this;
}

QString Sandbox::copyEtc(const QString& copy)
{
    // This inner sandbox has no mounts or namespaces, so start() does not come back here. cp -a
    // keeps owners, modes and links.
    const SandboxResult cp = Sandbox(0).exec({QStringLiteral("cp"), QStringLiteral("-a"), QStringLiteral("/etc"), copy});
    return cp.ok() ? QString() : QStringLiteral("cannot copy /etc: %1").arg(QString::fromLocal8Bit(cp.err));
}

Sandbox& Sandbox::env(const QByteArray& name, const QByteArray& value)
{
    // Names and values alternate in one list, which start() reads in pairs; for a name given twice
    // the later value wins.
    m_env.append(name);
    m_env.append(value);
    return *this;
}

Sandbox& Sandbox::input(const QByteArray& bytes)
{
    m_input = bytes;
    return *this;
}

Sandbox& Sandbox::workingDirectory(const QString& path)
{
    m_workingDirectory = QFile::encodeName(path);
    return *this;
}

Sandbox& Sandbox::timeout(int milliseconds)
{
    m_nTimeoutMs = milliseconds;
    return *this;
}

SandboxResult Sandbox::run(const std::function<int()>& body) const
{
    return start(body, QStringList());
}

SandboxResult Sandbox::exec(const QStringList& argv) const
{
    SandboxResult result;
    if (argv.isEmpty()) {
        result.setupError = QStringLiteral("no program given");
        return result;
    }
    return start(nullptr, argv);
}

SandboxResult Sandbox::start(const std::function<int()>& body, const QStringList& argv) const
{
    SandboxResult result;
    // Without a mount namespace of its own the child would mount over the directories of the
    // caller's namespace.
    if (!m_mounts.isEmpty() && !(m_nNamespaces & Mount)) {
        result.setupError = QStringLiteral("mounts need a private mount namespace");
        return result;
    }

    // Everything the child needs is made before the fork.
    std::vector<QByteArray> argBytes;
    // argBytes owns the bytes that args points to, so it has to stay unchanged until the exec;
    // execvp needs the null pointer that ends the list.
    for (const QString& arg : argv)
        argBytes.push_back(arg.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& arg : argBytes)
        args.push_back(arg.data());
    args.push_back(nullptr);

    // The files of a private /etc go into one copy, bound before the other mounts (which may cover
    // the temporary folder that holds it).
    QList<MountStep> mounts;
    std::unique_ptr<QTemporaryDir> etcCopy;
    QString etc;
    for (const MountStep& step : m_mounts) {
        if (!step.etcFile) {
            mounts.append(step);
            continue;
        }
        // The copy is made once, at the first such step, and one bind of the whole folder serves
        // the rest. It lives until start() returns, after the child was waited for.
        if (!etcCopy) {
            etcCopy = std::make_unique<QTemporaryDir>();
            etc = etcCopy->filePath(QStringLiteral("etc"));
            result.setupError = etcCopy->isValid() ? copyEtc(etc) : QStringLiteral("no temporary folder for /etc");
            if (!result.setupError.isEmpty())
                return result;
            mounts.prepend({QFile::encodeName(etc), QByteArrayLiteral("/etc"), QByteArray(), false, false, false});
        }
        const QString copy = etc + QLatin1Char('/') + QFile::decodeName(step.target);
        // QFile::copy refuses a target that exists. Removing it also replaces a link itself
        // instead of the file it points to.
        QFile::remove(copy);
        if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(QFile::decodeName(step.source), copy)) {
            result.setupError = QStringLiteral("cannot copy %1 to %2").arg(QFile::decodeName(step.source), copy);
            return result;
        }
    }

    // The checkout and the build stay reachable under every mount that covers them.
    std::vector<std::unique_ptr<KeptPaths>> kept;
    bool keeps = false;
    // One entry for each mount at the same index, so this has to follow the last change to
    // `mounts`.
    for (const MountStep& step : mounts) {
        kept.push_back(std::make_unique<KeptPaths>(step.target));
        keeps = keeps || !kept.back()->isEmpty();
    }
    // A working folder inside a kept folder is entered again by name, in the folder bound back.
    char cwd[PATH_MAX];
    bool enterAgain = false;
    if (keeps && m_workingDirectory.isEmpty() && getcwd(cwd, sizeof cwd)) {
        // The added slash keeps siblings out: with /src/app kept, /src/app and /src/app/build
        // match, but /src/app2 does not.
        for (const QByteArray& path : KeptPaths::all())
            enterAgain = enterAgain || path == cwd || QByteArray(cwd).startsWith(path + '/');
    }

    const int in = memoryFile("sandbox-in", m_input);
    const int out = memoryFile("sandbox-out");
    const int err = memoryFile("sandbox-err");
    // Closed by a successful exec through O_CLOEXEC, so the started program never sees it. The -1
    // values let the cleanup below skip a pipe that was not made.
    int errorPipe[2] = {-1, -1};
    if (in < 0 || out < 0 || err < 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.setupError = QStringLiteral("cannot make the child's files: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        for (int fd : {in, out, err, errorPipe[0], errorPipe[1]})
            if (fd >= 0)
                close(fd);
        return result;
    }

    const pid_t testPid = getpid();
    // Text still in the stdio buffers would be copied by the fork and could turn up in the child's
    // captured output.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int report = errorPipe[1];
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that ends after prctl; if the test ended before
        // it, the parent's id has already changed.
        if (getppid() != testPid)
            _exit(kSetupFailed);
        // The duplicates made by dup2 do not carry the close-on-exec flag, so streams 0 to 2
        // survive the exec while the originals are closed.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            failStep(report, "redirect standard streams", "");
        if (unshare(namespaceFlags(m_nNamespaces)) != 0)
            failStep(report, "unshare", "");
        if (m_nNamespaces & Pid) {
            // unshare moved only the children into the new PID namespace: the next one is its PID 1.
            const pid_t inner = fork();
            if (inner < 0)
                failStep(report, "fork", "");
            if (inner > 0) {
                close(report);
                int status = 0;
                while (waitpid(inner, &status, 0) < 0 && errno == EINTR) {
                }
                // Passes the inner child's end on: the middle process dies by the same signal,
                // after resetting its handler to the default, or exits with the same status, so
                // the parent sees what it would see without the extra process.
                if (WIFSIGNALED(status)) {
                    signal(WTERMSIG(status), SIG_DFL);
                    kill(getpid(), WTERMSIG(status));
                }
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kSetupFailed);
            }
            // Set again because fork clears it. When the deadline kills the middle process, this
            // ends the inner one, and with PID 1 the kernel kills the rest of its namespace.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
        }
        if (m_nNamespaces & Mount) {
            // Without this, mounts made here would propagate back into the host's namespace.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                failStep(report, "make / private", "");
            // The inherited /proc still shows the processes of the old PID namespace; a new one
            // has to be mounted from inside the new namespace.
            if ((m_nNamespaces & Pid) && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                failStep(report, "mount proc on", "/proc");
            for (int i = 0; i < mounts.size(); ++i) {
                const MountStep& step = mounts.at(i);
                const char* failed = "";
                // Opened just before the mount that hides the folders and bound back right after
                // it, so the next step already finds them in place.
                if (!kept[size_t(i)]->open(&failed))
                    failStep(report, "open the kept folder", failed);
                if (step.tmpfs) {
                    if (mount("tmpfs", step.target.constData(), "tmpfs", 0, step.options.constData()) != 0)
                        failStep(report, "mount tmpfs on", step.target.constData());
                } else {
                    if (mount(step.source.constData(), step.target.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                        failStep(report, "bind-mount over", step.target.constData());
                    // Linux ignores MS_RDONLY when a bind mount is made, so the flag needs this
                    // second call. It changes that one mount and not those below it.
                    if (step.readOnly && mount(nullptr, step.target.constData(), nullptr,
                                               MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                        failStep(report, "make read-only", step.target.constData());
                }
                if (!kept[size_t(i)]->restore(&failed))
                    failStep(report, "bind back the kept folder", failed);
            }
            if (enterAgain) {
                // The process still stands in the covered folder until it enters the path anew. A
                // failure is ignored, and the child then stays where it was.
                const int entered = chdir(cwd);
                (void)entered;
            }
        }
        if ((m_nNamespaces & Network) && !bringLoopbackUp())
            failStep(report, "bring up", "lo");
        for (int i = 0; i + 1 < m_env.size(); i += 2)
            setenv(m_env.at(i).constData(), m_env.at(i + 1).constData(), 1);
        // Resolved after the mounts, so the path means the folder as the sandbox shows it.
        if (!m_workingDirectory.isEmpty() && chdir(m_workingDirectory.constData()) != 0)
            failStep(report, "change to", m_workingDirectory.constData());
        if (body) {
            const int status = body();
            // _exit does not flush stdio, so what the body printed would be lost without this.
            fflush(nullptr);
            // An exit status holds eight bits: a body that returns -1 is reported as 255.
            _exit(status & 0xff);
        }
        // Looks the program up in PATH, including one set through env(). It returns only on
        // failure, so the next line always reports an error.
        execvp(args[0], args.data());
        failStep(report, "exec", args[0]);
    }

    // The parent's own copies are of no more use: the write end belongs to the child, and the
    // input has been handed over.
    close(errorPipe[1]);
    close(in);
    if (pid < 0) {
        result.setupError = QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    } else {
        const int status = waitWithDeadline(pid, m_nTimeoutMs, &result.timedOut);
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status) && !result.timedOut)
            result.termSignal = WTERMSIG(status);
        // A process the child left behind may still hold the pipe: read what is there, not to EOF.
        fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);
        char message[1024];
        const ssize_t n = read(errorPipe[0], message, sizeof message);
        // The message, not the status 125, marks a failed setup, so a program may itself exit with
        // 125. The exit code becomes -1, as the program never ran.
        if (n > 0) {
            result.setupError = QString::fromLocal8Bit(message, int(n));
            result.exitCode = -1;
        }
        result.out = readMemoryFile(out);
        result.err = readMemoryFile(err);
    }
    close(errorPipe[0]);
    close(out);
    close(err);
    return result;
}

QString Sandbox::unavailable()
{
    // Worked out once and remembered. The trial unshare runs in a child that ends at once, because
    // it would otherwise move the test process itself into new namespaces.
    static const QString reason = [] {
        if (geteuid() != 0)
            return QStringLiteral("needs root for private namespaces");
        const pid_t pid = fork();
        if (pid == 0)
            _exit(unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWIPC) == 0 ? 0 : 1);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return QStringLiteral("private namespaces cannot be made here");
        return QString();
    }();
    return reason;
}
