/*
 * Loops over write and read with the caller's QByteArray; after a failure, the bytes already moved
 * stay moved.
 */
#include "common/FdIo.h"

#include <cerrno>
#include <unistd.h>

bool fdWriteAll(int fd, const QByteArray& data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes 0 bytes counts as failure too, since repeating it might never end.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool fdReadAll(int fd, QByteArray& data)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        data.append(buf, int(n));
    }
}
