#pragma once
// File object of the platform file layer: one per open image or device. Operations that fail
// leave the host error in errno and in GetLastError().

#include <QString>
#include <stdint.h>

#include "platform/fileio/FileIoErrors.h"

struct ZlvDio;

// File kinds for CreateSpecFile.
enum : int {
    ZLV_FILE_KIND_DEFAULT = -2,   // buffered I/O through the page cache
    ZLV_FILE_KIND_BUFFERED = 0,
    ZLV_FILE_KIND_DIRECT = 1,     // O_DIRECT: buffers, offsets and lengths aligned to 4096
};

// Caching policies for SetCachingPolicy.
enum : uint32_t {
    ZLV_CACHING_DEFAULT = 0,
    ZLV_CACHING_BUFFERED = 1,     // leave direct I/O: the host refused an unaligned request
    ZLV_CACHING_SEQUENTIAL = 2,   // long sequential writes, read-ahead is wasted
};

// Access mode bits for Open.
enum : uint32_t {
    ZLV_FILE_READ = 1,
    ZLV_FILE_WRITE = 2,
};

// Share modes for Open.
enum : uint32_t {
    ZLV_FILE_SHARE_NONE = 0,
    ZLV_FILE_SHARE_ALL = 1,
};

// Open flags (the values of the platform's 32-bit ABI).
enum : uint32_t {
    ZLV_FILE_O_CREAT = 0x40,
    ZLV_FILE_O_EXCL = 0x80,
    ZLV_FILE_O_LARGEFILE = 0x8000,
};

class ICommonFile {
public:
    // null for an unknown kind or when memory is exhausted; sectorSize must be 512.
    static ICommonFile* CreateSpecFile(int kind, uint32_t sectorSize);

    virtual void Destroy() = 0;
    // Success shows in IsOpened(). New files are created 0600. share NONE takes an exclusive
    // lock, ALL a shared one; a lock held elsewhere fails with EAGAIN (11).
    virtual void Open(const QString& path, uint32_t mode, uint32_t share, uint32_t osFlags, void* reserved) = 0;
    virtual bool AttachHandle(int fd) = 0;
    virtual void Close() = 0;
    virtual bool Write(const void* buffer, uint32_t length, uint32_t* done) = 0;
    virtual bool ReadAt(void* buffer, uint32_t length, uint32_t* done, uint64_t offset) = 0;
    virtual bool WriteAt(const void* buffer, uint32_t length, uint32_t* done, uint64_t offset) = 0;
    // Runs on dio->di_worker and completes there; without a worker, on the calling thread.
    virtual void Submit(ZlvDio* dio) = 0;
    virtual void Prefetch(uint32_t length, uint64_t offset) = 0;
    virtual uint64_t Seek(uint64_t offset, int whence) = 0;
    virtual ZLV_RESULT Flush() = 0;
    virtual bool SetEndOfFile(uint64_t size) = 0;
    virtual uint64_t GetSize() = 0;
    // ZLV_FILE_E_NO_KERNEL_PREALLOC, ZLV_FILE_E_NO_FS_PREALLOC, ZLV_FILE_E_NO_SPACE, or
    // ZLV_FILE_E_IO for any other refusal.
    virtual ZLV_RESULT Allocate(uint64_t offset, uint64_t length) = 0;
    virtual void SetCachingPolicy(uint32_t policy) = 0;
    virtual bool IsOpened() = 0;
    virtual int GetHandle(int, int, int) = 0;
    virtual bool AttachExtraHandle(uint32_t index, int fd) = 0;
    virtual int GetLastError() = 0;
    virtual void SubmitNext(ZlvDio* dio) = 0;

protected:
    virtual ~ICommonFile() {}
};
