/*
 * Appends new entries to the partition and volume lists, and gives a disk's partitions in a form
 * that callers can use without a null check.
 */
#include "platform/agentmodel/CDiskList.h"

#include "platform/agentmodel/CVolumeList.h"

CPartitionItem* CPartitionList::addPartition(quint32 number, bool selected)
{
    auto* item = new CPartitionItem;
    item->setNumber(number);
    item->setSelected(selected);
    m_lstPartition.append(item);
    return item;
}

CDisk::CDisk(const QUuid& uuid, quint32 type, quint32 number) : CDisk()
{
    setUuid(uuid);
    setType(type);
    setNumber(number);
}

const CPartitionList& CDisk::GetPartitions() const
{
    // One empty list serves every disk without partitions, so that reading never changes the disk.
    static const CPartitionList none;
    const CPartitionList* partitions = getPartitions();
    return partitions ? *partitions : none;
}

CPartitionList& CDisk::GetPartitions()
{
    // A caller that may write needs a list belonging to this disk, so the first call makes one.
    if (!getPartitions())
        setPartitions(new CPartitionList);
    return *getPartitions();
}

CVolumeItem* CVolumeList::addVolume(quint32 kind, const QUuid& uuid, const QString& name, bool selected)
{
    auto* item = new CVolumeItem;
    item->setKind(kind);
    item->setUuid(uuid);
    item->setName(name);
    item->setSelected(selected);
    m_lstVolume.append(item);
    return item;
}

QStringList CVolumeList::selectedLvmVolumes() const
{
    QStringList names;
    for (const CVolumeItem* volume : m_lstVolume) {
        if (volume->isSelected() && volume->getKind() == CVolumeItem::KindLvm)
            names.append(volume->getName());
    }
    return names;
}
