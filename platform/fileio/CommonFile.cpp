/*
 * File access over a POSIX descriptor held in a shared Handle, which closes it when the last user
 * lets go. Open or AttachHandle must supply the main handle first; the other operations check for
 * it and report EBADF or do nothing. Synchronous calls leave their error in m_nLastError through
 * Fail, while Submit reports through the request itself and may run on an AioWorker. Positioned
 * transfers share TransferAt; Write alone moves data at the file's current position.
 */
#include "platform/fileio/CommonFile.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/fileio/AioWorker.h"
#include "platform/fileio/FileIoErrors.h"
#include "platform/fileio/ZlvDio.h"

namespace {

// Whole-length positioned I/O: retries interrupted and short transfers. A read that meets the end
// of the file stops there with EIO.
bool TransferAt(int fd, bool write, void* buffer, uint32_t length, uint64_t offset, uint32_t* done)
{
    uint32_t total = 0;
    while (total < length) {
        // After a short transfer both the buffer and the file offset move on by what is done: with
        // 4096 wanted and 1000 transferred, the next call asks for 3096 bytes at offset + 1000.
        char* at = static_cast<char*>(buffer) + total;
        ssize_t n = write ? pwrite(fd, at, length - total, (off_t)(offset + total))
                          : pread(fd, at, length - total, (off_t)(offset + total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 does not set errno, so a code is supplied here for the callers that
            // read it.
            if (n == 0)
                errno = write ? ENOSPC : EIO;
            if (done)
                *done = total;
            return false;
        }
        total += (uint32_t)n;
    }
    if (done)
        *done = total;
    return true;
}

}  // namespace

CCommonFile::Handle::~Handle()
{
    if (fd >= 0)
        close(fd);
}

ICommonFile* ICommonFile::CreateSpecFile(int kind, uint32_t sectorSize)
{
    // Submit turns sectors into bytes with a fixed 512, so no other sector size is accepted.
    if (sectorSize != 512)
        return nullptr;
    if (kind != ZLV_FILE_KIND_DEFAULT && kind != ZLV_FILE_KIND_BUFFERED && kind != ZLV_FILE_KIND_DIRECT)
        return nullptr;
    return new (std::nothrow) CCommonFile(kind);
}

CCommonFile::CCommonFile(int kind) : m_nKind(kind) {}

CCommonFile::~CCommonFile() = default;

void CCommonFile::Destroy()
{
    // The object must come from new, as CreateSpecFile makes it, and must not be touched after
    // this call.
    delete this;
}

bool CCommonFile::Fail(int error)
{
    // Sets both the stored error and errno, and returns false so that callers can end with "return
    // Fail(...)".
    m_nLastError = error;
    errno = error;
    return false;
}

void CCommonFile::Open(const QString& path, uint32_t mode, uint32_t share, uint32_t osFlags, void*)
{
    // Drops the extra handles as well as the main one. If the open then fails, the object stays
    // closed, and since nothing is returned, callers learn of it from IsOpened and GetLastError.
    Close();
    int flags = O_CLOEXEC;
    // A mode with neither bit set opens the file read-only.
    if ((mode & (ZLV_FILE_READ | ZLV_FILE_WRITE)) == (ZLV_FILE_READ | ZLV_FILE_WRITE))
        flags |= O_RDWR;
    else if (mode & ZLV_FILE_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (osFlags & ZLV_FILE_O_CREAT)
        flags |= O_CREAT;
    if (osFlags & ZLV_FILE_O_EXCL)
        flags |= O_EXCL;
    const QByteArray name = path.toLocal8Bit();

    int fd = -1;
    if (m_nKind == ZLV_FILE_KIND_DIRECT) {
        fd = open(name.constData(), flags | O_DIRECT, 0600);
        // File systems without direct I/O (tmpfs) refuse it at open; they get buffered I/O.
        if (fd < 0 && errno == EINVAL)
            fd = open(name.constData(), flags, 0600);
    } else {
        fd = open(name.constData(), flags, 0600);
    }
    if (fd < 0) {
        Fail(errno);
        return;
    }
    // Only ZLV_FILE_SHARE_NONE asks for an exclusive lock; other share values get a shared one.
    // LOCK_NB makes a conflict fail at once instead of waiting. The lock is advisory and goes away
    // with the descriptor.
    const int lock = (share == ZLV_FILE_SHARE_NONE ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do
        rc = flock(fd, lock);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // Saved now because close and unlink may change errno.
        const int error = errno == EWOULDBLOCK ? EAGAIN : errno;
        close(fd);
        // A file this call created is empty and nobody else's; do not leave it behind.
        if ((flags & O_CREAT) && (flags & O_EXCL))
            unlink(name.constData());
        Fail(error);
        return;
    }
    // From here the Handle owns the descriptor; the failure paths above had to close it
    // themselves.
    m_Main = std::make_shared<Handle>(fd);
    m_nLastError = 0;
}

bool CCommonFile::AttachHandle(int fd)
{
    if (fd < 0)
        return Fail(EBADF);
    // Takes over the descriptor, which the Handle will close. No lock is taken, unlike in Open,
    // and a previous main handle is released.
    m_Main = std::make_shared<Handle>(fd);
    return true;
}

bool CCommonFile::AttachExtraHandle(uint32_t index, int fd)
{
    if (index < 1 || index > 2 || fd < 0)
        return Fail(EINVAL);
    // Indexes 1 and 2 go to slots 0 and 1; index 0 is refused because the main handle has its own
    // method.
    m_Extra[index - 1] = std::make_shared<Handle>(fd);
    return true;
}

void CCommonFile::Close()
{
    // Gives up this object's references only. A queued request that holds the same Handle keeps
    // the descriptor open until it is finished.
    m_Main.reset();
    m_Extra[0].reset();
    m_Extra[1].reset();
}

bool CCommonFile::IsOpened()
{
    return m_Main && m_Main->fd >= 0;
}

int CCommonFile::GetHandle(int, int, int)
{
    return m_Main ? m_Main->fd : -1;
}

int CCommonFile::GetLastError()
{
    return m_nLastError;
}

bool CCommonFile::Write(const void* buffer, uint32_t length, uint32_t* done)
{
    if (!IsOpened())
        return Fail(EBADF);
    uint32_t total = 0;
    while (total < length) {
        // Writes at the file position, which the kernel advances, so only the buffer pointer needs
        // moving after a short write.
        ssize_t n = write(m_Main->fd, static_cast<const char*>(buffer) + total, length - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (done)
                *done = total;
            return Fail(n == 0 ? ENOSPC : errno);
        }
        total += (uint32_t)n;
    }
    if (done)
        *done = total;
    return true;
}

bool CCommonFile::ReadAt(void* buffer, uint32_t length, uint32_t* done, uint64_t offset)
{
    if (!IsOpened())
        return Fail(EBADF);
    // TransferAt leaves its reason in errno, and Fail copies it to m_nLastError.
    return TransferAt(m_Main->fd, false, buffer, length, offset, done) || Fail(errno);
}

bool CCommonFile::WriteAt(const void* buffer, uint32_t length, uint32_t* done, uint64_t offset)
{
    if (!IsOpened())
        return Fail(EBADF);
    // The cast only fits the parameter shared with reading; pwrite does not change the buffer.
    return TransferAt(m_Main->fd, true, const_cast<void*>(buffer), length, offset, done) || Fail(errno);
}

void CCommonFile::Submit(ZlvDio* dio)
{
    // The job holds its own reference, so a Close or a new Open before it runs cannot close the
    // descriptor or hand its number to another file. The request itself is held by plain pointer
    // and must live until completion.
    std::shared_ptr<Handle> handle = m_Main;
    auto run = [handle, dio]() {
        dio->di_done = 0;
        if (!handle || handle->fd < 0) {
            dio->di_status |= ZLV_DIO_STATUS_IO_ERROR;
            dio->di_syserr = EBADF;
        } else {
            const bool write = dio->di_op == DIO_OP_WRITE;
            uint32_t done = 0;
            // Sector 3 starts at byte 1536.
            if (!TransferAt(handle->fd, write, dio->di_buffer, dio->di_length, dio->di_sector * 512, &done)) {
                // Reads may run past the end of a growing file: the missing tail reads as zeros.
                if (!write && errno == EIO && done < dio->di_length) {
                    memset(static_cast<char*>(dio->di_buffer) + done, 0, dio->di_length - done);
                } else {
                    dio->di_status |= ZLV_DIO_STATUS_IO_ERROR;
                    dio->di_syserr = errno;
                }
            }
            // Counts only bytes really transferred; zeros filled in behind them are not included.
            dio->di_done = done;
        }
        // Reached on success and failure alike, also when no file is open. The request is not
        // touched after this call.
        dio_complete(dio);
    };
    // Without a worker the request runs right here, so its completion is called before Submit
    // returns.
    if (dio->di_worker)
        dio->di_worker->Post(std::move(run));
    else
        run();
}

void CCommonFile::SubmitNext(ZlvDio* dio)
{
    Submit(dio);
}

void CCommonFile::Prefetch(uint32_t length, uint64_t offset)
{
    // Only a hint to the page cache, so its result is ignored.
    if (IsOpened())
        posix_fadvise(m_Main->fd, (off_t)offset, length, POSIX_FADV_WILLNEED);
}

uint64_t CCommonFile::Seek(uint64_t offset, int whence)
{
    if (!IsOpened()) {
        Fail(EBADF);
        return ~0ULL;
    }
    off_t at = lseek(m_Main->fd, (off_t)offset, whence);
    if (at < 0) {
        Fail(errno);
        // All bits set marks failure, since 0 is a valid position.
        return ~0ULL;
    }
    return (uint64_t)at;
}

ZLV_RESULT CCommonFile::Flush()
{
    if (!IsOpened()) {
        Fail(EBADF);
        return ZLV_FILE_E_NOT_OPENED;
    }
    if (fdatasync(m_Main->fd) < 0) {
        // Devices and special files cannot sync; that is not a lost write.
        if (errno == EINVAL || errno == EROFS)
            return 0;
        Fail(errno);
        return ZLV_FILE_E_IO;
    }
    return 0;
}

bool CCommonFile::SetEndOfFile(uint64_t size)
{
    if (!IsOpened())
        return Fail(EBADF);
    int rc;
    do
        rc = ftruncate(m_Main->fd, (off_t)size);
    while (rc < 0 && errno == EINTR);
    return rc == 0 || Fail(errno);
}

uint64_t CCommonFile::GetSize()
{
    if (!IsOpened()) {
        Fail(EBADF);
        return ~0ULL;
    }
    struct stat st;
    if (fstat(m_Main->fd, &st) < 0) {
        Fail(errno);
        return ~0ULL;
    }
    // For a block device st_size does not give the capacity, so the kernel is asked for it in
    // bytes.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(m_Main->fd, BLKGETSIZE64, &bytes) < 0) {
            Fail(errno);
            return ~0ULL;
        }
        return bytes;
    }
    return (uint64_t)st.st_size;
}

