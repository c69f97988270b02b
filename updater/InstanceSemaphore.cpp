#include "updater/InstanceSemaphore.h"

#include "common/ZolvaneDirs.h"
#include "updater/PathWalk.h"
#include "updater/SignalSafeText.h"
#include "updater/UpdaterProcess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

const QString UpdaterInstanceName = QStringLiteral("zlv_updater");

namespace {
const char* const KEY_PATH = "/tmp";
const int KEY_PROJECT = 1234;
const int MAX_WAITS = 5;
// One lock for the machine, whichever configuration folder a run uses; a folder only root may change.
const char* const LOCK_FOLDER = "/run";
const char* const LOCK_FILE = "/zolvane_updater.lock";
// Runs that find a lock file others may hold put new ones in its place; each try that finds
// another run's new file there instead looks again.
const int MAX_REPLACEMENTS = 10;
// A run writes a few lines there; more was not written by one.
const qint64 MAX_NOTE_BYTES = 64 * 1024;
// A run that has just taken the lock says who it is at once; one that finds it taken gives it
// that long, under any load.
const int HOLDER_WAIT_MS = 3000;
// The process's one lock, for the installers it starts.
int g_nHeldSemId = -1;
int g_nKnownSemId = -1;
// Root's lock file while this run holds it, and what this run says of itself there.
int g_nLockFd = -1;
QByteArray g_runNote;

union SemaphoreArgument {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

bool RunsAsRoot()
{
    return geteuid() == 0;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// ---- The System V semaphore -------------------------------------------------------------------

// The set of the key, made when there is none; -1 once the failure is reported.
int OpenSemaphore(key_t key, bool* created)
{
    for (;;) {
        int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0644);
        if (id >= 0) {
            *created = true;
            return id;
        }
        if (errno != EEXIST) {
            PrintError("1 semget() failed. Err = %d", errno);
            return -1;
        }
        id = semget(key, 1, 0644);
        if (id >= 0) {
            *created = false;
            return id;
        }
        if (errno != ENOENT) { // ENOENT: removed between the two calls
            PrintError("2 semget() failed. Err = %d", errno);
            return -1;
        }
    }
}

// Wait for 0, then take it: one atomic operation, undone by the kernel if we die.
bool TakeSemaphore(int id)
{
    struct sembuf ops[2] = {
        {0, 0, IPC_NOWAIT | SEM_UNDO},
        {0, 1, IPC_NOWAIT | SEM_UNDO},
    };
    return semop(id, ops, 2) == 0;
}

// The single-instance lock of runs without root.
void AcquireSemaphore(InstanceSemaphore& lock)
{
    const key_t key = ftok(KEY_PATH, KEY_PROJECT);
    int waitsLeft = MAX_WAITS;
    for (;;) {
        bool created = false;
        const int id = OpenSemaphore(key, &created);
        if (id < 0)
            break;
        lock.nSemId = id;
        if (TakeSemaphore(id)) {
            g_nHeldSemId = g_nKnownSemId = id;
            return;
        }
        if (errno == EINVAL)
            continue;
        if (errno == EAGAIN) {
            g_nKnownSemId = id;
            if (lock.bWait && waitsLeft > 0) {
                --waitsLeft;
                sleep(1);
                continue;
            }
        } else {
            PrintError("semop() failed. Err = %d", errno);
        }
        break;
    }
    lock.bFailed = true;
    PrintError("A process %s is launched.", qPrintable(lock.qsName));
}

// Beside root's own lock, for the programs that look at the semaphore: held only when it is a
// set of root's that no one else may change. A set another user made, or may change, decides
// nothing for root.
void TakeSharedSemaphore(InstanceSemaphore& lock)
{
    const key_t key = ftok(KEY_PATH, KEY_PROJECT);
    for (int tries = 0; tries < 3; ++tries) {
        bool created = false;
        const int id = OpenSemaphore(key, &created);
        if (id < 0)
            return;
        struct semid_ds info;
        SemaphoreArgument argument;
        argument.buf = &info;
        if (!created) {
            if (semctl(id, 0, IPC_STAT, argument) != 0)
                continue; // removed meanwhile
            const struct ipc_perm& perm = info.sem_perm;
            if (perm.cuid != 0 || perm.uid != 0 || (perm.mode & 022) != 0) {
                PrintError("The semaphore of %s (set %d, made by user id %u, owner user id %u, mode %03o) is not "
                           "root's alone: root's runs neither wait for it nor hold it.",
                           qPrintable(lock.qsName), id, unsigned(perm.cuid), unsigned(perm.uid),
                           unsigned(perm.mode & 0777));
                return;
            }
        }
        if (TakeSemaphore(id)) {
            lock.nSemId = id;
            g_nHeldSemId = g_nKnownSemId = id;
            return;
        }
        if (errno != EINVAL && errno != EIDRM)
            return; // another of root's processes holds it: root's lock file decides
    }
}

// "patchwarden check -u fennick", as the process listing shows it; empty when it is gone.
QString CommandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray text = file.read(4096);
    text.replace('\0', ' ');
    return QString::fromLocal8Bit(text.simplified().left(200));
}

// For a run without root: the last process that took or let go of the semaphore.
void ReportSemaphoreHolder()
{
    const int id = semget(ftok(KEY_PATH, KEY_PROJECT), 0, 0);
    struct semid_ds info;
    SemaphoreArgument argument;
    argument.buf = &info;
    if (id < 0 || semctl(id, 0, IPC_STAT, argument) != 0)
        return;
    const int pid = semctl(id, 0, GETPID);
    if (pid <= 0)
        return;
    const QString command = CommandLineOf(pid);
    PrintError("Process %d (%s) took the lock last; its semaphore (set %d) is user id %u's.", pid,
               command.isEmpty() ? "ended since" : qPrintable(command), id, unsigned(info.sem_perm.uid));
}

// ---- Root's lock file -------------------------------------------------------------------------

QString LockFilePath()
{
    return QLatin1String(LOCK_FOLDER) + QLatin1String(LOCK_FILE);
}

// Whether another user may hold the lock file through a descriptor of its own: one opened while
// the file was open to others stays open when its mode changes, and one of another name may lead
// to it. Only root can make a file in the lock's folder, so a file that is root's alone from its
// making is one nobody else holds.
bool OthersMayHold(const struct stat& st)
{
    return st.st_uid != 0 || (st.st_mode & 077) != 0 || st.st_nlink != 1;
}

// Puts a new lock file, root's alone and already locked by this run, in the place of the one
// described by `old`: made beside it under a name of its own and exchanged with it in one step,
// so the path always leads to a file. What comes out of the exchange is removed only when it is
// that old file; another run may have replaced it first, and then its file is put back. The new
// descriptor, -1 when the old file is no longer there (the caller looks again), or -1 with *why
// when no file can be made.
int ReplaceLockFile(const QByteArray& path, const struct stat& old, QString* why)
{
    QByteArray fresh = path + ".XXXXXX";
    const int fd = mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("no new lock file can be made beside %1: %2").arg(QFile::decodeName(path), ErrorText(errno));
        return -1;
    }
    const auto discard = [&](int descriptor) {
        unlink(fresh.constData());
        close(descriptor);
        return -1;
    };
    // Made 0600, and locked before the path leads to it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *why = QStringLiteral("the new lock file %1: %2").arg(QFile::decodeName(fresh), ErrorText(errno));
        return discard(fd);
    }
    if (renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, path.constData(), RENAME_EXCHANGE) != 0) {
        *why = QStringLiteral("%1 cannot be replaced: %2").arg(QFile::decodeName(path), ErrorText(errno));
        return discard(fd);
    }
    struct stat out;
    if (lstat(fresh.constData(), &out) == 0 && out.st_dev == old.st_dev && out.st_ino == old.st_ino) {
        unlink(fresh.constData());
        PrintError("The lock file %s could be held by other users (user id %u, mode %03o, %u name%s): a new one "
                   "takes its place.",
                   path.constData(), unsigned(old.st_uid), unsigned(old.st_mode & 0777), unsigned(old.st_nlink),
                   old.st_nlink == 1 ? "" : "s");
        return fd;
    }
    renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, path.constData(), RENAME_EXCHANGE);
    return discard(fd);
}

