#include "platform/kestrune/Snapshot.h"

#include <algorithm>
#include <cstring>

#include "common/Logger.h"

namespace Zolvane {
namespace Kestrune {

CSnapshot::CSnapshot(ISectorSource& source, FsType type, const HostPlacement& placement, const IVolume* volume)
    : m_Source(source), m_Type(type), m_Placement(placement), m_pVolume(volume)
{
}

CSnapshot::~CSnapshot()
{
    StopReaders();
    SnapshotReleased(m_pVolume, m_bReadWhole);
    m_pFreezer.reset();
}

bool CSnapshot::Progress()
{
    return !m_pFreezer || m_pFreezer->Progress();
}

void CSnapshot::SetReadMode(bool raw, uint32_t maxRunSectors)
{
    m_bRaw = raw;
    m_uiMaxRun = maxRunSectors ? maxRunSectors : kDefaultMaxRun;
}

void CSnapshot::SetFreezeMode(uint32_t mode)
{
    m_uiFreezeMode = mode;
}

// The sectors change under every file system that writes to them, in whichever mount namespace it
// is mounted: the volume's own, one of a volume built on it (the logical volumes of the group it is
// a physical volume of), or one in an image file on any of these: those mounted read-write are
// frozen together, the deepest first, or the snapshot is refused.
bool CSnapshot::PrepareMount(CWrapError& error)
{
    const QByteArray name = m_Source.Name();
    std::vector<FreezeTarget> targets;
    for (const MountedVolume& mounted : FindMountedVolumes(m_Placement)) {
        const QByteArray volume = mounted.volume.isEmpty() ? name : mounted.volume + " on " + name;
        // One that cannot be frozen (it lies deeper than the walk follows, or where it is mounted
        // is not known) refuses the copy: the copy would not be of one moment.
        if (!mounted.refusal.empty()) {
            log_release("", kLogCategory, 0, "The file system of %s cannot be frozen: %s", volume.constData(),
                        mounted.refusal.c_str());
            return error.Fail(KES_E_FREEZE,
                              "the file system of " + volume.toStdString() + " cannot be frozen: " + mounted.refusal);
        }
        if (!mounted.readWrite)
            continue;
        if (m_uiFreezeMode != 1) {
            log_release("", kLogCategory, 0, "Volume %s is mounted read-write at %s", volume.constData(),
                        mounted.mountPoint.constData());
            return error.Fail(KES_E_VOLUME_BUSY, "the file system of " + volume.toStdString() + " at " +
                                                     mounted.mountPoint.toStdString() + " is mounted read-write");
        }
        targets.push_back(FreezeTarget(mounted, volume));
    }
    if (targets.empty())
        return true;
    m_pFreezer = FreezeForSnapshot(m_pVolume, targets, name, error);
    return m_pFreezer != nullptr;
}

bool CSnapshot::Init(uint64_t& sectors, CWrapError& error)
{
    sectors = 0;
    if (m_bInitialised) {
        log_release("", kLogCategory, 0, "Snapshot of %s is initialised already", m_Source.Name().constData());
        return error.Fail(KES_E_STATE);
    }
    if (!PrepareMount(error))
        return false;
    m_uiUnit = 1;
    if (!m_bRaw && IsExtFs(m_Type)) {
        m_pFs = CExtFs::Open(m_Source, CExtFs::Full, error);
        if (!m_pFs || !m_pFs->Check(error)) {
            m_pFs.reset();
            m_pFreezer.reset();
            return false;
        }
        m_uiUnit = std::max<uint32_t>(1, m_pFs->BlockSize() / m_Source.SectorSize());
    }
    Cursor cursor;
    uint64_t start = 0, count = 0;
    while (NextRun(cursor, start, count))
        sectors += count;
    if (!Progress()) {
        LostFrozenState(error);
        m_pFs.reset();
        m_pFreezer.reset();
        return false;
    }
    m_Plan = Plan();
    m_bInitialised = true;
    log_release("", kLogCategory, 0, "Snapshot of %s delivers %llu of %llu sectors (unit %u)",
                m_Source.Name().constData(), (unsigned long long)sectors, (unsigned long long)m_Source.Sectors(),
                m_uiUnit);
    return true;
}

bool CSnapshot::NextRun(Cursor& cursor, uint64_t& start, uint64_t& count) const
{
    const uint64_t total = m_Source.Sectors();
    if (!m_pFs) {
        if (cursor.covered >= total)
            return false;
        start = cursor.covered;
        count = total - start;
        cursor.covered = total;
        return true;
    }
    const uint64_t blockSize = m_pFs->BlockSize();
    const uint32_t ss = m_Source.SectorSize();
    uint64_t first = 0, end = 0;
    while (m_pFs->NextUsedRun(cursor.block, first, end)) {
        cursor.block = end;
        // Blocks smaller than a sector share sectors: a sector goes out once.
        uint64_t s = first * blockSize / ss;
        const uint64_t e = std::min(total, (end * blockSize + ss - 1) / ss);
        s = std::max(s, cursor.covered);
        if (s >= e)
            continue;
        cursor.covered = e;
        start = s;
        count = e - s;
        return true;
    }
    return false;
}

// Sources that can be read from several threads are read ahead by readers of their own, so that
// the disk has the next pieces to read while the caller sends the last ones; each piece is read
// once and copied out as the caller asks for it, in the same runs and counts as a direct read.
bool CSnapshot::ReadNext(void* buffer, uint64_t capacity, uint64_t& offset, uint64_t& count, CWrapError& error)
{
    offset = 0;
    count = 0;
    if (!m_bInitialised) {
        log_release("", kLogCategory, 0, "Snapshot of %s is read before Init", m_Source.Name().constData());
        return error.Fail(KES_E_STATE);
    }
    if (!m_Source.ConcurrentReads())
        return ReadNextHere(buffer, capacity, offset, count, error);
    std::unique_lock<std::mutex> lock(m_Mutex);
    uint64_t at = 0, n = 0;
    if (!NextAhead(lock, at, n)) {
        lock.unlock();
        return Ended(error);
    }
    if (!buffer || capacity == 0) {
        offset = at;
        count = n;
        return true;
    }
    n = std::min(n, capacity);
    const size_t pieces = WaitFor(lock, m_ullDelivered + n);
    if (m_Pieces[pieces - 1]->state != Piece::Ready)
        return Reread(pieces - 1, error);
    // Only this thread takes pieces away, and a piece read stays as it is: copied unlocked.
    const std::vector<std::shared_ptr<Piece>> taken(m_Pieces.begin(), m_Pieces.begin() + std::ptrdiff_t(pieces));
    const uint64_t skip = m_ullDelivered;
    lock.unlock();
    const uint32_t ss = m_Source.SectorSize();
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t from = skip, left = n;
    for (const auto& piece : taken) {
        const uint64_t take = std::min(left, piece->count - from);
        memcpy(out, piece->data->data + from * ss, take * ss);
        out += take * ss;
        left -= take;
        from = 0;
    }
    lock.lock();
    Delivered(lock, n);
    // Checked after the read: what the watchdog thawed before it is not the snapshot's state.
    if (!Progress())
        return LostFrozenState(error);
    offset = at;
    count = n;
    return true;
}

// The bytes go out where the reader put them: a block lent is not read into again until the
// caller's last copy of `data` is gone.
bool CSnapshot::LendNext(uint64_t capacity, std::shared_ptr<const uint8_t>& data, uint64_t& offset, uint64_t& count,
                         CWrapError& error)
{
    data.reset();
    offset = 0;
    count = 0;
    if (!m_bInitialised || !CanLend() || capacity == 0) {
        log_release("", kLogCategory, 0, "Snapshot of %s cannot lend blocks here", m_Source.Name().constData());
        return error.Fail(KES_E_STATE);
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    uint64_t at = 0, n = 0;
    if (!NextAhead(lock, at, n)) {
        lock.unlock();
        return Ended(error);
    }
    WaitFor(lock, m_ullDelivered + 1);
    const std::shared_ptr<Piece> front = m_Pieces.front();
    if (front->state != Piece::Ready)
        return Reread(0, error);
    n = std::min({n, capacity, front->count - m_ullDelivered});
    data = std::shared_ptr<const uint8_t>(front->data, front->data->data + m_ullDelivered * m_Source.SectorSize());
    Delivered(lock, n);
    if (!Progress()) {
        data.reset();
        return LostFrozenState(error);
    }
    offset = at;
    count = n;
    return true;
}

bool CSnapshot::NextAhead(std::unique_lock<std::mutex>& lock, uint64_t& at, uint64_t& count)
{
    StartReaders();
    // What comes next is known once it is planned; only a read waits for its data.
    m_Changed.wait(lock, [this] { return !m_Pieces.empty(); });
    if (m_Pieces.front()->state == Piece::End)
        return false;
    at = m_Pieces.front()->start + m_ullDelivered;
    count = std::min<uint64_t>(m_Pieces.front()->runEnd - at, m_uiMaxRun);
    return true;
}

void CSnapshot::Delivered(std::unique_lock<std::mutex>& lock, uint64_t n)
{
    m_ullDelivered += n;
    while (!m_Pieces.empty() && m_Pieces.front()->state == Piece::Ready && m_ullDelivered >= m_Pieces.front()->count) {
        m_ullDelivered -= m_Pieces.front()->count;
        m_Pieces.pop_front();
    }
    lock.unlock();
    m_Changed.notify_all();
}

bool CSnapshot::ReadNextHere(void* buffer, uint64_t capacity, uint64_t& offset, uint64_t& count, CWrapError& error)
{
    if (m_Plan.runLeft == 0 && !NextRun(m_Plan.cursor, m_Plan.runStart, m_Plan.runLeft))
        return Ended(error);
    uint64_t n = std::min<uint64_t>(m_Plan.runLeft, m_uiMaxRun);
    if (!buffer || capacity == 0) {
        offset = m_Plan.runStart;
        count = n;
        return true;
    }
    n = std::min(n, capacity);
    if (!m_Source.Read(m_Plan.runStart, n, buffer))
        return error.Fail(KES_E_READ);
    // Checked after the read: what the watchdog thawed before it is not the snapshot's state.
    if (!Progress())
        return LostFrozenState(error);
    offset = m_Plan.runStart;
    count = n;
    m_Plan.runStart += n;
    m_Plan.runLeft -= n;
    return true;
}

size_t CSnapshot::WaitFor(std::unique_lock<std::mutex>& lock, uint64_t through)
{
    for (;;) {
        uint64_t covered = 0;
        for (size_t i = 0; i < m_Pieces.size() && m_Pieces[i]->state != Piece::Reading; ++i) {
            covered += m_Pieces[i]->count;
            if (m_Pieces[i]->state != Piece::Ready || covered >= through)
                return i + 1;
        }
        m_Changed.wait(lock);
    }
}

// A piece that could not be read is read again when the caller asks for it again, as a direct read
// would be: the pieces from `index` on are dropped and the readers start over from it.
bool CSnapshot::Reread(size_t index, CWrapError& error)
{
    m_Plan = m_Pieces[index]->before;
    m_Pieces.erase(m_Pieces.begin() + std::ptrdiff_t(index), m_Pieces.end());
    m_bPlanEnded = false;
    ++m_ullGeneration;
    m_Changed.notify_all();
    return error.Fail(KES_E_READ);
}

void CSnapshot::StartReaders()
{
    if (!m_Readers.empty())
        return;
    for (size_t i = 0; i < kReaders; ++i)
        m_Readers.emplace_back([this] { ReadAhead(); });
}

void CSnapshot::StopReaders()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStopping = true;
    }
    m_Changed.notify_all();
    for (std::thread& reader : m_Readers)
        reader.join();
    m_Readers.clear();
}

void CSnapshot::ReadAhead()
{
    const uint32_t ss = m_Source.SectorSize();
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [this] { return m_bStopping || (!m_bPlanEnded && m_Pieces.size() < kReadAhead); });
        if (m_bStopping)
            return;
        auto piece = std::make_shared<Piece>();
        piece->before = m_Plan;
        if (m_Plan.runLeft == 0 && !NextRun(m_Plan.cursor, m_Plan.runStart, m_Plan.runLeft)) {
            piece->state = Piece::End;
            m_bPlanEnded = true;
            m_Pieces.push_back(piece);
            m_Changed.notify_all();
            continue;
        }
        piece->start = m_Plan.runStart;
        piece->count = std::min<uint64_t>(m_Plan.runLeft, m_uiMaxRun);
        piece->runEnd = m_Plan.runStart + m_Plan.runLeft;
        m_Plan.runStart += piece->count;
        m_Plan.runLeft -= piece->count;
        m_Pieces.push_back(piece);
        const uint64_t generation = m_ullGeneration;
        lock.unlock();
        std::shared_ptr<AlignedBlock> data = BlockPool::Take(m_Pool, size_t(m_uiMaxRun) * ss);
        const bool read = data && m_Source.Read(piece->start, piece->count, data->data);
        lock.lock();
        if (generation != m_ullGeneration)
            continue;
        piece->data = std::move(data);
        piece->state = read ? Piece::Ready : Piece::Failed;
        // Nothing is read past a failure until the caller asks for it again.
        m_bPlanEnded = m_bPlanEnded || !read;
        m_Changed.notify_all();
    }
}

