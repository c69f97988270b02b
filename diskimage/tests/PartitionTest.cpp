// The partition walk over small crafted disks: MBR slots, EBR chains and their loops, GPT headers
// with good and hostile fields, unreadable sectors. Disks made by sfdisk and sgdisk are covered by
// partitions_test.sh.

#include <zlib.h>

#include <QtEndian>
#include <functional>
#include <random>

#include "diskimage/Partition.h"
#include "diskimage/tests/DiskImageTestSupport.h"

namespace {

// Checks how CPartition turns the sectors of a disk into a map of partition records. Tests fill a
// buffer sector by sector, the fixture writes it to a file, opens that as an image and runs the
// enumeration, and the checks then look at the result code, the map and the log. The key of a
// record tells its kind: small numbers are MBR slots and logical partitions, 0x10000000 upwards
// are extended records, 0x80000001 upwards are GPT entries. The merge, CRC and dump tests call
// CPartition directly and need no image.
const char* const kLinuxType = "0fc63daf-8483-4772-8e79-3d69d8477de4";
const char* const kEfiType = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";

// A disk of zeros in memory, written to a file and opened as a raw image.
class CraftedDisk {
public:
    // The cast widens the count before the multiplication, which would otherwise be done in 32
    // bits.
    explicit CraftedDisk(uint32_t sectors) : m_Bytes((size_t)sectors * 512, 0) {}

    // The sector must be below the count given to the constructor. The buffer is not resized after
    // that, so a pointer taken here stays valid as long as the disk, and later writes show through
    // it.
    uint8_t* At(uint64_t sector) { return &m_Bytes[(size_t)sector * 512]; }

    // Slots are 16 bytes each from byte 446, so slot 2 starts at 478 and slot 3 ends at 510, where
    // the signature begins. Each call writes the signature too, which makes any sector with an
    // entry a valid MBR or EBR. The start is stored as given; in an EBR the walk takes it as
    // relative. The CHS bytes stay zero.
    void MbrEntry(uint64_t sector, int slot, uint8_t type, uint32_t first, uint32_t count, uint8_t boot = 0)
    {
        uint8_t* e = At(sector) + 446 + slot * 16;
        e[0] = boot;
        e[4] = type;
        qToLittleEndian<uint32_t>(first, e + 8);
        qToLittleEndian<uint32_t>(count, e + 12);
        At(sector)[510] = 0x55;
        At(sector)[511] = 0xAA;
    }

    // Only the signature, the place of the entries, their count and their size are set. The
    // header's other fields, checksums among them, stay zero, and GptEntriesWithNamesAndGuids
    // still expects Ok from such a header.
    void GptHeader(uint64_t sector, uint64_t entriesLba, uint32_t count, uint32_t entrySize)
    {
        uint8_t* h = At(sector);
        memcpy(h, "EFI PART", 8);
        qToLittleEndian<uint64_t>(entriesLba, h + 72);
        qToLittleEndian<uint32_t>(count, h + 80);
        qToLittleEndian<uint32_t>(entrySize, h + 84);
    }

    // The last sector is inclusive. The name takes at most 36 UTF-16 units from byte 56, so it
    // ends at byte 128 and cannot run into the next entry of the smallest size. A null type or id
    // leaves that GUID as zeros.
    void GptEntry(uint64_t entriesLba, uint32_t entrySize, uint32_t index, const char* type, const char* id,
                  uint64_t first, uint64_t last, const QString& name = QString())
    {
        uint8_t* e = At(entriesLba) + (size_t)index * entrySize;
        Guid(e, type);
        Guid(e + 16, id);
        qToLittleEndian<uint64_t>(first, e + 32);
        qToLittleEndian<uint64_t>(last, e + 40);
        for (int i = 0; i < name.size() && i < 36; ++i)
            qToLittleEndian<uint16_t>(name.at(i).unicode(), e + 56 + 2 * i);
    }

