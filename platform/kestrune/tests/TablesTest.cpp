// Disks as the disk API reads their tables: real tables by sfdisk and sgdisk, and broken ones.

#include <QtEndian>

#include "diskimage/Partition.h"
#include "platform/kestrune/tests/KestruneTestSupport.h"
#include "common/HostRoot.h"
#include "testsupport/EnvGuard.h"

using namespace KestruneTest;

namespace {

// A qint64, so products such as 64 * kMiB are computed in 64 bits. 64 MiB make 131072 sectors of
// 512 bytes or 16384 sectors of 4096.
constexpr qint64 kMiB = 1 << 20;

// Gives null for a null computer as well as for one that holds no disk or several, so one
// ASSERT_TRUE in the caller covers all of these. Callers keep the ComputerPtr in scope for as long
// as they use the disk.
IDisk* OnlyDisk(const ComputerPtr& computer)
{
    return computer && computer->GetDiskCount() == 1 ? computer->GetDisk(0) : nullptr;
}

// What a test expects of one partition. Begin and size count sectors of the disk's own size, so
// begin 256 on a disk of 4096-byte sectors is 1 MiB, as 2048 is with 512-byte sectors.
struct Part {
    uint32_t number;
    uint64_t begin;
    uint64_t size;
    uint8_t type;
};

// The expected parts must stand in the order of the disk's indexes. The lookup by number must give
// the very same object as the lookup by index. The count is asserted first because the loop
// indexes by it; a failing ASSERT leaves only this helper, and the calling test goes on.
void ExpectParts(IDisk* disk, const std::vector<Part>& parts)
{
    ASSERT_EQ(parts.size(), disk->GetPartitionCount());
    for (size_t i = 0; i < parts.size(); ++i) {
        IPartition* p = disk->GetPartition((uint32_t)i);
        EXPECT_EQ(parts[i].number, p->GetNumber()) << i;
        EXPECT_EQ(parts[i].begin, p->GetBegin()) << i;
        EXPECT_EQ(parts[i].size, p->GetSize()) << i;
        EXPECT_EQ(parts[i].size, p->GetSizeInSectors()) << i;
        EXPECT_EQ(parts[i].type, p->GetPartitionType()) << i;
        EXPECT_EQ(p, disk->GetPartitionByNumber(parts[i].number));
    }
}

// Keeps the disk's own order, so comparisons with the result depend on order. The sector behind
// GetMbr is not among these tables: the MBR test below finds only its two EBRs here.
std::vector<std::pair<uint64_t, uint64_t>> Tables(IDisk* disk)
{
    std::vector<std::pair<uint64_t, uint64_t>> tables;
    for (uint32_t i = 0; i < disk->GetTableCount(); ++i)
        tables.emplace_back(disk->GetTable(i)->GetBegin(), disk->GetTable(i)->GetSize());
    return tables;
}

// A short name for use inside EXPECT_EQ. The parentheses around Areas{...} there are needed, since
// the preprocessor would otherwise split the macro's arguments at the commas between the braces.
typedef std::vector<std::pair<uint64_t, uint64_t>> Areas;

void Flip(QByteArray& disk, qint64 at)
{
    // Inverting a bit changes the byte whatever it held, while writing a fixed value could happen
    // to leave it as it was.
    disk.data()[at] ^= 1;
}

TEST(KestruneTables, MbrWithLogicalPartitions)
{
    Workshop shop;
    // Three primary partitions of 8 MiB (16384 sectors each) start at 2048, 18432 and 34816. The
    // extended one takes the rest from 51200, and the last two lines become logical partitions
    // inside it.
    const QString path = shop.Sfdisk("mbr.img", 64 * kMiB,
                                     "label: dos\nlabel-id: 0x12345678\n,8M,L,*\n,8M,S\n,8M,7\n,,E\n,4M,L\n,4M,b\n");
    ComputerPtr computer = VirtualComputer({LoadDisk(path)});
    IDisk* disk = OnlyDisk(computer);
    ASSERT_TRUE(disk);
    EXPECT_EQ((uint32_t)DiskMbr, disk->GetType());
    EXPECT_EQ((uint32_t)KES_SUCCESS, disk->GetError());
    EXPECT_EQ(1u, disk->GetNumber());
    EXPECT_EQ(131072u, disk->GetSizeInSectors());
    // The 32-bit label id fills the first field of the UUID and the other fields are zero.
    EXPECT_EQ(QString("{12345678-0000-0000-0000-000000000000}"), disk->GetUuid().toString());
    // Logical partitions are numbered from 5. Each begins 2048 sectors after its EBR: 51200 + 2048
    // = 53248. The first ends at 53248 + 8192 = 61440, where the second EBR lies, and 61440 + 2048
    // = 63488.
    ExpectParts(disk, {{1, 2048, 16384, 0x83}, {2, 18432, 16384, 0x82}, {3, 34816, 16384, 0x07},
                       {5, 53248, 8192, 0x83}, {6, 63488, 8192, 0x0b}});
    EXPECT_TRUE(disk->GetPartition(0)->IsActive());
    EXPECT_FALSE(disk->GetPartition(1)->IsActive());
    ASSERT_TRUE(disk->GetMbr());
    EXPECT_EQ(0u, disk->GetMbr()->GetBegin());
    EXPECT_EQ(1u, disk->GetMbr()->GetSize());
    // Both EBRs: the first at the extended partition's start, the second where its link points.
    EXPECT_EQ((Areas{{51200, 1}, {61440, 1}}), Tables(disk));
    // Number 4 is the extended partition, a container that is not reported as a partition. The
    // five reported ones have indexes 0 to 4, so index 5 is past the end.
    EXPECT_FALSE(disk->GetPartitionByNumber(4));
    EXPECT_FALSE(disk->GetPartition(5));
}

TEST(KestruneTables, GptWithBothTables)
{
    Workshop shop;
    // Number 2 is left out on purpose of the numbering check: partition 3 sits at index 1, so a
    // number cannot be taken for index + 1.
    const QString path = shop.Sgdisk("gpt.img", 64 * kMiB,
                                     {"-U", "01234567-89AB-CDEF-0123-456789ABCDEF", "-n", "1:2048:+8M", "-n",
                                      "3:0:+4M", "-t", "3:8200"});
    ComputerPtr computer = VirtualComputer({LoadDisk(path)});
    IDisk* disk = OnlyDisk(computer);
    ASSERT_TRUE(disk);
    EXPECT_EQ((uint32_t)DiskGpt, disk->GetType());
    EXPECT_EQ(QString("{01234567-89ab-cdef-0123-456789abcdef}"), disk->GetUuid().toString());
    // The MBR type byte is expected to be 0 for GPT partitions, even for number 3, which was given
    // type 8200.
    ExpectParts(disk, {{1, 2048, 16384, 0}, {3, 18432, 8192, 0}});
    // Header and entries of the primary table, then entries and header of the backup. 128 entries
    // of 128 bytes fill 32 sectors; the backup header is in the last sector, 131071, and its
    // entries start at 131071 - 32 = 131039.
    EXPECT_EQ((Areas{{1, 1}, {2, 32}, {131039, 32}, {131071, 1}}), Tables(disk));
}

TEST(KestruneTables, GptWithoutBackupKeepsThePrimary)
{
    Workshop shop;
    const QString path = shop.Sgdisk("gpt.img", 64 * kMiB, {"-n", "1:2048:+8M"});
    std::shared_ptr<MemoryDisk> image = LoadDisk(path);
    // Byte 40 is inside the part of the header that its checksum covers, so the stored checksum no
    // longer matches.
    Flip(image->bytes, 131071 * 512 + 40);   // backup header checksum broken
    ComputerPtr computer = VirtualComputer({image});
    IDisk* disk = OnlyDisk(computer);
    ASSERT_TRUE(disk);
    EXPECT_EQ((uint32_t)DiskGpt, disk->GetType());
    // The disk stays a GPT disk and only the areas of the intact primary table are listed.
    EXPECT_EQ((Areas{{1, 1}, {2, 32}}), Tables(disk));
}

TEST(KestruneTables, SectorsOf4096Bytes)
{
    Workshop shop;
    // The answers typed into fdisk; an empty line takes the default. The extended partition 2 uses
    // up all remaining space, so the next "n" can only add a logical partition, number 5.
    const QString path = shop.Fdisk("mbr4k.img", 64 * kMiB, 4096, "o\nn\np\n1\n\n+8M\nn\ne\n2\n\n\nn\n\n+4M\nw\n");
    ComputerPtr computer = VirtualComputer({LoadDisk(path, 4096)});
    IDisk* disk = OnlyDisk(computer);
    ASSERT_TRUE(disk);
    EXPECT_EQ(4096u, disk->GetSectorSize());
    EXPECT_EQ(16384u, disk->GetSizeInSectors());
    // All counts are in sectors of 4096 bytes: 8 MiB are 2048 and 4 MiB are 1024. The EBR follows
    // the first partition at 256 + 2048 = 2304, and the logical partition begins 256 sectors after
    // it.
    ExpectParts(disk, {{1, 256, 2048, 0x83}, {5, 2560, 1024, 0x83}});
    EXPECT_EQ((Areas{{2304, 1}}), Tables(disk));
}

// Damage done to a good table, and the code the disk then carries.
struct BrokenCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    bool gpt;
    // A plain function pointer, so only lambdas without captures fit.
    void (*damage)(QByteArray& disk);
    uint32_t code;
};

