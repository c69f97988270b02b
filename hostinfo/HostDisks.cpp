// The host's disks in the inventory: one disk record per whole-disk path, opened through the
// disk image library as a physical disk, with its partitions arranged as a tree; and the
// bookkeeping that keeps one record per path and scan.
#include "hostinfo/CDspHostInfo.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "diskimage/IDiskImage.h"
#include "platform/sysutils/GPTConvertor.h"

#include <QFile>

#include <map>
#include <new>
#include <vector>

namespace {

const char kTag[] = "zvsHostInfo";

// Device paths of this form name their partitions "<path>-part<n>", others "<path><n>" (or
// "<path>p<n>").
const char kByIdPrefix[] = "/dev/disk/by-id";

// Bytes of a record. End is the last sector, except for extended records (the extended
// partition and the links of its chain), whose End is one past it.
qint64 partitionBytes(const CPartition::INFO& record)
{
    const bool onePast = !CPartition::IsGPTPartition(record) && CPartition::IsExtendedType(record.Type);
    const quint64 sectors = record.End - record.Start + (onePast ? 0 : 1);
    return qint64(sectors * DIMG_SECTOR_SIZE);
}

} // namespace

bool CDspHostInfo::CheckAddHdd(const QString& path)
{
    const auto inserted = m_mapDiskNames.insert({path, true});
    if (inserted.second)
        return false;
    inserted.first->second = true;
    return true;
}

bool CDspHostInfo::HddAddToList(const QString& name, const QString& path, quint64 size, unsigned int index,
                                bool removable, bool external, QList<CHwHardDisk*>& list)
{
    DiskImageResult code = DiskImageResult::Ok;
    const QString local = QFile::decodeName(hostFilePath(QFile::encodeName(path).constData()));
    IDiskImage* image = IDiskImage::OpenImage(local, DIMG_OPEN_READ, DIMG_TYPE_PHYSICAL_DISK, &code, nullptr);
    if (!image) {
        log_release("", kTag, 0, "Error opening disk %s code 0x%x", qUtf8Printable(path), toZlvResult(code));
        return false;
    }
    if (size == 0) {
        IDiskImage::_Parameters parameters;
        // An image the factory opened answers from what it read at open.
        static_cast<void>(image->GetParameters(parameters));
        size = parameters.Size * DIMG_SECTOR_SIZE;
    }
    CPartition::Map parts;
    const DiskImageResult result = CPartition::EnumeratePartitions(image, parts);
    image->Release();
    // MBR-only partitions merged into a GPT list: the map is complete.
    if (failed(result) && result != DiskImageResult::MbrPartitionsAdded) {
        log_release("", kTag, 0, "Error 0x%x when enumerating partitions", toZlvResult(result));
        return false;
    }

    CHwHardDisk* disk = new (std::nothrow) CHwHardDisk(name, size, index, path, 0);
    if (!disk) {
        log_release("", kTag, 0, "Error creating CHwHardDisk!");
        return false;
    }
    disk->setRemovable(removable);
    disk->setExternal(external);
    ConvertToHardwareInfo(disk->m_lstPartition, parts, path);
    list.append(disk);
    return true;
}

int CDspHostInfo::ConvertToHardwareInfo(QList<CHwHddPartition*>& out, const CPartition::Map& parts,
                                        const QString& diskPath)
{
    // The kernel puts a "p" between a disk name that ends in a digit and the partition number
    // (nvme0n1p1, mmcblk0p1), as the number would run into the name.
    QString numberForm = QStringLiteral("%1%2");
    if (diskPath.startsWith(QLatin1String(kByIdPrefix)))
        numberForm = QStringLiteral("%1-part%2");
    else if (!diskPath.isEmpty() && diskPath.back().isDigit())
        numberForm = QStringLiteral("%1p%2");
    // Records by the key of the table they came from, each group in key order.
    std::map<quint32, QList<CHwHddPartition*>> groups;
    for (const auto& entry : parts) {
        const quint32 key = entry.first;
        const CPartition::INFO& record = entry.second;
        CHwHddPartition* partition = new CHwHddPartition;
        const quint32 number = record.Parent == CPartition::kGptParent ? key - CPartition::kGptParent : key;
        partition->setSystemName(numberForm.arg(diskPath).arg(number));
        partition->setSize(partitionBytes(record));
        partition->setIndex(key);
        if (CPartition::IsGPTPartition(record)) {
            partition->setType(CGPTConvertor::GetMbrTypeByGUID(record.TypeUuid) & 0xFF);
            partition->setName(record.Name);
        } else {
            partition->setType(record.Type);
            partition->setName(QString());
        }
        partition->setActive(record.Bootable);
        groups[record.Parent].append(partition);
    }

    for (quint32 top : {CPartition::kMbrParent, CPartition::kGptParent}) {
        const auto group = groups.find(top);
        if (group == groups.end())
            continue;
        out += group->second;
        groups.erase(group);
    }

    // Depth first: each group hangs below the record whose key it names. An explicit stack, as
    // an extended chain may be hundreds of records deep.
    struct Range {
        QList<CHwHddPartition*>* list;
        int next;
    };
    std::vector<Range> stack{{&out, 0}};
    while (!stack.empty() && !groups.empty()) {
        Range& range = stack.back();
        if (range.next >= range.list->size()) {
            stack.pop_back();
            continue;
        }
        CHwHddPartition* partition = range.list->at(range.next++);
        const auto group = groups.find(partition->getIndex());
        if (group == groups.end())
            continue;
        partition->m_lstPartition += group->second;
        groups.erase(group);
        stack.push_back({&partition->m_lstPartition, 0});
    }

    // Groups whose table is no record of the map.
    for (auto& orphans : groups)
        qDeleteAll(orphans.second);
    return 0;
}

int CDspHostInfo::DropUnprocessedHdd(QList<CHwHardDisk*>& list)
{
    int dropped = 0;
    for (auto it = list.begin(); it != list.end();) {
        const auto name = m_mapDiskNames.find((*it)->getDeviceId());
        if (name == m_mapDiskNames.end()) {
            ++it;
        } else if (name->second) {
            name->second = false;
            ++it;
        } else {
            delete *it;
            it = list.erase(it);
            m_mapDiskNames.erase(name);
            ++dropped;
        }
    }
    return dropped;
}

int CDspHostInfo::DumpParts(int level, QList<CHwHddPartition*>& parts)
{
    log_release("", kTag, 0, "Level %u\n", unsigned(level));
    unsigned int position = 0;
    for (CHwHddPartition* partition : parts) {
        log_release("", kTag, 0, "Partition %u", position++);
        log_release("", kTag, 0, "Name: %s", qUtf8Printable(partition->getName()));
        log_release("", kTag, 0, "System Name: %s", qUtf8Printable(partition->getSystemName()));
        log_release("", kTag, 0, "Index %u", partition->getIndex());
        log_release("", kTag, 0, "Size %llu", static_cast<unsigned long long>(partition->getSize()));
        log_release("", kTag, 0, "Type %u", partition->getType());
        log_release("", kTag, 0, "Active %u", partition->getActive());
        if (!partition->m_lstPartition.isEmpty()) {
            DumpParts(level + 1, partition->m_lstPartition);
            log_release("", kTag, 0, "Returned to level %u\n", unsigned(level));
        }
    }
    return parts.size();
}
