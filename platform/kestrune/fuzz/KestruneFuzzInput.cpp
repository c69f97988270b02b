#include "platform/kestrune/fuzz/KestruneFuzzInput.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/kestrune/Computer.h"
#include "platform/kestrune/ExtFs.h"
#include "platform/kestrune/Fdisk.h"
#include "platform/kestrune/Lvm.h"
#include "platform/kestrune/Resizer.h"
#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/Snapshot.h"
#include "platform/kestrune/fuzz/MemoryDisk.h"

using namespace Zolvane::Kestrune;
using KestruneTest::MemoryDisk;

namespace {

// Snapshot reads stop here: a crafted bitmap may claim a volume full of runs.
constexpr int kMaxRuns = 4096;
constexpr qint64 kLvmVolumeBytes = 2 << 20;

class MemoryReader : public IAbstractDiskImageReader {
public:
    explicit MemoryReader(MemoryDisk& disk) : m_Disk(disk) {}
    IAbstractDiskImage* OpenDisk() override { return &m_Disk; }
    void CloseDisk() override {}
    void Release() override { delete this; }

private:
    MemoryDisk& m_Disk;
};

void ReadVolume(IVolume& volume)
{
    volume.GetFsInfo();
    volume.GetFsName();
    CWrapError error;
    volume.CheckFs(error);
    ISnapshot* snapshot = volume.CreateSnapshot(error);
    if (!snapshot)
        return;
    snapshot->SetReadMode(false, 64);
    snapshot->SetFreezeMode(1);
    uint64_t sectors = 0;
    if (snapshot->Init(sectors, error)) {
        std::vector<char> buffer(64 * (size_t)volume.GetSectorSize());
        for (int i = 0; i < kMaxRuns; ++i) {
            uint64_t offset = 0, count = 0;
            if (!snapshot->ReadNext(nullptr, 0, offset, count, error) || count == 0 ||
                !snapshot->ReadNext(buffer.data(), 64, offset, count, error))
                break;
        }
    }
    snapshot->Release();
}

}   // namespace

void fuzzDiskInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const uint32_t sectorSize = (data[0] & 1) ? 4096 : 512;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), (int)(size - 1));
    bytes.append(QByteArray((int)((sectorSize - bytes.size() % sectorSize) % sectorSize), '\0'));
    MemoryDisk disk(bytes, sectorSize);
    VirtualDiskParameters record;
    memset(&record, 0, sizeof(record));
    record.reader = new MemoryReader(disk);
    record.diskNumber = 1;
    CWrapError error;
    IComputer* computer = GetVirtualComputer(&record, 1, error);
    if (!computer)
        return;
    for (uint32_t d = 0; d < computer->GetDiskCount(); ++d) {
        IDisk* found = computer->GetDisk(d);
        for (uint32_t p = 0; p < found->GetPartitionCount(); ++p)
            ReadVolume(*found->GetPartition(p));
        for (uint32_t t = 0; t < found->GetTableCount(); ++t)
            found->GetTable(t)->GetBegin();
    }
    for (uint32_t v = 0; v < computer->GetLvmVolumeCount(); ++v)
        ReadVolume(*computer->GetLvmVolumeAt(v));
    computer->Release();
    Fdisk::RepairPTableCHS(&disk, error);
}

void fuzzLvmInput(const uint8_t* data, size_t size)
{
    LvmValue root;
    std::string why;
    LvmVolumeGroup group;
    if (ParseLvmText(reinterpret_cast<const char*>(data), size, root, why))
        ReadLvmVolumeGroup(root, group, why);
    LvmPvLabel label;
    if (size >= kLvmLabelScanBytes && FindLvmLabel(data, kLvmLabelScanBytes, label, why)) {
        // Metadata areas are about a MiB: the bytes are the start of a volume that large.
        QByteArray bytes(reinterpret_cast<const char*>(data), (int)(size - size % 512));
        bytes.append(QByteArray((int)std::max<qint64>(0, kLvmVolumeBytes - bytes.size()), '\0'));
        MemoryDisk disk(bytes, 512);
        CWrapError error;
        std::unique_ptr<CImageSource> source = CImageSource::Create(&disk, "fuzz", error);
        std::string text;
        for (const LvmArea& area : label.metadataAreas)
            if (source && ReadLvmMetadata(*source, area, text, why) && ParseLvmText(text.data(), text.size(), root, why))
                ReadLvmVolumeGroup(root, group, why);
    }
}

void fuzzExtInput(const uint8_t* data, size_t size)
{
    MemoryDisk disk(QByteArray(reinterpret_cast<const char*>(data), (int)(size - size % 512)), 512);
    CWrapError error;
    std::unique_ptr<CImageSource> source = CImageSource::Create(&disk, "fuzz", error);
    if (!source || source->Sectors() == 0)
        return;
    if (std::unique_ptr<CExtFs> fs = CExtFs::Open(*source, CExtFs::SuperblockOnly, error))
        fs->Info();
    CSnapshot* snapshot = new CSnapshot(*source, FsExt4, HostPlacement());
    uint64_t sectors = 0;
    if (snapshot->Init(sectors, error)) {
        std::vector<char> buffer(64 * 512);
        for (int i = 0; i < kMaxRuns; ++i) {
            uint64_t offset = 0, count = 0;
            if (!snapshot->ReadNext(buffer.data(), 64, offset, count, error) || count == 0)
                break;
        }
    }
    snapshot->Release();
    Resizer::RepairFsVolume(&disk, 0, source->Sectors(), error);
}