// The offset needs no alignment: 446 + 12 = 458 is not a multiple of 4. Nothing checks the range,
// so the four bytes must lie within the image.
void PutLe32(QByteArray& disk, int at, uint32_t value)
{
    qToLittleEndian<uint32_t>(value, reinterpret_cast<uchar*>(disk.data() + at));
}

// MBR entries begin at byte 446 and take 16 bytes: type at +4, first sector at +8, sector count at
// +12. The GPT header is at byte 512 and its entries start at byte 1024. Sectors 51200 and 61440
// are the EBRs that the sfdisk script in the test below produces, so changing the sizes there
// moves them. The last two cases reach past sector 131072, for example 2048 + 200000.
const BrokenCase kBroken[] = {
    {"NoSignature", false, [](QByteArray& d) { d[510] = 0; }, KES_E_NO_MBR_SIGNATURE},
    {"BlankDisk", false, [](QByteArray& d) { d.fill('\0'); }, KES_E_NO_MBR_SIGNATURE},
    {"GptHeaderChecksum", true, [](QByteArray& d) { Flip(d, 512 + 40); }, KES_E_BAD_GPT},
    {"GptEntryChecksum", true, [](QByteArray& d) { Flip(d, 1024 + 60); }, KES_E_BAD_GPT},
    {"GptHeaderMissing", true, [](QByteArray& d) { memset(d.data() + 512, 0, 512); }, KES_E_BAD_GPT},
    // The second EBR links back to the first.
    {"EbrLoop", false,
     [](QByteArray& d) {
         // The second entry of an EBR is its link to the next one; in the last EBR it is empty
         // until this case fills it.
         const int link = 61440 * 512 + 446 + 16;
         d[link + 4] = 0x05;
         // A link counts from the start of the extended partition, so 0 means sector 51200, the
         // first EBR.
         PutLe32(d, link + 8, 0);
         PutLe32(d, link + 12, 100);
     },
     KES_E_BAD_TABLE},
    {"PartitionBeyondDisk", false, [](QByteArray& d) { PutLe32(d, 446 + 12, 200000); }, KES_E_BAD_TABLE},
    {"EbrBeyondDisk", false, [](QByteArray& d) { PutLe32(d, 51200 * 512 + 446 + 16 + 8, 900000); }, KES_E_BAD_TABLE},
};

