/*
 * Fills remote disk images with partition tables and volumes, one image for each entry.
 * VolumesMigEntry::Migrate drives the work: open or create the image, write the tables once, then
 * copy each queued volume to the position Place gives; the derived entries supply these steps.
 * Tables are either copied sector by sector or built anew, and a new one needs its order kept:
 * prepare the parameters, size the image, create the table, and only then ask for positions. The
 * members m_imageCreated, m_tablesDone and m_current let a repeated Migrate go on where the last
 * one failed.
 */
#include "agent/migration/DiskMigEntries.h"

#include <QDataStream>

#include <algorithm>
#include <new>
#include <vector>

#include "agent/migration/AbstractDiskImageByIface.h"
#include "common/Logger.h"
#include "platform/agentmodel/VolumeSetImages.h"
#include "platform/kestrune/Fdisk.h"

using namespace Zolvane::Kestrune;

namespace {

const char kLog[] = "AgentCore";

// The boot area ends at the first partition or table, and never beyond this sector.
constexpr uint64_t kBootAreaEnd = 2048;

QByteArray UuidText(const QUuid& uuid)
{
    return uuid.toString().toUtf8();
}

// Null for a volume that is not a partition; the callers then fall back to zeros.
IPartition* AsPartition(const VolSnapMig& volume)
{
    return dynamic_cast<IPartition*>(volume.Volume());
}

// The image of a GPT disk or a volume set, with the lines of their failure.
AgentStatus CreateImageOfSize(Relocor::IOChannel::Rmdi::ReaderBuilder& rb, uint64_t size)
{
    const AgentStatus result = rb.Create(size);
    if (result != Global::ErrorSuccess) {
        log_release("", kLog, 0, "Error : Disk (size %llu) create failed, error 0x%X", (unsigned long long)size, toErrStatus(result));
        log_release("", kLog, 0, "Error: Failed to create MBR disk image with error 0x%X", toErrStatus(result));
    }
    return result;
}

// The table phases with the lines of their failure.
AgentStatus ClonedTable(IDisk& disk, DiskImageFile::CIoDiskImage& io)
{
    const AgentStatus result = CloneTables(disk, io);
    if (result != Global::ErrorSuccess)
        log_release("", kLog, 0, "Error: Clone PTable failed with error 0x%X", toErrStatus(result));
    return result;
}

AgentStatus CreatedTable(VolumeQueue& queue, DiskImageFile::CIoDiskImage& io)
{
    const AgentStatus result = CreateImagePartitionTable(queue, io);
    if (result != Global::ErrorSuccess)
        log_release("", kLog, 0, "Error: Create PTable failed with error 0x%X", toErrStatus(result));
    return result;
}

// Returns copies in queue order. What Fdisk changes in them does not reach the queue until
// CreateImagePartitionTable writes it back.
std::vector<Fdisk::CreatePartitionParameters> PartitionParameters(const VolumeQueue& queue)
{
    std::vector<Fdisk::CreatePartitionParameters> params;
    params.reserve(queue.size());
    for (const SmartPtr<VolSnapMig>& item : queue)
        params.push_back(item->partitionParams);
    return params;
}

uint32_t PartitionNumber(const VolSnapMig& volume)
{
    const IPartition* partition = AsPartition(volume);
    return partition ? partition->GetNumber() : 0;
}

}   // namespace

// QDataStream writes a QUuid as 16 bytes in the order of its text, whatever the machine's byte
// order: {00112233-4455-6677-8899-aabbccddeeff} becomes 00 11 22 33 44 55 and so on up to ff.
void LdmKeyFromUuid(const QUuid& uuid, uint8_t key[16])
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << uuid;
    std::copy_n(bytes.constData(), 16, key);
}

// The inverse of LdmKeyFromUuid: both use the stream's default byte order, so a key survives the
// way there and back unchanged.
QUuid LdmKeyToUuid(const uint8_t key[16])
{
    QDataStream in(QByteArray(reinterpret_cast<const char*>(key), 16));
    QUuid uuid;
    in >> uuid;
    return uuid;
}

