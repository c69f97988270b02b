#include "problemreport/ReportArchive.h"

#include "problemreport/ReportFiles.h"

#include <QHash>
#include <QList>
#include <QMutex>

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

namespace {

constexpr unsigned kGzipBuffer = 128 * 1024;
// A GNU long-name or long-link record names one path.
constexpr quint64 kMaxLongName = 64 * 1024;
// Member data is copied this many blocks at a time.
constexpr size_t kCopyBlocks = 128;

quint64 blocksOf(quint64 size)
{
    return (size + T_BLOCKSIZE - 1) / T_BLOCKSIZE;
}

// One open archive. While reading it follows the tar structure, so that it knows which block
// is a header: a long-name record larger than a path is refused before the tar library sizes
// a buffer by it.
struct Stream {
    gzFile gz = nullptr;
    quint64 dataBlocks = 0;   // data blocks of the current member still to come
    quint64 longNameSize = 0; // size of the last long-name record

    bool pass(const char* block)
    {
        if (dataBlocks) {
            --dataBlocks;
            return true;
        }
        const auto* header = reinterpret_cast<const tar_header*>(block);
        if (header->name[0] == '\0')
            return true; // an end block, as the tar library reads it
        quint64 size = 0;
        const bool sized = ReportArchive::octalField(header->size, sizeof header->size, &size);
        switch (header->typeflag) {
        case GNU_LONGNAME_TYPE:
        case GNU_LONGLINK_TYPE:
            if (!sized || size > kMaxLongName) {
                errno = ENAMETOOLONG;
                return false;
            }
            if (header->typeflag == GNU_LONGNAME_TYPE)
                longNameSize = size;
            dataBlocks = blocksOf(size);
            return true;
        case REGTYPE:
        case AREGTYPE:
        case CONTTYPE:
            if (!sized) {
                errno = EINVAL;
                return false;
            }
            dataBlocks = blocksOf(size);
            return true;
        default:
            return true; // the unpacking stops at any other member
        }
    }
};

// Open streams by descriptor: the tar library hands only an int to the I/O functions.
QMutex g_streamsLock;
QHash<int, Stream*> g_streams;

Stream* streamOf(int fd)
{
    QMutexLocker lock(&g_streamsLock);
    return g_streams.value(fd);
}

int gzOpen(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    const char* gzMode = nullptr;
    switch (flags & O_ACCMODE) {
    case O_RDONLY: gzMode = "rb"; break;
    case O_WRONLY: gzMode = "wb"; break;
    default: errno = EINVAL; return -1;
    }
    // Emptied only once it is known to be ours.
    const int fd = ::open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (flags & O_CREAT) {
        // Reports folders are shared: a file another user placed at our name, or a second name
        // of some other file, is not written.
        struct stat st {};
        int err = fstat(fd, &st) != 0 ? errno : 0;
        if (!err && (st.st_uid != geteuid() || (S_ISREG(st.st_mode) && st.st_nlink != 1)))
            err = EPERM;
        if (!err && (flags & O_TRUNC) && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
            err = errno;
        if (!err && fchmod(fd, mode) != 0)
            err = errno;
        if (err) {
            close(fd);
            errno = err;
            return -1;
        }
    }
    gzFile gz = gzdopen(fd, gzMode);
    if (!gz) {
        close(fd);
        errno = ENOMEM;
        return -1;
    }
    gzbuffer(gz, kGzipBuffer);
    auto* stream = new Stream;
    stream->gz = gz;
    QMutexLocker lock(&g_streamsLock);
    g_streams.insert(fd, stream);
    return fd;
}

// errno for a failed gzip call: the system's when the system failed, else EIO.
void setGzipErrno(gzFile gz)
{
    int code = Z_OK;
    gzerror(gz, &code);
    if (code != Z_ERRNO)
        errno = EIO;
}

ssize_t gzReadBlocks(int fd, void* buffer, size_t count)
{
    Stream* stream = streamOf(fd);
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    const int n = gzread(stream->gz, buffer, unsigned(count));
    if (n < 0) {
        setGzipErrno(stream->gz);
        return -1;
    }
    const char* bytes = static_cast<const char*>(buffer);
    for (int offset = 0; offset + T_BLOCKSIZE <= n; offset += T_BLOCKSIZE) {
        if (!stream->pass(bytes + offset))
            return -1;
    }
    return n;
}

ssize_t gzWriteBlocks(int fd, const void* buffer, size_t count)
{
    Stream* stream = streamOf(fd);
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    const int n = gzwrite(stream->gz, buffer, unsigned(count));
    if (n <= 0 && count) {
        setGzipErrno(stream->gz);
        return -1;
    }
    return n;
}

int gzClose(int fd)
{
    Stream* stream = nullptr;
    {
        QMutexLocker lock(&g_streamsLock);
        stream = g_streams.take(fd); // before the descriptor can be given out again
    }
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    const int code = gzclose(stream->gz);
    delete stream;
    if (code == Z_OK)
        return 0;
    if (code != Z_ERRNO)
        errno = EIO;
    return -1;
}

tartype_t g_gzipType = {gzOpen, gzClose, gzReadBlocks, gzWriteBlocks};

// ---- Unpacking ---------------------------------------------------------------------------------

struct Refusal {
    int error;
    QByteArray why;
};

// The member's name: its long-name record, or the POSIX prefix and name.
QByteArray memberName(TAR* tar)
{
    const tar_header& h = tar->th_buf;
    if (h.gnu_longname) {
        const Stream* stream = streamOf(int(tar->fd));
        const size_t limit = stream ? size_t(stream->longNameSize) : 0;
        return QByteArray(h.gnu_longname, int(strnlen(h.gnu_longname, limit)));
    }
    const QByteArray name(h.name, int(strnlen(h.name, sizeof h.name)));
    // Only the POSIX form has a prefix; the old GNU form keeps other fields there.
    if (memcmp(h.magic, "ustar\0", 6) == 0 && h.prefix[0])
        return QByteArray(h.prefix, int(strnlen(h.prefix, sizeof h.prefix))) + '/' + name;
    return name;
}

// Opens (making it with the mode when missing) each folder of parts[from, to) below dir; the
// returned descriptor is the last one, or -1 with errno set. Links are never followed.
int openFolders(int dir, const QList<QByteArray>& parts, int from, int to, mode_t mode)
{
    int fd = dup(dir);
    for (int i = from; i < to && fd >= 0; ++i) {
        if (mkdirat(fd, parts.at(i).constData(), mode) != 0 && errno != EEXIST) {
            const int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        const int next = openat(fd, parts.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

// Copies the member's data into the new file fd.
bool copyData(TAR* tar, int fd, quint64 size, std::vector<char>& buffer)
{
    quint64 left = size;
    for (quint64 blocks = blocksOf(size); blocks;) {
        const size_t chunk = size_t(qMin<quint64>(blocks, kCopyBlocks)) * T_BLOCKSIZE;
        const ssize_t n = tar->type->readfunc(int(tar->fd), buffer.data(), chunk);
        if (n != ssize_t(chunk)) {
            if (n >= 0)
                errno = EINVAL; // the archive ends inside the member
            return false;
        }
        const size_t useful = size_t(qMin<quint64>(left, chunk));
        if (!ReportFiles::writeAll(fd, buffer.data(), qint64(useful)))
            return false;
        left -= useful;
        blocks -= chunk / T_BLOCKSIZE;
    }
    return true;
}

bool extractMember(TAR* tar, int root, const QByteArray& top, std::vector<char>& buffer, Refusal* refusal)
{
    const QByteArray name = memberName(tar);
    const tar_header& h = tar->th_buf;
    auto refuse = [&](const char* why) {
        *refusal = {EPERM, "'" + name + "': " + why};
        return false;
    };
    QList<QByteArray> parts = name.split('/');
    const bool dirName = parts.size() > 1 && parts.last().isEmpty();
    if (dirName)
        parts.removeLast();
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            return refuse("absolute name, or an empty, \".\" or \"..\" part");
    }
    if (parts.first() != top)
        return refuse("outside the report's folder");

    quint64 mode = 0;
    quint64 size = 0;
    if (!ReportArchive::octalField(h.mode, sizeof h.mode, &mode) || !ReportArchive::octalField(h.size, sizeof h.size, &size))
        return refuse("unreadable mode or size");
    const bool folder = h.typeflag == DIRTYPE || (h.typeflag == AREGTYPE && dirName);
    const bool file = !folder && (h.typeflag == REGTYPE || h.typeflag == AREGTYPE || h.typeflag == CONTTYPE);
    if (!folder && !file)
        return refuse("not a regular file or a folder");
    if (mode & (S_ISUID | S_ISGID))
        return refuse("set-id bits");

    if (folder) {
        if (size != 0)
            return refuse("a folder with data");
        const int fd = openFolders(root, parts, 1, parts.size(), mode_t((mode & 0755) | 0700));
        if (fd < 0) {
            *refusal = {errno, "'" + name + "': " + QByteArray(strerror(errno))};
            return false;
        }
        close(fd);
        return true;
    }
    if (parts.size() < 2)
        return refuse("the folder itself as a file");
    const int dir = openFolders(root, parts, 1, parts.size() - 1, 0700);
    const int fd = dir < 0 ? -1
                           : openat(dir, parts.last().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    mode_t((mode & 0644) | 0600));
    int err = errno;
    if (dir >= 0)
        close(dir);
    bool copied = fd >= 0 && copyData(tar, fd, size, buffer);
    if (fd >= 0) {
        err = errno;
        if (close(fd) != 0 && copied) {
            err = errno;
            copied = false;
        }
    }
    if (!copied) {
        *refusal = {err, "'" + name + "': " + QByteArray(strerror(err))};
        return false;
    }
    return true;
}

} // namespace

tartype_t* ReportArchive::gzipType()
{
    return &g_gzipType;
}

TAR* ReportArchive::open(const QByteArray& path, int flags, mode_t mode)
{
    // The archive is opened here rather than by tar_open, which leaks when the file is missing.
    const int fd = gzOpen(path.constData(), flags, mode);
    if (fd < 0)
        return nullptr;
    TAR* tar = nullptr;
    if (tar_fdopen(&tar, fd, const_cast<char*>(path.constData()), &g_gzipType, flags, int(mode), TAR_GNU) != 0) {
        const int err = errno;
        gzClose(fd);
        errno = err;
        return nullptr;
    }
    return tar;
}

void ReportArchive::releaseLongNames(TAR* tar)
{
    free(tar->th_buf.gnu_longname);
    free(tar->th_buf.gnu_longlink);
    tar->th_buf.gnu_longname = nullptr;
    tar->th_buf.gnu_longlink = nullptr;
}

bool ReportArchive::octalField(const char* field, size_t length, quint64* value)
{
    size_t i = 0;
    while (i < length && field[i] == ' ')
        ++i;
    const size_t first = i;
    quint64 result = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i)
        result = result * 8 + quint64(field[i] - '0');
    // Digits, then a terminator inside the field: what the tar library's own reading agrees with.
    if (i == first || i == length || (field[i] != ' ' && field[i] != '\0'))
        return false;
    *value = result;
    return true;
}

bool ReportArchive::extract(TAR* tar, const QByteArray& parent, const QByteArray& top, QByteArray* why)
{
    const int root = ::open((parent + '/' + top).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        *why = parent + '/' + top + ": " + QByteArray(strerror(errno));
        return false;
    }
    std::vector<char> buffer(kCopyBlocks * T_BLOCKSIZE);
    Refusal refusal{0, QByteArray()};
    bool done = false;
    for (;;) {
        errno = 0;
        const int read = th_read(tar);
        if (read == 1) {
            done = true;
            break;
        }
        if (read != 0) {
            refusal = {errno ? errno : EINVAL, "unreadable member header"};
            break;
        }
        if (!extractMember(tar, root, top, buffer, &refusal))
            break;
    }
    close(root);
    // The tar library keeps a long name it read when the header after it fails.
    releaseLongNames(tar);
    if (!done) {
        *why = refusal.why;
        errno = refusal.error;
    }
    return done;
}
