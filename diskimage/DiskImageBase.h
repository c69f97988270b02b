#pragma once
// What every image class shares: the platform file object, path, flags, parameters, parent, and
// the data area that every direct operation is checked against.

#include <atomic>

#include "diskimage/IDiskImage.h"

class CDiskImageBase : public IDiskImage {
public:
    CDiskImageBase();
    ~CDiskImageBase() override;

    DiskImageResult FlushCache() override;
    DiskImageResult Compact(const uint8_t* bitmap, uint32_t blockSize, const Callbacker& progress) override;
    DiskImageResult IncreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    DiskImageResult DecreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    DiskImageResult SetCachingPolicy(uint32_t policy) override;
    bool IsCompactable() const override;
    DiskImageResult FlushOffsets() override;
    bool IsDirty() const override;
    uint64_t GetDirectOffset(uint64_t sector) override;
    void Submit(ZlvDio* dio) override;
    void Prefetch(uint32_t length, uint64_t sector) override;
    DiskImageResult WriteDirect(void* buffer, uint32_t length, uint64_t fileSector) override;
    DiskImageResult ReadDirect(void* buffer, uint32_t length, uint64_t fileSector) override;
    DiskImageResult CheckConsistency(uint32_t flags, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                const Callbacker& progress) override;
    QString GetName() const override;
    DiskImageResult FilterImage(const QString& target, FilterAction action, void* data) override;
    ICommonFile* GetAdjustedHandle(uint64_t offset, int& result) override;

    virtual bool IsOpened();
    virtual void SetParent(IImageCallback* parent);
    // Bytes; valid only while the image is open.
    virtual uint64_t GetFileSize() const;
    virtual void DeinitBase();
    // Zeros over [startSector, startSector + sectors); preallocates instead when the range starts
    // at the end of the file and the host can.
    virtual DiskImageResult FillFileRange(uint64_t startSector, uint64_t sectors, const Callbacker& progress);
    virtual void SetDataStart(uint64_t offset);
    virtual void SetDataEnd(uint64_t offset);
    virtual bool IsValidOp(uint64_t offset, uint32_t length) const;
    virtual bool CheckOpArea(uint64_t offset, uint32_t length, const char* operation);
    virtual void MarkImageToCheckConsistency();

    static uint32_t GetAccessMode(uint32_t flags);
    static uint32_t GetShareMode(uint32_t flags);
    static DiskImageResult CreateFileAbstraction(uint32_t flags, ICommonFile*& file, IImageCallback* parent);
    static DiskImageResult OpenFile(const QString& path, uint32_t flags, bool create, IImageCallback* parent,
                               ICommonFile*& file);
    // A new empty image with the source's parameters; no data is copied.
    static DiskImageResult CloneImage(IDiskImage* source, const QString& name);

    // Hands a failure code (or a progress value) to whoever listens to progress; the listener's answer.
    static bool Report(const Callbacker& progress, DiskImageResult code);
    static bool Report(const Callbacker& progress, int thousandths);
    // A result of the file layer as this library's code; ioFailure stands for a refused request.
    static DiskImageResult FileResult(ZLV_RESULT fileCode, DiskImageResult ioFailure);

protected:
    // Closes after a failure that is already the caller's answer, or from a destructor, where no
    // one hears a second one; a close logs what it could not write.
    void CloseQuietly() { static_cast<void>(Close()); }
    struct DataArea {
        std::atomic<uint64_t> Start{0};
        std::atomic<uint64_t> End{~0ULL};
    };

    ICommonFile* m_pFile = nullptr;
    QString m_Path;
    uint32_t m_Flags = 0;
    _Parameters m_Params;
    IImageCallback* m_pCallback = nullptr;
    bool m_bOpenedCorrectly = false;
    DataArea m_DataArea;

    // FillFileRange without the final report.
    DiskImageResult FillRange(uint64_t startSector, uint64_t sectors, const Callbacker& progress);

    // Process-wide: cleared for good the first time the kernel cannot preallocate.
    static std::atomic<bool> s_bTryPreallocate;
};