// The lock file, open, and *locked when this run made it and holds it already; -1 with *why in
// words when it cannot be used. The lock guards the updater's record too: a run whose
// configuration folder another user may change takes no lock.
int OpenLockFile(QString* why, bool* locked)
{
    const QString folder = ZolvaneDirs::getDispatcherConfigDir();
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        *why = QStringLiteral("the configuration folder \"%1\" is no full path").arg(folder);
        return -1;
    }
    QDir().mkpath(folder); // as the updater's record will be
    if (!QFileInfo(folder).isDir()) {
        const int error = mkdir(QFile::encodeName(folder).constData(), 0755) == 0 ? 0 : errno;
        if (error != 0) {
            *why = QStringLiteral("the configuration folder %1 cannot be made: %2").arg(folder, ErrorText(error));
            return -1;
        }
    }
    QByteArray reason;
    for (const QString& own : {folder, QString::fromLatin1(LOCK_FOLDER)}) {
        if (!OwnsWholePath(QFile::encodeName(own), &reason)) {
            *why = QStringLiteral("%1 is not root's own folder (%2)").arg(own, QString::fromLocal8Bit(reason));
            return -1;
        }
    }
    const QByteArray path = QFile::encodeName(LockFilePath());
    for (int tries = 0; tries < MAX_REPLACEMENTS; ++tries) {
        int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno == EROFS) { // it still locks; it tells nothing then
            fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
            if (fd < 0 && errno == ENOENT) {
                *why = QStringLiteral("the folder %1 is read-only, so the lock file %2 cannot be made")
                           .arg(QString::fromLatin1(LOCK_FOLDER), QString::fromLatin1(LOCK_FILE + 1));
                return -1;
            }
        }
        if (fd < 0) {
            *why = QStringLiteral("%1: %2").arg(QFile::decodeName(path), ErrorText(errno));
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *why = QStringLiteral("%1 is not a file of root's").arg(QFile::decodeName(path));
            close(fd);
            return -1;
        }
        if (!OthersMayHold(st)) {
            *locked = false;
            return fd;
        }
        const int fresh = ReplaceLockFile(path, st, why);
        close(fd);
        if (fresh >= 0) {
            *locked = true;
            return fresh;
        }
        if (!why->isEmpty())
            return -1;
    }
    *why = QStringLiteral("%1 is replaced by other runs all the time").arg(QFile::decodeName(path));
    return -1;
}

