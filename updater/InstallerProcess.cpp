#include "updater/InstallerProcess.h"

#include "common/Logger.h"
#include "updater/InstanceSemaphore.h"
#include "updater/PathWalk.h"
#include "updater/RegularFileCopy.h"
#include "updater/SignalSafeText.h"
#include "updater/UpdaterProcess.h"

#include <QFile>

#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace {

// Files of a run in its private folder; a downloaded file's name never starts with ".".
const char* const OUTPUT_FILE = "/.installer-output";
const char* const ERRORS_FILE = "/.installer-errors";
const char* const END_FILE = "/.installer-end";
const char* const END_TEMP_FILE = "/.installer-end.new";
// What a report shows of an output longer than both together: its start and its end.
const qint64 REPORTED_HEAD_BYTES = 32 * 1024;
const qint64 REPORTED_TAIL_BYTES = 32 * 1024;
// Of the installer's name in the name of the file that keeps a whole output.
const int MAX_KEPT_NAME = 64;
const char* const LOG_CATEGORY = "patchwarden";

// The signals a run holds during an installation (UpdaterProcess.h); the watcher never acts on
// them.
const int kHeldSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// Everything the forked processes need, made before fork(2): after it, the child of a process
// with threads may only make system calls.
struct Plan {
    std::vector<QByteArray> arguments;
    std::vector<char*> argv;
    char** envp = nullptr;
    QByteArray folder, output, errors, end, endTemp;
    int semId = -1;
    InstallerNote note;
    pid_t controller = 0;
    QByteArray title;
    // The watcher tells the controller 'P' and the script's process id once it has forked it,
    // then 'S' once the script runs or 'F' when it did not start.
    int readyRead = -1, readyWrite = -1;
};

