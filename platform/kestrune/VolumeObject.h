#pragma once
// What every volume of the disk API shares: its sectors, its file system (probed on first use)
// and its snapshots. Partitions and logical volumes add their identity on top.

#include <memory>
#include <mutex>

#include "platform/kestrune/Freezer.h"
#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/Volume.h"

namespace Zolvane {
namespace Kestrune {

// The file system of one volume, probed once.
class CVolumeCore {
public:
    CVolumeCore(std::unique_ptr<ISectorSource> source, const HostPlacement& placement)
        : m_pSource(std::move(source)), m_Placement(placement)
    {
    }

    ISectorSource& Source() const { return *m_pSource; }
    FsInfo GetFsInfo();
    const char* GetFsName();
    const char* GetFsLabel();
    const char* GetFsUuid();
    const char* GetFsJournalUuid();
    const char* GetFsJournalFor();
    bool ReadFsFile(const char* path, uint32_t maxBytes, std::string& content);
    bool CheckFs(CWrapError& error);
    // `volume` is the volume object that holds this core.
    ISnapshot* CreateSnapshot(const IVolume* volume, CWrapError& error);
    // Set while the computer is made, before any snapshot.
    void Carry(std::vector<LogicalVolumeName> logicalVolumes) { m_Placement.carried = std::move(logicalVolumes); }

private:
    void Probe();
    // One of the probe's texts, probed first when it was not.
    const char* Probed(const QByteArray CVolumeCore::*text);

    std::unique_ptr<ISectorSource> m_pSource;
    HostPlacement m_Placement;
    std::mutex m_Mutex;
    bool m_bProbed = false;
    QByteArray m_FsName;
    QByteArray m_FsLabel;
    QByteArray m_FsUuid;
    QByteArray m_FsJournalUuid;
    QByteArray m_FsJournalFor;
    FsInfo m_Info;
};

template <class Interface>
class CVolumeObject : public Interface {
public:
    CVolumeObject(std::unique_ptr<ISectorSource> source, const HostPlacement& placement)
        : m_Core(std::move(source), placement)
    {
    }

    uint64_t GetSizeInSectors() const override { return m_Core.Source().Sectors(); }
    uint32_t GetSectorSize() const override { return m_Core.Source().SectorSize(); }
    FsInfo GetFsInfo() override { return m_Core.GetFsInfo(); }
    const char* GetFsName() override { return m_Core.GetFsName(); }
    const char* GetFsLabel() override { return m_Core.GetFsLabel(); }
    const char* GetFsUuid() override { return m_Core.GetFsUuid(); }
    const char* GetFsJournalUuid() override { return m_Core.GetFsJournalUuid(); }
    const char* GetFsJournalFor() override { return m_Core.GetFsJournalFor(); }
    bool ReadFsFile(const char* path, uint32_t maxBytes, std::string& content) override
    {
        return m_Core.ReadFsFile(path, maxBytes, content);
    }
    bool CheckFs(CWrapError& error) override { return m_Core.CheckFs(error); }
    using Interface::CheckFs;
    ISnapshot* CreateSnapshot(CWrapError& error) override { return m_Core.CreateSnapshot(this, error); }

    ISectorSource& Source() const { return m_Core.Source(); }
    // A physical volume's logical volumes, which write to its sectors (see HostPlacement).
    void Carry(std::vector<LogicalVolumeName> logicalVolumes) { m_Core.Carry(std::move(logicalVolumes)); }

protected:
    CVolumeCore m_Core;
};

}   // namespace Kestrune
}   // namespace Zolvane
