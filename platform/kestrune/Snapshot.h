#pragma once
// The snapshot of one volume: its runs of used sectors (ext) or of all sectors, read while the
// file system stays as it was. A mounted read-write file system is frozen from Init to Release.

#include <memory>

#include "platform/kestrune/ExtFs.h"
#include "platform/kestrune/Freezer.h"
#include "platform/kestrune/Volume.h"

namespace Zolvane {
namespace Kestrune {

class CSnapshot : public ISnapshot {
public:
    static constexpr uint32_t kDefaultMaxRun = 4096;

    // source and placement describe the volume, which must outlive the snapshot.
    CSnapshot(ISectorSource& source, FsType type, const HostPlacement& placement);

    void SetReadMode(bool raw, uint32_t maxRunSectors) override;
    void SetFreezeMode(uint32_t mode) override;
    bool Init(uint64_t& sectors, CWrapError& error) override;
    uint32_t GetBlockUnit() const override { return m_uiUnit; }
    bool ReadNext(void* buffer, uint64_t capacity, uint64_t& offset, uint64_t& count, CWrapError& error) override;
    void Release() override;

    ~CSnapshot() override;

private:
    struct Cursor {
        uint64_t block = 0;     // ext: the next block to look at
        uint64_t covered = 0;   // sectors before this one were delivered or skipped
    };
    // The next run of sectors to deliver after cursor; false when none is left.
    bool NextRun(Cursor& cursor, uint64_t& start, uint64_t& count) const;
    bool PrepareMount(CWrapError& error);

    ISectorSource& m_Source;
    const FsType m_Type;
    const HostPlacement m_Placement;
    bool m_bRaw = false;
    uint32_t m_uiMaxRun = kDefaultMaxRun;
    uint32_t m_uiFreezeMode = 0;
    bool m_bInitialised = false;
    CFreezer m_Freezer;
    std::unique_ptr<CExtFs> m_pFs;
    uint32_t m_uiUnit = 1;
    Cursor m_Cursor;
    uint64_t m_ullRunStart = 0;
    uint64_t m_ullRunLeft = 0;
};

}   // namespace Kestrune
}   // namespace Zolvane
