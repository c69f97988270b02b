#include "updater/UpdaterProcess.h"

#include "common/Logger.h"
#include "common/PeerLines.h"
#include "common/UserDb.h"
#include "updater/PathWalk.h"
#include "updater/SignalSafeText.h"
#include "updater/UpdaterExitCode.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const LOG_CATEGORY = "patchwarden";

// Everything the signal handler writes is prepared here, so that the handler itself only
// formats digits and calls write(2).
struct SignalReport {
    long utcOffset; // seconds east of UTC when the handlers were installed
};
SignalReport g_signalReport;

// Month and day of a count of days since 1970-01-01 (civil calendar), without the C library.
void MonthDayFromDays(long days, unsigned& month, unsigned& day)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
}

// What the handler shares with the installation; lock-free, so the handler may touch it.
std::atomic<bool> g_holdSignals{false};
std::atomic<int> g_heldSignal{0};
std::atomic<pid_t> g_installerGroup{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");
// Standard output is in the middle of a line ("Installing ... ." and its dots).
std::atomic<bool> g_outputLineOpen{false};

const int kRunSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

void SignalHandler(int signalNumber)
{
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    OnUpdaterSignal(signalNumber);
    errno = savedErrno;
}

// A hang-up tells that the terminal is gone, not that the installation should stop: an
// installer cut off then would be left half-done.
bool PassedOn(int signalNumber)
{
    return signalNumber != SIGHUP;
}

// One line to standard error and the log; only system calls, so a signal handler may call it.
// A line break that opens the message ends the screen's progress line; the log's line has none.
void ReportFromHandler(const char* message, size_t messageSize)
{
    SignalSafe::WriteAll(STDERR_FILENO, message, messageSize);
    SignalSafe::WriteAll(STDERR_FILENO, "\n", 1);
    while (messageSize > 0 && *message == '\n') {
        ++message;
        --messageSize;
    }

    // The log line follows the trace log's layout: "MM-DD hh:mm:ss.mmm F /category:pid:tid/ text".
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const long local = long(ts.tv_sec) + g_signalReport.utcOffset;
    const long days = (local >= 0 ? local : local - 86399) / 86400;
    const long secondOfDay = local - days * 86400;
    unsigned month = 1, day = 1;
    MonthDayFromDays(days, month, day);

    using namespace SignalSafe;
    char line[512];
    char* lineEnd = line + sizeof line - 1;
    char* q = AppendNumber(line, lineEnd, month, 2);
    q = AppendText(q, lineEnd, "-");
    q = AppendNumber(q, lineEnd, day, 2);
    q = AppendText(q, lineEnd, " ");
    q = AppendNumber(q, lineEnd, unsigned(secondOfDay / 3600), 2);
    q = AppendText(q, lineEnd, ":");
    q = AppendNumber(q, lineEnd, unsigned(secondOfDay / 60 % 60), 2);
    q = AppendText(q, lineEnd, ":");
    q = AppendNumber(q, lineEnd, unsigned(secondOfDay % 60), 2);
    q = AppendText(q, lineEnd, ".");
    q = AppendNumber(q, lineEnd, unsigned(ts.tv_nsec / 1000000), 3);
    q = AppendText(q, lineEnd, " F /");
    q = AppendText(q, lineEnd, LOG_CATEGORY);
    q = AppendText(q, lineEnd, ":");
    q = AppendNumber(q, lineEnd, unsigned(getpid()), 1);
    q = AppendText(q, lineEnd, ":");
    q = AppendNumber(q, lineEnd, unsigned(syscall(SYS_gettid)), 1);
    q = AppendText(q, lineEnd, "/ ");
    for (size_t i = 0; i < messageSize && q < lineEnd; ++i)
        *q++ = message[i];
    *q++ = '\n';

    // Into the file the run logs to, which the logger chose with its guards: a link planted at
    // the log's path or a FIFO gets nothing.
    log_append_line(line, int(q - line));
}

// What a held signal waits for, and how to end that wait.
void ReportInstallerWait(pid_t group)
{
    using namespace SignalSafe;
    char message[320];
    char* end = message + sizeof message;
    char* p = AppendText(message, end, "Waiting for the installer (process group ");
    p = AppendNumber(p, end, unsigned(group));
    p = AppendText(p, end, ") to end; its outcome is recorded and no further update is installed. "
                           "To stop the installer at once: kill -KILL -");
    p = AppendNumber(p, end, unsigned(group));
    ReportFromHandler(message, size_t(p - message));
}

// Entries of ExitCleanup. A slot is used once and never again, so the handler can never read a
// path that another thread is rewriting.
struct CleanupSlot {
    enum : int { Free, Filling, Armed, Done };
    std::atomic<int> state{Free};
    char folder[512];
    char file[512];
};
CleanupSlot g_cleanupSlots[64];
std::atomic<int> g_nextCleanupSlot{0};

bool CopyPath(char (&to)[512], const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes.size() >= int(sizeof to))
        return false;
    std::memcpy(to, bytes.constData(), size_t(bytes.size()) + 1);
    return true;
}

