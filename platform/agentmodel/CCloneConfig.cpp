/*
 * Translates a capture's disk list into what each destination disk receives, and then into the
 * disk API's own volumes. GetCloneParameters names a destination's entries by number or name only;
 * ParamsToKestrune and CopiedVolumes resolve them through the same lookup in a given computer. The
 * two differ on a volume that is not there: the first fails, the second skips it.
 */
#include "platform/agentmodel/CCloneConfig.h"

#include "common/Logger.h"
#include "common/PeerLines.h"
#include "platform/kestrune/Computer.h"
#include "platform/kestrune/Disk.h"

CCloneConfig::CCloneConfig(const CDiskList& disks, const QStringList& lvmVolumes)
    : m_disks(disks), m_lvmVolumes(lvmVolumes)
{
}

bool CCloneConfig::GetDiskIdByUuid(const QUuid& uuid, unsigned int& id) const
{
    // The first match wins when two disks share a UUID, and id is written only on a match.
    for (int i = 0; i < m_disks.GetCount(); ++i) {
        if (m_disks.GetDisk(i)->getUuid() == uuid) {
            id = unsigned(i);
            return true;
        }
    }
    return false;
}

const CDisk* CCloneConfig::GetDiskByUuid(const QUuid& uuid) const
{
    unsigned int id = 0;
    return GetDiskIdByUuid(uuid, id) ? m_disks.GetDisk(int(id)) : nullptr;
}

bool CCloneConfig::GetCloneParameters(unsigned int id, DestDiskParameters& destination) const
{
    const CDisk* disk = m_disks.GetDisk(int(id));
    if (!disk)
        return false;
    destination.uuid = disk->getUuid();
    const CPartitionList& partitions = disk->GetPartitions();
    for (int i = 0; i < partitions.GetCount(); ++i) {
        if (!partitions.IsMarked(i))
            continue;
        Clone2BasicParameters entry;
        // The disk's own number, which need not equal its position in the list, is what ApiVolume
        // looks up.
        entry.diskNumber = disk->getNumber();
        entry.partitionIndex = quint32(i);
        destination.parameters.append(entry);
    }
    // Destination 0 alone takes the LVM volumes, after its partitions: with marks yes, no, yes and
    // one selected volume it gets partitions 0 and 2 and then the volume, while destination 1 gets
    // just its marked partitions.
    if (id == 0) {
        for (const QString& name : m_lvmVolumes) {
            Clone2BasicParameters entry;
            entry.lvmVolume = name;
            destination.parameters.append(entry);
        }
    }
    return true;
}

namespace {

// The disk API's volume of one entry of a destination; null when it has none.
Zolvane::Kestrune::IVolume* ApiVolume(Zolvane::Kestrune::IComputer& api, const Clone2BasicParameters& p)
{
    if (!p.lvmVolume.isEmpty())
        return api.GetLvmVolume(reinterpret_cast<const uint16_t*>(p.lvmVolume.utf16()));
    Zolvane::Kestrune::IDisk* disk = api.GetDiskByNumber(p.diskNumber);
    return disk ? disk->GetPartition(p.partitionIndex) : nullptr;
}

}   // namespace

std::vector<Zolvane::Kestrune::IVolume*> CCloneConfig::CopiedVolumes(Zolvane::Kestrune::IComputer& api) const
{
    std::vector<Zolvane::Kestrune::IVolume*> volumes;
    for (int id = 0; id < m_disks.GetCount(); ++id) {
        DestDiskParameters destination;
        GetCloneParameters(unsigned(id), destination);
        for (const Clone2BasicParameters& p : destination.parameters)
            if (Zolvane::Kestrune::IVolume* volume = ApiVolume(api, p))
                volumes.push_back(volume);
    }
    return volumes;
}

bool ParamsToKestrune(CLocalComputer*, Zolvane::Kestrune::IComputer* api, const DestDiskParameters& destination,
                      Zolvane::Kestrune::Clone2BasicConfig& config)
{
    using namespace Zolvane::Kestrune;
    config.entries.clear();
    for (const Clone2BasicParameters& p : destination.parameters) {
        IVolume* volume = ApiVolume(*api, p);
        if (!volume) {
            if (p.lvmVolume.isEmpty())
                ZLV_LOG(0, "AgentCore", "ERROR : No partition %u on disk %u for the clone", p.partitionIndex, p.diskNumber);
            else
                ZLV_LOG(0, "AgentCore", "ERROR : No LVM volume %s for the clone",
                        peerLogText(p.lvmVolume, 128).constData());
            // The entries gathered before the missing volume stay in config, so it is complete
            // only when true is returned.
            return false;
        }
        config.entries.push_back({volume, p.partitionType, p.active});
    }
    return true;
}
