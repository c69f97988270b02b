// New MBR tables, CHS repair and partition types, read back through the disk API and sfdisk.

#include <QtEndian>

#include "platform/kestrune/Fdisk.h"
#include "platform/kestrune/tests/KestruneTestSupport.h"

using namespace KestruneTest;

namespace {

using Fdisk::CreatePartitionParameters;

// The three bytes are in on-disk order: head, then the sector with cylinder bits 8 and 9 in its
// top two bits, then the low eight bits of the cylinder.
struct ChsCase {
    uint64_t lba;
    uint8_t chs[3];
};

TEST(KestruneFdisk, LbaToChsAt255HeadsAnd63Sectors)
{
    // A cylinder has 255 * 63 = 16065 sectors, so LBA 16064 is the last of cylinder 0. 256 * 16065
    // is cylinder 256: its low byte is 0 and its high bits give 0x40, which with sector 1 makes
    // 0x41. 16450559 is the last address CHS can express, and larger ones stay at that value.
    const ChsCase cases[] = {
        {0, {0, 1, 0}},       {62, {0, 63, 0}},          {63, {1, 1, 0}},           {16064, {254, 63, 0}},
        {16065, {0, 1, 1}},   {16450559, {254, 0xFF, 0xFF}}, {16450560, {254, 0xFF, 0xFF}}, {~0ULL, {254, 0xFF, 0xFF}},
        {256 * 16065, {0, 0x41, 0}},
    };
    for (const ChsCase& c : cases) {
        uint8_t chs[3];
        Fdisk::LbaToChs(c.lba, chs);
        EXPECT_EQ(0, memcmp(c.chs, chs, 3)) << c.lba << ": " << (int)chs[0] << " " << (int)chs[1] << " " << (int)chs[2];
    }
}

// Up to four sizes all become primary partitions; with five, the first three are primary and the
// others logical, because the extended partition needs the fourth slot. Starts, and the numbers of
// logical partitions, are left at 0 for CreatePartitionTable to fill in. The types 0x80, 0x81 and
// so on tell the partitions apart when read back.
std::vector<CreatePartitionParameters> Layout(const std::vector<uint64_t>& sizes)
{
    std::vector<CreatePartitionParameters> layout;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const bool primary = i < 3 || sizes.size() <= 4;
        layout.push_back({0, sizes[i], primary, primary ? (uint32_t)i + 1 : 0, i == 0, (uint8_t)(0x80 + i)});
    }
    return layout;
}

// A partition of ten sectors, not active, of no type.
CreatePartitionParameters Small(bool primary, uint32_t number)
{
    return {0, 10, primary, number, false, 0};
}

std::shared_ptr<MemoryDisk> BlankDisk(uint64_t sectors, uint32_t sectorSize = 512)
{
    return std::make_shared<MemoryDisk>(QByteArray((int)(sectors * sectorSize), '\0'), sectorSize);
}

// Starts and numbers are in the order of the sizes; ebrs holds the sectors of the EBRs and is
// empty when all partitions are primary.
struct LayoutCase {
    std::vector<uint64_t> sizes;
    uint64_t required;
    std::vector<uint64_t> starts;
    std::vector<uint32_t> numbers;
    std::vector<uint64_t> ebrs;
};

TEST(KestruneFdisk, LayoutsReadBackAsWritten)
{
    // The first partition starts at 8064. In the last case the primaries end at 8364, where the
    // first EBR lies; its partition follows 63 sectors later at 8427 and ends at 8527, the next
    // EBR. The last one runs from 8590 to 8690, the required size.
    const LayoutCase cases[] = {
        {{1000, 2000, 3000}, 14064, {8064, 9064, 11064}, {1, 2, 3}, {}},
        {{100, 100, 100, 100}, 8464, {8064, 8164, 8264, 8364}, {1, 2, 3, 4}, {}},
        {{100, 100, 100, 100, 100}, 8690, {8064, 8164, 8264, 8427, 8590}, {1, 2, 3, 5, 6}, {8364, 8527}},
    };
    for (const LayoutCase& c : cases) {
        std::vector<CreatePartitionParameters> layout = Layout(c.sizes);
        ASSERT_EQ(c.required, Fdisk::RequiredSectors(layout.data(), (unsigned)layout.size()));
        // The disk has exactly the required size, so a write even one sector past it would fail.
        std::shared_ptr<MemoryDisk> disk = BlankDisk(c.required);
        CWrapError error;
        ASSERT_TRUE(Fdisk::CreatePartitionTable(layout.data(), (unsigned)layout.size(), disk.get(), 0xCAFE0001, error));
        ComputerPtr computer = VirtualComputer({disk});
        IDisk* read = computer->GetDisk(0);
        ASSERT_EQ((uint32_t)DiskMbr, read->GetType());
        EXPECT_EQ(QString("{cafe0001-0000-0000-0000-000000000000}"), read->GetUuid().toString());
        ASSERT_EQ(c.sizes.size(), read->GetPartitionCount());
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // CreatePartitionTable stores the chosen start and number in the caller's array, so
            // that array is checked as well as the table on the disk.
            EXPECT_EQ(c.starts[i], layout[i].start) << i;
            EXPECT_EQ(c.numbers[i], layout[i].number) << i;
            IPartition* p = read->GetPartitionByNumber(c.numbers[i]);
            ASSERT_TRUE(p) << i;
            EXPECT_EQ(c.starts[i], p->GetBegin());
            EXPECT_EQ(c.sizes[i], p->GetSize());
            EXPECT_EQ(0x80 + i, p->GetPartitionType());
            EXPECT_EQ(i == 0, p->IsActive());
        }
        std::vector<uint64_t> ebrs;
        for (uint32_t t = 0; t < read->GetTableCount(); ++t)
            ebrs.push_back(read->GetTable(t)->GetBegin());
        EXPECT_EQ(c.ebrs, ebrs);
    }
}