    // The file object closes on return, so the data is on its way to the file before the caller
    // opens the path. Returning the path lets the call stand inside the open call.
    QString Write(const QString& path) const
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(m_Bytes.data()), (qint64)m_Bytes.size());
        return path;
    }

private:
    // On disk the first three fields are little-endian and the last eight bytes keep their text
    // order: 0fc63daf becomes AF 3D C6 0F. Null text leaves the field untouched, which is zero in
    // a fresh disk.
    static void Guid(uint8_t* out, const char* text)
    {
        if (!text)
            return;
        const _ZLV_GUID g = Uuid(text).toGuid();
        qToLittleEndian<uint32_t>(g.Data1, out);
        qToLittleEndian<uint16_t>(g.Data2, out + 4);
        qToLittleEndian<uint16_t>(g.Data3, out + 6);
        memcpy(out + 8, g.Data4, 8);
    }

    std::vector<uint8_t> m_Bytes;
};

class PartitionTest : public DiskImageTest {
protected:
    // The image is released before the base teardown runs. The pointer is still null in tests that
    // opened no image.
    void TearDown() override
    {
        if (m_pImage)
            m_pImage->Release();
        DiskImageTest::TearDown();
    }

    // Returns the code of the open if that fails, otherwise the code of the walk. Call it once in
    // a test, since the fixture keeps a single image and releases only that one.
    DiskImageResult Enumerate(const CraftedDisk& disk, CPartition::Map& map)
    {
        DiskImageResult code = DiskImageResult::Ok;
        // The flat type suits a file without a container header: sector N of the disk is at byte N
        // * 512 of the file.
        m_pImage = IDiskImage::OpenImage(disk.Write(Path("disk.img")), DIMG_OPEN_READ, DIMG_TYPE_VMDK_FLAT, &code,
                                         nullptr);
        EXPECT_NE(nullptr, m_pImage) << diskImageResultName(code);
        return m_pImage ? CPartition::EnumeratePartitions(m_pImage, map) : code;
    }

    IDiskImage* m_pImage = nullptr;
};

// Tests assert on the keys before they use map[key], because indexing a missing key adds an empty
// record instead of failing.
std::vector<uint32_t> Keys(const CPartition::Map& map)
{
    std::vector<uint32_t> keys;
    for (const auto& item : map)
        keys.push_back(item.first);
    return keys;
}

TEST_F(PartitionTest, PrimarySlotsKeepTheirNumbers)
{
    CraftedDisk disk(4096);
    // Slots 0 and 2 are used and slot 1 stays empty. The key is the slot plus one, so the gap must
    // show as keys 1 and 3 rather than 1 and 2.
    disk.MbrEntry(0, 0, 0x83, 2048, 1024, 0x80);
    disk.MbrEntry(0, 2, 0x07, 3072, 1000);
    CPartition::Map map;
    ASSERT_EQ(DiskImageResult::Ok, Enumerate(disk, map));
    ASSERT_EQ((std::vector<uint32_t>{1, 3}), Keys(map));
    const CPartition::INFO& first = map[1];
    EXPECT_EQ(CPartition::kMbrParent, first.Parent);
    EXPECT_EQ(2048u, first.Start);
    // The end is the last sector of the partition: 2048 + 1024 - 1 = 3071, and for the other slot
    // 3072 + 1000 - 1 = 4071.
    EXPECT_EQ(3071u, first.End);
    EXPECT_EQ(1u, first.Bootable);
    EXPECT_EQ(0x83u, first.Type);
    EXPECT_EQ(0u, first.Table);
    EXPECT_EQ(0u, first.Entry);
    EXPECT_TRUE(first.TypeUuid.isNull());
    EXPECT_FALSE(CPartition::IsGPTPartition(first));
    EXPECT_EQ(4071u, map[3].End);
    EXPECT_EQ(0u, map[3].Bootable);
    EXPECT_EQ(2u, map[3].Entry);
}