QByteArray Encoded(const QString& value)
{
    return value.toUtf8().toPercentEncoding(" (){}:");
}

QString Decoded(const QByteArray& value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

QByteArray BootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.read(64).trimmed() : QByteArray();
}

// What the lock file says.
struct Note {
    qint64 runPid = 0;
    unsigned long long runTicks = 0;
    QByteArray boot;
    QString since, command, update, folder;
    qint64 installerPid = 0;
    unsigned long long installerTicks = 0;

    bool installing() const { return !update.isEmpty(); }
    bool lives(qint64 pid, unsigned long long ticks) const
    {
        return pid > 0 && ticks != 0 && boot == BootId() && ProcessStartTicks(pid_t(pid)) == ticks;
    }
    bool runLives() const { return lives(runPid, runTicks); }
    bool installerLives() const { return lives(installerPid, installerTicks); }
};

// "<pid> <ticks>".
void ReadProcess(const QByteArray& value, qint64& pid, unsigned long long& ticks)
{
    const QList<QByteArray> words = value.split(' ');
    pid = words.value(0).toLongLong();
    ticks = words.value(1).toULongLong();
}

Note ParseNote(const QByteArray& text)
{
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& line : text.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    Note note;
    ReadProcess(values.value("run"), note.runPid, note.runTicks);
    ReadProcess(values.value("installer"), note.installerPid, note.installerTicks);
    note.boot = values.value("boot");
    note.since = Decoded(values.value("since"));
    note.command = Decoded(values.value("command"));
    note.update = Decoded(values.value("update"));
    note.folder = Decoded(values.value("folder"));
    return note;
}