// Empty because it only binds the parameter type for TEST_P.
class KestruneBrokenTables : public ::testing::TestWithParam<BrokenCase> {};

// One bad table drops everything: in EbrLoop the three primary partitions are sound, yet no
// partition is reported. The disk itself stays in the computer and carries the code.
TEST_P(KestruneBrokenTables, LeaveTheDiskUnreadableWithACode)
{
    Workshop shop;
    // The MBR layout matches MbrWithLogicalPartitions, which puts the EBRs where the damage
    // functions expect them.
    const QString path = GetParam().gpt ? shop.Sgdisk("d.img", 64 * kMiB, {"-n", "1:2048:+8M"})
                                        : shop.Sfdisk("d.img", 64 * kMiB, "label: dos\n,8M,L\n,8M,L\n,8M,L\n,,E\n,4M,L\n,4M,L\n");
    std::shared_ptr<MemoryDisk> image = LoadDisk(path);
    GetParam().damage(image->bytes);
    ComputerPtr computer = VirtualComputer({image});
    IDisk* disk = OnlyDisk(computer);
    ASSERT_TRUE(disk);
    EXPECT_EQ((uint32_t)DiskUnreadable, disk->GetType());
    EXPECT_EQ(GetParam().code, disk->GetError());
    EXPECT_EQ(0u, disk->GetPartitionCount());
    EXPECT_EQ(0u, disk->GetTableCount());
    EXPECT_FALSE(disk->GetMbr());
    // Its sectors still read.
    char sector[512];
    EXPECT_TRUE(disk->ReadSectors(0, sector, 1));
}

