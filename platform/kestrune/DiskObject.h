#pragma once
// A disk of a computer: its sector source and what its partition table says, read once when the
// computer is made.

#include <sys/types.h>

#include <memory>
#include <vector>

#include "platform/kestrune/Disk.h"
#include "platform/kestrune/VolumeObject.h"

namespace Zolvane {
namespace Kestrune {

class CDiskArea : public IDiskArea {
public:
    CDiskArea(uint64_t begin, uint64_t size) : m_ullBegin(begin), m_ullSize(size) {}
    uint64_t GetBegin() const override { return m_ullBegin; }
    uint64_t GetSize() const override { return m_ullSize; }

private:
    uint64_t m_ullBegin;
    uint64_t m_ullSize;
};

class CPartitionObject : public CVolumeObject<IPartition> {
public:
    struct Entry {
        uint32_t number;
        uint64_t begin;
        uint64_t size;
        uint8_t type;
        bool active;
        Uuid typeGuid;   // GPT
    };

    CPartitionObject(const Entry& entry, std::unique_ptr<ISectorSource> source, const HostPlacement& placement)
        : CVolumeObject<IPartition>(std::move(source), placement), m_Entry(entry)
    {
    }

    uint32_t GetKind() const override { return VolumePartition; }
    const void* GetIdentity() const override { return nullptr; }
    uint32_t GetNumber() const override { return m_Entry.number; }
    uint64_t GetBegin() const override { return m_Entry.begin; }
    uint64_t GetSize() const override { return m_Entry.size; }
    uint8_t GetPartitionType() const override { return m_Entry.type; }
    Uuid GetPartitionTypeGuid() const override { return m_Entry.typeGuid; }
    bool IsActive() const override { return m_Entry.active; }

private:
    const Entry m_Entry;
};

class CDiskObject : public IDisk {
public:
    // Reads the tables; a disk whose tables cannot be read is kept as DiskUnreadable, unless one file
    // system fills it (see TakeWholeDisk). hostDisk is
    // the device number of a local block device, 0 otherwise.
    CDiskObject(uint32_t number, std::unique_ptr<ISectorSource> source, dev_t hostDisk);

    uint32_t GetType() const override { return m_uiType; }
    uint32_t GetError() const override { return m_uiError; }
    const char* GetErrorText() const override { return m_ErrorText.constData(); }
    uint32_t GetNumber() const override { return m_uiNumber; }
    uint64_t GetSizeInSectors() const override { return m_pSource->Sectors(); }
    uint32_t GetSectorSize() const override { return m_pSource->SectorSize(); }
    Uuid GetUuid() const override { return m_Uuid; }
    const char* GetDeviceName() const override { return m_Name.constData(); }
    uint32_t GetPartitionCount() const override { return (uint32_t)m_Partitions.size(); }
    IPartition* GetPartition(uint32_t index) const override;
    IPartition* GetPartitionByNumber(uint32_t number) const override;
    const IDiskArea* GetMbr() const override { return m_pMbr.get(); }
    uint32_t GetTableCount() const override { return (uint32_t)m_Tables.size(); }
    const IDiskArea* GetTable(uint32_t index) const override;
    bool ReadSectors(uint64_t start, void* buffer, uint64_t count) override;
    bool CloneBasic(IAbstractDiskImageBuilder* builder, const CloneBasicPartitionParameters* partitions,
                    uint32_t count, const CloneCancelFlag* cancel, err_status_t* status,
                    CloneOperationCallback onOperation, CloneProgressCallback onProgress,
                    std::string* failureText) override;
    bool CloneGpt(IAbstractDiskImageBuilder* builder, const CloneGptPartitionParameters* partitions, uint32_t count,
                  const CloneCancelFlag* cancel, err_status_t* status, CloneOperationCallback onOperation,
                  CloneProgressCallback onProgress, std::string* failureText) override;

    ISectorSource& Source() const { return *m_pSource; }
    CPartitionObject* FindPartition(const IPartition* partition) const;
    // The source of a volume that is not a partition (a physical volume on the whole disk).
    HostPlacement Placement(uint64_t begin, uint64_t count) const;
    // A disk without a partition table that is a physical volume of this LVM volume group.
    void SetPhysicalVolumeOf(const QByteArray& group);

private:
    uint32_t ReadTables();
    // A disk without partitions that holds a file system becomes an MBR disk without an MBR whose
    // one volume is that file system; false, with nothing changed, when it holds none.
    bool TakeWholeDisk();

    const uint32_t m_uiNumber;
    std::unique_ptr<ISectorSource> m_pSource;
    const dev_t m_HostDisk;
    const QByteArray m_Name;
    uint32_t m_uiType = DiskUnreadable;
    uint32_t m_uiError = KES_SUCCESS;
    QByteArray m_ErrorText;
    Uuid m_Uuid;
    std::unique_ptr<CDiskArea> m_pMbr;
    std::vector<CDiskArea> m_Tables;
    std::vector<std::unique_ptr<CPartitionObject>> m_Partitions;
};

}   // namespace Kestrune
}   // namespace Zolvane
