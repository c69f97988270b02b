#pragma once
// The migration items that build one remote disk image each: a basic (MBR) disk, a GPT disk, and
// a set of dynamic (LDM or LVM) volumes. An item creates its image (or opens it again when it is
// resumed), lays out the partition table on it, cloned from the source disk or created anew, and
// migrates its volumes one by one through their snapshots. A failed attempt keeps its place: the
// image and the table are not made twice, finished volumes are not sent again, and the
// interrupted volume goes on where it stopped.

#include <stdint.h>

#include <QUuid>

#include <list>

#include "agent/migration/PageAlignedBuffer.h"
#include "agent/migration/RsmMigServerCtx.h"
#include "agent/migration/VolSnapMig.h"
#include "platform/agentmodel/CDiskList.h"
#include "platform/kestrune/Disk.h"

typedef std::list<SmartPtr<VolSnapMig>> VolumeQueue;

// An LDM volume's key of the disk API: the GUID as a QDataStream writes a QUuid (big-endian
// fields, as in RFC 4122).
void LdmKeyFromUuid(const QUuid& uuid, uint8_t key[16]);
QUuid LdmKeyToUuid(const uint8_t key[16]);

// The sector-copy buffer holds this many sectors of the image.
constexpr uint64_t kCloneBufferSectors = 63;

// Copies sectors [start, start + count) of `disk` to the same sectors of the image behind `io`,
// through `buffer` (sized in the image's sectors).
AgentStatus CloneSectors(Zolvane::Kestrune::IDisk& disk, DiskImageFile::CIoDiskImage& io,
                          Utils::CPageAlignedBuffer& buffer, uint64_t start, uint64_t count);

// Copies the boot area (the MBR up to the first partition or table) and every partition table of
// `disk` to the image.
AgentStatus CloneTables(Zolvane::Kestrune::IDisk& disk, DiskImageFile::CIoDiskImage& io);

// Parameters of a new MBR table for the volumes of `queue`, in order: up to four volumes are
// primary partitions 1 to 4; with five or more the first three are primary and the rest logical.
void PreparePartitionParameters(VolumeQueue& queue);

// Writes a new MBR table from the volumes' parameters to the image and copies back where the disk
// API placed each partition.
AgentStatus CreateImagePartitionTable(VolumeQueue& queue, DiskImageFile::CIoDiskImage& io);

// The sectors of an image that holds the volumes of `queue` laid out by CreateImagePartitionTable.
uint64_t CreatedTableImageSectors(const VolumeQueue& queue);

// The frame and the volume loop that every item shares.
class VolumesMigEntry : public CRsmMigServerCtx::IMigrationEntry {
public:
    explicit VolumesMigEntry(CRsmMigServerCtx::MigrationRegistry* registry) : IMigrationEntry(registry) {}
    // Releases current, then the queue.
    ~VolumesMigEntry() override;

    AgentStatus Migrate() override;

    void Enqueue(const SmartPtr<VolSnapMig>& volume) { m_queue.push_back(volume); }
    // The volumes not yet started, in migration order.
    const VolumeQueue& Queue() const { return m_queue; }
    // The volume being migrated or to be resumed; empty when none.
    const SmartPtr<VolSnapMig>& Current() const { return m_current; }
    bool IsImageCreated() const { return m_imageCreated; }
    bool AreTablesDone() const { return m_tablesDone; }

protected:
    // The parts of the frame that differ between the items.
    virtual void LogOpening() const = 0;
    virtual QUuid ImageUuid() const = 0;
    // Creates the image through `rb`; logs its own failure lines.
    virtual AgentStatus CreateImage(Relocor::IOChannel::Rmdi::ReaderBuilder& rb) = 0;
    virtual void LogResult(AgentStatus result) const = 0;
    // The table phase, run until it succeeds once.
    virtual AgentStatus MigrateTables(Rmdi::ImageIo& io) = 0;
    // What the volume loop logs before a volume and where the volume goes.
    virtual void LogVolume(const VolSnapMig& volume) const = 0;
    virtual void Place(const VolSnapMig& volume, uint64_t& start, uint64_t& size) const = 0;
    virtual void LogVolumeFailure(AgentStatus result) const = 0;
    // Checks before the table phase of every attempt; nothing is copied when it fails.
    virtual AgentStatus CheckImage(Rmdi::ImageIo& io) const;
    // False for a copy of a disk without a partition table, whose one volume begins at sector 0.
    virtual bool HasTable() const { return true; }

