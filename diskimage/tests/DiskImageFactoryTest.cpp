// The factory, type predicates, guessing, geometry, free-space test and progress arithmetic.

#include <set>

#include "diskimage/tests/DiskImageTestSupport.h"
#include "diskimage/DiskImageHost.h"

namespace {

// Membership is checked in both directions for each type up to 120, so a type wrongly added to a
// predicate fails as surely as one left out. The sets overlap: 6 and 7 are both physical and
// Bootcamp, 4 and 5 only physical, 8 only Bootcamp.
TEST(DiskImageTypes, PredicatesFollowTheTypeTable)
{
    const std::set<uint32_t> structured{2, 91, 93}, physical{4, 5, 6, 7}, bootcamp{6, 7, 8};
    for (uint32_t type = 0; type <= 120; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(structured.count(type) == 1, IDiskImage::IsStructuredImage(type));
        EXPECT_EQ(physical.count(type) == 1, IDiskImage::IsPhysicalType(type));
        EXPECT_EQ(bootcamp.count(type) == 1, IDiskImage::IsBootcampType(type));
    }
}

TEST(DiskImageTypes, FactoryRefusesTypesItDoesNotMake)
{
    // Types 6 and 7 satisfy the physical and Bootcamp predicates and still get no class from the
    // factory, so a true predicate does not mean that the type can be created.
    for (uint32_t type : {0u, 3u, 6u, 7u, 9u, 80u, 82u, 89u, 94u, 100u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        // Starts as Ok so that the InvalidParam check passes only if the factory wrote the code
        // itself.
        DiskImageResult result = DiskImageResult::Ok;
        EXPECT_EQ(nullptr, CreateImageClass(type, nullptr, &result));
        EXPECT_EQ(DiskImageResult::InvalidParam, result);
    }
}

class DiskImageFactory : public DiskImageTest {};

TEST_F(DiskImageFactory, PlainTypesKeepTheirCodeForTheSizeTest)
{
    // 17,408 bytes is refused only for type 1.
    const QString path = MakeFile("small.img", 17408);
    for (uint32_t type : {1u, 8u, 90u, 92u}) {
        SCOPED_TRACE(type);
        DiskImageResult result = asDiskImageResult(~0u);
        IDiskImage* image = IDiskImage::OpenImage(path, DIMG_OPEN_READ, type, &result, nullptr);
        if (type == 1) {
            EXPECT_EQ(nullptr, image);
            EXPECT_EQ(DiskImageResult::BadFormat, result);
            continue;
        }
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(DiskImageResult::Ok, result);
        IDiskImage::_Parameters params;
        ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(params));
        // Opening as 8, 90 or 92 still reports type 1: the requested code matters for the size
        // test and is not what GetParameters returns. The size is in sectors, 17,408 / 512 = 34.
        EXPECT_EQ(1u, params.Type);
        EXPECT_EQ(34u, params.Size);
        image->Release();
    }
}

TEST_F(DiskImageFactory, OpenImageRows)
{
    MakeFile("plain32.img", 32 << 20);
    MakeFile("empty.img", 0);
    // One byte more than 25 MiB, so the length is not a whole number of 512-byte sectors.
    MakeFile("odd.img", 26214401);
    struct Row {
        const char* name;
        uint32_t type;
        DiskImageResult result = DiskImageResult::Ok;
    } rows[] = {
        {"plain32.img", DIMG_TYPE_GUESS, DiskImageResult::Ok},
        {"plain32.img", DIMG_TYPE_PLAIN, DiskImageResult::Ok},
        {"empty.img", DIMG_TYPE_GUESS, DiskImageResult::BadFormat},
        {"odd.img", DIMG_TYPE_PLAIN, DiskImageResult::BadFormat},
        {"missing.img", DIMG_TYPE_GUESS, DiskImageResult::OpenFileFailed},
        {"missing.img", 6, DiskImageResult::InvalidParam},
        {"missing.img", 7, DiskImageResult::InvalidParam},
        {"", DIMG_TYPE_PLAIN, DiskImageResult::InvalidParam},
    };
    // missing.img is asked for with three types. A guess has to open the file and ends in
    // OpenFileFailed, while 6 and 7 end in InvalidParam, which shows that the type is checked
    // before the file is opened.
    for (const Row& row : rows) {
        SCOPED_TRACE(QString("%1 type %2").arg(row.name).arg(row.type).toStdString());
        DiskImageResult result = asDiskImageResult(12345);
        const QString path = *row.name ? Path(row.name) : QString();
        IDiskImage* image = IDiskImage::OpenImage(path, DIMG_OPEN_READ, row.type, &result, nullptr);
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.result == DiskImageResult::Ok, image != nullptr);
        if (image) {
            IDiskImage::_Parameters params;
            ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(params));
            EXPECT_EQ(1u, params.Type);
            EXPECT_EQ(65536u, params.Size);
            EXPECT_EQ(2048u, params.BlockSize);
            EXPECT_EQ(path, params.Name);
            image->Release();
        }
    }
    // Refused types never touch the file system.
    EXPECT_FALSE(QFile::exists(Path("missing.img")));
}