// Copies sectors to the same numbers on the image that they have on the disk. Disk and image must
// therefore have equal sector sizes, which DiskMigEntry::CheckImage compares before any table is
// copied. It stops at the first error, leaving the chunks before it written.
AgentStatus CloneSectors(IDisk& disk, DiskImageFile::CIoDiskImage& io, Utils::CPageAlignedBuffer& buffer,
                          uint64_t start, uint64_t count)
{
    if (count == 0)
        return AgentStatus::Success;
    // Counted in whole sectors, and must be at least 1, or `left` would never shrink. With a chunk
    // of 8 and a count of 20, the passes copy 8, 8 and 4 sectors, at start, start + 8 and start +
    // 16.
    const uint64_t chunk = buffer.Size() / io.GetSectorSize();
    uint64_t left = count;
    for (;;) {
        const uint64_t n = std::min(chunk, left);
        log_release("", kLog, 4, "Cloning from %llu size %llu (left %llu).", (unsigned long long)start,
                    (unsigned long long)n, (unsigned long long)left);
        if (!disk.ReadSectors(start, buffer.Data(), n)) {
            log_release("", kLog, 0, "Error : Disk read error.");
            return agentStatus(MigrationStatus::ErrDiskRead);
        }
        const AgentStatus written = io.Write(start, buffer.Data(), n);
        if (written != Global::ErrorSuccess) {
            log_release("", kLog, 0, "Error : IoDisk write error: 0x%x.", toErrStatus(written));
            return written;
        }
        left -= n;
        if (left == 0)
            return AgentStatus::Success;
        start += n;
    }
}

// Copies the boot area first and then each table area. The length of the boot area is not stored
// anywhere, so it is derived from the lowest start among partitions and tables.
AgentStatus CloneTables(IDisk& disk, DiskImageFile::CIoDiskImage& io)
{
    Utils::CPageAlignedBuffer buffer;
    if (!buffer.Allocate(kCloneBufferSectors * io.GetSectorSize())) {
        log_release("", kLog, 0, "Error : Read/write buffer allocation failed.");
        return agentStatus(Global::ErrorNoMemory);
    }
    log_release("", kLog, 2, "Search first partition/table start (%u partitions, %u tables)", disk.GetPartitionCount(),
                disk.GetTableCount());
    const IDiskArea* mbr = disk.GetMbr();
    if (!mbr) {
        log_release("", kLog, 1, "Warning : No MBR found on disk %u, can not clone partition table.", disk.GetNumber());
        // A disk without an MBR is not a failure: the entry counts its tables as done and goes on
        // to the volumes.
        return AgentStatus::Success;
    }
    // Starts at the upper limit and is only lowered. With the MBR at 0 and a first partition at
    // 63, sectors 0 to 62 are copied; if everything begins at 2048 or later, 0 to 2047 are.
    uint64_t first = kBootAreaEnd;
    for (uint32_t i = 0; i < disk.GetPartitionCount(); ++i) {
        if (const IPartition* partition = disk.GetPartition(i)) {
            log_release("", kLog, 2, "PARTITION : begin %llu size %llu", (unsigned long long)partition->GetBegin(),
                        (unsigned long long)partition->GetSize());
            first = std::min(first, partition->GetBegin());
        }
    }
    for (uint32_t i = 0; i < disk.GetTableCount(); ++i) {
        if (const IDiskArea* table = disk.GetTable(i)) {
            log_release("", kLog, 2, "TABLE : begin %llu size %llu", (unsigned long long)table->GetBegin(),
                        (unsigned long long)table->GetSize());
            first = std::min(first, table->GetBegin());
        }
    }
    uint64_t size = 0;
    // The numbers are unsigned, so subtracting here would wrap round to a huge size. If both are
    // equal the size is 0, and CloneSectors copies nothing.
    if (first < mbr->GetBegin()) {
        log_release("", kLog, 1, "WARNING: Boot area 'end' is placed before 'start'. MBR size will be used");
        size = mbr->GetSize();
    } else {
        size = first - mbr->GetBegin();
    }
    log_release("", kLog, 2, "MBR must be cloned from %llu size %llu", (unsigned long long)mbr->GetBegin(),
                (unsigned long long)size);
    AgentStatus result = CloneSectors(disk, io, buffer, mbr->GetBegin(), size);
    if (result != Global::ErrorSuccess) {
        log_release("", kLog, 0, "Error : Disk MBR clone error.");
        return result;
    }
    log_release("", kLog, 2, "Clone TABLE count %u", disk.GetTableCount());
    for (uint32_t i = 0; i < disk.GetTableCount(); ++i) {
        const IDiskArea* table = disk.GetTable(i);
        if (!table)
            continue;
        log_release("", kLog, 2, "Clone TABLE : begin %llu size %llu", (unsigned long long)table->GetBegin(),
                    (unsigned long long)table->GetSize());
        // Each table goes to its own place on the image, so the sector numbers by which tables
        // refer to each other stay right.
        result = CloneSectors(disk, io, buffer, table->GetBegin(), table->GetSize());
        if (result != Global::ErrorSuccess) {
            log_release("", kLog, 0, "Error : Disk table (SMBR) clone error.");
            return result;
        }
    }
    return AgentStatus::Success;
}

