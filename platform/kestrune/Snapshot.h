#pragma once
// The snapshot of one volume: its runs of used sectors (ext) or of all sectors, read while the
// file system stays as it was. A mounted read-write file system is frozen from Init to Release.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kestrune/ExtFs.h"
#include "platform/kestrune/FreezeShare.h"
#include "platform/kestrune/Volume.h"

namespace Zolvane {
namespace Kestrune {

class CSnapshot : public ISnapshot {
public:
    static constexpr uint32_t kDefaultMaxRun = 4096;

    // source and placement describe the volume, which must outlive the snapshot; `volume` is its
    // object, for the copies that hold a freeze across the snapshots of several volumes (null: none).
    CSnapshot(ISectorSource& source, FsType type, const HostPlacement& placement, const IVolume* volume = nullptr);

    void SetReadMode(bool raw, uint32_t maxRunSectors) override;
    void SetFreezeMode(uint32_t mode) override;
    bool Init(uint64_t& sectors, CWrapError& error) override;
    uint32_t GetBlockUnit() const override { return m_uiUnit; }
    bool ReadNext(void* buffer, uint64_t capacity, uint64_t& offset, uint64_t& count, CWrapError& error) override;
    bool CanLend() const override { return m_Source.ConcurrentReads(); }
    bool LendNext(uint64_t capacity, std::shared_ptr<const uint8_t>& data, uint64_t& offset, uint64_t& count,
                  CWrapError& error) override;
    bool HoldsFreeze() const override { return m_pFreezer && m_pFreezer->IsFrozen(); }
    void Release() override;

    ~CSnapshot() override;

private:
    struct Cursor {
        uint64_t block = 0;     // ext: the next block to look at
        uint64_t covered = 0;   // sectors before this one were delivered or skipped
    };
    // Where the reading ahead stands: the run being cut into pieces and the cursor after it.
    struct Plan {
        Cursor cursor;
        uint64_t runStart = 0;
        uint64_t runLeft = 0;
    };
    // Up to maxRun sectors of one run, read ahead of the caller.
    struct Piece {
        enum State { Reading, Ready, Failed, End } state = Reading;
        uint64_t start = 0;
        uint64_t count = 0;
        uint64_t runEnd = 0;   // the run goes on in the next piece up to here
        Plan before;           // to read the piece again after a failure
        std::shared_ptr<AlignedBlock> data;
    };
    // Blocks read into, used again once nobody holds them: a heap that took a new one for every
    // piece would grow with the disk. Lent blocks come back after the snapshot may have gone.
    class BlockPool {
    public:
        static std::shared_ptr<AlignedBlock> Take(const std::shared_ptr<BlockPool>& pool, size_t bytes);

    private:
        static constexpr size_t kKept = 8;
        std::mutex m_Mutex;
        std::vector<std::unique_ptr<AlignedBlock>> m_Spare;
    };
    // Pieces read ahead at most; their readers.
    static constexpr size_t kReadAhead = 4;
    static constexpr size_t kReaders = 2;

    // The next run of sectors to deliver after cursor; false when none is left.
    bool NextRun(Cursor& cursor, uint64_t& start, uint64_t& count) const;
    bool PrepareMount(CWrapError& error);
    // The copy moved on (see CFreezer::Progress); true without a freeze.
    bool Progress();
    // Fails with the words of what thawed or wrote to the file systems before the copy was done.
    bool LostFrozenState(CWrapError& error) const;
    // Nothing is left to read: true when everything read is of the freeze's moment, for sure.
    bool Ended(CWrapError& error);
    // A source read on one thread only is read by the caller, piece by piece.
    bool ReadNextHere(void* buffer, uint64_t capacity, uint64_t& offset, uint64_t& count, CWrapError& error);
    bool Reread(size_t index, CWrapError& error);
    void StartReaders();
    void StopReaders();
    void ReadAhead();
    // Waits until the front piece and those after it up to `through` (> 0) sectors from its start
    // are read, or one of them failed: how many pieces that takes, the last one read or failed.
    size_t WaitFor(std::unique_lock<std::mutex>& lock, uint64_t through);
    // The start of the next run ahead and how much of it one call delivers at most; false with
    // count 0 at the end. The caller holds the lock; the readers run.
    bool NextAhead(std::unique_lock<std::mutex>& lock, uint64_t& at, uint64_t& count);
    // n sectors of the front pieces were given out; pieces given out whole are dropped.
    void Delivered(std::unique_lock<std::mutex>& lock, uint64_t n);

    ISectorSource& m_Source;
    const FsType m_Type;
    const HostPlacement m_Placement;
    bool m_bRaw = false;
    uint32_t m_uiMaxRun = kDefaultMaxRun;
    uint32_t m_uiFreezeMode = 0;
    bool m_bInitialised = false;
    bool m_bReadWhole = false;   // to its end, of the freeze's moment
    const IVolume* const m_pVolume;
    // Shared with the snapshots of the other volumes its file systems write to (FreezeShare.h).
    std::shared_ptr<CFreezer> m_pFreezer;
    std::unique_ptr<CExtFs> m_pFs;
    uint32_t m_uiUnit = 1;
    // Where the reading stands; read ahead, the plan and the pieces are the readers', under
    // m_Mutex, with a generation that changes when the pieces are thrown away after a failure.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    Plan m_Plan;
    bool m_bPlanEnded = false;
    bool m_bStopping = false;
    uint64_t m_ullGeneration = 0;
    std::deque<std::shared_ptr<Piece>> m_Pieces;
    const std::shared_ptr<BlockPool> m_Pool = std::make_shared<BlockPool>();
    uint64_t m_ullDelivered = 0;   // sectors of the front piece already given out
    std::vector<std::thread> m_Readers;
};

}   // namespace Kestrune
}   // namespace Zolvane
