#pragma once
// Computers of the disk API: this computer's disks (GetDaLocalComputer) or the disks of a virtual
// machine that readers open (GetVirtualComputer), with their LVM logical volumes. Released
// through Release, which frees every disk, volume and reader it holds.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/kestrune/Disk.h"
#include "platform/kestrune/IAbstractDiskImageReader.h"

namespace Zolvane {
namespace Kestrune {

class ReadGate;

class IComputer {
public:
    virtual uint32_t GetDiskCount() const = 0;
    virtual IDisk* GetDisk(uint32_t index) const = 0;
    virtual IDisk* GetDiskByNumber(uint32_t number) const = 0;
    // Dynamic (LDM) disks do not occur here: always null.
    virtual IVolume* GetLdmVolume(const uint8_t key[16]) const = 0;
    // name: NUL-terminated UTF-16 "vg/lv".
    virtual IVolume* GetLvmVolume(const uint16_t* name) const = 0;
    virtual uint32_t GetLvmVolumeCount() const = 0;
    virtual IVolume* GetLvmVolumeAt(uint32_t index) const = 0;

    // Copies volumes of any disk of this computer into a new MBR disk with one partition each,
    // laid out as Fdisk::CreatePartitionTable does (see Clone.h for the common arguments).
    virtual bool CloneToBasic(IAbstractDiskImageBuilder* builder, uint32_t diskSignature,
                              const Clone2BasicEntry* entries, uint32_t count, const CloneCancelFlag* cancel,
                              err_status_t* status, CloneOperationCallback onOperation,
                              CloneProgressCallback onProgress, std::string* failureText = nullptr) = 0;

    virtual void Release() = 0;

protected:
    virtual ~IComputer() = default;
};

// The engine keeps the two kinds apart by name; they are used alike.
typedef IComputer IPhysicalComputer;
typedef IComputer IVirtualComputer;

// Called once per disk opened, with the disks done and the disks in all.
typedef void (*ComputerProgressCallback)(unsigned int done, unsigned int total);

// The whole disks under /sys/block (no loop, ram or zram devices), or those that the setting
// ZLV_KESTRUNE_DISKS (paths separated by ':') names, in its order; disk numbers count from 1 in
// that order. Devices are opened read-only. Null with the error set when a named disk cannot be
// opened. With a gate, every read of the computer's disks passes it (ReadGate, SectorSource.h):
// once it is stopped, no further disk is opened and null comes back with KES_E_CANCELLED.
IPhysicalComputer* GetDaLocalComputer(CWrapError& error, ComputerProgressCallback onProgress = nullptr,
                                      std::shared_ptr<ReadGate> gate = nullptr);

// Why a copy of `copied`, volumes of `computer`, would leave behind what one of their file systems
// needs to be mounted: the journal of an ext3/ext4 file system, or the log of an xfs, kept on a
// volume that is not among them. Empty when nothing is left behind.
std::string LeftBehind(IComputer& computer, const std::vector<IVolume*>& copied);

// One record per disk of a virtual machine.
struct VirtualDiskParameters {
    IAbstractDiskImageReader* reader;
    uint32_t diskNumber;
    char name[64];
    uint16_t devicePath[512];   // UTF-16, ended by a 0 unit or by the field's end
    uint32_t interfaceType;
    uint32_t biosDriveNumber;
    uint32_t reserved[3];
};

// A computer on the readers of the records, numbered as the records say. The computer takes the
// readers over (also when it fails); each disk stays open until Release. Null with the error set
// when a disk cannot be opened.
IVirtualComputer* GetVirtualComputer(VirtualDiskParameters* disks, unsigned int count, CWrapError& error);

}   // namespace Kestrune
}   // namespace Zolvane
