/*
 * Builds a computer, either from this machine's block devices or from the disk images that readers
 * open, and answers lookups of its disks, partitions and LVM logical volumes. Both factory
 * functions add the disks first and then call ScanLvm once, which finds physical volumes on them
 * and joins their extents into logical volumes. Logical volumes borrow the sector sources of the
 * disks, and virtual disks depend on their readers, so teardown runs in the opposite order. The
 * last part checks a set of volumes to be copied for file systems whose external journal is not in
 * the set, and puts the refusal into words.
 */
#include "platform/kestrune/ComputerObject.h"

#include <QDir>
#include <QString>
#include <algorithm>
#include <map>
#include <string.h>
#include <sys/stat.h>

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "platform/kestrune/FsProbe.h"
#include "platform/kestrune/KernelFiles.h"
#include "platform/kestrune/Lvm.h"

namespace Zolvane {
namespace Kestrune {

namespace {

// Whole disks of /sys/block that are no disks of this computer's own.
bool IsPseudoDisk(const QString& name)
{
    // The match is by prefix, so "zram0" needs a test of its own: it does not begin with "ram".
    return name.startsWith(QLatin1String("loop")) || name.startsWith(QLatin1String("ram")) ||
           name.startsWith(QLatin1String("zram"));
}

// Tries the label's metadata areas in order and stops at the first that can be read and parsed. An
// area that fails is logged and the next one is tried, so one damaged copy does not lose the
// group.
void ReadGroups(ISectorSource& source, const LvmPvLabel& label, std::map<std::string, LvmVolumeGroup>& groups)
{
    for (const LvmArea& area : label.metadataAreas) {
        std::string text, why;
        LvmValue root;
        LvmVolumeGroup group;
        if (!ReadLvmMetadata(source, area, text, why) || !ParseLvmText(text.data(), text.size(), root, why) ||
            !ReadLvmVolumeGroup(root, group, why)) {
            log_release("", kLogCategory, 0, "LVM metadata at %llu of %s is not read: %s",
                        (unsigned long long)area.offset, source.Name().constData(), why.c_str());
            continue;
        }
        // Each physical volume carries a copy; the newest one describes the group.
        auto it = groups.find(group.id);
        // With copies of seqno 5 and 7 the group ends up as 7 in whichever order they are met; at
        // equal seqno the copy found first stays.
        if (it == groups.end() || it->second.seqno < group.seqno)
            groups[group.id] = std::move(group);
        return;
    }
}

}   // namespace

// The name is const because GetIdentity hands out a pointer into it, which stays valid only as
// long as this object lives.
CLvObject::CLvObject(const QString& name, std::unique_ptr<ISectorSource> source, const HostPlacement& placement)
    : CVolumeObject<IVolume>(std::move(source), placement), m_Name(name)
{
}

CComputerObject::~CComputerObject()
{
    // Volumes read through disks, disks through the readers' open disks.
    m_Lvs.clear();
    // Cleared by hand: members are destroyed only after this body has run, when the readers below
    // would already have closed the images.
    m_Disks.clear();
    for (IAbstractDiskImageReader* reader : m_Readers) {
        // GetVirtualComputer adds the readers before it checks them, so a null can be in the list.
        if (!reader)
            continue;
        reader->CloseDisk();
        reader->Release();
    }
}

// Deletes the object, so it must have been made with new, and every disk or volume pointer
// obtained from it is dead afterwards.
void CComputerObject::Release()
{
    delete this;
}

IDisk* CComputerObject::GetDisk(uint32_t index) const
{
    return index < m_Disks.size() ? m_Disks[index].get() : nullptr;
}

// Numbers are not checked for duplicates when disks are added; if two records of a virtual machine
// share one, the disk added first is returned.
IDisk* CComputerObject::GetDiskByNumber(uint32_t number) const
{
    for (const auto& disk : m_Disks)
        if (disk->GetNumber() == number)
            return disk.get();
    return nullptr;
}

IVolume* CComputerObject::GetLdmVolume(const uint8_t*) const
{
    return nullptr;
}

// The whole "vg/lv" text must match, upper and lower case included. A volume that ScanLvm left out
// is not found here either.
IVolume* CComputerObject::GetLvmVolume(const uint16_t* name) const
{
    if (!name)
        return nullptr;
    const QString wanted = QString::fromUtf16(name);
    for (const auto& lv : m_Lvs)
        if (lv->Name() == wanted)
            return lv.get();
    return nullptr;
}

IVolume* CComputerObject::GetLvmVolumeAt(uint32_t index) const
{
    return index < m_Lvs.size() ? m_Lvs[index].get() : nullptr;
}

// Compares addresses only and never looks into the volume, so a pointer from another computer, or
// null, can be asked about.
bool CComputerObject::Owns(const IVolume* volume) const
{
    for (const auto& lv : m_Lvs)
        if (lv.get() == volume)
            return true;
    for (const auto& disk : m_Disks)
        for (uint32_t i = 0; i < disk->GetPartitionCount(); ++i)
            if (disk->GetPartition(i) == volume)
                return true;
    return false;
}

// Works in three passes: read labels and group metadata from every candidate, tell disks and
// partitions which group they belong to, then build the logical volumes. The passes are separate
// because a group may span several disks, so its volumes can be mapped only once all physical
// volumes are known.
void CComputerObject::ScanLvm(bool local)
{
    // Where a physical volume may lie: a disk without a partition table, or a partition.
    struct Candidate {
        ISectorSource* source;
        // Exactly one of disk and partition is set; the second pass tells the two cases apart by
        // it.
        CDiskObject* disk;
        CPartitionObject* partition;
    };
    std::vector<Candidate> candidates;
    for (const auto& disk : m_Disks) {
        if (disk->GetType() == DiskUnreadable)
            candidates.push_back({&disk->Source(), disk.get(), nullptr});
        for (uint32_t i = 0; i < disk->GetPartitionCount(); ++i) {
            auto* partition = static_cast<CPartitionObject*>(disk->GetPartition(i));
            candidates.push_back({&partition->Source(), nullptr, partition});
        }
    }
    std::map<std::string, ISectorSource*> pvs;
    // Points into candidates, which must not grow once this map is being filled, or the pointers
    // would dangle.
    std::map<std::string, const Candidate*> pvPlaces;
    std::map<std::string, LvmVolumeGroup> groups;
    for (const Candidate& candidate : candidates) {
        ISectorSource* source = candidate.source;
        // A source shorter than the label area cannot be read in full. The cast keeps the product
        // in 64 bits on large disks.
        if ((uint64_t)source->Sectors() * source->SectorSize() < kLvmLabelScanBytes)
            continue;
        uint8_t head[kLvmLabelScanBytes];
        if (!ReadBytes(*source, 0, sizeof(head), head))
            continue;
        LvmPvLabel label;
        std::string why;
        if (!FindLvmLabel(head, sizeof(head), label, why)) {
            // No reason given means there is simply no label here, the normal case for most
            // partitions, so only a label that was found unusable is logged.
            if (!why.empty())
                log_release("", kLogCategory, 0, "LVM label of %s is not read: %s", source->Name().constData(),
                            why.c_str());
            continue;
        }
        pvs[label.uuid] = source;
        pvPlaces[label.uuid] = &candidate;
        ReadGroups(*source, label, groups);
    }

    for (const auto& item : groups) {
        const LvmVolumeGroup& group = item.second;
        // Holds all the group's volumes, hidden ones included, and goes to each partition of the
        // group, without working out which volume has extents on which partition.
        std::vector<LogicalVolumeName> names;
        for (const LvmLogicalVolume& lv : group.lvs)
            names.push_back({QByteArray::fromStdString(group.name), QByteArray::fromStdString(lv.name)});
        for (const LvmPhysicalVolume& pv : group.pvs) {
            const auto place = pvPlaces.find(pv.uuid);
            if (place == pvPlaces.end())
                continue;
            if (place->second->disk)
                place->second->disk->SetPhysicalVolumeOf(QByteArray::fromStdString(group.name));
            // Mounted, if at all, here: a virtual machine's volumes are not this computer's.
            else if (local)
                place->second->partition->Carry(names);
        }
    }

    for (const auto& item : groups) {
        const LvmVolumeGroup& group = item.second;
        for (const LvmLogicalVolume& lv : group.lvs) {
            // Hidden volumes are not offered as volumes of their own.
            if (!lv.visible)
                continue;
            const QString name = QString::fromStdString(group.name + "/" + lv.name);
            QByteArray why = QByteArray::fromStdString(lv.unusable);
            std::vector<CSegmentSource::Segment> segments;
            uint32_t sectorSize = 0;
            for (const LvmSegment& segment : lv.segments) {
                const LvmPhysicalVolume* pv = group.Pv(segment.pv);
                const auto found = pvs.find(pv->uuid);
                if (found == pvs.end()) {
                    why = "physical volume " + QByteArray::fromStdString(segment.pv) + " is missing";
                    break;
                }
                ISectorSource* base = found->second;
                const uint32_t ss = base->SectorSize();
                // Metadata gives extentSize and peStart in units of 512 bytes, whatever the disk's
                // sector size. With extentSize 8192 (4 MiB), peStart 2048 (1 MiB) and
                // pvStartExtent 10, start is 41 MiB: sector 83968 at 512 bytes a sector, 10496 at
                // 4096. The 128-bit type keeps huge numbers from the metadata from wrapping round
                // and passing the range check below.
                const unsigned __int128 extent = (unsigned __int128)group.extentSize * 512;
                const unsigned __int128 start = (unsigned __int128)pv->peStart * 512 + segment.pvStartExtent * extent;
                const unsigned __int128 bytes = segment.extentCount * extent;
                // All segments must share one sector size, begin and end on sector boundaries and
                // lie inside their physical volume. A peStart of 2049, for example, leaves a
                // remainder of 512 on 4096-byte sectors and is refused.
                if ((sectorSize && ss != sectorSize) || start % ss || bytes % ss ||
                    start + bytes > (unsigned __int128)base->Sectors() * ss) {
                    why = "its extents do not fit the sectors of " + base->Name();
                    break;
                }
                sectorSize = ss;
                segments.push_back({base, (uint64_t)(start / ss), (uint64_t)(bytes / ss)});
            }
            // One bad segment drops the whole volume, since a volume with a hole would give wrong
            // data; the others of the group are still built.
            if (!why.isEmpty()) {
                log_release("", kLogCategory, 0, "LVM volume %s is not read: %s", qPrintable(name), why.constData());
                continue;
            }
            // The segments hold plain pointers to sources that the disks own, so this volume must
            // be destroyed before them.
            std::unique_ptr<ISectorSource> source(new CSegmentSource(sectorSize, std::move(segments), name.toUtf8()));
            // A volume of this computer's disks is mounted, if at all, through its own device.
            const HostPlacement placement =
                local ? HostPlacement::LogicalVolume(QByteArray::fromStdString(group.name),
                                                     QByteArray::fromStdString(lv.name))
                      : HostPlacement();
            m_Lvs.emplace_back(new CLvObject(name, std::move(source), placement));
        }
    }
    // The groups were walked in order of their ids; sorting gives GetLvmVolumeAt an order by name
    // instead.
    std::sort(m_Lvs.begin(), m_Lvs.end(), [](const std::unique_ptr<CLvObject>& a, const std::unique_ptr<CLvObject>& b) {
        return a->Name() < b->Name();
    });
}

// Disks named by the setting are required: one that does not open fails the call. Disks found by
// the scan are optional and are skipped. An early return frees the disks opened so far through the
// unique_ptr.
IPhysicalComputer* GetDaLocalComputer(CWrapError& error, ComputerProgressCallback onProgress,
                                      std::shared_ptr<ReadGate> gate)
{
    const QByteArray named = qgetenv("ZLV_KESTRUNE_DISKS");
    QList<QByteArray> paths;
    // An empty setting counts as unset, and empty parts are dropped: "/dev/sda::/dev/sdb" names
    // two disks, while ":" alone names none and gives a computer without disks.
    if (!named.isEmpty()) {
        for (const QByteArray& path : named.split(':'))
            if (!path.isEmpty())
                paths.append(path);
    } else {
        const QDir block(QString::fromLocal8Bit(hostFilePath("/sys/block")));
        for (QString name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (IsPseudoDisk(name))
                continue;
            // For example "cciss!c0d0" becomes /dev/cciss/c0d0.
            name.replace(QLatin1Char('!'), QLatin1Char('/'));   // sysfs writes "/" in names as "!"
            paths.append(hostFilePath(("/dev/" + name).toLocal8Bit().constData()));
        }
    }

    std::unique_ptr<CComputerObject> computer(new CComputerObject);
    uint32_t index = 0;
    for (const QByteArray& path : paths) {
        ++index;
        if (gate && gate->IsStopped()) {
            error.SetCode(KES_E_CANCELLED);
            return nullptr;
        }
        CWrapError openError;
        std::unique_ptr<CDeviceSource> source = CDeviceSource::Open(path, openError, gate);
        if (!source && !named.isEmpty()) {
            error.SetCode(openError.GetCode());
            return nullptr;
        }
        // A scanned device without sectors, such as a card reader with no card, is left out; a
        // named one is kept even then.
        if (source && (source->Sectors() > 0 || !named.isEmpty())) {
            // Taken before the source is moved away, as the order in which call arguments are
            // evaluated is not fixed.
            const dev_t device = source->Device();
            // Counts disks added, not paths tried: if the second of three scanned devices is
            // skipped, the third becomes number 2.
            const uint32_t number = computer->GetDiskCount() + 1;
            computer->AddDisk(std::unique_ptr<CDiskObject>(new CDiskObject(number, std::move(source), device)));
        }
        // Skipped devices are reported too, so the count reaches the total.
        if (onProgress)
            onProgress(index, (unsigned)paths.size());
    }
    computer->ScanLvm(true);
    // A stop during the scan can leave volumes undiscovered, so the incomplete computer is
    // discarded instead of returned.
    if (gate && gate->IsStopped()) {
        error.SetCode(KES_E_CANCELLED);
        return nullptr;
    }
    log_release("", kLogCategory, 0, "Local computer: %u disks, %u LVM volumes", computer->GetDiskCount(),
                computer->GetLvmVolumeCount());
    error.SetCode(KES_SUCCESS);
    return computer.release();
}

IVirtualComputer* GetVirtualComputer(VirtualDiskParameters* disks, unsigned int count, CWrapError& error)
{
    std::unique_ptr<CComputerObject> computer(new CComputerObject);
    if (count > 0 && !disks) {
        error.SetCode(KES_E_INVALID_ARG);
        return nullptr;
    }
    // All readers are handed over before the first disk is opened, so that a failure at any disk
    // still closes and releases every one of them.
    for (unsigned i = 0; i < count; ++i)
        computer->AddReader(disks[i].reader);
    for (unsigned i = 0; i < count; ++i) {
        const VirtualDiskParameters& record = disks[i];
        // The name may fill its 64 bytes without a NUL, hence strnlen. A record named "web" with
        // number 2 is logged as "web #2".
        const QByteArray name = QByteArray(record.name, (int)strnlen(record.name, sizeof(record.name))) + " #" +
                                QByteArray::number(record.diskNumber);
        IAbstractDiskImage* image = record.reader ? record.reader->OpenDisk() : nullptr;
        if (!image) {
            log_release("", kLogCategory, 0, "Failed to open virtual disk %s", name.constData());
            error.SetCode(record.reader ? KES_E_OPEN : KES_E_INVALID_ARG);
            return nullptr;
        }
        std::unique_ptr<CImageSource> source = CImageSource::Create(image, name, error);
        if (!source)
            return nullptr;
        // Device 0 is passed because an image has no block device on this machine.
        computer->AddDisk(std::unique_ptr<CDiskObject>(new CDiskObject(record.diskNumber, std::move(source), 0)));
    }
    computer->ScanLvm(false);
    log_release("", kLogCategory, 0, "Virtual computer: %u disks, %u LVM volumes", computer->GetDiskCount(),
                computer->GetLvmVolumeCount());
    error.SetCode(KES_SUCCESS);
    return computer.release();
}

namespace {

// How the words of a refusal name a volume of `computer`: "/dev/sda partition 2", "/dev/sdb" (a
// disk without a table), "logical volume vg/lv".
std::string VolumeWords(IComputer& computer, IVolume* volume)
{
    // Looks for the volume by address among the partitions first, because a partition is named
    // through its disk, which the volume alone does not give here.
    for (uint32_t d = 0; d < computer.GetDiskCount(); ++d) {
        IDisk* disk = computer.GetDisk(d);
        for (uint32_t p = 0; disk && p < disk->GetPartitionCount(); ++p) {
            IPartition* partition = disk->GetPartition(p);
            if (partition != volume)
                continue;
            const std::string device = disk->GetDeviceName();
            return partition->GetNumber() == kWholeDiskVolume
                       ? device
                       : device + " partition " + std::to_string(partition->GetNumber());
        }
    }
    // The identity of an LVM volume is its NUL-terminated UTF-16 name, as CLvObject returns it.
    if (volume->GetKind() == VolumeLvm && volume->GetIdentity())
        return "logical volume " +
               QString::fromUtf16(static_cast<const ushort*>(volume->GetIdentity())).toStdString();
    return "a volume";
}

// Every volume of the computer: partitions of its disks, then logical volumes.
std::vector<IVolume*> AllVolumes(IComputer& computer)
{
    std::vector<IVolume*> all;
    for (uint32_t d = 0; d < computer.GetDiskCount(); ++d) {
        IDisk* disk = computer.GetDisk(d);
        for (uint32_t p = 0; disk && p < disk->GetPartitionCount(); ++p)
            all.push_back(disk->GetPartition(p));
    }
    for (uint32_t i = 0; i < computer.GetLvmVolumeCount(); ++i)
        all.push_back(computer.GetLvmVolumeAt(i));
    return all;
}

// The journal (an ext journal device, an xfs log) that `uuid` names, among `volumes`; null when
// none is.
IVolume* JournalAmong(const std::vector<IVolume*>& volumes, const char* uuid)
{
    // The uuid must not be empty, or a volume that reports an empty text would match; LeftBehind
    // checks this before it calls.
    for (IVolume* volume : volumes)
        if (volume && !strcmp(volume->GetFsJournalFor(), uuid))
            return volume;
    return nullptr;
}

// A journal that a loop device holds: the device's kernel name and the file behind it.
struct LoopJournal {
    QByteArray device;
    QByteArray file;
};

// The loop device whose contents are the journal `uuid` names (a journal kept in an image file,
// which no disk of the computer holds as such); empty when none is.
LoopJournal JournalInLoopFile(const char* uuid)
{
    const QDir block(QString::fromLocal8Bit(hostFilePath("/sys/block")));
    for (const QString& entry : block.entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QByteArray name = entry.toLocal8Bit();
        // A loop device with no file attached gives no text here and is skipped below.
        const QByteArray file = ReadKernelFile("/sys/block/" + name + "/loop/backing_file").trimmed();
        const QByteArray number = ReadKernelFile("/sys/block/" + name + "/dev").trimmed();
        const QByteArray node = hostFilePath("/dev/" + name);
        struct stat st;
        // Looked at before it is opened: an open of another kind of node may do something.
        if (file.isEmpty() || stat(node.constData(), &st) != 0 || !S_ISBLK(st.st_mode) ||
            DeviceText(st.st_rdev) != number)
            continue;
        CWrapError error;
        const std::unique_ptr<CDeviceSource> source = CDeviceSource::Open(node, error);
        // The device number is compared again after opening, since the node could have been
        // replaced after the stat.
        if (source && source->Device() == st.st_rdev && ProbeFileSystem(*source).journalFor == uuid)
            return {name, file};
    }
    return {};
}

// Where the journal `uuid` names lies, for the words of a refusal: a volume of the computer, a file
// through a loop device, or neither.
std::string JournalWords(IComputer& computer, const char* uuid)
{
    // Volumes of the computer are searched first; only when none matches are loop devices opened
    // and probed.
    if (IVolume* where = JournalAmong(AllVolumes(computer), uuid))
        return "on " + VolumeWords(computer, where) + ", which is not copied with it";
    const LoopJournal loop = JournalInLoopFile(uuid);
    if (!loop.file.isEmpty())
        return "in the file " + loop.file.toStdString() + ", through loop device " + loop.device.toStdString() +
               ", which is not among this computer's disks";
    return "on a device that is not among this computer's disks";
}

}   // namespace

// Stops at the first volume with a missing journal, so the text names one problem even if there
// are several. Null entries are passed over.
std::string LeftBehind(IComputer& computer, const std::vector<IVolume*>& copied)
{
    for (IVolume* volume : copied) {
        const char* journal = volume ? volume->GetFsJournalUuid() : "";
        // Nothing is lost when the file system names no external journal, or when the journal's
        // volume is copied too. If ext4 on /dev/sda partition 2 has its journal on /dev/sdb
        // partition 1, copying both passes, and copying only the first is refused.
        if (!*journal || JournalAmong(copied, journal))
            continue;
        const std::string words = "the " + std::string(volume->GetFsName()) + " file system of " +
                                  VolumeWords(computer, volume) + " keeps its journal " +
                                  JournalWords(computer, journal) + ": its copy could not be mounted without it";
        log_release("", kLogCategory, 0, "Copy refused: %s", words.c_str());
        return words;
    }
    return std::string();
}

}   // namespace Kestrune
}   // namespace Zolvane