// A parent callback that answers with a fixed file kind and counts the questions. The count tells
// a kind that was asked for and ignored from one never asked for.
class KindParent : public IImageCallback {
public:
    explicit KindParent(int kind) : m_nKind(kind) {}
    int GetFileKind() override
    {
        ++calls;
        return m_nKind;
    }
    uint64_t GetStartSector() override { return 0; }
    uint64_t GetEndSector() override { return 0; }
    uint32_t GetBlockSize() override { return 0; }
    int calls = 0;

private:
    int m_nKind;
};

// Kind 7 makes the open fail with NoMemory when the parent is consulted. With
// DIMG_OPEN_DEFAULT_FILE_KIND the parent is not consulted, so the same kind has no effect and the
// open succeeds with zero calls.
TEST_F(DiskImageFactory, ParentChoosesTheFileKindUnlessTheDefaultIsAsked)
{
    const QString path = MakeFile("kind.img", 26214400);
    struct Row {
        int kind;
        uint32_t flags;
        DiskImageResult result = DiskImageResult::Ok;
        int asked;
    } rows[] = {
        {ZLV_FILE_KIND_DIRECT, DIMG_OPEN_READ, DiskImageResult::Ok, 1},
        {7, DIMG_OPEN_READ, DiskImageResult::NoMemory, 1},   // a kind the file layer cannot make
        {7, DIMG_OPEN_READ | DIMG_OPEN_DEFAULT_FILE_KIND, DiskImageResult::Ok, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        KindParent parent(row.kind);
        DiskImageResult result = asDiskImageResult(~0u);
        IDiskImage* image = IDiskImage::OpenImage(path, row.flags, DIMG_TYPE_PLAIN, &result, &parent);
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.asked, parent.calls);
        if (image)
            image->Release();
    }
    EXPECT_EQ(1, LogCount("Error creating file abstraction with code 0x80000002"));
}

TEST_F(DiskImageFactory, GuessRecognisesPlainFilesAndLeavesTheTypeOnFailure)
{
    uint32_t type = 0;
    EXPECT_EQ(DiskImageResult::Ok, IDiskImage::GuessImageType(MakeFile("plain.img", 26214400), type));
    EXPECT_EQ(1u, type);
    // type still holds 1 from the call before. The failed guess overwrites it with 0x80000000, so
    // callers cannot count on their old value after an error.
    EXPECT_EQ(DiskImageResult::BadFormat, IDiskImage::GuessImageType(MakeFile("empty.img", 0), type));
    EXPECT_EQ(0x80000000u, type);
}

