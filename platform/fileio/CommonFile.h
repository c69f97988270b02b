#pragma once
// ICommonFile over POSIX descriptors.

#include <memory>

#include "platform/fileio/ICommonFile.h"

class CCommonFile : public ICommonFile {
public:
    explicit CCommonFile(int kind);

    void Destroy() override;
    void Open(const QString& path, uint32_t mode, uint32_t share, uint32_t osFlags, void* reserved) override;
    bool AttachHandle(int fd) override;
    void Close() override;
    bool Write(const void* buffer, uint32_t length, uint32_t* done) override;
    bool ReadAt(void* buffer, uint32_t length, uint32_t* done, uint64_t offset) override;
    bool WriteAt(const void* buffer, uint32_t length, uint32_t* done, uint64_t offset) override;
    void Submit(ZlvDio* dio) override;
    void Prefetch(uint32_t length, uint64_t offset) override;
    uint64_t Seek(uint64_t offset, int whence) override;
    ZLV_RESULT Flush() override;
    bool SetEndOfFile(uint64_t size) override;
    uint64_t GetSize() override;
    ZLV_RESULT Allocate(uint64_t offset, uint64_t length) override;
    void SetCachingPolicy(uint32_t policy) override;
    bool IsOpened() override;
    int GetHandle(int, int, int) override;
    bool AttachExtraHandle(uint32_t index, int fd) override;
    int GetLastError() override;
    void SubmitNext(ZlvDio* dio) override;

    // A descriptor shared with queued requests: it is closed when the last of them lets go, so
    // a request still in the worker's queue never reaches a reused descriptor number.
    struct Handle {
        explicit Handle(int descriptor) : fd(descriptor) {}
        ~Handle();
        int fd;
    };

private:
    ~CCommonFile() override;
    bool Fail(int error);

    int m_nKind;
    std::shared_ptr<Handle> m_Main;
    std::shared_ptr<Handle> m_Extra[2];
    int m_nLastError = 0;
};
