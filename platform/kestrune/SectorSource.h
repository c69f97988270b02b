#pragma once
// Where the disk API reads sectors from: a local device or file, a disk that the engine hands
// over, or a view of another source (a partition, the segments of a logical volume). Every reader
// of the disk API (tables, libblkid, libext2fs, snapshots, clones) goes through this interface.

#include <stdint.h>
#include <sys/types.h>

#include <QByteArray>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kestrune/IAbstractDiskImage.h"
#include "platform/kestrune/WrapError.h"

namespace Zolvane {
namespace Kestrune {

class ISectorSource {
public:
    virtual ~ISectorSource() = default;
    virtual uint32_t SectorSize() const = 0;
    virtual uint64_t Sectors() const = 0;
    // count sectors from start; false (logged) when the range leaves the source or the read fails.
    virtual bool Read(uint64_t start, uint64_t count, void* buffer) = 0;
    // For log lines.
    virtual QByteArray Name() const = 0;
    // Reads may run on several threads at once.
    virtual bool ConcurrentReads() const { return false; }

    bool InRange(uint64_t start, uint64_t count) const { return start <= Sectors() && count <= Sectors() - start; }
};

// length bytes from a byte offset, whatever the alignment.
bool ReadBytes(ISectorSource& source, uint64_t offset, size_t length, void* buffer);

// Lets every read of the device sources that share it be stopped at once: from Stop on, a read
// that has not begun fails at once. A read already under way cannot be taken back (the kernel lets
// nobody interrupt it), so Stop names those, for words on what is left running. Any thread.
class ReadGate {
public:
    // False once stopped; otherwise the read of `device` counts as under way until Leave.
    bool Enter(const QByteArray& device);
    void Leave(const QByteArray& device);
    // Refuses every read from now on; the devices that reads are under way on, each once.
    std::vector<QByteArray> Stop();
    bool IsStopped() const;

private:
    mutable std::mutex m_mutex;
    bool m_bStopped = false;
    std::map<QByteArray, int> m_Reading;   // reads under way per device
};

// A block device or a plain file, opened read-only. Reads bypass the page cache where the file
// system allows it, so that data a mounted file system wrote is seen as it is on the device.
class CDeviceSource : public ISectorSource {
public:
    // With a gate, every read passes it (ReadGate).
    static std::unique_ptr<CDeviceSource> Open(const QByteArray& path, CWrapError& error,
                                               std::shared_ptr<ReadGate> gate = nullptr);
    ~CDeviceSource() override;

    uint32_t SectorSize() const override { return m_uiSectorSize; }
    uint64_t Sectors() const override { return m_ullSectors; }
    bool Read(uint64_t start, uint64_t count, void* buffer) override;
    QByteArray Name() const override { return m_Path; }
    bool ConcurrentReads() const override { return true; }
    // The device number of a block device; 0 for a file.
    dev_t Device() const { return m_Device; }

private:
    CDeviceSource(int fd, QByteArray path) : m_nFd(fd), m_Path(std::move(path)) {}
    bool Transfer(uint64_t offset, size_t length, void* buffer);
    bool DropDirect();

    int m_nFd;
    QByteArray m_Path;
    std::shared_ptr<ReadGate> m_pGate;
    std::atomic<bool> m_bRefusalLogged{false};
    std::atomic<bool> m_bDirect{false};
    uint32_t m_uiSectorSize = 512;
    uint64_t m_ullSectors = 0;
    dev_t m_Device = 0;
};

// A disk the engine hands over; not owned.
class CImageSource : public ISectorSource {
public:
    // Null when the disk's parameters cannot be read or make no sense.
    static std::unique_ptr<CImageSource> Create(IAbstractDiskImage* image, const QByteArray& name, CWrapError& error);

    uint32_t SectorSize() const override { return m_uiSectorSize; }
    uint64_t Sectors() const override { return m_ullSectors; }
    bool Read(uint64_t start, uint64_t count, void* buffer) override;
    QByteArray Name() const override { return m_Name; }

private:
    CImageSource(IAbstractDiskImage* image, QByteArray name) : m_pImage(image), m_Name(std::move(name)) {}

    IAbstractDiskImage* m_pImage;
    QByteArray m_Name;
    uint32_t m_uiSectorSize = 0;
    uint64_t m_ullSectors = 0;
};

// Sectors [first, first + count) of another source, which must outlive the view.
class CRangeSource : public ISectorSource {
public:
    CRangeSource(ISectorSource& base, uint64_t first, uint64_t count, QByteArray name)
        : m_Base(base), m_ullFirst(first), m_ullCount(count), m_Name(std::move(name)) {}

    uint32_t SectorSize() const override { return m_Base.SectorSize(); }
    uint64_t Sectors() const override { return m_ullCount; }
    bool Read(uint64_t start, uint64_t count, void* buffer) override;
    QByteArray Name() const override { return m_Name; }
    bool ConcurrentReads() const override { return m_Base.ConcurrentReads(); }

private:
    ISectorSource& m_Base;
    uint64_t m_ullFirst;
    uint64_t m_ullCount;
    QByteArray m_Name;
};

// Consecutive pieces of other sources, one after the other (the segments of a logical volume).
class CSegmentSource : public ISectorSource {
public:
    struct Segment {
        ISectorSource* base;
        uint64_t baseStart;   // sectors of base
        uint64_t count;
    };

    // All bases share one sector size; the segments cover the volume in order.
    CSegmentSource(uint32_t sectorSize, std::vector<Segment> segments, QByteArray name);

    uint32_t SectorSize() const override { return m_uiSectorSize; }
    uint64_t Sectors() const override { return m_ullSectors; }
    bool Read(uint64_t start, uint64_t count, void* buffer) override;
    QByteArray Name() const override { return m_Name; }
    bool ConcurrentReads() const override;

private:
    uint32_t m_uiSectorSize;
    std::vector<Segment> m_Segments;
    uint64_t m_ullSectors = 0;
    QByteArray m_Name;
};

// A 4096-byte aligned heap block for reads that bypass the page cache.
struct AlignedBlock {
    explicit AlignedBlock(size_t bytes);
    ~AlignedBlock();
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
    uint8_t* data = nullptr;
    size_t size = 0;
};

extern const char kLogCategory[];

}   // namespace Kestrune
}   // namespace Zolvane
