#include "agent/migration/VolSnapMig.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

#include "agent/migration/AbstractDiskImageByIface.h"
#include "common/Logger.h"
#include "platform/kestrune/Resizer.h"

using namespace Zolvane::Kestrune;

namespace {

const char kLog[] = "AgentCore";

typedef std::list<SmartPtr<DiskOp>> OpList;

// Milliseconds of a monotonic clock: the statistics must not jump with the wall clock.
uint64_t NowMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Adds the milliseconds that the enclosing block takes to `sum`.
class TimeTo {
public:
    explicit TimeTo(uint64_t& sum) : m_sum(sum), m_start(NowMs()) {}
    ~TimeTo() { m_sum += NowMs() - m_start; }

private:
    uint64_t& m_sum;
    const uint64_t m_start;
};

void MoveAll(OpList& from, OpList& to)
{
    to.splice(to.end(), from);
}

// One attempt of moving the snapshot's blocks. Three first-in-first-out lists: ready (read, not
// posted), posted (posted, send not yet confirmed) and awaiting (sent, reply not yet received).
// A block is posted as soon as it is read, and the next one read while it is on the wire: reading
// runs ahead of the sends up to the transfer cache, and waits only when the cache is full, so the
// copy goes at the slower of the disk and the wire.
class SnapshotTransfer {
public:
    // `stopped` is told the result as soon as the blocks stop moving, before anything is waited for.
    SnapshotTransfer(ISnapshot& snapshot, Rmdi::ImageIo& io, uint64_t start, OpList& pending, VolumeProgress& progress,
                     std::function<void(AgentStatus)> stopped)
        : m_snapshot(snapshot), m_io(io), m_start(start), m_pending(pending), m_progress(progress),
          m_sectorSize(io.GetSectorSize()), m_stopped(std::move(stopped))
    {
    }

    AgentStatus Run();

private:
    enum class Next { Step, End };

    Next Step();
    Next Read();
    Next SendFront();
    Next ConfirmFrontSent();
    Next CollectReplies();
    Next CheckFlush();
    void Finish();
    Next Fail(AgentStatus result)
    {
        m_result = result;
        return Next::End;
    }
    // The named statuses of the transport's calls and of this transfer.
    template <typename Named>
    Next Fail(Named result)
    {
        return Fail(agentStatus(result));
    }
    // A failure of the snapshot: its words (a thawed file system) go to the client. An interrupt
    // thaws the source at once: a read that failed for it is the interrupt.
    Next Fail(const CWrapError& error)
    {
        AgentStatus interrupted = AgentStatus::Success;
        if (m_progress.IsInterrupted(interrupted)) {
            log_release("", kLog, 0, "Migration FS volume data was interrupted with code : 0x%X", toErrStatus(interrupted));
            return Fail(interrupted);
        }
        if (!error.GetText().empty())
            m_progress.tracker->owner->SetItemFailureText(error.GetText());
        return Fail(MigrationStatus::FailureOf(error));
    }

    ISnapshot& m_snapshot;
    Rmdi::ImageIo& m_io;
    const uint64_t m_start;
    OpList& m_pending;
    VolumeProgress& m_progress;
    const uint32_t m_sectorSize;
    const std::function<void(AgentStatus)> m_stopped;