// A disk that reports a size beyond what an MBR addresses and keeps no data.
class HugeDisk : public IAbstractDiskImage {
public:
    bool GetDiskParameters(AbstractDiskImageParameters& out) override
    {
        // 2^34 sectors leave ample room for the partition of 2^32 used below, so its refusal comes
        // from the 32-bit fields of an MBR and not from the disk's size.
        out = {255, 63, 1, 512, 1ULL << 34};
        return true;
    }
    BiosLocus GetBiosMaxLocus() override { return {63, 254, 1023}; }
    bool Read(uint64_t, uint64_t, void*) override { return false; }
    bool Write(uint64_t, uint64_t, const void*) override
    {
        ++writes;
        return true;
    }
    bool Flush() override { return true; }
    int writes = 0;
};

TEST(KestruneFdisk, LayoutsThatDoNotFitWriteNothing)
{
    // 8064 + 3000 is 11064, so a disk of 11063 is one sector short. The disks of 9000 have room
    // for their five small partitions; those cases fail because an MBR has four slots and a
    // logical partition needs one for the extended partition.
    const struct {
        const char* name;
        std::vector<CreatePartitionParameters> layout;
        uint64_t diskSectors;
    } cases[] = {
        {"disk too small", Layout({1000, 2000}), 11063},
        {"five primary", {Small(true, 1), Small(true, 2), Small(true, 3), Small(true, 4), Small(true, 0)}, 9000},
        {"four primary and a logical",
         {Small(true, 1), Small(true, 2), Small(true, 3), Small(true, 4), Small(false, 0)},
         9000},
        {"empty partition", Layout({1000, 0}), 20000},
    };
    for (const auto& c : cases) {
        std::vector<CreatePartitionParameters> layout = c.layout;
        std::shared_ptr<MemoryDisk> disk = BlankDisk(c.diskSectors);
        CWrapError error;
        EXPECT_FALSE(Fdisk::CreatePartitionTable(layout.data(), (unsigned)layout.size(), disk.get(), error)) << c.name;
        EXPECT_EQ((uint32_t)KES_E_LAYOUT, error.GetCode()) << c.name;
        EXPECT_TRUE(disk->writes.empty()) << c.name;
    }
    HugeDisk huge;
    std::vector<CreatePartitionParameters> beyond = Layout({1ULL << 32});
    CWrapError error;
    EXPECT_FALSE(Fdisk::CreatePartitionTable(beyond.data(), 1, &huge, error));
    EXPECT_EQ((uint32_t)KES_E_LAYOUT, error.GetCode());
    EXPECT_EQ(0, huge.writes);
    // The layout is still too large, yet the code is now that of a bad argument: the null disk is
    // noticed first.
    EXPECT_FALSE(Fdisk::CreatePartitionTable(beyond.data(), 1, nullptr, error));
    EXPECT_EQ((uint32_t)KES_E_INVALID_ARG, error.GetCode());
}