    VolumeQueue& queue() { return m_queue; }

private:
    AgentStatus MigrateToImage(Rmdi::ImageIo& io);
    AgentStatus MigrateVolumes(Rmdi::ImageIo& io);

    bool m_imageCreated = false;
    bool m_tablesDone = false;
    VolumeQueue m_queue;
    SmartPtr<VolSnapMig> m_current;
};

// A disk of the computer, cloned or converted into an image of its size.
class DiskMigEntry : public VolumesMigEntry {
public:
    DiskMigEntry(CRsmMigServerCtx::MigrationRegistry* registry, const CDisk& disk, Zolvane::Kestrune::IDisk* daDisk)
        : VolumesMigEntry(registry), m_disk(disk), m_pDaDisk(daDisk)
    {
    }

    const CDisk& Disk() const { return m_disk; }
    Zolvane::Kestrune::IDisk* DaDisk() const { return m_pDaDisk; }

protected:
    QUuid ImageUuid() const override { return m_disk.getUuid(); }
    // The image's sectors must be the disk's: sectors are copied one for one.
    AgentStatus CheckImage(Rmdi::ImageIo& io) const override;
    // Cloned tables: each partition at its place on the source disk.
    void Place(const VolSnapMig& volume, uint64_t& start, uint64_t& size) const override;
    bool HasTable() const override { return m_pDaDisk->GetMbr() != nullptr; }

private:
    const CDisk m_disk;
    Zolvane::Kestrune::IDisk* const m_pDaDisk;
};

class BasicDiskMigEntry : public DiskMigEntry {
public:
    using DiskMigEntry::DiskMigEntry;

protected:
    void LogOpening() const override;
    AgentStatus CreateImage(Relocor::IOChannel::Rmdi::ReaderBuilder& rb) override;
    void LogResult(AgentStatus result) const override;
    AgentStatus MigrateTables(Rmdi::ImageIo& io) override;
    void LogVolume(const VolSnapMig& volume) const override;
    void LogVolumeFailure(AgentStatus result) const override;
};

class GptDiskMigEntry : public DiskMigEntry {
public:
    // convertToMbr: the client takes no GPT disk, so the image gets a new MBR table.
    GptDiskMigEntry(CRsmMigServerCtx::MigrationRegistry* registry, const CDisk& disk, Zolvane::Kestrune::IDisk* daDisk,
                    bool convertToMbr)
        : DiskMigEntry(registry, disk, daDisk), m_convertToMbr(convertToMbr)
    {
    }

    bool ConvertsToMbr() const { return m_convertToMbr; }

protected:
    void LogOpening() const override;
    AgentStatus CreateImage(Relocor::IOChannel::Rmdi::ReaderBuilder& rb) override;
    void LogResult(AgentStatus result) const override;
    AgentStatus MigrateTables(Rmdi::ImageIo& io) override;
    void LogVolume(const VolSnapMig& volume) const override;
    void Place(const VolSnapMig& volume, uint64_t& start, uint64_t& size) const override;
    void LogVolumeFailure(AgentStatus result) const override;

private:
    const bool m_convertToMbr;
};

// The selected LDM volumes, or the selected LVM volumes, each a partition of one new image.
class LdmLvmVolsMigEntry : public VolumesMigEntry {
public:
    enum SetKind { LdmSet, LvmSet };

    LdmLvmVolsMigEntry(CRsmMigServerCtx::MigrationRegistry* registry, SetKind kind);

    // The fixed identity of the set and of its image.
    static QUuid SetUuid(SetKind kind);

protected:
    void LogOpening() const override;
    QUuid ImageUuid() const override { return m_itemUuid; }
    AgentStatus CreateImage(Relocor::IOChannel::Rmdi::ReaderBuilder& rb) override;
    void LogResult(AgentStatus result) const override;
    AgentStatus MigrateTables(Rmdi::ImageIo& io) override;
    void LogVolume(const VolSnapMig& volume) const override;
    void Place(const VolSnapMig& volume, uint64_t& start, uint64_t& size) const override;
    void LogVolumeFailure(AgentStatus result) const override;

private:
    const QUuid m_itemUuid;
};
