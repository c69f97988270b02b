/*
 * Runs an updater binary as a child process inside private mount and IPC namespaces and collects
 * what it writes. The constructor moves the test process into the namespaces and binds temporary
 * folders over system ones, so children forked later inherit that view. Each start forks,
 * redirects the standard streams to numbered files and executes the binary with an environment
 * built from scratch; waiting reaps the child and reads those files back through the pid-to-number
 * map. Overrides and input must therefore be set before the start they are meant for.
 */
#include "updater/tests/PatchwardenSandbox.h"

#include "testsupport/KeptPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<QByteArray> Environment(const PatchwardenSandbox& box)
{
    std::vector<QByteArray> env = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME=" + (box.root() + "/home").toUtf8(),
        "TMPDIR=" + box.tempDir().toUtf8(),
        "XDG_CONFIG_HOME=" + (box.root() + "/config").toUtf8(),
        "ZOLVANE_CONFIG_DIR=" + (box.root() + "/etc").toUtf8(),
        "LC_ALL=C",
        "LANG=C",
        "LANGUAGE=C",
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = getenv(name))
            env.push_back(QByteArray(name) + "=" + value);
    // The name is compared with its '=' included, so "LANG=de" replaces LANG and leaves LANGUAGE
    // alone. A bare "TMPDIR" is matched as "TMPDIR=" and only erased.
    for (const QByteArray& entry : box.environmentOverrides()) {
        const bool removal = !entry.contains('=');
        const QByteArray name = removal ? entry + '=' : entry.left(entry.indexOf('=') + 1);
        for (auto it = env.begin(); it != env.end();)
            it = it->startsWith(name) ? env.erase(it) : it + 1;
        if (!removal)
            env.push_back(entry);
    }
    return env;
}

// Runs in the forked child and leaves by _exit, which skips the exit handlers and stdio buffers
// copied from the test process. Status 127 means that the program was never executed.
[[noreturn]] void ExecChild(const PatchwardenSandbox& box, const QStringList& args, const QStringList& prefix,
                            const QByteArray& inPath, const QByteArray& outPath, const QByteArray& errPath)
{
    // Opening a FIFO here may block until a writer appears; that holds up the child, not the test.
    const int in = open(inPath.isEmpty() ? "/dev/null" : inPath.constData(), O_RDONLY);
    const int out = open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0)
        _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);

    std::vector<QByteArray> argBytes;
    for (const QString& a : prefix)
        argBytes.push_back(a.toUtf8());
    argBytes.push_back(PatchwardenSandbox::binary().toUtf8());
    for (const QString& a : args)
        argBytes.push_back(a.toUtf8());
    // The pointers are taken only once argBytes is complete, and it must outlive them up to
    // execve.
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envBytes = Environment(box);
    std::vector<char*> envp;
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    if (chdir(box.root().toUtf8().constData()) != 0)
        _exit(127);
    // execve searches no PATH, so the first word of a prefix must be a path to the program.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

} // namespace

// Polls about every 10 ms. The condition is tested before the clock, so it runs at least once even
// with a timeout of 0.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Every early return leaves m_bReady false; binds made until then stay listed in m_mounted for the
// destructor.
PatchwardenSandbox::PatchwardenSandbox()
{
    if (!m_dir.isValid() || geteuid() != 0)
        return;
    for (const char* sub : {"/tmp", "/log", "/run", "/home", "/config", "/etc", "/out", "/downloads", "/roothome"})
        QDir().mkpath(m_dir.path() + sub);
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0)
        return;
    // Must come before the binds: under shared propagation they would also appear in the namespace
    // the process came from.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    // The log, root's lock of the machine and root's home (where root's log goes when /var/log is
    // not root's alone) are the sandbox's own; a checkout there stays reachable.
    const struct passwd* rootEntry = getpwuid(0);
    const QByteArray rootHome = rootEntry && rootEntry->pw_dir && rootEntry->pw_dir[0] == '/' ? rootEntry->pw_dir : "";
    QList<QPair<QString, QByteArray>> covers = {{logDir(), "/var/log"}, {root() + "/run", "/run"}};
    if (!rootHome.isEmpty() && QFileInfo(QFile::decodeName(rootHome)).isDir())
        covers.append({root() + "/roothome", rootHome});
    for (const auto& cover : covers) {
        // Opened before the bind hides the folder's contents, restored after it.
        KeptPaths kept(cover.second);
        const char* failed = "";
        if (!kept.open(&failed) ||
            mount(QFile::encodeName(cover.first).constData(), cover.second.constData(), nullptr, MS_BIND, nullptr) != 0)
            return;
        // Noted before the restore, so that a failed restore still gets its bind undone.
        m_mounted << cover.second;
        if (!kept.restore(&failed))
            return;
    }
    m_bReady = true;
}

PatchwardenSandbox::~PatchwardenSandbox()
{
    // Detaching works even while files below are open. This body runs before m_dir is destroyed,
    // so the binds are gone when the temporary tree is deleted.
    for (const QByteArray& where : m_mounted)
        umount2(where.constData(), MNT_DETACH);
}

QString PatchwardenSandbox::binary()
{
    return QStringLiteral(ZLV_BINARY_DIR "/updater/patchwarden");
}

QByteArray PatchwardenSandbox::readLog() const
{
    return readFile(logDir() + "/zolvane.log");
}

