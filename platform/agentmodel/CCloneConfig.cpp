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
        entry.diskNumber = disk->getNumber();
        entry.partitionIndex = quint32(i);
        destination.parameters.append(entry);
    }
    if (id == 0) {
        for (const QString& name : m_lvmVolumes) {
            Clone2BasicParameters entry;
            entry.lvmVolume = name;
            destination.parameters.append(entry);
        }
    }
    return true;
}

bool ParamsToKestrune(CLocalComputer*, Zolvane::Kestrune::IComputer* api, const DestDiskParameters& destination,
                      Zolvane::Kestrune::Clone2BasicConfig& config)
{
    using namespace Zolvane::Kestrune;
    config.entries.clear();
    for (const Clone2BasicParameters& p : destination.parameters) {
        IVolume* volume = nullptr;
        if (!p.lvmVolume.isEmpty()) {
            volume = api->GetLvmVolume(reinterpret_cast<const uint16_t*>(p.lvmVolume.utf16()));
        } else if (IDisk* disk = api->GetDiskByNumber(p.diskNumber)) {
            volume = disk->GetPartition(p.partitionIndex);
        }
        if (!volume) {
            if (p.lvmVolume.isEmpty())
                ZLV_LOG(0, "AgentCore", "ERROR : No partition %u on disk %u for the clone", p.partitionIndex, p.diskNumber);
            else
                ZLV_LOG(0, "AgentCore", "ERROR : No LVM volume %s for the clone",
                        peerLogText(p.lvmVolume, 128).constData());
            return false;
        }
        config.entries.push_back({volume, p.partitionType, p.active});
    }
    return true;
}
