/*
 * Works on raw POSIX descriptors, so the flags that refuse a link or demand a new file reach the
 * system call itself. Writing goes through create() and then writeAll(), for a whole buffer as for
 * a copy in chunks. Reading opens first and checks the type on the open descriptor, so the file
 * that was checked is the file that is read.
 */
#include "problemreport/ReportFiles.h"

#include <QFile>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Closes the descriptor and keeps the errno of the failure that led here.
void closeKeepingErrno(int fd)
{
    const int err = errno;
    close(fd);
    errno = err;
}

} // namespace

bool ReportFiles::isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

int ReportFiles::create(const QString& path, bool exclusive)
{
    // O_NOFOLLOW covers only the last part of the path; links in the folders before it are still
    // followed. The umask may narrow the 0644 given below.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    return open(encoded(path).constData(), flags, 0644);
}

bool ReportFiles::writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        // A signal arrived before any byte was written: the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A write may take less than asked: of 10 bytes with 4 taken, the next round starts at
        // data + 4 with size 6. A size of 0 never enters the loop and counts as success.
        data += n;
        size -= n;
    }
    return true;
}

bool ReportFiles::write(const QString& path, const QByteArray& bytes)
{
    const int fd = create(path, false);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes.constData(), bytes.size());
    // After a failed write the errno of that write survives the close. After a good one the close
    // decides, since some file systems report a delayed write error only there.
    if (!ok)
        closeKeepingErrno(fd);
    else
        ok = close(fd) == 0;
    return ok;
}

bool ReportFiles::read(const QString& path, QByteArray* bytes)
{
    // O_NONBLOCK keeps the open from waiting on a fifo that has no writer; the S_ISREG test then
    // turns the fifo away.
    const int fd = open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    QFile file;
    // On success the QFile owns the descriptor and closes it when it goes out of scope; on failure
    // it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return false;
    }
    *bytes = file.readAll();
    return true;
}

bool ReportFiles::copyRegular(const QString& source, const QString& target)
{
    const int in = open(encoded(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        errno = EINVAL;
        return false;
    }
    // Created only after the source proved regular, so a refused source leaves no target behind.
    // Being exclusive, it fails on an existing target instead of emptying it.
    const int out = create(target, true);
    if (out < 0) {
        closeKeepingErrno(in);
        return false;
    }
    std::vector<char> buffer(kCopyChunk);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the source and a success; a negative count is a read error.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buffer.data(), n)) {
            ok = false;
            break;
        }
    }
    close(in);
    if (close(out) != 0)
        ok = false;
    // The exclusive create made this file, so removing it loses no earlier content.
    if (!ok)
        unlink(encoded(target).constData());
    return ok;
}