TEST(KestruneFdisk, RepairRewritesEveryChsFieldOfMbrAndEbrs)
{
    Workshop shop;
    const QString path = shop.Sfdisk("d.img", 64 << 20, "label: dos\n,8M,L\n,,E\n,8M,L\n,8M,L\n");
    std::shared_ptr<MemoryDisk> disk = LoadDisk(path);
    // The extended partition starts at 18432 with the first EBR. Its logical partition begins 2048
    // sectors later and takes 16384, so the second EBR follows 18432 sectors after the first.
    const uint64_t tables[] = {0, 18432, 18432 + 18432};   // MBR, both EBRs
    for (uint64_t sector : tables)
        for (int slot = 0; slot < 2; ++slot) {
            char* entry = disk->bytes.data() + sector * 512 + 446 + 16 * slot;
            if (entry[4]) {
                // Bytes 1 to 3 are the start and 5 to 7 the end in CHS. The type in byte 4 and the
                // LBA fields from byte 8 on stay intact, as the right CHS values are derived from
                // them.
                memset(entry + 1, 0x5A, 3);
                memset(entry + 5, 0x5A, 3);
            }
        }
    CWrapError error;
    ASSERT_TRUE(Fdisk::RepairPTableCHS(disk.get(), error)) << std::hex << error.GetCode();
    EXPECT_EQ(3u, disk->writes.size());
    writeFile(path, disk->bytes);
    // sfdisk reads the partitions from the LBAs; every CHS field must match them at 255/63.
    ComputerPtr computer = VirtualComputer({disk});
    for (uint64_t sector : tables)
        for (int slot = 0; slot < 2; ++slot) {
            const uchar* entry = reinterpret_cast<const uchar*>(disk->bytes.constData() + sector * 512 + 446 + 16 * slot);
            if (!entry[4])
                continue;
            // Slot 0 of an EBR counts from that EBR, but slot 1, the link to the next, counts from
            // the start of the extended partition: the first EBR's link leads to 18432 + 18432 =
            // 36864.
            const bool link = sector != 0 && slot == 1;
            const uint64_t base = link ? 18432 : sector;
            const uint64_t first = base + qFromLittleEndian<uint32_t>(entry + 8);
            const uint64_t last = first + qFromLittleEndian<uint32_t>(entry + 12) - 1;
            uint8_t start[3], end[3];
            Fdisk::LbaToChs(first, start);
            Fdisk::LbaToChs(last, end);
            EXPECT_EQ(0, memcmp(entry + 1, start, 3)) << sector << "/" << slot;
            EXPECT_EQ(0, memcmp(entry + 5, end, 3)) << sector << "/" << slot;
        }
    EXPECT_EQ(3u, computer->GetDisk(0)->GetPartitionCount());

    // Already right: nothing is written.
    disk->writes.clear();
    ASSERT_TRUE(Fdisk::RepairPTableCHS(disk.get(), error));
    EXPECT_TRUE(disk->writes.empty());
}

TEST(KestruneFdisk, RepairLeavesGptEntriesAndTableLessDisksAlone)
{
    Workshop shop;
    std::shared_ptr<MemoryDisk> gpt = LoadDisk(shop.Sgdisk("g.img", 16 << 20, {"-n", "1:2048:+4M"}));
    const QByteArray before = gpt->bytes;
    CWrapError error;
    EXPECT_TRUE(Fdisk::RepairPTableCHS(gpt.get(), error));
    EXPECT_TRUE(gpt->bytes == before);

    std::shared_ptr<MemoryDisk> blank = BlankDisk(64);
    // A disk without a table has nothing to repair, which counts as success and not as a bad
    // table.
    EXPECT_TRUE(Fdisk::RepairPTableCHS(blank.get(), error));
    EXPECT_TRUE(blank->writes.empty());

    // An EBR chain that loops.
    std::shared_ptr<MemoryDisk> looped = LoadDisk(shop.Sfdisk("l.img", 16 << 20, "label: dos\n,,E\n,4M,L\n,4M,L\n"));
    // The extended partition starts at 2048 and its first logical partition takes 2048 + 8192
    // sectors with the gap, so the second EBR is at 12288. A start of 0 in its link counts from
    // the extended partition and so leads back to the first EBR; type 0x05 makes the slot count as
    // used.
    const int link = (2048 + 8192 + 2048) * 512 + 446 + 16;
    looped->bytes.replace(link + 8, 4, QByteArray(4, '\0'));
    looped->bytes[link + 4] = 0x05;
    EXPECT_FALSE(Fdisk::RepairPTableCHS(looped.get(), error));
    EXPECT_EQ((uint32_t)KES_E_BAD_TABLE, error.GetCode());
}

TEST(KestruneFdisk, PartitionTypeOfAFileSystem)
{
    EXPECT_EQ(0x83, Fdisk::GetPartitionTypeByFs(FsExt4, true, 100));
    EXPECT_EQ(0x83, Fdisk::GetPartitionTypeByFs(FsXfs, true, 100));
    // An unknown file system gets 0x83, the same type as the Linux ones.
    EXPECT_EQ(0x83, Fdisk::GetPartitionTypeByFs(FsUnknown, false, 0));
    EXPECT_EQ(0x82, Fdisk::GetPartitionTypeByFs(FsSwap, true, 100));
    EXPECT_EQ(0x07, Fdisk::GetPartitionTypeByFs(FsNtfs, true, 100));
    EXPECT_EQ(0x0C, Fdisk::GetPartitionTypeByFs(FsFat, true, 100));
}

}   // namespace