ZLV_RESULT CCommonFile::Allocate(uint64_t offset, uint64_t length)
{
    if (!IsOpened()) {
        Fail(EBADF);
        return ZLV_FILE_E_NOT_OPENED;
    }
    int rc;
    // Mode 0 also raises the file size when the range ends beyond it.
    do
        rc = fallocate(m_Main->fd, 0, (off_t)offset, (off_t)length);
    while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return 0;
    Fail(errno);
    // Tests the code Fail has stored. Callers can thus tell a kernel or file system without
    // preallocation from a full disk.
    switch (m_nLastError) {
    case ENOSYS:
        return ZLV_FILE_E_NO_KERNEL_PREALLOC;
    case EOPNOTSUPP:
        return ZLV_FILE_E_NO_FS_PREALLOC;
    case ENOSPC:
        return ZLV_FILE_E_NO_SPACE;
    default:
        return ZLV_FILE_E_IO;
    }
}

void CCommonFile::SetCachingPolicy(uint32_t policy)
{
    if (!IsOpened())
        return;
    const int fd = m_Main->fd;
    if (policy == ZLV_CACHING_BUFFERED) {
        int flags = fcntl(fd, F_GETFL);
        // Direct I/O is only ever switched off here; no policy turns it on.
        if (flags >= 0 && (flags & O_DIRECT))
            fcntl(fd, F_SETFL, flags & ~O_DIRECT);
    } else if (policy == ZLV_CACHING_SEQUENTIAL) {
        // Offset 0 with length 0 covers the whole file.
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    } else {
        posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
    }
}
