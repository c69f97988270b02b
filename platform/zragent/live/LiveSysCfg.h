#pragma once
// The source computer's system configuration as the library hands it out, made from the agent's
// description of its computer: disks with their partitions (layouts), LVM volumes, the systems
// found on them, and the guest system of the VM to create.

#include "platform/zragent/Model.h"

class CSysConfig;

namespace zrv {

// Guest OS type of a Linux system: its family.
constexpr ZLV_INT32 kOsTypeLinux = 9;

// Every item selected except the partitions that hold LVM physical volumes, whose logical
// volumes are listed on their own.
std::shared_ptr<SSysCfg> MakeSysCfg(const CSysConfig& config);

// The bytes a migration of the selected items writes: the used bytes of each selected partition
// and volume, and the partition tables of each disk with a selected partition.
uint64_t RequiredBytes(const SSysCfg& sysCfg);

// What validating the new VM's operating system finds.
enum VmOsCheck : ZLV_INT32 { VmOsMissing = 1, VmOsBootable = 2, VmOsOnLogicalVolumes = 8, VmOsNoBootLoader = 10 };

// VmOsOnLogicalVolumes when the running system's root or boot volume is an LVM volume (a VM's disks
// hold partitions only, so its copy could not find its root) or when the only systems selected are
// such; else VmOsMissing when no selected partition or volume holds a system, VmOsNoBootLoader when
// none of those it holds can boot (no boot loader, or one on a volume not selected), else
// VmOsBootable.
ZLV_INT32 CheckVmOs(const SSysCfg& sysCfg);

} // namespace zrv