    AgentStatus m_result = AgentStatus::Success;
    uint64_t m_unit = 1;
    bool m_eof = false;
    uint64_t m_freeCache = VolSnapMig::kCacheSectors;
    OpList m_ready, m_posted, m_awaiting;
    // The last flush asked for, its reply not yet seen.
    SmartPtr<Rmdi::ImageIo::Job> m_flush;
    uint64_t m_bytesRead = 0, m_readMs = 0, m_postMs = 0, m_waitSendMs = 0, m_waitReplyMs = 0, m_bytesPosted = 0;
};

AgentStatus SnapshotTransfer::Run()
{
    log_release("", kLog, 0, "Starting FS volume migration ...");
    m_unit = std::max<uint64_t>(1, m_snapshot.GetBlockUnit());
    MoveAll(m_pending, m_ready);
    for (const SmartPtr<DiskOp>& op : m_ready)
        m_freeCache -= std::min(m_freeCache, op->count);
    if (m_unit > VolSnapMig::kCacheSectors) {
        // No read would ever fit the cache.
        log_release("", kLog, 0, "Error: Snapshot block unit %llu exceeds the transfer cache of %llu sectors",
                    (unsigned long long)m_unit, (unsigned long long)VolSnapMig::kCacheSectors);
        m_result = agentStatus(Global::ErrorFailed);
    } else {
        while (Step() == Next::Step) {
        }
    }
    m_stopped(m_result);
    Finish();
    return m_result;
}

SnapshotTransfer::Next SnapshotTransfer::Step()
{
    AgentStatus code = AgentStatus::Success;
    if (m_progress.IsInterrupted(code)) {
        log_release("", kLog, 0, "Migration FS volume data was interrupted with code : 0x%X", toErrStatus(code));
        return Fail(code);
    }
    if (m_ready.empty()) {
        if (m_eof && m_posted.empty() && m_awaiting.empty()) {
            if (m_flush && CheckFlush() == Next::End)
                return Next::End;
            log_release("", kLog, 0, "No more blocks to read, send and wait, FS volume migration complete");
            return Next::End;
        }
        if (!m_eof && Read() == Next::End)
            return Next::End;
    }
    if (!m_ready.empty() && SendFront() == Next::End)
        return Next::End;
    return CollectReplies();
}

SnapshotTransfer::Next SnapshotTransfer::Read()
{
    CWrapError error;
    uint64_t offset = 0, count = 0;
    if (!m_snapshot.ReadNext(nullptr, 0, offset, count, error)) {
        log_release("", kLog, 0, "Error: Failed to get next block size with error : 0x%X", toErrStatus(MigrationStatus::FailureOf(error)));
        return Fail(error);
    }
    ZLV_LOG(3, kLog, "Next data block size %llu, free cache size %llu", (unsigned long long)count,
            (unsigned long long)m_freeCache);
    if (count == 0) {
        log_release("", kLog, 0, "No more blocks to read from snapshot");
        m_eof = true;
        return Next::Step;
    }
    m_eof = false;
    uint64_t capacity = 0;
    if (m_freeCache >= count || m_freeCache >= m_unit) {
        capacity = std::min({count, VolSnapMig::kMaxReadSectors, m_freeCache});
        capacity = (capacity + m_unit - 1) / m_unit * m_unit;
        // Rounding up must not take more than the cache has left.
        if (capacity > m_freeCache)
            capacity = m_freeCache / m_unit * m_unit;
    }
    if (capacity == 0) {
        ZLV_LOG(3, kLog, "Warning: DiskOp cache is full, postpone read op");
        return Next::Step;
    }
    // A snapshot that reads ahead lends its blocks; any other reads into a buffer of the block's.
    const bool lend = m_snapshot.CanLend();
    SmartPtr<DiskOp> op(new (std::nothrow) DiskOp);
    if (!op || (!lend && !op->Allocate(capacity * m_sectorSize))) {
        log_release("", kLog, 0, "Error: Memory allocation failed");
        return Fail(Global::ErrorNoMemory);
    }
    ZLV_LOG(3, kLog, "Reading from snapshot ...");
    bool read = false;
    {
        TimeTo time(m_readMs);
        read = lend ? m_snapshot.LendNext(capacity, op->lent, offset, count, error)
                    : m_snapshot.ReadNext(op->Data(), capacity, offset, count, error);
    }
    if (!read || count > capacity) {
        const AgentStatus failure = read ? agentStatus(Global::ErrorFailed) : MigrationStatus::FailureOf(error);
        log_release("", kLog, 0, "Error: Failed to read next block from snapshot with error : 0x%X",
                    toErrStatus(failure));
        return read ? Fail(failure) : Fail(error);
    }
    if (count == 0) {
        log_release("", kLog, 0, "No more blocks to read from snapshot");
        m_eof = true;
        return Next::Step;
    }
    m_bytesRead += count * m_sectorSize;
    op->start = m_start + offset;
    op->count = count;
    m_ready.push_back(op);
    m_freeCache -= count;
    return Next::Step;
}

SnapshotTransfer::Next SnapshotTransfer::ConfirmFrontSent()
{
    ZLV_LOG(3, kLog, "Wait for job send ...");
    AgentStatus sent;
    {
        TimeTo time(m_waitSendMs);
        sent = m_io.WaitSent(m_posted.front()->job);
    }
    if (sent != Global::ErrorSuccess) {
        log_release("", kLog, 0, "Error: Wait for job send failed, error code : 0x%X", toErrStatus(sent));
        return Fail(sent);
    }
    m_awaiting.splice(m_awaiting.end(), m_posted, m_posted.begin());
    return Next::Step;
}

SnapshotTransfer::Next SnapshotTransfer::SendFront()
{
    DiskOp& op = *m_ready.front();
    ZLV_LOG(3, kLog, "Sending data block ...");
    AgentStatus posted;
    {
        TimeTo time(m_postMs);
        posted = m_io.WriteAsync(op.start, op.count, op.Bytes(), op.job);
    }
    if (posted != Global::ErrorSuccess) {
        log_release("", kLog, 0, "Error: Failed to write async disk with error : 0x%X", toErrStatus(posted));
        return Fail(posted);
    }
    const uint64_t bytes = op.count * m_sectorSize;
    m_posted.splice(m_posted.end(), m_ready, m_ready.begin());
    if (m_bytesPosted % VolSnapMig::kFlushBytes + bytes >= VolSnapMig::kFlushBytes) {
        // The flush before has long been answered; its reply says whether the image still holds
        // what was written up to it.
        if (m_flush && CheckFlush() == Next::End)
            return Next::End;
        ZLV_LOG(3, kLog, "Need to send flush request ...");
        const AgentStatus requested = m_io.FlushAsync(m_flush);
        if (requested != Global::ErrorSuccess) {
            log_release("", kLog, 0, "Warning: Failed to request disk image flush operation, error : 0x%X",
                        toErrStatus(requested));
            m_flush.reset();
        }
    }
    m_bytesPosted += bytes;
    return Next::Step;
}

SnapshotTransfer::Next SnapshotTransfer::CollectReplies()
{
    // Replies are waited for only when the cache has no room for a read (block units of tens of
    // thousands of sectors included), or when everything is read; a block's send is confirmed
    // before its reply is waited for, so that awaiting holds sent blocks only.
    while ((!m_awaiting.empty() || !m_posted.empty()) && (m_freeCache < m_unit || (m_eof && m_ready.empty()))) {
        if (m_awaiting.empty() && ConfirmFrontSent() == Next::End)
            return Next::End;
        ZLV_LOG(3, kLog, "Wait for job reply ...");
        const SmartPtr<DiskOp> op = m_awaiting.front();
        AgentStatus replied;
        {
            TimeTo time(m_waitReplyMs);
            replied = m_io.WaitReply(op->job);
        }
        if (replied != Global::ErrorSuccess) {
            log_release("", kLog, 0, "Error: Write async result error code : 0x%X", toErrStatus(replied));
            return Fail(replied);
        }
        m_awaiting.pop_front();
        m_progress.Advance(op->count);
        m_freeCache += op->count;
    }
    return Next::Step;
}

// A flush that failed means blocks acknowledged before it may never reach the image's disk.
SnapshotTransfer::Next SnapshotTransfer::CheckFlush()
{
    const AgentStatus flushed = m_io.WaitReply(m_flush);
    m_flush.reset();
    if (flushed != Global::ErrorSuccess) {
        log_release("", kLog, 0, "Error: Disk image flush failed with error : 0x%X", toErrStatus(flushed));
        return Fail(flushed);
    }
    return Next::Step;
}

void SnapshotTransfer::Finish()
{
    if (m_bytesRead && m_readMs) {
        log_release("", kLog, 0, "Read FS snapshot stats : bytes %llu, msec elapsed %llu", (unsigned long long)m_bytesRead,
                    (unsigned long long)m_readMs);
        log_release("", kLog, 0, "Read FS snapshot speed : %.2f Mb/sec", double(m_bytesRead * 1000 / m_readMs) / 1048576);
        log_release("", kLog, 0, "Data send : posting %llu(%llu), waiting for send %llu(%llu), waiting reply %llu(%llu)",
                    (unsigned long long)(m_postMs / 1000), (unsigned long long)m_postMs,
                    (unsigned long long)(m_waitSendMs / 1000), (unsigned long long)m_waitSendMs,
                    (unsigned long long)(m_waitReplyMs / 1000), (unsigned long long)m_waitReplyMs);
    }
    if (m_result == Global::ErrorSuccess) {
        log_release("", kLog, 0, "FS volume migration - succeeded");
        return;
    }
    log_release("", kLog, 0, "Error: FS volume migration failed with error : 0x%X", toErrStatus(m_result));
    if (!m_posted.empty()) {
        ZLV_LOG(3, kLog, "We have unfinished send jobs, will wait");
        // The transfer has failed already: the wait only lets the last write settle before its
        // buffer is kept for the resume, and its answer changes nothing.
        static_cast<void>(m_io.WaitReply(m_posted.back()->job));
        ZLV_LOG(3, kLog, "wait unfinished jobs - done");
    }
    MoveAll(m_awaiting, m_pending);
    MoveAll(m_posted, m_pending);
    MoveAll(m_ready, m_pending);
    for (const SmartPtr<DiskOp>& op : m_pending)
        op->job.reset();
}

}   // namespace