TEST_F(DiskImageFactory, CreateImageRows)
{
    // existing.img gets known content so that the last lines can show that the refused creation
    // neither truncated nor rewrote it.
    QFile existing(Path("existing.img"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    struct Row {
        const char* name;
        uint64_t size;
        uint32_t type;
        uint32_t flags;
        DiskImageResult result = DiskImageResult::Ok;
        bool fileAfter;
    } rows[] = {
        {"", 51200, 1, 3, DiskImageResult::InvalidParam, false},
        {"nowrite.img", 51200, 1, DIMG_OPEN_READ, DiskImageResult::InvalidParam, false},
        {"zero.img", 0, 1, 3, DiskImageResult::InvalidParam, false},
        {"unknown.img", 51200, 3, 3, DiskImageResult::InvalidParam, false},
        {"existing.img", 51200, 1, 3, DiskImageResult::CreateFileFailed, true},
        // Created and filled, then refused by the type-1 size test; the file stays.
        {"toosmall.img", 40, 1, 3, DiskImageResult::BadFormat, true},
        {"small90.img", 40, 90, 3, DiskImageResult::Ok, true},
        {"good.img", 51200, 1, 3, DiskImageResult::Ok, true},
    };
    // Sizes are in sectors. 40 sectors are 20,480 bytes: type 1 refuses them, type 90 takes them,
    // and either way the file is left on disk.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IDiskImage::_Parameters params;
        params.Size = row.size;
        params.Type = row.type;
        params.Name = *row.name ? Path(row.name) : QString();
        DiskImageResult result = asDiskImageResult(12345);
        IDiskImage* image = IDiskImage::CreateImage(params, row.flags, Callbacker(), &result, nullptr);
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.result == DiskImageResult::Ok, image != nullptr);
        if (*row.name) {
            EXPECT_EQ(row.fileAfter, QFile::exists(params.Name));
        }
        if (image) {
            IDiskImage::_Parameters got;
            ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(got));
            EXPECT_EQ(row.size, got.Size);
            EXPECT_EQ(row.size * 512, (uint64_t)QFileInfo(params.Name).size());
            image->Release();
        }
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("keep me"), existing.readAll());
}

