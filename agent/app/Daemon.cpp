/*
 * Splits the process and carries the child's start result back to the parent over a one-way pipe.
 * The parent never returns from daemonize(): it ends inside it with the code that
 * waitForDaemonChild() derives. The child detaches, takes the pid file and reports once through
 * notifyDaemonParent(); removePidFile() belongs at its end. File-scope flags and descriptors link
 * these calls, with no locking around them, and in a run that did not split they make the last two
 * do nothing.
 */
#include "agent/app/Daemon.h"

#include "agent/app/AgentExitCode.h"

#include "common/Logger.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

const char kDaemonPidFile[] = "/var/run/zlv_zragent.pid";

namespace {

const char kLog[] = "hostshifter";
constexpr int kAnswerTimeoutSeconds = 10;
constexpr char kAnswerOk[3] = {'o', 'k', '\0'};
constexpr char kAnswerFailed[3] = {'e', 'r', '\0'};

bool g_daemonized = false;
int g_pipeRead = -1;
int g_pipeWrite = -1;
bool g_parentWaits = false;
bool g_pidFileWritten = false;
int g_pidFile = -1;

} // namespace

bool daemonize()
{
    if (g_daemonized)
        return true;
    g_daemonized = true;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ZLV_LOG(0, kLog, "Failed to fork: %s", strerror(errno));
        exit(DAEMON_PARENT_FAILED);
    }
    g_pipeRead = fds[0];
    g_pipeWrite = fds[1];
    // Started by process 1 (a service manager that does not fork for us): stay in the foreground.
    if (getppid() == 1)
        return true;

    ZLV_LOG(2, kLog, "Demonize Zolvane Relocor Agent");
    const pid_t pid = fork();
    if (pid < 0) {
        ZLV_LOG(0, kLog, "Failed to fork: %s", strerror(errno));
        exit(DAEMON_PARENT_FAILED);
    }
    if (pid > 0) {
        // With the parent's own write end open, a child that dies unanswered would never show as
        // end of data.
        close(g_pipeWrite);
        exit(waitForDaemonChild(g_pipeRead));
    }
    close(g_pipeRead);
    g_pipeRead = -1;
    g_parentWaits = true;
    // Works because a freshly forked child does not lead a process group.
    setsid();
    redirectStdioToNull();
    if (!writePidFile()) {
        notifyDaemonParent(false);
        return false;
    }
    return true;
}

int waitForDaemonChild(int readFd)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(readFd, &readable);
    struct timeval timeout = {kAnswerTimeoutSeconds, 0};
    int ready;
    do {
        // Linux lowers the timeout by the time already waited, so a retry after a signal does not
        // restart the 10 seconds.
        ready = select(readFd + 1, &readable, nullptr, nullptr, &timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        ZLV_LOG(0, kLog, "Failed to read: %s", strerror(errno));
        return DAEMON_PARENT_FAILED;
    }
    if (ready == 0) {
        ZLV_LOG(0, kLog, "Daemon does not respond");
        return DAEMON_PARENT_NO_ANSWER;
    }
    char answer[20] = {};
    ssize_t got;
    do {
        got = read(readFd, answer, sizeof answer);
    } while (got < 0 && errno == EINTR);
    ZLV_LOG(3, kLog, "Received string from child: %.*s", int(got > 0 ? got : 0), answer);
    // A child that died gives a count of 0, which lands in the failure below, as does a partial
    // answer.
    if (got >= 3 && memcmp(answer, kAnswerOk, sizeof kAnswerOk) == 0) {
        ZLV_LOG(2, kLog, "Daemon successfully started");
        return DAEMON_PARENT_STARTED;
    }
    ZLV_LOG(0, kLog, "Failed to start Daemon");
    return DAEMON_PARENT_FAILED;
}

void notifyDaemonParent(bool ok)
{
    if (!g_parentWaits || g_pipeWrite < 0)
        return;
    ssize_t written;
    do {
        written = write(g_pipeWrite, ok ? kAnswerOk : kAnswerFailed, sizeof kAnswerOk);
    } while (written < 0 && errno == EINTR);
    if (written < 1)
        ZLV_LOG(0, kLog, "Failed to send response to parent: %s", strerror(errno));
    // One answer: the parent has gone after it.
    close(g_pipeWrite);
    g_pipeWrite = -1;
}

void redirectStdioToNull()
{
    const int null = open("/dev/null", O_RDWR);
    if (null < 0)
        return;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        dup2(null, fd);
    // With the standard streams closed beforehand, open may itself have returned 0 to 2, which
    // must stay open.
    if (null > STDERR_FILENO)
        close(null);
}

bool writePidFile()
{
    // No O_TRUNC here: until the lock is held, the contents may belong to a running daemon. This
    // has to run after the fork, because a child does not inherit lockf locks.
    const int fd = open(kDaemonPidFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        // Failing to create the file does not keep the daemon from running.
        ZLV_LOG(0, kLog, "Failed to create pid file");
        return true;
    }
    if (lockf(fd, F_TLOCK, 0) != 0) {
        const int error = errno;
        ZLV_LOG(0, kLog, "Failed to lock pid file");
        close(fd);
        // Held by a running daemon: this one must neither take its file nor start beside it.
        return error != EACCES && error != EAGAIN;
    }
    // A shorter pid must not leave the end of an older, longer one behind it.
    if (ftruncate(fd, 0) != 0) {
        ZLV_LOG(0, kLog, "Failed to write to pid file");
        close(fd);
        return true;
    }
    // Set before the write, so that removePidFile() also cleans up a file whose write failed.
    g_pidFileWritten = true;
    // Open, and so locked, for the daemon's life.
    g_pidFile = fd;
    char text[32];
    const int length = snprintf(text, sizeof text, "%d\n", int(getpid()));
    if (length <= 0) {
        ZLV_LOG(0, kLog, "Failed to write pid  to string");
        return true;
    }
    ZLV_LOG(3, kLog, "My pid=%d", int(getpid()));
    if (write(fd, text, size_t(length)) < 1)
        ZLV_LOG(0, kLog, "Failed to write to pid file");
    return true;
}

void removePidFile()
{
    if (!g_pidFileWritten)
        return;
    if (unlink(kDaemonPidFile) != 0)
        ZLV_LOG(0, kLog, "Failed to remove pid file: %s", strerror(errno));
    // The lock goes after the file: a daemon starting now finds either a locked file or none.
    close(g_pidFile);
    g_pidFile = -1;
    g_pidFileWritten = false;
}
