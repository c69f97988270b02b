/*
 * Diverts standard error into a file and later copies it to the log. start() parks the original
 * stream on descriptor 0, replacing standard input, and finish() takes it back from there. m_fd is
 * -1 while no capture runs, so a repeated finish() does nothing.
 */
#include "agent/app/StderrCapture.h"

#include "common/Logger.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
const char kLog[] = "hostshifter";
constexpr size_t kChunk = 4096;
const char kDashes[] = "----------------------------";
} // namespace

StderrCapture::~StderrCapture()
{
    finish();
}

bool StderrCapture::start()
{
    snprintf(m_path, sizeof m_path, "/tmp/zragent.%i", int(getpid()));
    // Readable too: the capture is read back through the same descriptor, not by its name again.
    m_fd = open(m_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return false;
    dup2(STDERR_FILENO, STDIN_FILENO);
    dup2(m_fd, STDERR_FILENO);
    return true;
}

void StderrCapture::finish()
{
    if (m_fd < 0)
        return;
    // Text still buffered must reach the file before the descriptor changes.
    fflush(stderr);
    dup2(STDIN_FILENO, STDERR_FILENO);

    ZLV_LOG(0, kLog, "stderr console output start:");
    ZLV_LOG(0, kLog, "%s", kDashes);
    char chunk[kChunk];
    // Writes through the duplicate moved the shared file position to the end, so pread keeps its
    // own offset.
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(m_fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ZLV_LOG(0, kLog, "%.*s", int(n), chunk);
        offset += n;
    }
    ZLV_LOG(0, kLog, "%s", kDashes);
    ZLV_LOG(0, kLog, "stderr console output end");
    close(m_fd);
    m_fd = -1;
    unlink(m_path);
}
