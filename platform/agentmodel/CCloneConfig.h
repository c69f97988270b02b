#pragma once
// Which disks a disk capture clones and how, built once from the capture's disk list. Each disk of
// the list is a destination (its id is its index, its UUID the disk's) holding the disk's marked
// partitions. Selected LVM volumes need the mixed clone: every destination then becomes a new
// basic disk, and the first one also takes the volumes.

#include "platform/agentmodel/CDiskList.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <vector>

class CLocalComputer;

namespace Zolvane {
namespace Kestrune {
class IComputer;
class IVolume;
struct Clone2BasicConfig;
}   // namespace Kestrune
}   // namespace Zolvane

// One volume of a destination: a partition (disk number, index in the disk's partition list) or,
// with a name, an LVM volume.
struct Clone2BasicParameters {
    quint32 diskNumber = 0;
    quint32 partitionIndex = 0;
    QString lvmVolume;
    quint8 partitionType = 0;   // 0: the type that suits the volume (an LVM physical volume keeps 0x8E)
    bool active = false;
};

struct DestDiskParameters {
    QUuid uuid;
    QList<Clone2BasicParameters> parameters;
};

class CCloneConfig {
public:
    // The disks with their marked partitions, and the selected LVM volumes ("vg/lv").
    CCloneConfig(const CDiskList& disks, const QStringList& lvmVolumes);

    bool NeedLvmMixed() const { return !m_lvmVolumes.isEmpty(); }
    bool GetDiskIdByUuid(const QUuid& uuid, unsigned int& id) const;
    // The disk of that UUID, or null.
    const CDisk* GetDiskByUuid(const QUuid& uuid) const;
    // False for an unknown id (the destination is left as it was).
    bool GetCloneParameters(unsigned int id, DestDiskParameters& destination) const;
    // Every volume of `api` that the capture copies, into whichever destination; one that `api`
    // lacks is left out (its clone refuses it).
    std::vector<Zolvane::Kestrune::IVolume*> CopiedVolumes(Zolvane::Kestrune::IComputer& api) const;

private:
    CDiskList m_disks;
    // The selected LVM volumes ("vg/lv").
    QStringList m_lvmVolumes;
};

// The disk API's form of a destination: each volume looked up in `api`. False, with a line, when
// one is missing.
bool ParamsToKestrune(CLocalComputer* computer, Zolvane::Kestrune::IComputer* api, const DestDiskParameters& destination,
                      Zolvane::Kestrune::Clone2BasicConfig& config);