VolSnapMig::VolSnapMig(IVolume* volume, const SmartPtr<CRsmMigServerCtx::ProgressTracker>& tracker)
    : progress(tracker), m_pVolume(volume)
{
}

VolSnapMig::~VolSnapMig()
{
    if (m_pSnapshot)
        m_pSnapshot->Release();
}

AgentStatus VolSnapMig::OpenSnapshot()
{
    CWrapError error;
    ISnapshot* snapshot = m_pVolume->CreateSnapshot(error);
    if (!snapshot) {
        log_release("", kLog, 0, "Error: Failed to create snapshot interface with error : 0x%X", toErrStatus(MigrationStatus::FailureOf(error)));
        log_release("", kLog, 0, "Error: Failed to create/initialize snapshot for volume with error : 0x%X",
                    toErrStatus(MigrationStatus::FailureOf(error)));
        return MigrationStatus::FailureOf(error);
    }
    snapshot->SetReadMode(m_pVolume->GetFsInfo().type == FsUnknown, kSnapshotRunSectors);
    snapshot->SetFreezeMode(1);
    uint64_t sectors = 0;
    if (!snapshot->Init(sectors, error)) {
        log_release("", kLog, 0, "Error: Failed to initialize snapshot with error : 0x%X", toErrStatus(MigrationStatus::FailureOf(error)));
        snapshot->Release();
        // A file system that would not freeze is named to the client.
        progress.tracker->owner->SetItemFailureText(error.GetText());
        log_release("", kLog, 0, "Error: Failed to create/initialize snapshot for volume with error : 0x%X",
                    toErrStatus(MigrationStatus::FailureOf(error)));
        return MigrationStatus::FailureOf(error);
    }
    m_pSnapshot = snapshot;
    progress.Start(sectors);
    return AgentStatus::Success;
}