QByteArray ReadNote(int fd)
{
    QByteArray text(int(MAX_NOTE_BYTES), '\0');
    qint64 got = 0;
    while (got < MAX_NOTE_BYTES) {
        const ssize_t n = pread(fd, text.data() + got, size_t(MAX_NOTE_BYTES - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    text.truncate(int(got));
    return text;
}

// Written over what stood there, then cut: a reader sees the old or the new lines, and at worst
// old ones behind the new, of processes that have ended.
bool WriteNote(int fd, const QByteArray& text)
{
    qint64 done = 0;
    while (done < text.size()) {
        const ssize_t n = pwrite(fd, text.constData() + done, size_t(text.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ftruncate(fd, off_t(text.size())) == 0;
}

QByteArray RunLines(const QString& command)
{
    const pid_t self = getpid();
    return "run=" + QByteArray::number(qint64(self)) + ' ' + QByteArray::number(ProcessStartTicks(self)) +
           "\nboot=" + BootId() +
           "\nsince=" + Encoded(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))) +
           "\ncommand=" + Encoded(command) + "\n";
}

// An installation whose run and installer are gone, and whose private folder is gone too (a
// restart that emptied the temporary folder): nothing else will ever tell of it.
void ReportCutOffInstallation(const Note& earlier)
{
    if (!earlier.installing() || (!earlier.folder.isEmpty() && QFileInfo::exists(earlier.folder)))
        return;
    PrintError("The installation of the update %s by process %lld (started %s) was cut off: the computer restarted, "
               "or every process of that run was killed, and its private folder %s is gone, so nothing tells how it "
               "ended. The update is not recorded as installed.",
               qPrintable(earlier.update), earlier.runPid, qPrintable(earlier.since), qPrintable(earlier.folder));
}

// Whether the lock file's path still leads to the file open at fd.
bool LeadsTo(int fd)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(QFile::encodeName(LockFilePath()).constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void AcquireRootLock(InstanceSemaphore& lock)
{
    bool locked = false;
    int fd = OpenLockFile(&lock.qsUnusable, &locked);
    if (fd < 0) {
        lock.bFailed = true;
        return;
    }
    int waitsLeft = MAX_WAITS;
    int moves = 0;
    for (;;) {
        if (locked || flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = false;
            // A run that replaced the file meanwhile holds the one the path leads to now.
            if (!LeadsTo(fd)) {
                close(fd);
                if (++moves == MAX_REPLACEMENTS) {
                    lock.qsUnusable = QStringLiteral("%1 is replaced by other runs all the time").arg(LockFilePath());
                    lock.bFailed = true;
                    return;
                }
                fd = OpenLockFile(&lock.qsUnusable, &locked);
                if (fd < 0) {
                    lock.bFailed = true;
                    return;
                }
                continue;
            }
            const Note earlier = ParseNote(ReadNote(fd));
            if (!earlier.installerLives()) {
                ReportCutOffInstallation(earlier);
                g_nLockFd = fd;
                g_runNote = RunLines(lock.qsCommand);
                WriteNote(fd, g_runNote);
                TakeSharedSemaphore(lock);
                return;
            }
            flock(fd, LOCK_UN); // the installer of a killed run still runs
        } else if (errno != EWOULDBLOCK) {
            lock.qsUnusable = QStringLiteral("%1 cannot be locked: %2").arg(LockFilePath(), ErrorText(errno));
            break;
        }
        if (!lock.bWait || waitsLeft == 0)
            break;
        --waitsLeft;
        sleep(1);
    }
    close(fd);
    lock.bFailed = true;
    if (lock.qsUnusable.isEmpty())
        PrintError("A process %s is launched.", qPrintable(lock.qsName));
}

} // namespace

InstanceSemaphore::~InstanceSemaphore()
{
    ReleaseInstanceSemaphore(*this);
}

void AcquireInstanceSemaphore(InstanceSemaphore& lock, bool wait)
{
    lock.bWait = wait;
    if (RunsAsRoot())
        AcquireRootLock(lock);
    else
        AcquireSemaphore(lock);
}

void ReleaseInstanceSemaphore(InstanceSemaphore& lock)
{
    if (lock.nSemId == g_nKnownSemId)
        g_nHeldSemId = g_nKnownSemId = -1;
    if (!lock.bFailed && g_nLockFd >= 0) {
        WriteNote(g_nLockFd, QByteArray());
        close(g_nLockFd);
        g_nLockFd = -1;
    }
    if (lock.nSemId == -1 || lock.bFailed)
        return;
    if (semctl(lock.nSemId, 0, IPC_RMID) != 0)
        PrintError("semctl() failed. Err = %d", errno);
    lock.nSemId = -1;
}

void ReportLockHolder()
{
    if (!RunsAsRoot()) {
        ReportSemaphoreHolder();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QFile file(LockFilePath());
    while (file.open(QIODevice::ReadOnly)) {
        const Note note = ParseNote(file.read(MAX_NOTE_BYTES));
        file.close();
        if (note.runLives()) {
            PrintError("Process %lld (patchwarden %s) has held the lock since %s.", note.runPid,
                       qPrintable(note.command), qPrintable(note.since));
            if (note.installing() && note.installerLives())
                PrintError("It is installing the update %s (installer process %lld).", qPrintable(note.update),
                           note.installerPid);
            else if (note.installing() && note.installerPid == 0)
                PrintError("It is starting the installer of the update %s.", qPrintable(note.update));
            return;
        }
        if (note.installerLives()) {
            PrintError("The installer of the update %s (process %lld) is still running; the run that started it "
                       "has ended. No update is installed before the installer ends.",
                       qPrintable(note.update), note.installerPid);
            return;
        }
        if (clock.elapsed() > HOLDER_WAIT_MS)
            break;
        QThread::msleep(50);
    }
    PrintError("The run that holds the lock has only just started and has not said yet what it does.");
}

bool HoldsInstanceSemaphore()
{
    return RunsAsRoot() ? g_nLockFd >= 0 : g_nHeldSemId >= 0;
}

int InstanceSemaphoreId()
{
    return g_nKnownSemId;
}

InstallerNote NoteInstallation(const QString& update, const QString& folder)
{
    InstallerNote note;
    note.fd = g_nLockFd;
    if (g_nLockFd < 0)
        return note;
    const QByteArray text = g_runNote + "update=" + Encoded(update) + "\nfolder=" + Encoded(folder) + "\n";
    if (WriteNote(g_nLockFd, text))
        note.end = off_t(text.size());
    return note;
}

void NoteInstaller(const InstallerNote& note, pid_t installer)
{
    if (note.fd < 0 || note.end <= 0)
        return;
    using namespace SignalSafe;
    char line[64];
    char* const last = line + sizeof line - 1;
    char* p = AppendText(line, last, "installer=");
    p = AppendNumber(p, last, unsigned(installer));
    p = AppendText(p, last, " ");
    p = AppendNumber(p, last, static_cast<unsigned long>(ProcessStartTicks(installer)));
    *p++ = '\n';
    while (pwrite(note.fd, line, size_t(p - line), note.end) < 0 && errno == EINTR) {
    }
}

void EndInstallationNote()
{
    if (g_nLockFd >= 0)
        WriteNote(g_nLockFd, g_runNote);
}

unsigned long long ProcessStartTicks(pid_t pid)
{
    using namespace SignalSafe;
    char path[40];
    char* const last = path + sizeof path - 1;
    char* p = AppendText(path, last, "/proc/");
    p = AppendNumber(p, last, unsigned(pid));
    p = AppendText(p, last, "/stat");
    *p = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd, text + got, sizeof text - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
        if (got == sizeof text)
            break;
    }
    close(fd);
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ")"; the state
    // is field 3 and the start time field 22.
    size_t i = got;
    while (i > 0 && text[i - 1] != ')')
        --i;
    if (i == 0)
        return 0;
    int field = 2;
    unsigned long long ticks = 0;
    for (; i < got; ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (++field > 22)
                break;
        } else if (field == 3 && (c == 'Z' || c == 'X')) {
            return 0;
        } else if (field == 22) {
            if (c < '0' || c > '9')
                return 0;
            ticks = ticks * 10 + unsigned(c - '0');
        }
    }
    return field > 22 ? ticks : 0;
}