void RunExitCleanups()
{
    for (CleanupSlot& slot : g_cleanupSlots) {
        if (slot.state.load(std::memory_order_acquire) != CleanupSlot::Armed)
            continue;
        unlink(slot.file);
        rmdir(slot.folder);
    }
}

} // namespace

void PrintError(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QByteArray text(needed > 0 ? needed : 0, '\0');
    if (needed > 0)
        std::vsnprintf(text.data(), size_t(needed) + 1, format, ap);
    va_end(ap);

    // A line of its own on a screen that shows both streams.
    if (g_outputLineOpen.exchange(false))
        std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
    log_release("", LOG_CATEGORY, 0, "%s", text.constData());
}

void PrintLines(const char* label, const QByteArray& text, bool onScreen, int logLevel)
{
    // Well below the log's 4 KiB a line, its stamp and header included.
    const int piece = 3072;
    if (onScreen) {
        if (g_outputLineOpen.exchange(false))
            std::fputc('\n', stdout);
        std::fflush(stdout);
        std::fprintf(stderr, "%s", label);
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    QByteArray first = label;
    for (const QByteArray& line : lines) {
        for (int at = 0; at == 0 || at < line.size(); at += piece) {
            ZLV_LOG(logLevel, LOG_CATEGORY, "%s%s", first.constData(), line.mid(at, piece).constData());
            first.clear();
        }
    }
}

void PrintOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    g_outputLineOpen = !bytes.endsWith('\n');
}

void PrintOutputLine(const QString& key, const QString& value)
{
    PrintOut(key + value + QLatin1Char('\n'));
}

QString ShownEscaped(const QString& text)
{
    return QString::fromUtf8(peerLogText(text, text.size()));
}

bool IsRunningAsRoot()
{
    return getuid() == 0;
}

namespace {
char* g_commandLine = nullptr;
size_t g_commandLineRoom = 0;
} // namespace

void NoteCommandLineRoom(int argc, char** argv)
{
    // The kernel lays the arguments out one after the other.
    if (argc < 1 || !argv[0])
        return;
    g_commandLine = argv[0];
    g_commandLineRoom = size_t(argv[argc - 1] + std::strlen(argv[argc - 1]) + 1 - argv[0]);
}

void ShowInProcessListing(const char* text)
{
    if (!g_commandLine || g_commandLineRoom == 0)
        return;
    // The last byte stays 0: the listing then reads the room alone, not the environment after it.
    size_t i = 0;
    for (; i + 1 < g_commandLineRoom && text[i]; ++i)
        g_commandLine[i] = text[i];
    std::memset(g_commandLine + i, 0, g_commandLineRoom - i);
}