// Numbers start at 1 and are never reused within a sandbox, so no run overwrites another's output.
// An input file takes precedence over input bytes.
pid_t PatchwardenSandbox::start(const QStringList& args, const QStringList& prefix)
{
    const int n = ++m_nStartCount;
    const QByteArray outPath = QStringLiteral("%1/out/%2.out").arg(root()).arg(n).toUtf8();
    const QByteArray errPath = QStringLiteral("%1/out/%2.err").arg(root()).arg(n).toUtf8();
    QByteArray inPath = m_inputFile.toUtf8();
    if (inPath.isEmpty() && !m_input.isEmpty()) {
        inPath = QStringLiteral("%1/out/%2.in").arg(root()).arg(n).toUtf8();
        // Closed at the end of this block, so the bytes are written out before the child opens the
        // file.
        QFile in(QString::fromUtf8(inPath));
        if (!in.open(QIODevice::WriteOnly) || in.write(m_input) != m_input.size())
            return -1;
    }
    const pid_t pid = fork();
    if (pid == 0)
        ExecChild(*this, args, prefix, inPath, outPath, errPath);
    // Only the parent gets here. A pid given out again simply maps to its newest run.
    m_outputs[pid] = n;
    return pid;
}

// Polls instead of blocking so that the deadline can be enforced. After the kill the loop goes on
// until the child is reaped, so an overdue run normally ends with timedOut set and termSignal 9.
RunResult PatchwardenSandbox::wait(pid_t pid, int timeoutMs)
{
    RunResult result;
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (clock.elapsed() > timeoutMs && !result.timedOut) {
            result.timedOut = true;
            kill(pid, SIGKILL);
        }
        QThread::msleep(5);
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);
    const int n = m_outputs.value(pid);
    result.out = readFile(QStringLiteral("%1/out/%2.out").arg(root()).arg(n));
    result.err = readFile(QStringLiteral("%1/out/%2.err").arg(root()).arg(n));
    return result;
}

QByteArray PatchwardenSandbox::errorsSoFar(pid_t pid) const
{
    return readFile(QStringLiteral("%1/out/%2.err").arg(root()).arg(m_outputs.value(pid)));
}

RunResult PatchwardenSandbox::run(const QStringList& args, const QStringList& prefix)
{
    return wait(start(args, prefix));
}

// Output goes to fixed names outside m_outputs, so wait() and errorsSoFar() do not find it, and a
// second traced start truncates it. Standard input is /dev/null whatever setInput was given.
pid_t PatchwardenSandbox::startTraced(const QStringList& args)
{
    const QByteArray outPath = (root() + "/out/traced.out").toUtf8();
    const QByteArray errPath = (root() + "/out/traced.err").toUtf8();
    const pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ExecChild(*this, args, {}, QByteArray(), outPath, errPath);
    }
    // If the child could not execute, it exits with 127 instead of stopping; this call has then
    // already reaped it.
    int status = 0;
    // The tracee stops with SIGTRAP once execve has replaced its image.
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return -1;
    return pid;
}

bool PatchwardenSandbox::waitUntilBlockedOpeningFifo(pid_t pid, int timeoutMs)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QElapsedTimer clock;
    clock.start();
    int hits = 0;
    while (clock.elapsed() < timeoutMs) {
        // Asleep (not in the disk wait of a slow open) inside openat, and where the kernel lets a
        // FIFO's opener wait for its partner when it names the place.
        const QByteArray stat = readFile(proc + "stat");
        // In "1234 (patchwarden) S 1" the state is two characters after the last ')'. Searching
        // from the end copes with a program name that contains one.
        const QByteArray state = stat.mid(stat.lastIndexOf(')') + 2, 1);
        bool ok = false;
        // A process that is on the CPU shows "running" here, which fails the conversion and leaves
        // ok false.
        const long call = readFile(proc + "syscall").split(' ').value(0).trimmed().toLong(&ok);
        const QByteArray where = readFile(proc + "wchan");
        const bool blocked = state == "S" && ok && call == SYS_openat &&
                             (where == "wait_for_partner" || where.isEmpty() || where == "0");
        // Three samples in a row, 20 ms apart, are required, so an open that only sleeps briefly
        // is not taken for a blocked one.
        hits = blocked ? hits + 1 : 0;
        if (hits >= 3)
            return true;
        QThread::msleep(20);
    }
    return false;
}

int PatchwardenSandbox::semaphoreSetCount()
{
    // ipcs lists the sets of the caller's IPC namespace, one line each, keys printed as 0x...
    FILE* pipe = popen("ipcs -s", "r");
    if (!pipe)
        return -1;
    int count = 0;
    char line[512];
    while (fgets(line, sizeof line, pipe))
        if (line[0] == '0' && line[1] == 'x')
            ++count;
    // A failing ipcs gives -1, which cannot be confused with a count of zero sets.
    return pclose(pipe) == 0 ? count : -1;
}

LockHolder::LockHolder(const PatchwardenSandbox& box)
{
    // Close-on-exec matters because a flock lasts while any copy of the descriptor is open: a
    // started program would otherwise keep it after release().
    m_fd = open(QFile::encodeName(box.lockFilePath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_held = m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

// Closing the descriptor drops the lock. Resetting it to -1 makes a second call, such as the
// destructor's, do nothing.
void LockHolder::release()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_held = false;
}
