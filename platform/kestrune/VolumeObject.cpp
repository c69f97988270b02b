#include "platform/kestrune/VolumeObject.h"

#include <new>

#include <sys/vfs.h>

#include <QUuid>

#include "common/Logger.h"
#include "platform/kestrune/ExtFs.h"
#include "platform/kestrune/FsProbe.h"
#include "platform/kestrune/Snapshot.h"

namespace Zolvane {
namespace Kestrune {

void CVolumeCore::Probe()
{
    if (m_bProbed)
        return;
    m_bProbed = true;
    const FsProbeResult probe = ProbeFileSystem(*m_pSource);
    m_FsName = probe.name;
    m_FsLabel = probe.label;
    m_FsUuid = probe.uuid;
    m_FsJournalUuid = probe.journalUuid;
    m_FsJournalFor = probe.journalFor;
    m_Info = FsInfo();
    m_Info.type = probe.type;
    m_Info.totalBytes = m_pSource->Sectors() * m_pSource->SectorSize();
    if (IsExtFs(probe.type)) {
        CWrapError error;
        const std::unique_ptr<CExtFs> fs = CExtFs::Open(*m_pSource, CExtFs::SuperblockOnly, error);
        if (fs) {
            const FsInfo ext = fs->Info();
            m_Info.totalBytes = ext.totalBytes;
            m_Info.freeBytes = ext.freeBytes;
            m_Info.blockSize = ext.blockSize;
            // A mounted file system's superblock on disk lags behind: the kernel writes its counts
            // back only now and then. Its own figure is current.
            const MountState mount = FindMount(m_Placement);
            struct statfs st;
            if (mount.own && statfs(mount.mountPoint.constData(), &st) == 0 && st.f_bsize > 0 &&
                (uint64_t)st.f_bfree * st.f_bsize <= ext.totalBytes)
                m_Info.freeBytes = (uint64_t)st.f_bfree * st.f_bsize;
        }
    }
}

FsInfo CVolumeCore::GetFsInfo()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Probe();
    return m_Info;
}

const char* CVolumeCore::Probed(const QByteArray CVolumeCore::*text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Probe();
    return (this->*text).constData();
}

const char* CVolumeCore::GetFsName()
{
    return Probed(&CVolumeCore::m_FsName);
}

const char* CVolumeCore::GetFsLabel()
{
    return Probed(&CVolumeCore::m_FsLabel);
}

const char* CVolumeCore::GetFsUuid()
{
    return Probed(&CVolumeCore::m_FsUuid);
}

const char* CVolumeCore::GetFsJournalUuid()
{
    return Probed(&CVolumeCore::m_FsJournalUuid);
}

const char* CVolumeCore::GetFsJournalFor()
{
    return Probed(&CVolumeCore::m_FsJournalFor);
}

bool CVolumeCore::ReadFsFile(const char* path, uint32_t maxBytes, std::string& content)
{
    content.clear();
    FsType type;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Probe();
        type = m_Info.type;
    }
    if (!IsExtFs(type))
        return false;
    CWrapError error;
    const std::unique_ptr<CExtFs> fs = CExtFs::Open(*m_pSource, CExtFs::Full, error);
    return fs && fs->ReadFile(path, maxBytes, content);
}

bool CVolumeCore::CheckFs(CWrapError& error)
{
    FsType type;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Probe();
        type = m_Info.type;
    }
    if (!IsExtFs(type))
        return true;
    // A file system in use settles on the disk only once frozen: until then its bitmaps and their
    // checksums there may be of different moments. Its snapshot checks it then.
    const MountState mount = FindMount(m_Placement);
    if (mount.mounted && mount.readWrite) {
        log_release("", kLogCategory, 2, "File system on %s is mounted read-write at %s: checked once frozen",
                    m_pSource->Name().constData(), mount.mountPoint.constData());
        return true;
    }
    const std::unique_ptr<CExtFs> fs = CExtFs::Open(*m_pSource, CExtFs::Full, error);
    return fs && fs->Check(error);
}

ISnapshot* CVolumeCore::CreateSnapshot(const IVolume* volume, CWrapError& error)
{
    FsType type;
    HostPlacement placement = m_Placement;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Probe();
        type = m_Info.type;
        // An external journal or log is written by the file system that keeps it: it is frozen for
        // its copy.
        const QUuid journal(QString::fromLatin1(m_FsJournalFor));
        if (!journal.isNull())
            placement.journalOf = journal.toRfc4122();
    }
    auto* snapshot = new (std::nothrow) CSnapshot(*m_pSource, type, placement, volume);
    if (!snapshot)
        error.SetCode(KES_E_NO_MEMORY);
    return snapshot;
}

}   // namespace Kestrune
}   // namespace Zolvane