// Works out everything but the position from the volumes and their order in the queue. It can be
// repeated: as long as the queue is the same, the same values come out.
void PreparePartitionParameters(VolumeQueue& queue)
{
    const size_t k = queue.size();
    size_t i = 0;
    for (const SmartPtr<VolSnapMig>& item : queue) {
        Fdisk::CreatePartitionParameters& p = item->partitionParams;
        IVolume* volume = item->Volume();
        // A placeholder until CreateImagePartitionTable copies the real start back into the item.
        p.start = 0;
        // An MBR has four primary slots. Up to four volumes take them directly; with more, the
        // fourth slot is needed for the logical ones. For six volumes, the first three are primary
        // with numbers 1 to 3, and the other three are logical with number 0.
        p.primary = i < 3 || k <= 4;
        p.number = p.primary ? uint32_t(i + 1) : 0;
        p.active = false;
        p.size = volume->GetSizeInSectors();
        p.type = Fdisk::GetPartitionTypeOfVolume(*volume);
        ++i;
    }
}

// Needs the parameters from PreparePartitionParameters. It works on a copy, so asking for the size
// does not change the queue.
uint64_t CreatedTableImageSectors(const VolumeQueue& queue)
{
    const std::vector<Fdisk::CreatePartitionParameters> params = PartitionParameters(queue);
    return Fdisk::RequiredSectors(params.data(), unsigned(params.size()));
}

// Writes a new table to the image and hands the resulting positions back to the queue items, where
// Place reads them. The parameters must have been prepared before.
AgentStatus CreateImagePartitionTable(VolumeQueue& queue, DiskImageFile::CIoDiskImage& io)
{
    std::vector<Fdisk::CreatePartitionParameters> params = PartitionParameters(queue);
    DiskImageFile::CAbstractDiskImageByIface image(io);
    CWrapError error;
    const bool created = Fdisk::CreatePartitionTable(params.data(), unsigned(params.size()), &image, error);
    if (created)
        log_release("", kLog, 0, "partition table created :");
    else
        log_release("", kLog, 0, "Error: Failed to create partition table (error  0x%X) :", error.GetCode());
    // Logged after a failure too, so the log shows which layout was refused.
    for (size_t i = 0; i < params.size(); ++i) {
        const Fdisk::CreatePartitionParameters& p = params[i];
        log_release("", kLog, 0, "[%u] : [%llu, %llu] num %u %s, type 0x%X%s", unsigned(i), (unsigned long long)p.start,
                    (unsigned long long)p.size, p.number, p.primary ? "prim" : "logical", p.type, p.active ? " *" : "");
    }
    // Leaves the items as they were prepared, so the creation can be tried again.
    if (!created)
        return MigrationStatus::FailureOf(error);
    // Matched by position alone: `params` was filled from this queue in the same order, and the
    // queue must not change in between.
    size_t i = 0;
    for (const SmartPtr<VolSnapMig>& item : queue)
        item->partitionParams = params[i++];
    return AgentStatus::Success;
}

VolumesMigEntry::~VolumesMigEntry()
{
    // The volume in work is released before those still waiting, whatever order the members are
    // declared in.
    m_current.reset();
    m_queue.clear();
}