// Links count from the outermost extended partition, logical starts from their own EBR.
TEST_F(PartitionTest, ExtendedChainGivesLogicalsAndLinks)
{
    CraftedDisk disk(4096);
    disk.MbrEntry(0, 1, 0x0F, 1000, 3000);
    disk.MbrEntry(1000, 0, 0x83, 63, 1000);
    // The link is relative to the outermost extended partition at 1000, so 2000 leads to the next
    // EBR at 3000.
    disk.MbrEntry(1000, 1, 0x05, 2000, 500);
    disk.MbrEntry(3000, 0, 0x82, 10, 5);
    CPartition::Map map;
    ASSERT_EQ(DiskImageResult::Ok, Enumerate(disk, map));
    // Logical partitions number from 5 even though just one of the four primary slots is used.
    // Extended records count separately from 0x10000000.
    ASSERT_EQ((std::vector<uint32_t>{5, 6, 0x10000000, 0x10000001}), Keys(map));

    const CPartition::INFO& extended = map[0x10000000];
    EXPECT_EQ(CPartition::kMbrParent, extended.Parent);
    EXPECT_EQ(1000u, extended.Start);
    EXPECT_EQ(4000u, extended.End);   // one past the end for extended records
    EXPECT_EQ(1u, extended.Entry);

    const CPartition::INFO& logical = map[5];
    EXPECT_EQ(0x10000000u, logical.Parent);
    // The start is 1000 + 63 = 1063, and the inclusive end is 1063 + 1000 - 1 = 2062.
    EXPECT_EQ(1063u, logical.Start);
    EXPECT_EQ(2062u, logical.End);
    EXPECT_EQ(1000u, logical.Table);

    const CPartition::INFO& link = map[0x10000001];
    EXPECT_EQ(0x10000000u, link.Parent);
    EXPECT_EQ(3000u, link.Start);
    // Exclusive like the outer record: 3000 + 500.
    EXPECT_EQ(3500u, link.End);

    // The EBR at 3000 was read: its partition starts from its own sector.
    const CPartition::INFO& second = map[6];
    EXPECT_EQ(0x10000001u, second.Parent);
    EXPECT_EQ(3010u, second.Start);
    EXPECT_EQ(3014u, second.End);
    EXPECT_EQ(3000u, second.Table);
}

TEST_F(PartitionTest, GptEntriesWithNamesAndGuids)
{
    CraftedDisk disk(4096);
    // The 0xEE record sends the walk to the GPT header at its first sector, here 1. It does not
    // appear in the result itself.
    disk.MbrEntry(0, 0, 0xEE, 1, 4095);
    disk.GptHeader(1, 2, 128, 128);
    const char* ids[] = {"11111111-2222-4333-8444-555555555555", "21111111-2222-4333-8444-555555555555",
                         "31111111-2222-4333-8444-555555555555", "41111111-2222-4333-8444-555555555555"};
    for (uint32_t i = 0; i < 4; ++i)
        disk.GptEntry(2, 128, i, i ? kLinuxType : kEfiType, ids[i], 100 + 100 * i, 199 + 100 * i,
                      QStringLiteral("part %1 \u00e9").arg(i));
    // A used type with a null unique GUID is no partition, nor is a slot past a gap.
    disk.GptEntry(2, 128, 5, kLinuxType, nullptr, 900, 999);
    // Entry 127 is the last of the 128, at byte 127 * 128 = 16256 of the array. Slots 4 to 126
    // give no partitions, but the walk must go on past them to reach it.
    disk.GptEntry(2, 128, 127, kLinuxType, "71111111-2222-4333-8444-555555555555", 1000, 1099,
                  QString(40, QLatin1Char('n')));
    CPartition::Map map;
    ASSERT_EQ(DiskImageResult::Ok, Enumerate(disk, map));
    // A GPT key is 0x80000001 plus the entry index, so index 127 gives 0x80000080. Index 5 is
    // absent because its unique GUID is zero.
    ASSERT_EQ((std::vector<uint32_t>{0x80000001, 0x80000002, 0x80000003, 0x80000004, 0x80000080}), Keys(map));
    const CPartition::INFO& efi = map[0x80000001];
    EXPECT_EQ(CPartition::kGptParent, efi.Parent);
    EXPECT_EQ(100u, efi.Start);
    EXPECT_EQ(199u, efi.End);
    EXPECT_EQ(0u, efi.Type);
    EXPECT_EQ(2u, efi.Table);
    EXPECT_EQ(0u, efi.Entry);
    EXPECT_EQ(QStringLiteral("{c12a7328-f81f-11d2-ba4b-00a0c93ec93b}"), efi.TypeUuid.toString());
    EXPECT_EQ(QStringLiteral("{11111111-2222-4333-8444-555555555555}"), efi.Id.toString());
    EXPECT_EQ(QStringLiteral("part 0 \u00e9"), efi.Name);
    EXPECT_TRUE(CPartition::IsGPTPartition(efi));
    EXPECT_EQ(3u, map[0x80000004].Entry);
    // GptEntry stores 36 of the 40 letters, which fills the field and leaves no room for a
    // terminator, so the reader has to stop at the field's end by itself.
    EXPECT_EQ(QString(36, QLatin1Char('n')), map[0x80000080].Name);   // the name field holds 36 units
}