// The last argument names each case by its own name, as in ".../EbrLoop", instead of by its index.
INSTANTIATE_TEST_SUITE_P(Cases, KestruneBrokenTables, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

// A disk that no table divides but that holds one file system, as data disks often are: an MBR
// disk without an MBR whose one volume, numbered 0, is the file system from sector 0 to the end.
// FAT's boot sector carries the MBR's signature and lists no partition.
TEST(KestruneTables, AFileSystemWithoutATableIsTheDisksOneVolume)
{
    Workshop shop;
    const QString ext4 = shop.Ext4("ext4.img", 16 * kMiB, 1024);
    const QString fat = shop.Sized("fat.img", 16 * kMiB);
    ASSERT_TRUE(toolSucceeds("mkfs.vfat", {fat}));
    // The expected UUID of ext4 comes from blkid, a reader independent of the code under test.
    // Braces are added because QUuid::toString writes them.
    const struct {
        QString path;
        const char* fs;
        QString uuid;
    } rows[] = {
        {ext4, "ext4", "{" + toolOutput("blkid", {"-o", "value", "-s", "UUID", ext4}).trimmed() + "}"},
        {fat, "vfat", QString("{00000000-0000-0000-0000-000000000000}")},   // its volume id is no UUID
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fs);
        ComputerPtr computer = VirtualComputer({LoadDisk(row.path)});
        IDisk* disk = OnlyDisk(computer);
        ASSERT_TRUE(disk);
        EXPECT_EQ((uint32_t)DiskMbr, disk->GetType());
        EXPECT_EQ((uint32_t)KES_SUCCESS, disk->GetError());
        EXPECT_STREQ("", disk->GetErrorText());
        EXPECT_FALSE(disk->GetMbr());
        EXPECT_EQ(0u, disk->GetTableCount());
        EXPECT_EQ(row.uuid, disk->GetUuid().toString());
        // 16 MiB are 32768 sectors of 512 bytes.
        ExpectParts(disk, {{kWholeDiskVolume, 0, 32768, 0}});
        IPartition* volume = disk->GetPartition(0);
        EXPECT_FALSE(volume->IsActive());
        EXPECT_STREQ(row.fs, volume->GetFsName());
        EXPECT_TRUE(volume->CheckFs());
    }
    // Nothing but a signature: a blank MBR disk, no volume.
    const QString blank = shop.Sfdisk("blank.img", 16 * kMiB, "label: dos\n");
    ComputerPtr computer = VirtualComputer({LoadDisk(blank)});
    ASSERT_TRUE(OnlyDisk(computer));
    EXPECT_TRUE(OnlyDisk(computer)->GetMbr());
    EXPECT_EQ(0u, OnlyDisk(computer)->GetPartitionCount());
}