// May be called again after a failure. What was finished stays recorded in the entry, so the next
// call neither creates the image anew nor repeats completed volumes.
AgentStatus VolumesMigEntry::Migrate()
{
    CRsmMigServerCtx::MigrateAttempt attempt(*this);
    LogOpening();
    std::unique_ptr<Relocor::IOChannel::Rmdi::ReaderBuilder> rb;
    AgentStatus result = attempt.GetReaderBuilder(ImageUuid(), rb);
    if (result != Global::ErrorSuccess)
        return result;
    if (m_imageCreated) {
        result = rb->Open();
        if (result != Global::ErrorSuccess)
            log_release("", kLog, 0, "Error: Failed to open disk image with error 0x%X", toErrStatus(result));
    } else {
        result = CreateImage(*rb);
        // Set only on success: a failed creation is tried again by the next call, while a created
        // image is opened from then on.
        if (result == Global::ErrorSuccess)
            m_imageCreated = true;
    }
    if (result != Global::ErrorSuccess)
        return result;
    std::unique_ptr<Rmdi::ImageIo> io(rb->GetIo());
    result = io ? MigrateToImage(*io) : agentStatus(Global::ErrorFailed);
    // The I/O object came from the builder and is released before the builder closes the image.
    io.reset();
    // The close syncs the image: what its storage lost after the last flush shows here.
    const AgentStatus closed = rb->Close();
    // The image is closed after a failed migration as well, but then the first error is kept,
    // since it tells more about the cause than the close that followed.
    if (result == Global::ErrorSuccess && closed != Global::ErrorSuccess) {
        log_release("", kLog, 0, "Error: Failed to close disk image with error 0x%X", toErrStatus(closed));
        result = closed;
    }
    LogResult(result);
    return result;
}

// Accepts every image. DiskMigEntry replaces this with a comparison against its source disk.
AgentStatus VolumesMigEntry::CheckImage(Rmdi::ImageIo&) const
{
    return AgentStatus::Success;
}

AgentStatus VolumesMigEntry::MigrateToImage(Rmdi::ImageIo& io)
{
    // Checked on every call, also for an image that was opened again, and before anything is
    // written to it.
    AgentStatus result = CheckImage(io);
    if (result != Global::ErrorSuccess)
        return result;
    // The tables are written once, while the queue is still complete. MigrateVolumes takes items
    // off the queue, so a new table built after that would lack the volumes already moved.
    if (!m_tablesDone) {
        result = MigrateTables(io);
        if (result != Global::ErrorSuccess)
            return result;
        m_tablesDone = true;
    }
    return MigrateVolumes(io);
}

// Moves the volumes in queue order, holding the one in work in m_current. If the second of three
// fails, it stays there with the third still queued, and the next call starts with it again.
AgentStatus VolumesMigEntry::MigrateVolumes(Rmdi::ImageIo& io)
{
    CRsmMigServerCtx::ProgressTracker& tracker = *registry->progress;
    while (m_current || !m_queue.empty()) {
        // Skipped for a volume left over from a failed call, so its start is reported to the
        // tracker only once.
        if (!m_current) {
            m_current = m_queue.front();
            m_queue.pop_front();
            tracker.ReportItemStart();
        }
        LogVolume(*m_current);
        uint64_t start = 0, size = 0;
        Place(*m_current, start, size);
        const AgentStatus result = m_current->Migrate(io, start, size);
        if (result != Global::ErrorSuccess) {
            LogVolumeFailure(result);
            return result;
        }
        // Cleared only after success; this is what marks the volume as finished for a later call.
        m_current.reset();
        tracker.FinishItem();
    }
    if (!HasTable()) {
        // Sector 0 is the file system's own: a boot sector's code is no table to repair.
        log_release("", kLog, 2, "No partition table on the image: no CHS values to repair");
        return AgentStatus::Success;
    }
    DiskImageFile::CAbstractDiskImageByIface image(io);
    CWrapError error;
    if (!Fdisk::RepairPTableCHS(&image, error)) {
        const AgentStatus result = MigrationStatus::FailureOf(error);
        log_release("", kLog, 0, "Error: Failed to repair PTable CHS params with error : 0x%X", toErrStatus(result));
        return result;
    }
    return AgentStatus::Success;
}