// A GPT that cannot be used leaves the partitions of the MBR, reported as added ones; the last
// row is a usable GPT with wider entries.
struct UnusableGptCase {
    // Also the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    uint32_t entrySize;
    bool signature;
    bool gptRecord;   // the one GPT entry shows up
};

// googletest finds this overload through the argument's type and prints the row's name in messages
// instead of its raw bytes.
void PrintTo(const UnusableGptCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnusableGptTest : public PartitionTest, public ::testing::WithParamInterface<UnusableGptCase> {};

TEST_P(UnusableGptTest, FallsBackToTheMbr)
{
    const UnusableGptCase& c = GetParam();
    CraftedDisk disk(4096);
    disk.MbrEntry(0, 0, 0xEE, 1, 2047);
    disk.MbrEntry(0, 1, 0x0C, 3000, 100);
    disk.GptHeader(1, 2, 4, c.entrySize);
    if (!c.signature)
        memset(disk.At(1), 0, 8);
    // Only index 0 is written, so the entry lies at the start of the array whatever the entry size
    // is, even for 0x80000000.
    disk.GptEntry(2, c.entrySize ? c.entrySize : 128, 0, kLinuxType, "11111111-2222-4333-8444-555555555555", 100,
                  199);
    CPartition::Map map;
    const DiskImageResult code = Enumerate(disk, map);
    // The usable row gives this code as well: the 0x0C partition at 3000 to 3099 matches no GPT
    // entry, so it is added from the MBR.
    EXPECT_EQ(DiskImageResult::MbrPartitionsAdded, code);
    if (c.gptRecord)
        ASSERT_EQ((std::vector<uint32_t>{2, 0x80000001}), Keys(map));
    else
        ASSERT_EQ((std::vector<uint32_t>{2}), Keys(map));
    EXPECT_EQ(0x0Cu, map[2].Type);
    // An unusable header is a quiet fallback and not a processing error in the log.
    EXPECT_EQ(0, LogCount("Error processing GPT table"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnusableGptTest,
    ::testing::Values(UnusableGptCase{"NoSignature", 128, false, false},
                      UnusableGptCase{"EntrySizeZero", 0, true, false},
                      UnusableGptCase{"EntrySizeBelowOneEntry", 64, true, false},
                      UnusableGptCase{"EntrySizeNotMultipleOf8", 132, true, false},
                      UnusableGptCase{"EntrySizeHuge", 0x80000000u, true, false},
                      UnusableGptCase{"EntrySizeLargerButValid", 256, true, true}),
    [](const ::testing::TestParamInfo<UnusableGptCase>& info) { return std::string(info.param.name); });

// Disks the walk must refuse, each with its code and the line that says why; nothing is returned.
struct BrokenDiskCase {
    const char* name;
    // Runs on a disk that already has a valid partition in slot 0, so the damage goes into slot 1
    // and further sectors.
    std::function<void(CraftedDisk&)> craft;
    DiskImageResult code;
    const char* line;
};

void PrintTo(const BrokenDiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenDiskTest : public PartitionTest, public ::testing::WithParamInterface<BrokenDiskCase> {};

// The valid partition in slot 0 gives the walk something to find, so the empty map shows that a
// failure drops partial results. The line must be logged exactly once.
TEST_P(BrokenDiskTest, GivesItsCode)
{
    const BrokenDiskCase& c = GetParam();
    CraftedDisk disk(4096);
    disk.MbrEntry(0, 0, 0x83, 2048, 16);
    c.craft(disk);
    CPartition::Map map;
    EXPECT_EQ(c.code, Enumerate(disk, map));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(1, LogCount(c.line)) << LogText().constData();
}

// This is 2^55 - 2, whose byte offset is 2^64 - 1024. It still fits in 64 bits, but adding the
// 16384 bytes of 128 entries wraps round to 15360, which would pass a plain end check against the
// disk size.
const uint64_t kFarSector = ~0ULL / 512 - 1;

INSTANTIATE_TEST_SUITE_P(
    Rows, BrokenDiskTest,
    ::testing::Values(
        BrokenDiskCase{"ExtendedAtSectorZero", [](CraftedDisk& d) { d.MbrEntry(0, 1, 0x05, 0, 100); },
                       DiskImageResult::MbrLoop, "Found cycled MBR partitions"},
        BrokenDiskCase{"ChainBackToItsFirstEbr",
                       [](CraftedDisk& d) {
                           d.MbrEntry(0, 1, 0x05, 100, 1000);
                           d.MbrEntry(100, 0, 0x83, 1, 10);
                           // A relative start of 0 means 100 + 0, the EBR being read, so following
                           // it would never end.
                           d.MbrEntry(100, 1, 0x05, 0, 1000);
                       },
                       DiskImageResult::MbrLoop, "Found cycled MBR partitions"},
        BrokenDiskCase{"EbrBeyondTheDisk", [](CraftedDisk& d) { d.MbrEntry(0, 1, 0x05, 5000, 100); },
                       DiskImageResult::ReadFailed, "Error reading sector 5000 code 0x80021029"},
        BrokenDiskCase{"GptHeaderBeyondTheDisk", [](CraftedDisk& d) { d.MbrEntry(0, 1, 0xEE, 0xFFFFFFF0u, 1); },
                       DiskImageResult::ReadFailed, "Error reading GPT table (0x80021029)"},
        BrokenDiskCase{"Gpt129Entries",
                       [](CraftedDisk& d) {
                           d.MbrEntry(0, 1, 0xEE, 1, 100);
                           // One more than the 128 entries that GptEntriesWithNamesAndGuids reads
                           // successfully.
                           d.GptHeader(1, 2, 129, 128);
                       },
                       DiskImageResult::InvalidValue, "GPT entries count is too large 129"},
        BrokenDiskCase{"GptEntriesBeyondTheDisk",
                       [](CraftedDisk& d) {
                           d.MbrEntry(0, 1, 0xEE, 1, 100);
                           // 128 entries of 128 bytes take 32 sectors, so the array would run from
                           // 4090 to 4121 on a disk of 4096 sectors.
                           d.GptHeader(1, 4090, 128, 128);
                       },
                       DiskImageResult::ReadFailed, "Error reading GPT partition table (0x80021029)"},
        BrokenDiskCase{"GptEntriesAtAnOffsetThatWraps",
                       [](CraftedDisk& d) {
                           d.MbrEntry(0, 1, 0xEE, 1, 100);
                           d.GptHeader(1, kFarSector, 128, 128);
                       },
                       DiskImageResult::ReadFailed, "Error reading GPT partition table (0x80021029)"}),
    [](const ::testing::TestParamInfo<BrokenDiskCase>& info) { return std::string(info.param.name); });

TEST_F(PartitionTest, NoImageIsAnInvalidParameter)
{
    CPartition::Map map;
    EXPECT_EQ(DiskImageResult::InvalidParam, CPartition::EnumeratePartitions(nullptr, map));
}

// The merge changes its first map in place and keeps the keys of the second. A record counts as
// known only when both start and end match, which is why partition 2 is added although it starts
// where the GPT partition does.
TEST_F(PartitionTest, MergeAddsOnlyUnknownRangesOfNonExtendedRecords)
{
    CPartition::Map gpt, mbr;
    gpt[0x80000001].Start = 100;
    gpt[0x80000001].End = 199;
    mbr[1].Start = 100;   // repeats the GPT partition
    mbr[1].End = 199;
    mbr[1].Type = 0x83;
    mbr[2].Start = 100;   // same start, other end
    mbr[2].End = 150;
    mbr[2].Type = 0x83;
    mbr[0x10000000].Start = 300;
    mbr[0x10000000].End = 400;
    // No GPT record has the range 300 to 400, so only its being an extended record keeps it out.
    mbr[0x10000000].Type = 0x85;
    EXPECT_EQ(DiskImageResult::MbrPartitionsAdded, CPartition::MergeParts(gpt, mbr));
    EXPECT_EQ((std::vector<uint32_t>{2, 0x80000001}), Keys(gpt));
    // What remains is the repeated range and the extended record, so there is nothing to add and
    // the result is Ok.
    mbr.erase(2);
    EXPECT_EQ(DiskImageResult::Ok, CPartition::MergeParts(gpt, mbr));
}

TEST(PartitionCrc, MatchesZlib)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<char> data(4099);
    for (char& c : data)
        c = (char)random();
    for (uint32_t length : {0u, 1u, 9u, 92u, 4099u}) {
        const uLong expected = crc32(0, reinterpret_cast<const Bytef*>(data.data()), length);
        EXPECT_EQ((uint32_t)expected, CPartition::EFICRC32(data.data(), length)) << length;
    }
    // The well-known check value of CRC-32, which ties the result to a constant and not only to
    // zlib.
    EXPECT_EQ(0xCBF43926u, CPartition::EFICRC32("123456789", 9));
}

TEST_F(PartitionTest, DumpMbrWritesEntriesAndChs)
{
    CraftedDisk disk(1);
    // The structure overlays the buffer, so what MbrEntry writes later is seen through this
    // pointer. The sector is still all zeros, hence the signature 0x0000 in the first dump.
    _legacy_mbr* mbr = reinterpret_cast<_legacy_mbr*>(disk.At(0));
    CPartition::DumpMbr(mbr);
    EXPECT_EQ(1, LogCount("The MBR partition have incorrect signature 0x0000"));

    disk.MbrEntry(0, 2, 0x83, 63, 1000, 0x80);
    const uint8_t lba[3] = {254, 0xFF, 0xFF};    // 254 / 63 / 1023
    // The low six bits of the second byte are the sector and its top two bits are bits 8 and 9 of
    // the cylinder: 0x43 gives sector 3 and 256, and the third byte adds 1 to make 257.
    const uint8_t chs[3] = {2, 0x43, 0x01};      // head 2, sector 3, cylinder 257
    memcpy(mbr->Entries[2].StartChs, chs, 3);
    memcpy(mbr->Entries[2].EndChs, lba, 3);
    CPartition::DumpMbr(mbr);
    const QByteArray log = LogText();
    EXPECT_EQ(1, log.count("MBR dump:"));
    EXPECT_EQ(1, log.count("MBR partition 2"));
    EXPECT_EQ(1, log.count("Bootable      Yes"));
    EXPECT_EQ(1, log.count("FS ID         0x83"));
    EXPECT_EQ(1, log.count("Sector count  1000"));
    EXPECT_EQ(1, log.count("C: 257 H: 2 S: 3"));
    EXPECT_EQ(1, log.count("Magic CHS number. Partition use LBA mode."));
}

}  // namespace
