/*
 * Stands in for both ends of a volume copy, so that a test can run the pipeline without a disk or
 * a remote image. The volume creates a snapshot that walks the script's block list, and the image
 * object answers each request at once from its own counters and preset failures. A posted write
 * yields a job, which the caller hands back to wait for the send and then for the reply. Both ends
 * add to one event log, which gives the order of steps across them. Snapshots refer to the script
 * and the log, and jobs to a counter in the image object, so these must outlive them.
 */
#include "agent/migration/tests/ScriptedMigration.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace MigTest {

using namespace Zolvane::Kestrune;

namespace {

// Fires the failure when the counter reaches `at`, once.
bool Fires(int count, int& at, err_status_t status)
{
    // Callers count from 1, so an `at` of 0 never matches; a status of 0 also turns the failure
    // off.
    if (!status || count != at)
        return false;
    // Disarms the failure, so a retry that goes on with the same counter passes until a test sets
    // `at` again.
    at = 0;
    return true;
}

// The read position belongs to the snapshot but the read count to the script: a new snapshot
// starts again at the first block, while the count runs on.
class ScriptedSnapshot : public ISnapshot {
public:
    ScriptedSnapshot(SnapshotScript& script, EventLog& events) : m_script(script), m_events(events) {}

    void SetReadMode(bool raw, uint32_t) override { m_script.rawMode = raw; }
    void SetFreezeMode(uint32_t mode) override { m_script.freezeMode = mode; }
    bool Init(uint64_t& sectors, CWrapError& error) override
    {
        if (m_script.failInit)
            return error.Fail(m_script.failInit);
        // Adds up the blocks only, not the gaps: {0, 1} and {8, 1} give 2 here, while the volume's
        // size is 9.
        sectors = 0;
        for (const SnapshotScript::Block& b : m_script.blocks)
            sectors += b.count;
        return true;
    }
    uint32_t GetBlockUnit() const override { return m_script.unit; }
    bool CanLend() const override { return m_script.lend; }
    bool LendNext(uint64_t capacity, std::shared_ptr<const uint8_t>& data, uint64_t& offset, uint64_t& count,
                  CWrapError& error) override
    {
        std::shared_ptr<uint8_t> bytes(new uint8_t[capacity * m_script.sectorSize], std::default_delete<uint8_t[]>());
        if (!ReadNext(bytes.get(), capacity, offset, count, error))
            return false;
        // Keeps the bare address for comparison, which does not keep the bytes alive. At the end
        // of the blocks the count is 0 and nothing is noted.
        if (count)
            m_script.lent[offset] = bytes.get();
        data = bytes;
        return true;
    }
    bool ReadNext(void* buffer, uint64_t capacity, uint64_t& offset, uint64_t& count, CWrapError& error) override
    {
        offset = count = 0;
        // Without a buffer or capacity this is a query: it tells what is left of the current block
        // and moves nothing. After 4096 sectors of {0, 5000} it gives offset 4096, count 904.
        if (!buffer || capacity == 0) {
            if (Fires(++m_queries, m_script.failQueryAt, m_script.failQuery))
                return error.Fail(m_script.failQuery);
            if (m_block < m_script.blocks.size()) {
                offset = m_script.blocks[m_block].offset + m_done;
                count = m_script.blocks[m_block].count - m_done;
            }
            return true;
        }
        ++m_script.reads;
        m_script.capacities.push_back(capacity);
        // Fails before the position moves, so the next read on this snapshot delivers the same
        // sectors.
        if (Fires(m_script.reads, m_script.failReadAt, m_script.failRead)) {
            if (m_script.onFailedRead)
                m_script.onFailedRead();
            return error.Fail(m_script.failRead, m_script.failReadWords);
        }
        // Success with a count of 0 marks the end; the call has still been counted as a read.
        if (m_block >= m_script.blocks.size())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_script.readDelayMs));
        offset = m_script.blocks[m_block].offset + m_done;
        count = std::min(capacity, m_script.blocks[m_block].count - m_done);
        // Fills the sectors with the low byte of their offset, so a test can tell blocks apart:
        // offset 1000 is 0x3E8 and gives 0xE8.
        memset(buffer, int(offset & 0xFF), count * m_script.sectorSize);
        m_done += count;
        if (m_done == m_script.blocks[m_block].count) {
            ++m_block;
            m_done = 0;
        }
        m_events.add(QStringLiteral("read %1 %2").arg(offset).arg(count));
        return true;
    }
    bool HoldsFreeze() const override { return m_script.frozen; }
    void Release() override
    {
        if (m_script.frozen)
            m_events.add(QStringLiteral("thaw"));
        ++m_script.snapshotsReleased;
        // The snapshot frees itself, so it must come from `new` and must not be touched after this
        // call.
        delete this;
    }

private:
    SnapshotScript& m_script;
    EventLog& m_events;
    size_t m_block = 0;
    uint64_t m_done = 0;   // sectors of the current block read already
    int m_queries = 0;
};

}   // namespace

std::vector<SnapshotScript::Block> Blocks(int number, uint64_t count)
{
    std::vector<SnapshotScript::Block> blocks;
    for (int i = 0; i < number; ++i)
        blocks.push_back({uint64_t(i) * count, count});
    return blocks;
}

uint64_t ScriptedVolume::GetSizeInSectors() const
{
    uint64_t end = m_script.volumeSectors;
    for (const SnapshotScript::Block& b : m_script.blocks)
        end = std::max(end, b.offset + b.count);
    return end;
}