// Positions from the disk are used unchanged on the image, which works only with equal sector
// sizes. Sector 2048 lies at 1 MiB with 512-byte sectors but at 8 MiB with 4096-byte ones.
AgentStatus DiskMigEntry::CheckImage(Rmdi::ImageIo& io) const
{
    if (io.GetSectorSize() == m_pDaDisk->GetSectorSize())
        return AgentStatus::Success;
    log_release("", kLog, 0, "Error : Disk image sector size %u differs from the disk's %u", io.GetSectorSize(),
                m_pDaDisk->GetSectorSize());
    return agentStatus(MigrationStatus::ErrImageSectorSize);
}

// Puts the volume where it lies on the source disk, which fits a table that was copied as it is.
void DiskMigEntry::Place(const VolSnapMig& volume, uint64_t& start, uint64_t& size) const
{
    const IPartition* partition = AsPartition(volume);
    start = partition ? partition->GetBegin() : 0;
    size = partition ? partition->GetSize() : 0;
}

void BasicDiskMigEntry::LogOpening() const
{
    log_release("", kLog, 0, "Migrate basic disk number(%u) uuid(%s)", Disk().getNumber(),
                UuidText(Disk().getUuid()).constData());
}

AgentStatus BasicDiskMigEntry::CreateImage(Relocor::IOChannel::Rmdi::ReaderBuilder& rb)
{
    // As many sectors as the source disk, so the copied table and the unchanged partition
    // positions fit.
    const AgentStatus result = rb.Create(DaDisk()->GetSizeInSectors());
    if (result != Global::ErrorSuccess)
        log_release("", kLog, 0, "Error: Failed to create disk image with error 0x%X", toErrStatus(result));
    return result;
}

void BasicDiskMigEntry::LogResult(AgentStatus result) const
{
    log_release("", kLog, 0, "Basic disk migration result 0x%X", toErrStatus(result));
}

// The source's table as it is: a partition that is not copied (an LVM physical volume whose logical
// volumes have an image of their own, say) keeps its entry, and every other its number; its sectors
// stay as the image was made, zero, so no volume is found there.
AgentStatus BasicDiskMigEntry::MigrateTables(Rmdi::ImageIo& io)
{
    return ClonedTable(*DaDisk(), io);
}

void BasicDiskMigEntry::LogVolume(const VolSnapMig& volume) const
{
    log_release("", kLog, 0, "Migrating basic partition %u", PartitionNumber(volume));
}

void BasicDiskMigEntry::LogVolumeFailure(AgentStatus result) const
{
    log_release("", kLog, 0, "Error: Migrate basic partition failed with error 0x%X", toErrStatus(result));
}

void GptDiskMigEntry::LogOpening() const
{
    log_release("", kLog, 0, "Migrate GPT disk (GPT to %s) uuid(%s)", m_convertToMbr ? "MBR" : "GPT",
                UuidText(Disk().getUuid()).constData());
}

AgentStatus GptDiskMigEntry::CreateImage(Relocor::IOChannel::Rmdi::ReaderBuilder& rb)
{
    uint64_t size = DaDisk()->GetSizeInSectors();
    if (m_convertToMbr) {
        // The new table packs the partitions behind its own boot area and EBRs, which may take
        // more than the GPT disk kept free: the image grows to hold them.
        PreparePartitionParameters(queue());
        // Never smaller than the source disk. If that has 1,000,000 sectors and the new layout
        // needs 1,001,000, the image gets 1,001,000.
        size = std::max(size, CreatedTableImageSectors(queue()));
    }
    return CreateImageOfSize(rb, size);
}

void GptDiskMigEntry::LogResult(AgentStatus result) const
{
    log_release("", kLog, 0, "GPT disk migration result 0x%X", toErrStatus(result));
}

AgentStatus GptDiskMigEntry::MigrateTables(Rmdi::ImageIo& io)
{
    if (!m_convertToMbr)
        return ClonedTable(*DaDisk(), io);
    // Sets the parameters afresh for the new table. No volume has left the queue yet, so they
    // match those from which CreateImage took the size.
    PreparePartitionParameters(queue());
    return CreatedTable(queue(), io);
}