AgentStatus VolSnapMig::Migrate(Rmdi::ImageIo& io, uint64_t start, uint64_t size)
{
    // Blocks are sized in the volume's sectors and placed in the image's.
    if (m_pVolume->GetSectorSize() != io.GetSectorSize()) {
        log_release("", kLog, 0, "Error: Volume sector size %u differs from the disk image's %u", m_pVolume->GetSectorSize(),
                    io.GetSectorSize());
        return agentStatus(MigrationStatus::ErrImageSectorSize);
    }
    if (!m_pSnapshot) {
        const AgentStatus opened = OpenSnapshot();
        if (opened != Global::ErrorSuccess)
            return opened;
    }
    // A frozen source waits for nobody: its writers go on as soon as the blocks stop moving, before
    // a last reply is waited for, the image is checked or anyone hears of the end (unless the file
    // system keeps its journal on another volume still to be copied, whose copy holds its freeze).
    // What was read frozen is no longer the volume's state once it is thawed: a resumed copy of it
    // starts again from a new snapshot.
    bool thawedEarly = false;
    const auto stopped = [this, &thawedEarly](AgentStatus result) {
        if (!m_pSnapshot->HoldsFreeze())
            return;
        thawedEarly = result != Global::ErrorSuccess;
        m_pSnapshot->Release();
        m_pSnapshot = nullptr;
    };
    const AgentStatus result = SnapshotTransfer(*m_pSnapshot, io, start, m_Pending, progress, stopped).Run();
    if (thawedEarly && !m_Pending.empty()) {
        log_release("", kLog, 0, "The volume is thawed: %llu blocks read are dropped, a resumed copy starts again",
                    (unsigned long long)m_Pending.size());
        m_Pending.clear();
    }
    if (result != Global::ErrorSuccess) {
        log_release("", kLog, 0, "Error: Migrate FS volume failed with error : 0x%X", toErrStatus(result));
        return result;
    }
    CWrapError error;
    DiskImageFile::CAbstractDiskImageByIface image(io);
    if (!Resizer::RepairFsVolume(&image, start, size, error)) {
        log_release("", kLog, 0, "Error: Failed to repair FS volume, after migration, with error : 0x%X", toErrStatus(MigrationStatus::FailureOf(error)));
        return MigrationStatus::FailureOf(error);
    }
    return AgentStatus::Success;
}