TEST(KestruneTables, ReadSectorsStaysInsideTheDisk)
{
    ComputerPtr computer = VirtualComputer({std::make_shared<MemoryDisk>(QByteArray(8 * 512, 'x'), 512)});
    IDisk* disk = OnlyDisk(computer);
    ASSERT_TRUE(disk);
    std::vector<char> buffer(8 * 512);
    EXPECT_TRUE(disk->ReadSectors(6, buffer.data(), 2));
    EXPECT_FALSE(disk->ReadSectors(7, buffer.data(), 2));
    // The start plus 2 wraps around to 1, so a plain comparison of that sum with the disk's 8
    // sectors would let this read through.
    EXPECT_FALSE(disk->ReadSectors(~0ULL, buffer.data(), 2));
}

TEST(KestruneComputers, VirtualDisksKeepTheirNumbersAndReadersAreFreedOnce)
{
    auto log = std::make_shared<ReaderLog>();
    auto blank = std::make_shared<MemoryDisk>(QByteArray(64 * 512, '\0'), 512);
    VirtualDiskParameters records[3];
    memset(records, 0, sizeof(records));
    for (int i = 0; i < 3; ++i) {
        // The computer takes over each reader: the test never deletes one and checks through the
        // shared log that each is released.
        records[i].reader = new MemoryReader(blank, log);
        records[i].diskNumber = (uint32_t)i + 1;
    }
    CWrapError error;
    ComputerPtr computer(GetVirtualComputer(records, 3, error));
    ASSERT_TRUE(computer);
    EXPECT_EQ(3u, computer->GetDiskCount());
    EXPECT_EQ(3u, computer->GetDiskByNumber(3)->GetNumber());
    EXPECT_FALSE(computer->GetDiskByNumber(4));
    EXPECT_EQ(3, log->opened);
    EXPECT_EQ(0, log->released);
    // Only the end of the computer closes and releases the readers; until then the released count
    // is 0.
    computer.reset();
    EXPECT_EQ(3, log->closed);
    EXPECT_EQ(3, log->released);

    // No records at all is no error: it gives a computer without disks.
    CWrapError empty;
    ComputerPtr none(GetVirtualComputer(nullptr, 0, empty));
    ASSERT_TRUE(none);
    EXPECT_EQ(0u, none->GetDiskCount());
    EXPECT_TRUE(empty.IsSuccess());
}

// A reader whose disk never opens. Release deletes the object, so it must be made with new and not
// used afterwards.
class FailingReader : public IAbstractDiskImageReader {
public:
    explicit FailingReader(std::shared_ptr<ReaderLog> log) : m_Log(std::move(log)) {}
    IAbstractDiskImage* OpenDisk() override { return nullptr; }
    void CloseDisk() override { ++m_Log->closed; }
    void Release() override
    {
        // Counted before the delete, since m_Log is a member and goes with the object.
        ++m_Log->released;
        delete this;
    }

private:
    std::shared_ptr<ReaderLog> m_Log;
};

TEST(KestruneComputers, AVirtualDiskThatDoesNotOpenFailsTheComputer)
{
    auto log = std::make_shared<ReaderLog>();
    VirtualDiskParameters records[2];
    memset(records, 0, sizeof(records));
    records[0].reader = new MemoryReader(std::make_shared<MemoryDisk>(QByteArray(512, '\0'), 512), log);
    records[1].reader = new FailingReader(log);
    CWrapError error;
    EXPECT_FALSE(GetVirtualComputer(records, 2, error));
    EXPECT_EQ((uint32_t)KES_E_OPEN, error.GetCode());
    // Both readers are released although no computer came of it, the one that opened as well as
    // the one that did not.
    EXPECT_EQ(2, log->released);
}