void GptDiskMigEntry::LogVolume(const VolSnapMig& volume) const
{
    log_release("", kLog, 0, "Migrating GPT partition %u", PartitionNumber(volume));
}

// When converting, the source positions no longer hold, and the new table's are used instead. They
// exist only once MigrateTables has succeeded, and stay with the item if the volume has to be
// tried again.
void GptDiskMigEntry::Place(const VolSnapMig& volume, uint64_t& start, uint64_t& size) const
{
    if (!m_convertToMbr)
        return DiskMigEntry::Place(volume, start, size);
    start = volume.partitionParams.start;
    size = volume.partitionParams.size;
}

void GptDiskMigEntry::LogVolumeFailure(AgentStatus result) const
{
    log_release("", kLog, 0, "Error: Migrate GPT partition failed with error 0x%X", toErrStatus(result));
}

LdmLvmVolsMigEntry::LdmLvmVolsMigEntry(CRsmMigServerCtx::MigrationRegistry* registry, SetKind kind)
    : VolumesMigEntry(registry), m_itemUuid(SetUuid(kind))
{
}

QUuid LdmLvmVolsMigEntry::SetUuid(SetKind kind)
{
    // A set has no disk of its own to name its image, so each kind has a fixed UUID. Anything
    // other than LdmSet gets the LVM one.
    return kind == LdmSet ? VolumeSetImages::LdmImageUuid() : VolumeSetImages::LvmImageUuid();
}

void LdmLvmVolsMigEntry::LogOpening() const
{
    log_release("", kLog, 0, "Migrate LDM\\LVM volumes, item uuid(%s)", UuidText(m_itemUuid).constData());
}

// There is no source disk to take a size from, so the image is exactly as large as the new table
// and its partitions require.
AgentStatus LdmLvmVolsMigEntry::CreateImage(Relocor::IOChannel::Rmdi::ReaderBuilder& rb)
{
    PreparePartitionParameters(queue());
    const uint64_t size = CreatedTableImageSectors(queue());
    log_release("", kLog, 0, "Will create disk image size %llu for LDM/LVM volumes migration", (unsigned long long)size);
    return CreateImageOfSize(rb, size);
}

void LdmLvmVolsMigEntry::LogResult(AgentStatus result) const
{
    log_release("", kLog, 0, "Dynamic LDM\\LVM volumes migration result 0x%X", toErrStatus(result));
}

AgentStatus LdmLvmVolsMigEntry::MigrateTables(Rmdi::ImageIo& io)
{
    // Relies on the parameters that CreateImage prepared in this same entry, as Migrate does not
    // get here before the image was created.
    return CreatedTable(queue(), io);
}

// The volume's kind decides how its identity is read: 16 key bytes for LDM, zero-terminated UTF-16
// text for LVM. A volume without an identity, or of another kind, is not logged.
void LdmLvmVolsMigEntry::LogVolume(const VolSnapMig& volume) const
{
    IVolume* v = volume.Volume();
    if (!v->GetIdentity())
        return;
    if (v->GetKind() == VolumeLdm) {
        const QUuid guid = LdmKeyToUuid(static_cast<const uint8_t*>(v->GetIdentity()));
        log_release("", kLog, 0, "Migrating LDM volume guid '%s'", UuidText(guid).constData());
    } else if (v->GetKind() == VolumeLvm) {
        const QString name = QString::fromUtf16(static_cast<const ushort*>(v->GetIdentity()));
        log_release("", kLog, 0, "Migrating LVM volume name '%s'", qUtf8Printable(name));
    }
}

// The volumes come from no single disk layout, so their place is the one the new table assigned.
// Before MigrateTables has succeeded, the start is still 0.
void LdmLvmVolsMigEntry::Place(const VolSnapMig& volume, uint64_t& start, uint64_t& size) const
{
    start = volume.partitionParams.start;
    size = volume.partitionParams.size;
}

void LdmLvmVolsMigEntry::LogVolumeFailure(AgentStatus result) const
{
    log_release("", kLog, 0, "Error: Migrate LDM/LVM partition failed with error 0x%X", toErrStatus(result));
}