bool SettleHomeFolder(bool needed)
{
    const bool root = geteuid() == 0;
    QByteArray why;
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    if (root && !config.isEmpty() && !OwnsWholePath(config, &why)) {
        PrintError("XDG_CONFIG_HOME names %s, which is not root's own folder (%s): it is not used.", config.constData(),
                   why.constData());
        unsetenv("XDG_CONFIG_HOME");
    }
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty() && (!root || OwnsWholePath(home, &why)))
        return true;
    UserDb::User user;
    if (UserDb::userById(root ? 0 : getuid(), user) && user.home.startsWith('/')) {
        if (!home.isEmpty())
            PrintError("HOME names %s, which is not root's own folder (%s): root's home folder %s is used.",
                       home.constData(), why.constData(), user.home.constData());
        setenv("HOME", user.home.constData(), 1);
        return true;
    }
    if (!needed) {
        unsetenv("HOME");
        return true;
    }
    if (!home.isEmpty())
        PrintError("HOME names %s, which is not root's own folder (%s), and the password database names no home "
                   "folder for root. Set HOME to a folder of root's.",
                   home.constData(), why.constData());
    else
        PrintError("The home folder is unknown: HOME is not set and the password database has none for user id %u. "
                   "Set HOME to the folder that holds the downloads and settings.",
                   unsigned(getuid()));
    return false;
}

void SettleTemporaryFolder()
{
    const QByteArray temp = qgetenv("TMPDIR");
    QByteArray why;
    if (geteuid() != 0 || temp.isEmpty() || KeepsOwnEntries(temp, &why))
        return;
    PrintError("TMPDIR names %s, which is not root's own folder (%s): /tmp is used.", temp.constData(),
               why.constData());
    unsetenv("TMPDIR");
}