std::shared_ptr<AlignedBlock> CSnapshot::BlockPool::Take(const std::shared_ptr<BlockPool>& pool, size_t bytes)
{
    std::unique_ptr<AlignedBlock> block;
    {
        std::lock_guard<std::mutex> lock(pool->m_Mutex);
        if (!pool->m_Spare.empty()) {
            block = std::move(pool->m_Spare.back());
            pool->m_Spare.pop_back();
        }
    }
    if (!block || block->size < bytes)
        block.reset(new (std::nothrow) AlignedBlock(bytes));
    if (!block || !block->data)
        return nullptr;
    return std::shared_ptr<AlignedBlock>(block.release(), [pool](AlignedBlock* used) {
        std::unique_ptr<AlignedBlock> owned(used);
        std::lock_guard<std::mutex> lock(pool->m_Mutex);
        if (pool->m_Spare.size() < kKept)
            pool->m_Spare.push_back(std::move(owned));
    });
}

bool CSnapshot::Ended(CWrapError& error)
{
    m_bReadWhole = !m_pFreezer || m_pFreezer->Consistent();
    return m_bReadWhole || LostFrozenState(error);
}

bool CSnapshot::LostFrozenState(CWrapError& error) const
{
    const std::string words = m_pFreezer ? m_pFreezer->LostWords() : std::string();
    log_release("", kLogCategory, 0, "Snapshot of %s lost its frozen state: %s", m_Source.Name().constData(),
                words.c_str());
    return error.Fail(KES_E_FREEZE, words);
}

void CSnapshot::Release()
{
    delete this;
}

}   // namespace Kestrune
}   // namespace Zolvane