TEST(KestruneComputers, LocalDisksNamedBySettingInItsOrder)
{
    Workshop shop;
    const QString gpt = shop.Sgdisk("gpt.img", 16 * kMiB, {"-n", "1:2048:+4M"});
    const QString mbr = shop.Sfdisk("mbr.img", 16 * kMiB, "label: dos\n,4M,L\n");
    {
        EnvGuard env;
        // Paths are separated by colons and numbered from 1 in the order given, here the MBR disk
        // first.
        env.set("ZLV_KESTRUNE_DISKS", (mbr + ":" + gpt).toLocal8Bit());
        CWrapError error;
        ComputerPtr computer(GetDaLocalComputer(error));
        ASSERT_TRUE(computer);
        ASSERT_EQ(2u, computer->GetDiskCount());
        EXPECT_EQ((uint32_t)DiskMbr, computer->GetDiskByNumber(1)->GetType());
        EXPECT_EQ((uint32_t)DiskGpt, computer->GetDiskByNumber(2)->GetType());
        EXPECT_FALSE(computer->GetLdmVolume(reinterpret_cast<const uint8_t*>("0123456789abcdef")));
    }
    {
        EnvGuard env;
        // One path that cannot be opened fails the whole computer; the good disk beside it is not
        // returned alone.
        env.set("ZLV_KESTRUNE_DISKS", (mbr + ":" + shop.Path("missing")).toLocal8Bit());
        CWrapError error;
        EXPECT_FALSE(GetDaLocalComputer(error));
        EXPECT_EQ((uint32_t)KES_E_OPEN, error.GetCode());
    }
}

TEST(KestruneComputers, LocalWholeDisksOfSysBlockWithoutLoopRamOrZram)
{
    Workshop shop;
    QTemporaryDir root;
    // sysfs writes a slash in a device name as "!", so cciss!c0d0 belongs to dev/cciss/c0d0.
    for (const char* name : {"zram0", "sda", "loop0", "cciss!c0d0", "ram0", "nvme0n1"})
        QDir().mkpath(root.filePath(QString("sys/block/") + name));
    QDir().mkpath(root.filePath("dev/cciss"));
    const QByteArray mbr = readFile(shop.Sfdisk("mbr.img", 4 * kMiB, "label: dos\n,1M,L\n"));
    for (const char* device : {"dev/sda", "dev/nvme0n1", "dev/cciss/c0d0", "dev/loop0", "dev/ram0", "dev/zram0"})
        writeFile(root.filePath(device), mbr);
    writeFile(root.filePath("dev/nvme0n1"), QByteArray());   // no medium: left out
    // Twice the size of the other disk, 16384 sectors against 8192, so that the sizes below show
    // which disk got which number.
    writeFile(root.filePath("dev/sda"), mbr + QByteArray(4 * kMiB, '\0'));
    setHostRoot(root.path());
    EnvGuard env;
    env.unset("ZLV_KESTRUNE_DISKS");
    CWrapError error;
    ComputerPtr computer(GetDaLocalComputer(error));
    // Reset before the first ASSERT, because a failing one returns from the test and would leave
    // the temporary root set.
    setHostRoot(QString());
    ASSERT_TRUE(computer);
    ASSERT_EQ(2u, computer->GetDiskCount());
    // In name order: cciss/c0d0, then sda.
    EXPECT_EQ(8192u, computer->GetDiskByNumber(1)->GetSizeInSectors());
    EXPECT_EQ(16384u, computer->GetDiskByNumber(2)->GetSizeInSectors());
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(1u, computer->GetDisk(i)->GetPartitionCount());
}

TEST(KestruneErrors, CodeModuleAndLocalCode)
{
    const CWrapError cancelled(KES_E_CANCELLED);
    EXPECT_EQ(0x26u, cancelled.GetLocalCode());
    EXPECT_EQ(0, cancelled.GetModule());
    CWrapError error;
    EXPECT_TRUE(error.IsSuccess());
    // Fail stores the code and returns false, so a function that returns bool can report and leave
    // in one statement.
    EXPECT_FALSE(error.Fail(KES_E_READ));
    EXPECT_EQ((uint32_t)KES_E_READ, error.GetCode());
    EXPECT_EQ(1, error.GetModule());
}

}   // namespace
