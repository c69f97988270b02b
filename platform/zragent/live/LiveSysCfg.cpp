/*
 * Turns the agent's description of a computer into the SSysCfg tree, whose items carry their data
 * as named properties, and answers two questions about that tree. MakeSysCfg builds it once;
 * RequiredBytes and CheckVmOs then read it through the same property names, so a name written in
 * one place must match the one read in the other. Both depend on the selection of each volume as
 * it stands at the call, so their results are out of date once a selection changes.
 */
#include "platform/zragent/live/LiveSysCfg.h"

#include "platform/agentmodel/CSysConfig.h"

namespace zrv {

namespace {

// On an MBR disk the numbers 1 to 4 belong to the slots of the primary table, so logical
// partitions start at 5.
constexpr uint32_t kMbrFirstLogical = 5;
constexpr uint32_t kLvmPhysicalVolume = 0x8E;

// Layout and volume types of the library.
enum VolumeType : uint64_t { VolumePrimary = 1, VolumeLogical = 2, VolumeLvm = 4 };
enum DiskType : uint64_t { DiskBasic = 1 };

// The library's file-system numbers by the names the agent reports.
uint64_t fsTypeOf(const QString& name)
{
    static const struct {
        const char* name;
        uint64_t type;
    } kTypes[] = {{"reiser4", 1}, {"reiserfs", 2}, {"jfs", 3},   {"ext3", 4},   {"ext2", 5},   {"hfsplus", 6},
                  {"xfs", 7},     {"ntfs", 8},     {"hpfs", 9},  {"vfat", 11}, {"swap", 12}, {"ext4", 13}};
    // The comparison is case-sensitive: "ext4" gives 13, while "EXT4" falls through to 0 like an
    // unknown name.
    for (const auto& known : kTypes)
        if (name == QLatin1String(known.name))
            return known.type;
    return 0;
}

Prop text(const QString& value)
{
    return Prop::of(value.toStdString());
}

// The properties every partition and volume has.
Props volumeProps(const CSysVolume& volume)
{
    return {{"id", text(volume.getId())},
            {"size", Prop::of(volume.getSize())},
            {"customFlags", Prop::of(0)},
            {"fsType", Prop::of(fsTypeOf(volume.getFsName()))},
            {"fsLabel", text(volume.getFsLabel())},
            {"devName", text(volume.getDevName())},
            {"mountPoint", text(volume.getMountPoint())},
            {"total", Prop::of(volume.getFsTotal())},
            {"free", Prop::of(volume.getFsFree())},
            {"used", Prop::of(volume.getFsUsed())}};
}

// Only an explicit true counts; every other state of the ternary is treated as not selected.
bool selected(const SVolume& volume)
{
    return volume.selection == ZLV_TERNARY_TRUE;
}

std::string textProp(const Props& props, const char* name)
{
    const auto it = props.find(name);
    return it == props.end() ? std::string() : it->second.text;
}

// A property that is missing or is not a number reads as 0, so sizes add nothing and flags read as
// unset.
uint64_t numberProp(const Props& props, const char* name)
{
    const auto it = props.find(name);
    uint64_t value = 0;
    return it != props.end() && it->second.toNumber(value) ? value : 0;
}

// Visits the partitions of the disks first, then the LVM volumes. The walk cannot be stopped
// early, so visitors gather their result in captured variables.
template <typename Visit>
void forEachVolume(const SSysCfg& sysCfg, Visit visit)
{
    for (const auto& disk : sysCfg.disks)
        for (const auto& layout : disk->layouts)
            visit(*layout);
    for (const auto& volume : sysCfg.volumes)
        visit(*volume);
}

} // namespace

// Volumes are built before systems, because each system is attached to the volume that holds its
// root. The disk, volume and system pointers listed in the configuration must not be null.
std::shared_ptr<SSysCfg> MakeSysCfg(const CSysConfig& config)
{
    auto sysCfg = std::make_shared<SSysCfg>();
    sysCfg->hostName = config.getHostName().toStdString();
    // Shares its objects with the tree, so a system added through this map shows up under the disk
    // or volume list too. If an id occurs twice, the later volume takes it.
    std::map<QString, std::shared_ptr<SVolume>> byId;
    for (const CSysDisk* disk : config.m_lstSysDisk) {
        auto item = std::make_shared<SDisk>(Props{{"number", Prop::of(disk->getNumber())},
                                                  {"size", Prop::of(disk->getSize())},
                                                  {"type", Prop::of(DiskBasic)},
                                                  {"gpt", Prop::of(disk->getType() == CSysDisk::TypeGpt)},
                                                  {"sectorSize", Prop::of(disk->getSectorSize())},
                                                  {"iface", Prop::of(0)},
                                                  {"devName", text(disk->getDevName())},
                                                  {"tables", Prop::of(disk->getTablesSize())}});
        for (const CSysVolume* partition : disk->m_lstSysVolume) {
            Props props = volumeProps(*partition);
            // The number decides only on MBR disks: partition 5 is logical there, but primary on a
            // GPT disk.
            const bool logical = disk->getType() == CSysDisk::TypeMbr && partition->getNumber() >= kMbrFirstLogical;
            props["type"] = Prop::of(logical ? VolumeLogical : VolumePrimary);
            props["partitionNumber"] = Prop::of(partition->getNumber());
            props["partitionType"] = Prop::of(partition->getPartitionType());
            props["bootable"] = Prop::of(partition->isActive());
            auto layout = std::make_shared<SVolume>(std::move(props));
            // Left selected, the partition would be counted by RequiredBytes on top of the logical
            // volumes it holds.
            if (partition->getPartitionType() == kLvmPhysicalVolume)
                layout->selection = ZLV_TERNARY_FALSE;
            byId[partition->getId()] = layout;
            item->layouts.push_back(layout);
        }
        sysCfg->disks.push_back(item);
    }
    for (const CSysVolume* lv : config.m_lstSysVolume) {
        Props props = volumeProps(*lv);
        const QString name = lv->getLvmName();
        props["type"] = Prop::of(VolumeLvm);
        // For "vg0/root" the group is "vg0", lvmName is "/dev/vg0/root" and name stays "vg0/root".
        props["lvmGroup"] = text(name.section('/', 0, 0));
        props["lvmName"] = text(QStringLiteral("/dev/") + name);
        props["name"] = text(name);
        auto volume = std::make_shared<SVolume>(std::move(props));
        byId[lv->getId()] = volume;
        sysCfg->volumes.push_back(volume);
    }

    // Stands when no active system is found, so vmOs is never null and its flags read as 0.
    Props vmOs{{"type", Prop::of(0)}, {"version", Prop::of(0)}, {"reconfigData", Prop::of(0)},
               {"x64", Prop::of(0)}, {"active", Prop::of(0)}};
    bool vmOsFound = false;
    for (const CSystem* system : config.m_lstSystem) {
        const CSystemLayout* root = system->GetLayoutByFlags(CSystem::kLayoutRoot);
        const COsInfo* info = system->getOsInfo();
        const auto volume = root ? byId.find(root->getVolumeId()) : byId.end();
        // A system without OS details, or whose root is not among the listed volumes, is left out
        // entirely and cannot become vmOs either.
        if (!info || volume == byId.end())
            continue;
        Props os{{"type", Prop::of(uint64_t(kOsTypeLinux))},
                 {"version", Prop::of(info->getOsVersion())},
                 {"fullName", text(system->getName())},
                 {"reconfigData", Prop::of(1)},
                 {"x64", Prop::of(info->isX64())},
                 {"active", Prop::of(system->isActive())},
                 {"bootLoader", Prop::of(info->isBootLoader())},
                 // As the agent described it: the migration's begin gives it back.
                 {"system", text(system->toString(false, true))}};
        const CSystemLayout* boot = system->GetLayoutByFlags(CSystem::kLayoutBoot);
        // Set only when boot has a layout of its own; the checks below take a missing bootVolume
        // to mean that it lies on the root volume.
        if (boot && boot != root)
            os["bootVolume"] = text(boot->getVolumeId());
        // The first active system wins. It is copied here, before the properties are moved into
        // the volume's list below.
        if (system->isActive() && !vmOsFound) {
            vmOs = os;
            vmOsFound = true;
        }
        volume->second->osList.push_back(std::make_shared<SObject>(Kind::OsInfo, std::move(os)));
    }
    sysCfg->vmOs = std::make_shared<SObject>(Kind::OsInfo, std::move(vmOs));
    return sysCfg;
}

uint64_t RequiredBytes(const SSysCfg& sysCfg)
{
    uint64_t bytes = 0;
    for (const auto& disk : sysCfg.disks) {
        bool any = false;
        for (const auto& layout : disk->layouts) {
            if (selected(*layout)) {
                bytes += numberProp(layout->props, "used");
                any = true;
            }
        }
        // The tables are added once per disk: two selected partitions using 100 and 50 bytes, with
        // tables of 10, make 160.
        if (any)
            bytes += numberProp(disk->props, "tables");
    }
    for (const auto& volume : sysCfg.volumes)
        bytes += selected(*volume) ? numberProp(volume->props, "used") : 0;
    return bytes;
}

namespace {

// Expects a system whose root volume is already known to be selected, which is why an empty
// bootVolume is enough for true. A bootVolume id that matches no volume gives false.
bool bootsFromSelection(const SSysCfg& sysCfg, const SObject& os)
{
    if (!numberProp(os.props, "bootLoader"))
        return false;
    const std::string boot = textProp(os.props, "bootVolume");
    if (boot.empty())
        return true;
    bool bootSelected = false;
    forEachVolume(sysCfg, [&](const SVolume& volume) {
        bootSelected = bootSelected || (textProp(volume.props, "id") == boot && selected(volume));
    });
    return bootSelected;
}

bool isLogicalVolume(const SVolume& volume)
{
    return numberProp(volume.props, "type") == VolumeLvm;
}

// The system's root lies on `root`; its boot volume, when apart, is named by the system.
bool onLogicalVolumes(const SSysCfg& sysCfg, const SVolume& root, const SObject& os)
{
    // A root on LVM settles it, wherever the boot volume is.
    if (isLogicalVolume(root))
        return true;
    const std::string boot = textProp(os.props, "bootVolume");
    bool bootLogical = false;
    if (!boot.empty())
        forEachVolume(sysCfg, [&](const SVolume& volume) {
            bootLogical = bootLogical || (textProp(volume.props, "id") == boot && isLogicalVolume(volume));
        });
    return bootLogical;
}

} // namespace

ZLV_INT32 CheckVmOs(const SSysCfg& sysCfg)
{
    ZLV_INT32 result = VmOsMissing;
    bool onLogical = false, activeOnLogical = false;
    forEachVolume(sysCfg, [&](const SVolume& volume) {
        if (!selected(volume))
            return;
        for (const auto& os : volume.osList) {
            // Such a system only sets the two flags and leaves result alone, so result describes
            // just the systems that lie wholly on partitions.
            if (onLogicalVolumes(sysCfg, volume, *os)) {
                onLogical = true;
                activeOnLogical = activeOnLogical || numberProp(os->props, "active") != 0;
                continue;
            }
            // Once bootable, the result stays so: systems without, with and again without a usable
            // boot loader give 10, then 2, then 2.
            result = bootsFromSelection(sysCfg, *os) || result == VmOsBootable ? VmOsBootable : VmOsNoBootLoader;
        }
    });
    // An active system on LVM overrides even a bootable one elsewhere. An inactive one counts only
    // if nothing else was found: next to a partition system that cannot boot, the result is still
    // VmOsNoBootLoader.
    return activeOnLogical || (onLogical && result == VmOsMissing) ? ZLV_INT32(VmOsOnLogicalVolumes) : result;
}

} // namespace zrv