TEST_F(DiskImageFactory, NewImagesAreCreatedPrivate)
{
    // A zero umask removes no permission bits, so the mode found below is exactly what the
    // creation asked for. A umask of 077 would turn even 0666 into 0600 and hide a wrong mode.
    const mode_t old = umask(0);
    IDiskImage::_Parameters params;
    params.Size = 51200;
    params.Type = 1;
    params.Name = Path("private.img");
    DiskImageResult result = DiskImageResult::Ok;
    IDiskImage* image = IDiskImage::CreateImage(params, 3, Callbacker(), &result, nullptr);
    // Restored before the first assertion, because a failed ASSERT returns from the test and would
    // leave the whole process with a zero umask.
    umask(old);
    ASSERT_NE(nullptr, image);
    image->Release();
    struct stat st;
    ASSERT_EQ(0, stat(params.Name.toLocal8Bit().constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(DiskImageFactory, CloneMakesAnEmptyImageOfTheSameParameters)
{
    DiskImageResult result = DiskImageResult::Ok;
    IDiskImage* source = IDiskImage::OpenImage(MakeFile("source.img", 26214400 + 4096), 1, 1, &result, nullptr);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(DiskImageResult::InvalidArg, CDiskImageBase::CloneImage(nullptr, Path("clone.img")));
    EXPECT_EQ(DiskImageResult::InvalidArg, CDiskImageBase::CloneImage(source, QString()));
    EXPECT_EQ(1, LogCount("Can't clone image to unset name"));
    EXPECT_EQ(DiskImageResult::Ok, CDiskImageBase::CloneImage(source, Path("clone.img")));
    EXPECT_EQ(26214400 + 4096, QFileInfo(Path("clone.img")).size());
    // The clone made just above is now the existing file that blocks the second attempt.
    EXPECT_EQ(DiskImageResult::CreateFileFailed, CDiskImageBase::CloneImage(source, Path("clone.img")));
    source->Release();
}

TEST_F(DiskImageFactory, SpaceTestNeedsMoreThanTheRequest)
{
    // For this device path even a request of 2^64 - 2 bytes fits. The check stands before the skip
    // because it needs no sandbox.
    EXPECT_TRUE(IDiskImage::IsSpaceEnough("/dev/sda", ~0ULL - 1));
    ZLV_SKIP_UNLESS_SANDBOX();
    // The trace log stays outside the small file system: its growth would change the answer.
    const QString mountPoint = m_Dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    // The body answers with a number instead of assertions; each nonzero value stands for the
    // check that failed.
    const SandboxResult result = Sandbox().tmpfs(mountPoint, QStringLiteral("size=4m,mode=0700")).run([&] {
        const QString file = mountPoint + "/new.img";
        const uint64_t free = DiskImageHost::GetFreeSpaceByName(file);
        // Zero would make free - 1 below wrap around to the largest value, so both extremes are
        // turned away first.
        if (free == 0 || free == ~0ULL)
            return 1;
        // The request must be smaller than the free space: with 4,194,304 bytes free, 4,194,304 is
        // refused and 4,194,303 accepted.
        if (IDiskImage::IsSpaceEnough(file, free))
            return 2;
        if (!IDiskImage::IsSpaceEnough(file, free - 1))
            return 3;
        return 0;
    });
    EXPECT_TRUE(result.ok()) << result;
}

struct ChsRow {
    uint64_t sectors;
    uint32_t perTrack, heads, cylinders;
    int logLines;
};

TEST_F(DiskImageFactory, ConvertToChsRows)
{
    // Cylinders are rounded down: 16,777,215 sectors at 63 × 16 = 1,008 per cylinder give 16,644
    // and leave 63 sectors over. One sector more is 32,768 × 512 and is divided as 32 × 16. Where
    // no split fits, the sector count itself becomes the cylinders, as with 4104, and one line is
    // logged.
    const ChsRow rows[] = {
        {16777215, 63, 16, 16644, 0},
        {16777216, 32, 16, 32768, 0},
        {1032192, 63, 16, 1024, 0},
        {1032193, 63, 16, 1024, 0},
        {51200, 32, 16, 100, 0},
        {2048, 32, 16, 4, 0},
        {4104, 1, 1, 4104, 1},     // 8 × 513: no head count fits 513
        {189, 1, 1, 189, 1},       // 63 × 3: no head count fits
        {12345, 1, 1, 12345, 1},   // odd, not a multiple of 63
        {(1ULL << 32) + 5, 1, 1, 5, 1},
    };
    for (const ChsRow& row : rows) {
        SCOPED_TRACE(row.sectors);
        // The log grows over the rows, so only the difference belongs to this conversion.
        const int before = LogText().count('\n');
        IDiskImage::_CHSData chs;
        IDiskImage::ConvertToCHS(row.sectors, chs);
        EXPECT_EQ(row.perTrack, chs.Sectors);
        EXPECT_EQ(row.heads, chs.Heads);
        EXPECT_EQ(row.cylinders, chs.Cylinders);
        EXPECT_EQ(row.logLines, LogText().count('\n') - before);
    }
}

TEST(DiskImageProgress, PartsScaleIntoTheirShare)
{
    ProgressRecorder recorder;
    Callbacker progress = recorder.Make();
    progress.m_nParts = 4;
    for (int value : {0, 500, 1000, 200, 1000})
        EXPECT_TRUE(progress.Exec(value));
    // A part's values are divided by 4. The drop from 1000 to 200 begins the next part: it records
    // nothing new, and what follows is measured from 200, so the last value is 250 + (1000 - 200)
    // / 4 = 450.
    EXPECT_EQ((std::vector<int>{0, 125, 250, 450}), recorder.values);

    // A failure code passes through unscaled.
    EXPECT_TRUE(progress.Exec(CallbackCode(DiskImageResult::WriteFailed)));
    EXPECT_EQ(CallbackCode(DiskImageResult::WriteFailed), recorder.values.back());
}

TEST(DiskImageProgress, ChildrenReportThroughTheirParent)
{
    ProgressRecorder recorder;
    recorder.stopAt = 3;
    Callbacker whole = recorder.Make();
    Callbacker half;
    half.m_nParts = 2;
    half.m_pParent = &whole;
    EXPECT_TRUE(half.Exec(1000));
    // The fall back to 0 begins the second half without a record of its own, so the listener's
    // third value, the one it refuses, is the final 1000 and not 750.
    EXPECT_TRUE(half.Exec(0));
    EXPECT_TRUE(half.Exec(500));
    EXPECT_FALSE(half.Exec(1000));   // the listener's "stop" comes back through the chain
    EXPECT_EQ((std::vector<int>{500, 750, 1000}), recorder.values);
    // Without a listener or a parent Exec returns true, so a default Callbacker may be passed
    // where no progress is wanted.
    EXPECT_TRUE(Callbacker().Exec(300));
}

}  // namespace
