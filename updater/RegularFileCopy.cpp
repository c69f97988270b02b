/*
 * Copies a file through two descriptors and reports the first failure with the side it arose on.
 * The result doubles as the state of the copy: each step runs only while side is None, and both
 * descriptors are closed on the way out.
 */
#include "updater/RegularFileCopy.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CopyResult WriteAll(int fd, const char* data, ssize_t size)
{
    for (ssize_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk.
        if (n <= 0)
            return {CopyResult::Target, n < 0 ? errno : ENOSPC};
        done += n;
    }
    return {};
}

} // namespace

CopyResult CopyRegularFile(const QString& from, const QString& to)
{
    const int in = open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return {CopyResult::Source, errno};
    CopyResult result;
    struct stat st;
    if (fstat(in, &st) != 0)
        result = {CopyResult::Source, errno};
    else if (!S_ISREG(st.st_mode))
        result = {CopyResult::Source, EINVAL};
    // The target is created only after the source has passed its checks, so a bad source leaves no
    // empty file. A later failure leaves the partial target to the caller.
    const int out = result.side == CopyResult::None
                        ? open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                        : -1;
    if (result.side == CopyResult::None && out < 0)
        result = {CopyResult::Target, errno};
    char buffer[64 * 1024];
    while (result.side == CopyResult::None) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                result = {CopyResult::Source, errno};
            break;
        }
        result = WriteAll(out, buffer, n);
    }
    close(in);
    // A full file system may only tell at the close.
    if (out >= 0 && close(out) != 0 && result.side == CopyResult::None)
        result = {CopyResult::Target, errno};
    return result;
}