void InstallUpdaterSignalHandlers()
{
    // The logger chooses its file as it opens it (root's own folder where others may write the
    // machine's): chosen now, the handler's line goes where the run's other lines go.
    log_open_now();
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    g_signalReport.utcOffset = local.tm_gmtoff;

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SignalHandler;
    // A held signal returns to the interrupted call, which goes on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kRunSignals)
        sigaction(signalNumber, &action, nullptr);
    // A reader of the output gone away (a closed terminal's pipe) is no reason to end: writes
    // fail, the run goes on to its end and records it.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

void OnUpdaterSignal(int signalNumber)
{
    // Only async-signal-safe calls from here on: the main thread may be anywhere, even in malloc.
    using namespace SignalSafe;
    char message[64];
    char* end = message + sizeof message;
    char* p = AppendText(message, end, "\nUpdater caught signal ");
    p = AppendNumber(p, end, unsigned(signalNumber), 1);
    p = AppendText(p, end, ".");
    ReportFromHandler(message, size_t(p - message));

    if (g_holdSignals.load()) {
        g_heldSignal.store(signalNumber);
        // The installer runs in a session of its own, out of the terminal's reach.
        const pid_t group = g_installerGroup.load();
        if (group > 0) {
            if (PassedOn(signalNumber))
                kill(-group, signalNumber);
            ReportInstallerWait(group);
        }
        return;
    }
    RunExitCleanups();
    _exit(ExitStatus(UpdaterExitCode::Failure));
}

void HoldSignalsForInstallation()
{
    g_holdSignals.store(true);
}

int HeldSignal()
{
    return g_heldSignal.load();
}

void SetInstallerGroup(pid_t group)
{
    g_installerGroup.store(group);
    // Stored before the held signal is read, as the handler stores before it reads the group:
    // whatever the order, one of the two passes the signal on.
    const int held = g_heldSignal.load();
    if (group > 0 && held != 0) {
        if (PassedOn(held))
            kill(-group, held);
        ReportInstallerWait(group);
    }
}

ExitCleanup::ExitCleanup(const QString& folder, const QString& file)
    : m_nSlot(g_nextCleanupSlot.fetch_add(1))
{
    if (m_nSlot >= int(sizeof g_cleanupSlots / sizeof g_cleanupSlots[0])) {
        m_nSlot = -1; // more private folders than slots: the later ones are not guarded
        return;
    }
    CleanupSlot& slot = g_cleanupSlots[m_nSlot];
    slot.state.store(CleanupSlot::Filling, std::memory_order_relaxed);
    if (CopyPath(slot.folder, folder) && CopyPath(slot.file, file))
        slot.state.store(CleanupSlot::Armed, std::memory_order_release);
}

ExitCleanup::~ExitCleanup()
{
    if (m_nSlot >= 0)
        g_cleanupSlots[m_nSlot].state.store(CleanupSlot::Done, std::memory_order_release);
}

QString BackgroundDownloadPidFilePath()
{
    return QStringLiteral("%1/%2").arg(QDir::tempPath(), QStringLiteral(".zlv_updater_background_download.pid"));
}

namespace {

void RemoveStalePidFile(const QString& pidFilePath)
{
    if (QFile::exists(pidFilePath) && !QFile::remove(pidFilePath))
        PrintError("Can not delete %s", qPrintable(pidFilePath));
}

QByteArray ReadLink(const QByteArray& path)
{
    char target[4096];
    const ssize_t n = readlink(path.constData(), target, sizeof target);
    return n > 0 && size_t(n) < sizeof target ? QByteArray(target, int(n)) : QByteArray();
}

// True when the process runs this very executable as a background download.
bool IsOwnBackgroundDownload(pid_t pid)
{
    const QByteArray procDir = "/proc/" + QByteArray::number(qint64(pid));
    const QByteArray exe = ReadLink(procDir + "/exe");
    if (exe.isEmpty() || exe != ReadLink("/proc/self/exe"))
        return false;
    QFile cmdline(QString::fromLatin1(procDir + "/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    for (int i = 1; i < args.size(); ++i)
        if (args.at(i) == "-bd" || args.at(i) == "--background-download")
            return true;
    return false;
}

} // namespace

bool KillBackgroundDownload(const QString& pidFilePath)
{
    const QByteArray path = pidFilePath.toUtf8();
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        PrintError("Can not open file %s", path.constData());
        return false;
    }
    struct stat st;
    // A file that neither this user nor root wrote cannot name our background download.
    const bool trusted = fstat(fd, &st) == 0 && (st.st_uid == getuid() || st.st_uid == 0);
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const QByteArray content = trusted ? file.readAll() : QByteArray();
    file.close();
    if (!trusted) {
        RemoveStalePidFile(pidFilePath);
        return true;
    }
    if (content.isEmpty()) {
        PrintError("%s file is empty!", path.constData());
        return false;
    }

    bool isNumber = false;
    const int pid = content.toInt(&isNumber, 10);
    PrintError("Kill( %d )", isNumber ? pid : 0);
    if (!isNumber || pid <= 0 || !IsOwnBackgroundDownload(pid)) {
        RemoveStalePidFile(pidFilePath);
        return true;
    }

    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) {
        PrintError("Can not terminate %d. Error = %s", pid, std::strerror(errno));
        return false;
    }
    if (!QFile::remove(pidFilePath))
        PrintError("Can not delete %s", path.constData());
    return true;
}

bool WriteBackgroundDownloadPid(const QString& pidFilePath)
{
    const QByteArray path = pidFilePath.toUtf8();
    // No O_TRUNC here: the file is emptied only once it is known to be ours.
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || ftruncate(fd, 0) != 0) {
        if (fd >= 0)
            close(fd);
        PrintError("Can not open %s", path.constData());
        return false;
    }
    const QByteArray text = QByteArray::number(qint64(getpid()));
    const bool written = write(fd, text.constData(), size_t(text.size())) == text.size();
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        PrintError("Can not write into %s", path.constData());
        return false;
    }
    return true;
}

QString ReadPasswordFromTerminal(bool* ended)
{
    std::fputs("Password:", stdout);
    std::fflush(stdout);

    struct termios saved;
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHONL);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }

    // The whole line: a password may contain blanks.
    QByteArray line;
    int c = EOF;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.append(char(c));
    if (ended)
        *ended = c == EOF && line.isEmpty();
    if (line.endsWith('\r'))
        line.chop(1);

    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (haveTerminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    const QString password = QString::fromUtf8(line);
    line.fill('\0');
    return password;
}
