#include "platform/kestrune/Snapshot.h"

#include <algorithm>

#include "common/Logger.h"

namespace Zolvane {
namespace Kestrune {

CSnapshot::CSnapshot(ISectorSource& source, FsType type, const HostPlacement& placement)
    : m_Source(source), m_Type(type), m_Placement(placement)
{
}

CSnapshot::~CSnapshot() = default;

void CSnapshot::SetReadMode(bool raw, uint32_t maxRunSectors)
{
    m_bRaw = raw;
    m_uiMaxRun = maxRunSectors ? maxRunSectors : kDefaultMaxRun;
}

void CSnapshot::SetFreezeMode(uint32_t mode)
{
    m_uiFreezeMode = mode;
}

bool CSnapshot::PrepareMount(CWrapError& error)
{
    const MountState mount = FindMount(m_Placement);
    if (!mount.mounted || !mount.readWrite)
        return true;
    const QByteArray name = m_Source.Name();
    if (m_uiFreezeMode != 1) {
        log_release("", kLogCategory, 0, "Volume %s is mounted read-write at %s", name.constData(),
                    mount.mountPoint.constData());
        return error.Fail(KES_E_VOLUME_BUSY);
    }
    return m_Freezer.Freeze(mount.mountPoint, error);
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
            m_Freezer.Thaw();
            return false;
        }
        m_uiUnit = std::max<uint32_t>(1, m_pFs->BlockSize() / m_Source.SectorSize());
    }
    Cursor cursor;
    uint64_t start = 0, count = 0;
    while (NextRun(cursor, start, count))
        sectors += count;
    if (!m_Freezer.Progress()) {
        log_release("", kLogCategory, 0, "Snapshot of %s lost its frozen state", m_Source.Name().constData());
        m_pFs.reset();
        m_Freezer.Thaw();
        return error.Fail(KES_E_FREEZE);
    }
    m_Cursor = Cursor();
    m_ullRunLeft = 0;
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

bool CSnapshot::ReadNext(void* buffer, uint64_t capacity, uint64_t& offset, uint64_t& count, CWrapError& error)
{
    offset = 0;
    count = 0;
    if (!m_bInitialised) {
        log_release("", kLogCategory, 0, "Snapshot of %s is read before Init", m_Source.Name().constData());
        return error.Fail(KES_E_STATE);
    }
    if (m_ullRunLeft == 0 && !NextRun(m_Cursor, m_ullRunStart, m_ullRunLeft))
        return true;
    uint64_t n = std::min<uint64_t>(m_ullRunLeft, m_uiMaxRun);
    if (!buffer || capacity == 0) {
        offset = m_ullRunStart;
        count = n;
        return true;
    }
    n = std::min(n, capacity);
    if (!m_Source.Read(m_ullRunStart, n, buffer))
        return error.Fail(KES_E_READ);
    // Checked after the read: what the watchdog thawed before it is not the snapshot's state.
    if (!m_Freezer.Progress()) {
        log_release("", kLogCategory, 0, "Snapshot of %s lost its frozen state", m_Source.Name().constData());
        return error.Fail(KES_E_FREEZE);
    }
    offset = m_ullRunStart;
    count = n;
    m_ullRunStart += n;
    m_ullRunLeft -= n;
    return true;
}

void CSnapshot::Release()
{
    delete this;
}

}   // namespace Kestrune
}   // namespace Zolvane