// A descriptor above standard input, output and error, which the script's files take.
int AboveStdio(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

bool HoldLock(int semId)
{
    struct sembuf hold = {0, 1, IPC_NOWAIT | SEM_UNDO};
    return semop(semId, &hold, 1) == 0;
}

void WriteEnd(const char* temp, const char* end, const char* word, unsigned long value)
{
    char text[48];
    char* const last = text + sizeof text - 1;
    char* p = SignalSafe::AppendText(text, last, word);
    p = SignalSafe::AppendText(p, last, " ");
    p = SignalSafe::AppendNumber(p, last, value);
    *p++ = '\n';
    const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = SignalSafe::WriteAll(fd, text, size_t(p - text));
    if (close(fd) == 0 && written)
        rename(temp, end);
}

void WriteEnd(const Plan& plan, const char* word, unsigned long value)
{
    WriteEnd(plan.endTemp.constData(), plan.end.constData(), word, value);
}

void Tell(const Plan& plan, char answer)
{
    SignalSafe::WriteAll(plan.readyWrite, &answer, 1);
    close(plan.readyWrite);
}

void TellScript(const Plan& plan, pid_t script)
{
    char message[1 + sizeof script] = {'P'};
    std::memcpy(message + 1, &script, sizeof script);
    SignalSafe::WriteAll(plan.readyWrite, message, sizeof message);
}

[[noreturn]] void Refuse(const Plan& plan, int error)
{
    WriteEnd(plan, "unstarted", unsigned(error));
    Tell(plan, 'F');
    _exit(127);
}

[[noreturn]] void FailScript(int reportFd, int error)
{
    SignalSafe::WriteAll(reportFd, reinterpret_cast<const char*>(&error), sizeof error);
    _exit(127);
}

// Opens a file onto one of the standard descriptors, kept across execve(2).
bool PlaceOn(int target, const char* path, int flags)
{
    const int fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (fd == target)
        return fcntl(fd, F_SETFD, 0) == 0;
    const bool placed = dup2(fd, target) == target;
    close(fd);
    return placed;
}

void CloseRange(unsigned first, unsigned last)
{
    if (first > last || close_range(first, last, 0) == 0)
        return;
    struct rlimit limit;
    const unsigned top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? unsigned(limit.rlim_cur) : 65536;
    for (unsigned fd = first; fd <= last && fd < top; ++fd)
        close(int(fd));
}

// Of the descriptors inherited from the controller (its connections, its log, its terminal)
// nothing is kept above standard input, output and error but those named (-1: none).
void CloseAllBut(int a, int b, int c = -1)
{
    int keep[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (keep[j] < keep[i])
                std::swap(keep[i], keep[j]);
    unsigned from = STDERR_FILENO + 1;
    for (int fd : keep) {
        if (fd < int(from))
            continue;
        CloseRange(from, unsigned(fd) - 1);
        from = unsigned(fd) + 1;
    }
    CloseRange(from, ~0U);
}

[[noreturn]] void RunScript(const Plan& plan, pid_t watcher, int reportFd)
{
    struct sigaction standard;
    std::memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaction(signalNumber, &standard, nullptr);
    // For the programs that look at the semaphore; root's lock file decides (InstanceSemaphore.h).
    if (plan.semId >= 0)
        HoldLock(plan.semId);
    if (getppid() != watcher)
        FailScript(reportFd, ESRCH);
    if (!PlaceOn(STDIN_FILENO, "/dev/null", O_RDONLY) ||
        !PlaceOn(STDOUT_FILENO, plan.output.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW) ||
        !PlaceOn(STDERR_FILENO, plan.errors.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW))
        FailScript(reportFd, errno);
    CloseAllBut(reportFd, -1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve("/bin/sh", plan.argv.data(), plan.envp);
    FailScript(reportFd, errno);
}

[[noreturn]] void Watch(const Plan& plan)
{
    // The controller passes these on to the script's process group; they are no concern of the
    // watcher, which must live to tell how the script ended. Blocked, not ignored: the script
    // inherits the mask, which it clears, not a disposition it would keep across execve(2).
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kHeldSignals)
        sigaddset(&held, signalNumber);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    close(plan.readyRead);
    setsid();
    // Not to be taken for a second run of the same command.
    prctl(PR_SET_NAME, "pw-watcher", 0, 0, 0);
    ShowInProcessListing(plan.title.constData());
    // The folder stays locked while the watcher lives, whatever becomes of the controller.
    const int folder = AboveStdio(open(plan.folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder < 0 || flock(folder, LOCK_SH | LOCK_NB) != 0)
        Refuse(plan, errno);
    // Nor the controller's terminal or pipes: a reader of its output sees their end with it.
    if (!PlaceOn(STDIN_FILENO, "/dev/null", O_RDONLY) || !PlaceOn(STDOUT_FILENO, "/dev/null", O_WRONLY) ||
        !PlaceOn(STDERR_FILENO, "/dev/null", O_WRONLY))
        Refuse(plan, errno);
    CloseAllBut(folder, plan.readyWrite, plan.note.fd);
    struct sigaction standard;
    std::memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &standard, nullptr);

    // The lock file is shared since the fork; the semaphore is held for the programs that look at
    // it. A controller killed meanwhile wanted no installer to start.
    if (plan.semId >= 0)
        HoldLock(plan.semId);
    if (getppid() != plan.controller)
        Refuse(plan, ESRCH);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        Refuse(plan, errno);
    report[0] = AboveStdio(report[0]);
    report[1] = AboveStdio(report[1]);
    const pid_t watcher = getpid();
    const pid_t script = fork();
    if (script == 0) {
        close(report[0]);
        RunScript(plan, watcher, report[1]);
    }
    const int forkError = errno;
    close(report[1]);
    int error = script < 0 ? forkError : 0;
    if (script > 0) {
        NoteInstaller(plan.note, script);
        TellScript(plan, script);
        ssize_t n;
        do {
            n = read(report[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        if (n != ssize_t(sizeof error))
            error = 0; // the report descriptor closed with the execve
    }
    close(report[0]);
    int status = 0;
    if (error != 0) {
        if (script > 0)
            while (waitpid(script, &status, 0) < 0 && errno == EINTR) {
            }
        Refuse(plan, error);
    }
    Tell(plan, 'S');

    // The end is written before the script's process is let go: a watcher killed before it has
    // written it leaves that process to the controller, which learns the end from it.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    while (waitid(P_PID, id_t(script), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            WriteEnd(plan, "unknown", 0);
            _exit(127);
        }
    }
    const bool signalled = info.si_code != CLD_EXITED;
    WriteEnd(plan, signalled ? "signal" : "exit", unsigned(info.si_status));
    while (waitpid(script, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(signalled ? 128 + info.si_status : info.si_status);
}

// A process that is already ending: one a fatal signal reached (the kernel marks each process that
// such a signal ends with a pending SIGKILL, and a SIGKILL sent to it stays pending until it is
// reaped), or one that is exiting (PF_EXITING in its flags).
bool IsEnding(pid_t pid)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(proc + QLatin1String("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.read(8192).split('\n')) {
            if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:"))
                continue;
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGKILL - 1)))
                return true;
        }
    }
    QFile stat(proc + QLatin1String("stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ppid pgrp session tty tpgid flags ...": the name ends at the last ")".
    const QByteArray text = stat.read(1024);
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const unsigned EXITING_FLAG = 0x4; // the kernel's PF_EXITING
    return (fields.value(6).toUInt() & EXITING_FLAG) != 0;
}

// "15 (SIGTERM)".
QString SignalText(int signalNumber)
{
    const char* name = sigabbrev_np(signalNumber);
    return name ? QStringLiteral("%1 (SIG%2)").arg(signalNumber).arg(QLatin1String(name)) : QString::number(signalNumber);
}

// What a report shows of an output: all of it, or its start and its end when it is longer.
struct Excerpt {
    QByteArray text;
    bool cut = false;
};

Excerpt ReadExcerpt(const QString& path)
{
    Excerpt excerpt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return excerpt;
    const qint64 size = file.size();
    if (size <= REPORTED_HEAD_BYTES + REPORTED_TAIL_BYTES) {
        excerpt.text = file.readAll();
        return excerpt;
    }
    // Whole lines where there are any: the start up to its last line end, the end from its first.
    QByteArray head = file.read(REPORTED_HEAD_BYTES);
    const int headEnd = head.lastIndexOf('\n');
    if (headEnd > 0)
        head.truncate(headEnd + 1);
    file.seek(size - REPORTED_TAIL_BYTES);
    QByteArray tail = file.read(REPORTED_TAIL_BYTES);
    const int tailStart = tail.indexOf('\n');
    if (tailStart >= 0 && tailStart + 1 < tail.size())
        tail.remove(0, tailStart + 1);
    const qint64 leftOut = size - head.size() - tail.size();
    if (!head.endsWith('\n'))
        head += '\n';
    excerpt.text = head + "[... " + QByteArray::number(leftOut) + " bytes left out ...]\n" + tail;
    excerpt.cut = true;
    return excerpt;
}

// The whole of an output that a report cut, kept beside the log under the installer's name (the
// one its last run left there is replaced). Its path, or empty with *reason.
QString KeepWhole(const QString& source, const QString& installer, const char* stream, QString* reason)
{
    const QByteArray folder = log_get_dir();
    QByteArray why;
    if (!OwnsWholePath(folder, &why)) {
        *reason = QString::fromLocal8Bit(why);
        return QString();
    }
    // Outside bytes name the installer: only harmless characters reach the name.
    QString name = installer.left(MAX_KEPT_NAME);
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    const QString target =
        QStringLiteral("%1/patchwarden-%2-%3.log").arg(QFile::decodeName(folder), name, QLatin1String(stream));
    const QString temporary = target + QStringLiteral(".new");
    QFile::remove(temporary);
    const CopyResult copied = CopyRegularFile(source, temporary);
    const int error = copied.side != CopyResult::None ? copied.error
                      : rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0
                          ? errno
                          : 0;
    if (error == 0)
        return target;
    *reason = QString::fromLocal8Bit(std::strerror(error));
    QFile::remove(temporary);
    return QString();
}

// What the script wrote, each output after its label: standard error's first, as the failure
// lines have it.
struct Stream {
    const char* file;
    const char* label;
    const char* keptAs; // in the name of the file that keeps the whole
    const char* words;
};
const Stream kStreams[] = {{ERRORS_FILE, "ErrorStr : ", "errors", "error output"},
                           {OUTPUT_FILE, "Output : ", "output", "output"}};

// The outputs of the script, their start and their end, and where the whole of one is when
// that was cut.
void ReportOutputs(const QString& folder, const QString& installer, bool onScreen)
{
    for (const Stream& stream : kStreams) {
        const QString path = folder + QLatin1String(stream.file);
        const Excerpt excerpt = ReadExcerpt(path);
        if (excerpt.text.isEmpty())
            continue;
        PrintLines(stream.label, excerpt.text, onScreen, onScreen ? 0 : 2);
        if (!excerpt.cut)
            continue;
        QString reason;
        const QString kept = KeepWhole(path, installer, stream.keptAs, &reason);
        if (!kept.isEmpty())
            PrintError("The whole %s of the install command is in %s.", stream.words, qPrintable(kept));
        else
            PrintError("The whole %s of the install command could not be kept: %s.", stream.words,
                       qPrintable(reason));
    }
}

} // namespace

InstallerProcess::InstallerProcess(const QStringList& arguments, const QString& folder, const QString& update)
    : m_qsFolder(folder)
{
    Plan plan;
    plan.arguments.push_back("/bin/sh");
    for (const QString& argument : arguments)
        plan.arguments.push_back(QFile::encodeName(argument));
    for (QByteArray& argument : plan.arguments)
        plan.argv.push_back(argument.data());
    plan.argv.push_back(nullptr);
    plan.envp = environ;
    const QByteArray base = QFile::encodeName(folder);
    plan.folder = base;
    plan.output = base + OUTPUT_FILE;
    plan.errors = base + ERRORS_FILE;
    plan.end = base + END_FILE;
    plan.endTemp = base + END_TEMP_FILE;
    plan.semId = InstanceSemaphoreId();
    plan.controller = getpid();
    plan.title = "patchwarden: installer watcher for process " + QByteArray::number(qint64(plan.controller));

    // A watcher that ends first leaves the script to this process, which waits for it then.
    int ready[2];
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
        m_outcome = {Outcome::End::NotStarted, errno};
        return;
    }
    plan.readyRead = ready[0] = AboveStdio(ready[0]);
    plan.readyWrite = ready[1] = AboveStdio(ready[1]);
    plan.note = NoteInstallation(update, folder);
    m_bNoted = plan.note.fd >= 0;
    const pid_t watcher = fork();
    if (watcher == 0)
        Watch(plan);
    const int forkError = errno;
    close(ready[1]);
    if (watcher < 0) {
        close(ready[0]);
        m_outcome = {Outcome::End::NotStarted, forkError};
        return;
    }
    m_nWatcher = watcher;
    char answer = 0;
    pid_t script = 0;
    while (SignalSafe::ReadAll(ready[0], &answer, 1) && answer == 'P' &&
           SignalSafe::ReadAll(ready[0], &script, sizeof script))
        answer = 0;
    close(ready[0]);
    m_nScript = script;
    // A watcher ended between the script's start and its word may have left the script running.
    m_bStarted = answer == 'S' || (answer == 0 && script > 0);
    if (m_bStarted)
        SetInstallerGroup(watcher);
}

InstallerProcess::~InstallerProcess()
{
    waitForEnd();
}

void InstallerProcess::waitForEnd()
{
    if (m_bWaited)
        return;
    m_bWaited = true;
    if (m_nWatcher > 0) {
        int status = 0;
        while (waitpid(m_nWatcher, &status, 0) < 0 && errno == EINTR) {
        }
        m_outcome = readOutcome(m_qsFolder);
        if (m_outcome.end == Outcome::End::Unknown && m_nScript > 0)
            m_outcome = waitForOrphan(status);
        SetInstallerGroup(0);
    }
    if (m_bNoted)
        EndInstallationNote();
}

InstallerProcess::Outcome InstallerProcess::waitForOrphan(int watcherStatus)
{
    int status = 0;
    pid_t done;
    do {
        done = waitpid(m_nScript, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // The whole group killed at once ("kill -KILL -<group>", as the wait's line offers) may end the
    // watcher first: the script is not left running then, and its end is all there is to tell.
    if (done == 0 && !IsEnding(m_nScript)) {
        const QString how = WIFSIGNALED(watcherStatus)
                                ? QStringLiteral("by signal ") + SignalText(WTERMSIG(watcherStatus))
                                : QStringLiteral("with exit code %1").arg(WEXITSTATUS(watcherStatus));
        PrintError("The watcher (process %d) of the installer was ended %s before the installer, which is still "
                   "running (process %d): this run waits for it to end.",
                   int(m_nWatcher), qPrintable(how), int(m_nScript));
    }
    if (done == 0) {
        do {
            done = waitpid(m_nScript, &status, 0);
        } while (done < 0 && errno == EINTR);
    }
    if (done != m_nScript)
        return {};
    const bool signalled = WIFSIGNALED(status);
    const int value = signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    // Where a run that comes after this one was killed too reads it.
    const QByteArray base = QFile::encodeName(m_qsFolder);
    WriteEnd((base + END_TEMP_FILE).constData(), (base + END_FILE).constData(), signalled ? "signal" : "exit",
             unsigned(value));
    return {signalled ? Outcome::End::Signalled : Outcome::End::Exited, value};
}

QString InstallerProcess::endFileName()
{
    return QString::fromLatin1(END_FILE + 1);
}

InstallerProcess::Outcome InstallerProcess::readOutcome(const QString& folder)
{
    QFile file(folder + QLatin1String(END_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> words = file.read(64).trimmed().split(' ');
    bool number = false;
    const int value = words.value(1).toInt(&number);
    if (words.size() != 2 || !number || value < 0)
        return {};
    if (words.first() == "exit")
        return {Outcome::End::Exited, value};
    if (words.first() == "signal")
        return {Outcome::End::Signalled, value};
    if (words.first() == "unstarted")
        return {Outcome::End::NotStarted, value};
    return {};
}

QString InstallerProcess::describe(const Outcome& outcome)
{
    switch (outcome.end) {
    case Outcome::End::Exited:
        return QStringLiteral("exit code %1").arg(outcome.value);
    case Outcome::End::Signalled:
        return QStringLiteral("signal ") + SignalText(outcome.value);
    case Outcome::End::NotStarted:
        return QStringLiteral("no start: %1").arg(QString::fromLocal8Bit(std::strerror(outcome.value)));
    case Outcome::End::Unknown:
        break;
    }
    return QStringLiteral("an end nobody saw");
}

void InstallerProcess::reportFailure(const QString& command, const QString& folder, const Outcome& outcome,
                                     const QString& installer)
{
    PrintError("Install command is failed : %s", qPrintable(command));
    // The numbers of the error codes are those the program always reported.
    int errorCode = 5; // an exit code of its own
    switch (outcome.end) {
    case Outcome::End::Exited:
        PrintError("ExitCode : %d", outcome.value);
        break;
    case Outcome::End::Signalled:
        PrintError("Signal : %s", qPrintable(SignalText(outcome.value)));
        errorCode = 1;
        break;
    case Outcome::End::NotStarted:
        PrintError("Not started : %s", std::strerror(outcome.value));
        errorCode = 0;
        break;
    case Outcome::End::Unknown:
        PrintError("End : unknown");
        errorCode = 1;
        break;
    }
    PrintError("ErrorCode : %d", errorCode);
    ReportOutputs(folder, installer, true);
}

void InstallerProcess::reportSuccess(const QString& command, const QString& folder, const QString& installer)
{
    ZLV_LOG(2, LOG_CATEGORY, "Install command is done : %s", qPrintable(command));
    ReportOutputs(folder, installer, false);
}