FsInfo ScriptedVolume::GetFsInfo()
{
    FsInfo info;
    info.type = m_script.fsType;
    return info;
}

ISnapshot* ScriptedVolume::CreateSnapshot(CWrapError& error)
{
    // A refused creation is not counted, unlike a snapshot that is created and then fails in Init.
    if (m_script.failCreate) {
        error.SetCode(m_script.failCreate);
        return nullptr;
    }
    ++m_script.snapshotsCreated;
    return new ScriptedSnapshot(m_script, m_events);
}

class ScriptedIo::Job : public Rmdi::ImageIo::Job {
public:
    Job(Rmdi::Operation op, uint64_t start, uint64_t count, int& unsent)
        : Rmdi::ImageIo::Job(op, {}), op(op), start(start), count(count), m_unsent(unsent)
    {
        ++m_unsent;
    }
    // A write given up unsent no longer counts.
    ~Job() override { MarkSent(); }
    // Sending, reply and destruction all end here; the flag makes sure that a job lowers the count
    // once.
    void MarkSent()
    {
        if (!sent)
            --m_unsent;
        sent = true;
    }
    const Rmdi::Operation op;
    const uint64_t start;
    const uint64_t count;
    bool sent = false;

private:
    int& m_unsent;
};

// The division rounds down: 4194304 sectors give 4161 with 16 left over, so the full sector count
// is passed as well.
ScriptedIo::ScriptedIo(EventLog& events, uint32_t sectorSize, uint64_t sectors)
    : Rmdi::ImageIo(nullptr, Rmdi::ImageParams{{16, 63, sectors / (16 * 63), sectorSize, sectors}, {63, 15, 0}}),
      m_events(events)
{
}

void ScriptedIo::Record(const QString& event)
{
    m_events.add(event);
    // The hook runs inside the request, after logging but before its outcome is decided, so a test
    // can change the state in mid-call.
    if (onEvent)
        onEvent(event);
}

AgentStatus ScriptedIo::Read(uint64_t start, void* buffer, uint64_t count)
{
    Record(QStringLiteral("image-read %1").arg(start));
    // Stays in force until the test clears it, unlike the counted failures.
    if (failImageRead != Global::ErrorSuccess)
        return failImageRead;
    memset(buffer, 0, count * GetSectorSize());
    return AgentStatus::Success;
}

AgentStatus ScriptedIo::Write(uint64_t start, const void*, uint64_t)
{
    Record(QStringLiteral("image-write %1").arg(start));
    return AgentStatus::Success;
}

bool ScriptedIo::GetParams(DiskImageFile::DiskParameters& out)
{
    out = Params().disk;
    return true;
}

AgentStatus ScriptedIo::WriteAsync(uint64_t start, uint64_t count, const void* buffer,
                                   SmartPtr<Rmdi::ImageIo::Job>& job)
{
    Record(QStringLiteral("write %1 %2").arg(start).arg(count));
    // Noted before the failure check, so a refused post leaves its address here too.
    postedBytes[start] = buffer;
    if (Fires(++m_writes, failWriteAt, failWrite))
        return toAgentStatus(failWrite);
    // Must come before the new job, which raises the count itself and would make a single write
    // look like two.
    if (m_unsent > 0)
        twoUnsent = true;
    job = SmartPtr<Rmdi::ImageIo::Job>(new Job(Rmdi::Operation::Write, start, count, m_unsent));
    return AgentStatus::Success;
}

AgentStatus ScriptedIo::WaitSent(const SmartPtr<Rmdi::ImageIo::Job>& job)
{
    // The cast holds only for jobs made by this object's WriteAsync or FlushAsync.
    auto& j = static_cast<Job&>(*job);
    Record(QStringLiteral("sent %1").arg(j.start));
    if (Fires(++m_sents, failSentAt, failSent))
        return toAgentStatus(failSent);
    j.MarkSent();
    return AgentStatus::Success;
}

AgentStatus ScriptedIo::WaitReply(const SmartPtr<Rmdi::ImageIo::Job>& job)
{
    auto& j = static_cast<Job&>(*job);
    // Flush replies have their own counter, so failReplyAt counts write replies alone.
    if (j.op == Rmdi::Operation::Flush) {
        Record(QStringLiteral("reply flush"));
        return Fires(++m_flushReplies, failFlushReplyAt, failFlushReply) ? toAgentStatus(failFlushReply)
                                                                          : AgentStatus::Success;
    }
    Record(QStringLiteral("reply %1").arg(j.start));
    if (Fires(++m_replies, failReplyAt, failReply))
        return toAgentStatus(failReply);
    // A reply implies the send, so a write whose send was never waited for leaves the unsent count
    // here.
    j.MarkSent();
    acknowledged[j.start] = j.count;
    return AgentStatus::Success;
}

AgentStatus ScriptedIo::FlushAsync(SmartPtr<Rmdi::ImageIo::Job>& job)
{
    Record(QStringLiteral("flush"));
    if (failFlush)
        return toAgentStatus(failFlush);
    Job* flush = new Job(Rmdi::Operation::Flush, 0, 0, m_unsent);
    flush->MarkSent();   // not a write: it does not count
    job = SmartPtr<Rmdi::ImageIo::Job>(flush);
    return AgentStatus::Success;
}

}   // namespace MigTest
