#pragma once
// A computer: its disks, the logical volumes on them, and the readers it opened them through.

#include <memory>
#include <string>
#include <vector>

#include "platform/kestrune/Computer.h"
#include "platform/kestrune/DiskObject.h"

namespace Zolvane {
namespace Kestrune {

class CLvObject : public CVolumeObject<IVolume> {
public:
    // name: "vg/lv"; placement: the volume's own on this computer (empty for a disk image's).
    CLvObject(const QString& name, std::unique_ptr<ISectorSource> source, const HostPlacement& placement);

    uint32_t GetKind() const override { return VolumeLvm; }
    const void* GetIdentity() const override { return m_Name.utf16(); }
    const QString& Name() const { return m_Name; }

private:
    const QString m_Name;
};

class CComputerObject : public IComputer {
public:
    CComputerObject() = default;
    ~CComputerObject() override;

    // Released with the computer, after its disks: CloseDisk, then Release.
    void AddReader(IAbstractDiskImageReader* reader) { m_Readers.push_back(reader); }
    void AddDisk(std::unique_ptr<CDiskObject> disk) { m_Disks.push_back(std::move(disk)); }
    // Finds the physical volumes on the disks and partitions and builds their logical volumes; those of
    // this computer's own disks (local) may be mounted here.
    void ScanLvm(bool local);

    uint32_t GetDiskCount() const override { return (uint32_t)m_Disks.size(); }
    IDisk* GetDisk(uint32_t index) const override;
    IDisk* GetDiskByNumber(uint32_t number) const override;
    IVolume* GetLdmVolume(const uint8_t key[16]) const override;
    IVolume* GetLvmVolume(const uint16_t* name) const override;
    uint32_t GetLvmVolumeCount() const override { return (uint32_t)m_Lvs.size(); }
    IVolume* GetLvmVolumeAt(uint32_t index) const override;
    bool CloneToBasic(IAbstractDiskImageBuilder* builder, uint32_t diskSignature, const Clone2BasicEntry* entries,
                      uint32_t count, const CloneCancelFlag* cancel, err_status_t* status,
                      CloneOperationCallback onOperation, CloneProgressCallback onProgress,
                      std::string* failureText) override;
    void Release() override;

    // True when the volume is a partition or a logical volume of this computer.
    bool Owns(const IVolume* volume) const;

private:
    std::vector<IAbstractDiskImageReader*> m_Readers;
    std::vector<std::unique_ptr<CDiskObject>> m_Disks;
    std::vector<std::unique_ptr<CLvObject>> m_Lvs;
};

}   // namespace Kestrune
}   // namespace Zolvane
