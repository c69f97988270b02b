// Plain images: open and create rules, zero filling with preallocation, direct operations
// against the data area, growing and shrinking, filtering, and block tables.

#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "diskimage/tests/DiskImageTestSupport.h"
#include "platform/fileio/AioWorker.h"
#include "platform/fileio/ZlvDio.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// 51,200 sectors, the limit that type 1 is held to in these tests; one sector less is refused. A
// file of 33 sectors (16,896 bytes) is accepted all the same.
constexpr uint64_t k25MiB = 26214400;

class PlainImage : public DiskImageTest {
protected:
    void SetUp() override
    {
        DiskImageTest::SetUp();
        // Whether to try preallocation is one setting shared by all images, and a test that meets
        // a kernel without it leaves it off. Turning it on here keeps the tests independent of
        // their order.
        TestPlainImage::SetPreallocating(true);
    }

    // An open image over a sparse file of the given size.
    TestPlainImage* OpenNew(const char* name, uint64_t bytes, uint32_t flags = 3, uint32_t type = 1)
    {
        // Callers end with Release(). A failed open is only recorded here, as ASSERT cannot be
        // used in a function that returns a value, so the caller still gets an image.
        auto* image = new TestPlainImage(type);
        EXPECT_EQ(DiskImageResult::Ok, image->Open(MakeFile(name, bytes), flags));
        return image;
    }

    // Byte i is seed + 7 × i modulo 256, for seed 3: 3, 10, 17. As 7 is odd, no value repeats
    // within 256 bytes, so data shifted by a few bytes does not compare equal.
    static QByteArray Pattern(size_t bytes, char seed)
    {
        QByteArray data((int)bytes, 0);
        for (size_t i = 0; i < bytes; ++i)
            data[(int)i] = (char)(seed + i * 7);
        return data;
    }
};

struct OpenRow {
    uint64_t bytes;
    uint32_t type;
    DiskImageResult result;
    const char* logLine;
};

TEST_F(PlainImage, OpenSizeRows)
{
    // 34 sectors (17,408 bytes) are too small for type 1 but not for 8 or 90, while an empty file
    // is refused even for 90. The messages carry the byte count, so each row can find its own line
    // exactly once in the shared log.
    const OpenRow rows[] = {
        {16896, 1, DiskImageResult::Ok, nullptr},
        {16897, 1, DiskImageResult::BadFormat, "Incorrect size for plain disk 16897"},
        {17408, 1, DiskImageResult::BadFormat, "Too small size for plain disk 17408"},
        {k25MiB - 512, 1, DiskImageResult::BadFormat, "Too small size for plain disk 26213888"},
        {k25MiB, 1, DiskImageResult::Ok, nullptr},
        {17408, 90, DiskImageResult::Ok, nullptr},
        {17408, 8, DiskImageResult::Ok, nullptr},
        {0, 90, DiskImageResult::BadFormat, "Incorrect size for plain disk 0"},
    };
    for (const OpenRow& row : rows) {
        SCOPED_TRACE(row.bytes);
        TestPlainImage image(row.type);
        const QString path = MakeFile("row.img", row.bytes);
        EXPECT_EQ(row.result, image.Open(path, DIMG_OPEN_READ));
        if (row.logLine) {
            EXPECT_EQ(1, LogCount(row.logLine));
        }
        EXPECT_EQ(row.result == DiskImageResult::Ok, image.IsOpened());
        IDiskImage::_Parameters params;
        if (row.result == DiskImageResult::Ok) {
            ASSERT_EQ(DiskImageResult::Ok, image.GetParameters(params));
            EXPECT_EQ(row.bytes / 512, params.Size);
            EXPECT_EQ(2048u, params.BlockSize);
            EXPECT_EQ(1u, params.Type);
            EXPECT_EQ(path, params.Name);
            EXPECT_EQ(row.bytes, image.DataEnd());
        } else {
            EXPECT_EQ(DiskImageResult::NotOpened, image.GetParameters(params));
        }
    }
}

TEST_F(PlainImage, CreateFillsZerosAndStaysOpen)
{
    TestPlainImage image;
    IDiskImage::_Parameters params;
    params.Size = 51200;
    params.Type = 1;
    params.Name = Path("new.img");
    ProgressRecorder progress;
    ASSERT_EQ(DiskImageResult::Ok, image.Create(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE, progress.Make()));
    IDiskImage::_Parameters got;
    ASSERT_EQ(DiskImageResult::Ok, image.GetParameters(got));
    EXPECT_EQ(51200u, got.Size);
    ASSERT_FALSE(progress.values.empty());
    // An ascending list whose first value is not negative has no negative value anywhere.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_GE(progress.values.front(), 0);

    QFile file(params.Name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_EQ((int)k25MiB, content.size());
    EXPECT_EQ(QByteArray(content.size(), 0), content);
}

TEST_F(PlainImage, FillWritesWholeMiBPiecesWithProgress)
{
    // The range does not start at the end of the file: no preallocation is tried.
    TestPlainImage* image = OpenNew("fill.img", k25MiB);
    ScriptedFile* file = image->Script();
    ProgressRecorder progress;
    // The arguments are the first sector and a count: 5,120 sectors are 2.5 MiB, written as two
    // whole pieces and a half-MiB tail. Progress counts whole pieces only and is reported before
    // each, 0 × 1000 / 2 and 1 × 1000 / 2, so the tail adds no value and 1000 is not reached.
    EXPECT_EQ(DiskImageResult::Ok, image->FillFileRange(2048, 5 * 1024, progress.Make()));
    EXPECT_EQ(0, file->allocateCalls);
    const std::vector<std::pair<uint64_t, uint32_t>> expected{
        {kMiB, (uint32_t)kMiB}, {2 * kMiB, (uint32_t)kMiB}, {3 * kMiB, (uint32_t)(kMiB / 2)}};
    EXPECT_EQ(expected, file->writes);
    EXPECT_EQ((std::vector<int>{0, 500}), progress.values);
    image->Release();
}

struct PreallocRow {
    const char* name;
    ZLV_RESULT answer;   // of the file layer
    DiskImageResult result;
    size_t writes;
    bool flagAfter;
    std::vector<int> progress;
};

TEST_F(PlainImage, PreallocationAnswers)
{
    // Both "cannot" answers fall back to writing zeros, and 4,096 sectors make two 1 MiB writes.
    // They differ in reach: a kernel without the call switches the setting off for every image, a
    // file system without it leaves it on, since another file may lie elsewhere. The other
    // failures end the fill without a write, with the failure code as the only progress value.
    const PreallocRow rows[] = {
        {"done", ZLV_S_OK, DiskImageResult::Ok, 0, true, {1000}},
        {"kernel cannot", ZLV_FILE_E_NO_KERNEL_PREALLOC, DiskImageResult::Ok, 2, false, {0, 500}},
        {"file system cannot", ZLV_FILE_E_NO_FS_PREALLOC, DiskImageResult::Ok, 2, true, {0, 500}},
        {"no space", ZLV_FILE_E_NO_SPACE, DiskImageResult::NoSpace, 0, true, {(int)DiskImageResult::NoSpace}},
        {"other failure", ZLV_FILE_E_IO, DiskImageResult::WriteFailed, 0, true, {(int)DiskImageResult::WriteFailed}},
    };
    for (const PreallocRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The "kernel cannot" row switches the setting off, which would keep later rows from
        // asking at all.
        TestPlainImage::SetPreallocating(true);
        TestPlainImage* image = OpenNew("prealloc.img", k25MiB);
        ScriptedFile* file = image->Script();
        file->allocateAnswer = row.answer;
        ProgressRecorder progress;
        // The range begins at sector 51,200, exactly the end of the 25 MiB file, which is the
        // condition for trying preallocation.
        EXPECT_EQ(row.result, image->FillFileRange(51200, 4096, progress.Make()));
        EXPECT_EQ(1, file->allocateCalls);
        EXPECT_EQ(row.writes, file->writes.size());
        EXPECT_EQ(row.flagAfter, TestPlainImage::Preallocating());
        EXPECT_EQ(row.progress, progress.values);
        image->Release();
    }
    EXPECT_EQ(1, LogCount("FAllocate is not supported on running kernel. Disable."));
    EXPECT_EQ(1, LogCount("Disk is full at plain disk allocation!"));
}

// The answer learned by the first image is kept in the shared setting, so the second, with its own
// file, goes straight to writing: 2,048 added sectors are one 1 MiB write and no allocate call.
TEST_F(PlainImage, KernelWithoutPreallocationIsNotAskedAgainByAnyImage)
{
    TestPlainImage* first = OpenNew("first.img", k25MiB);
    first->Script()->allocateAnswer = ZLV_FILE_E_NO_KERNEL_PREALLOC;
    EXPECT_EQ(DiskImageResult::Ok, first->IncreaseCapacity(51200 + 2048, Callbacker()));
    first->Release();

    TestPlainImage* second = OpenNew("second.img", k25MiB);
    ScriptedFile* file = second->Script();
    EXPECT_EQ(DiskImageResult::Ok, second->IncreaseCapacity(51200 + 2048, Callbacker()));
    EXPECT_EQ(0, file->allocateCalls);
    EXPECT_EQ(1u, file->writes.size());
    second->Release();
}

// errors holds one entry per write in order, 0 letting the write through; writes past the end of
// the list succeed. policies lists the caching changes the file was asked for.
struct WriteFailureRow {
    const char* name;
    std::vector<int> errors;
    DiskImageResult result;
    const char* logLine;
    std::vector<uint32_t> policies;
};

TEST_F(PlainImage, FillWriteFailures)
{
    // EINVAL moves the file to buffered caching and repeats the write once; a second EINVAL ends
    // the fill without another change of policy. ENOSPC is told apart from other errors as
    // NoSpace. The range is two whole pieces and a tail, so the third error is the one that hits
    // the tail.
    const WriteFailureRow rows[] = {
        {"invalid once", {EINVAL}, DiskImageResult::Ok, "Error filling file range with EINVAL, retrying", {ZLV_CACHING_BUFFERED}},
        {"invalid twice", {EINVAL, EINVAL}, DiskImageResult::WriteFailed, "Error filling file range with EINVAL, retrying",
         {ZLV_CACHING_BUFFERED}},
        {"no space", {0, ENOSPC}, DiskImageResult::NoSpace, "Disk is full at plain disk allocation!", {}},
        {"no space in the tail", {0, 0, ENOSPC}, DiskImageResult::NoSpace, "Disk is full at plain disk allocation!", {}},
        {"i/o error", {EIO}, DiskImageResult::WriteFailed, nullptr, {}},
        {"i/o error in the tail", {0, 0, EIO}, DiskImageResult::WriteFailed, nullptr, {}},
    };
    for (const WriteFailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows share a message, so each one looks for exactly one line more than before.
        const int before = row.logLine ? LogCount(row.logLine) : 0;
        TestPlainImage* image = OpenNew("failing.img", k25MiB);
        ScriptedFile* file = image->Script();
        file->writeErrors = row.errors;
        ProgressRecorder progress;
        EXPECT_EQ(row.result, image->FillFileRange(0, 5 * 1024, progress.Make()));
        if (row.logLine) {
            EXPECT_EQ(before + 1, LogCount(row.logLine));
        }
        EXPECT_EQ(row.policies, file->policies);
        if (failed(row.result)) {
            EXPECT_EQ((int)row.result, progress.values.back());
        }
        image->Release();
    }
}

TEST_F(PlainImage, FillStopsWhenAskedAndRefusesBadRanges)
{
    TestPlainImage* image = OpenNew("stop.img", k25MiB);
    ProgressRecorder progress;
    progress.stopAt = 1;
    EXPECT_EQ(DiskImageResult::Interrupted, image->FillFileRange(0, 5 * 1024, progress.Make()));
    EXPECT_EQ(DiskImageResult::InvalidParam, image->FillFileRange(0, 0, Callbacker()));
    // 2^56 sectors × 512 = 2^65 bytes, which does not fit in 64 bits. The request has to be
    // refused before the file changes, hence the size check that follows.
    EXPECT_EQ(DiskImageResult::InvalidParam, image->IncreaseCapacity(1ULL << 56, Callbacker()));
    EXPECT_EQ((qint64)k25MiB, QFileInfo(Path("stop.img")).size());
    EXPECT_EQ(DiskImageResult::Ok, image->Close());
    ProgressRecorder closed;
    EXPECT_EQ(DiskImageResult::NotOpened, image->FillFileRange(0, 8, closed.Make()));
    EXPECT_EQ((std::vector<int>{(int)DiskImageResult::NotOpened}), closed.values);
    image->Release();
}

TEST_F(PlainImage, DirectOperationsStayInsideTheDataArea)
{
    TestPlainImage* image = OpenNew("direct.img", k25MiB);
    // Set by hand so that the check at the end can see that the refused operations cleared it.
    image->SetOpenedCorrectly(true);
    void* buffer = nullptr;
    ASSERT_EQ(0, posix_memalign(&buffer, 4096, 4096));
    memset(buffer, 0x5A, 4096);

    // The last sector: 51,199 × 512 + 512 is exactly the end of the data, so a transfer may end
    // there but not pass it.
    EXPECT_EQ(DiskImageResult::Ok, image->WriteDirect(buffer, 512, 51199));
    EXPECT_EQ(DiskImageResult::Ok, image->ReadDirect(buffer, 512, 51199));
    struct Row {
        uint64_t sector;
        uint32_t length;
    } outside[] = {{51199, 513}, {51200, 512}, {~0ULL / 512, 512}};
    // Three ways out: one byte past the end, a start at the end, and a wrap-around. For the last,
    // sector 2^55 - 1 begins at byte 2^64 - 512, and adding 512 gives 0 in 64 bits, so a plain
    // comparison of the sum with the data end would let it through.
    for (const Row& row : outside) {
        SCOPED_TRACE(row.sector);
        errno = 0;
        EXPECT_EQ(DiskImageResult::ReadFailed, image->ReadDirect(buffer, row.length, row.sector));
        EXPECT_EQ(14, errno);
        EXPECT_EQ(DiskImageResult::WriteFailed, image->WriteDirect(buffer, row.length, row.sector));
    }
    EXPECT_EQ(3, LogCount("Error: try to read out of image"));
    EXPECT_EQ(3, LogCount("Error: try to write out of image"));
    // Six operations are refused, but the image is marked once.
    EXPECT_EQ(1, LogCount("Marking image as 'Need FixConsistency' on next open"));
    EXPECT_FALSE(image->OpenedCorrectly());
    free(buffer);
    image->Release();
}

struct DioResult {
    std::atomic<int> calls{0};
    std::thread::id thread;
};

void RecordCompletion(ZlvDio* dio)
{
    auto* result = static_cast<DioResult*>(dio->di_private);
    // The thread is stored before the atomic count goes up, so whoever sees the call counted can
    // also read the thread id.
    result->thread = std::this_thread::get_id();
    ++result->calls;
}

TEST_F(PlainImage, SubmittedRequestsCompleteOnTheWorkerOrAreRefusedAtOnce)
{
    TestPlainImage* image = OpenNew("aio.img", k25MiB);
    const QByteArray data = Pattern(4096, 3);
    ASSERT_EQ(DiskImageResult::Ok, image->WriteDirect(const_cast<char*>(data.constData()), 4096, 100));

    AioWorker worker;
    void* buffer = nullptr;
    ASSERT_EQ(0, posix_memalign(&buffer, 4096, 4096));
    DioResult inside;
    ZlvDio read;
    read.di_sector = 100;
    read.di_length = 4096;
    read.di_buffer = buffer;
    read.di_worker = &worker;
    read.di_private = &inside;
    read.di_complete = RecordCompletion;
    image->Submit(&read);
    // The request, its buffer and the result belong to this function, so the worker has to be done
    // with them before they are examined.
    worker.Drain();
    EXPECT_EQ(1, inside.calls.load());
    EXPECT_NE(std::this_thread::get_id(), inside.thread);
    EXPECT_EQ(0u, read.di_status & ZLV_DIO_STATUS_ERROR_MASK);
    EXPECT_EQ(0, memcmp(buffer, data.constData(), 4096));

    DioResult refused;
    ZlvDio beyond = read;
    beyond.di_status = 0;
    // Starts 4 sectors before the end and asks for 4,096 bytes, 8 sectors, so half lies outside. A
    // request that is partly inside is refused too.
    beyond.di_sector = 51200 - 4;
    beyond.di_private = &refused;
    image->Submit(&beyond);
    EXPECT_EQ(1, refused.calls.load());
    // No Drain() here: a refusal completes inside Submit(), on the caller's thread. Completion
    // routines must therefore cope with both threads, and a caller must not hold a lock that its
    // routine takes.
    EXPECT_EQ(std::this_thread::get_id(), refused.thread);
    EXPECT_EQ(ZLV_DIO_STATUS_REFUSED, beyond.di_status & ZLV_DIO_STATUS_ERROR_MASK);
    EXPECT_EQ(14, beyond.di_syserr);
    EXPECT_EQ(1, LogCount("Error: try to submit op out of image"));
    free(buffer);
    image->Release();
}

struct ResizeRow {
    const char* name;
    bool grow;
    uint64_t sectors;
    DiskImageResult result;
    uint64_t sizeAfter;
};

TEST_F(PlainImage, GrowAndShrinkRows)
{
    // 55,296 sectors are 27 MiB, which leaves room to shrink to the 25 MiB limit: 51,200 is
    // accepted and 51,199 refused. Keeping the size counts as neither growth nor shrinking and is
    // refused by both.
    const uint64_t start = 51200 + 4096;
    const ResizeRow rows[] = {
        {"grow to the same size", true, start, DiskImageResult::InvalidParam, start},
        {"grow smaller", true, start - 1, DiskImageResult::InvalidParam, start},
        {"grow by 2.5 MiB", true, start + 5120, DiskImageResult::Ok, start + 5120},
        {"shrink to the same size", false, start, DiskImageResult::InvalidParam, start},
        {"shrink below 25 MiB", false, 51199, DiskImageResult::InvalidParam, start},
        {"shrink to 25 MiB", false, 51200, DiskImageResult::Ok, 51200},
    };
    for (const ResizeRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestPlainImage* image = OpenNew("resize.img", start * 512);
        ProgressRecorder progress;
        const DiskImageResult code = row.grow ? image->IncreaseCapacity(row.sectors, progress.Make())
                                         : image->DecreaseCapacity(row.sectors, progress.Make());
        EXPECT_EQ(row.result, code);
        if (failed(row.result)) {
            EXPECT_EQ((std::vector<int>{(int)row.result}), progress.values);
        }
        IDiskImage::_Parameters params;
        // After success and refusal alike, three views must agree: GetParameters, the length on
        // disk, and the end of the data area that bounds direct operations.
        ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(params));
        EXPECT_EQ(row.sizeAfter, params.Size);
        EXPECT_EQ(row.sizeAfter * 512, (uint64_t)QFileInfo(params.Name).size());
        EXPECT_EQ(row.sizeAfter * 512, image->DataEnd());
        image->Release();
    }
    EXPECT_EQ(1, LogCount("[CPlainImage::DecreaseCapacity] Too small size for plain disk 26213888"));
}

TEST_F(PlainImage, FailedGrowthCutsTheFileBack)
{
    TestPlainImage* image = OpenNew("grow.img", k25MiB);
    ScriptedFile* file = image->Script();
    // This answer forces the zero writes, and 4,096 sectors take two of them. The first succeeds
    // and lengthens the file by 1 MiB before the second fails, so getting back to 25 MiB takes an
    // actual cut and not merely an untouched file.
    file->allocateAnswer = ZLV_FILE_E_NO_FS_PREALLOC;
    file->writeErrors = {0, EIO};
    EXPECT_EQ(DiskImageResult::WriteFailed, image->IncreaseCapacity(51200 + 4096, Callbacker()));
    IDiskImage::_Parameters params;
    ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(params));
    EXPECT_EQ(51200u, params.Size);
    EXPECT_EQ((qint64)k25MiB, QFileInfo(params.Name).size());
    EXPECT_EQ(k25MiB, image->DataEnd());
    image->Release();
}

TEST_F(PlainImage, AResizeWhoseFlushFailsIsNotReportedDone)
{
    const uint64_t start = 51200 + 4096;
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grow" : "shrink");
        TestPlainImage* image = OpenNew("flush.img", start * 512);
        // The sizes are valid and nothing else is made to fail, so WriteFailed comes from the
        // flush alone: a resize counts as done only once its flush has succeeded.
        image->Script()->flushAnswer = ZLV_FILE_E_IO;
        EXPECT_EQ(DiskImageResult::WriteFailed,
                  grow ? image->IncreaseCapacity(start + 2048, Callbacker()) : image->DecreaseCapacity(51200, Callbacker()));
        image->Release();
    }
}

TEST_F(PlainImage, ResizeNeedsAnOpenImage)
{
    TestPlainImage image;
    ProgressRecorder progress;
    EXPECT_EQ(DiskImageResult::NotOpened, image.IncreaseCapacity(60000, progress.Make()));
    EXPECT_EQ(DiskImageResult::NotOpened, image.DecreaseCapacity(51200, progress.Make()));
    EXPECT_EQ((std::vector<int>{CallbackCode(DiskImageResult::NotOpened), CallbackCode(DiskImageResult::NotOpened)}), progress.values);
}

struct FilterCall {
    uint32_t length;
    uint64_t sector;
};

// The bytes are changed in place, and that is how they reach the copy. The return value 7 is not a
// failure, so filtering goes on, and it comes back as FilterImage's result.
int InvertAndRecord(void* buffer, uint32_t length, uint64_t sector, void* data)
{
    static_cast<std::vector<FilterCall>*>(data)->push_back({length, sector});
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = (unsigned char)~bytes[i];
    return 7;
}

int Refuse(void*, uint32_t, uint64_t, void*)
{
    return CallbackCode(DiskImageResult::Interrupted);
}

TEST_F(PlainImage, FilterPassesEveryChunkThroughTheAction)
{
    // 40,000 sectors are below type 1's limit, hence the flat VMDK type. They are 20,480,000
    // bytes, passed on as 16 MiB (32,768 sectors) and the remaining 3,702,784 bytes; the sector
    // given to the action is the chunk's place in the image.
    TestPlainImage* image = OpenNew("filter.img", 40000 * 512, 3, DIMG_TYPE_VMDK_FLAT);
    const QByteArray head = Pattern(4096, 1), tail = Pattern(4096, 9);
    ASSERT_EQ(DiskImageResult::Ok, image->WriteDirect(const_cast<char*>(head.constData()), 4096, 0));
    ASSERT_EQ(DiskImageResult::Ok, image->WriteDirect(const_cast<char*>(tail.constData()), 4096, 40000 - 8));

    std::vector<FilterCall> calls;
    EXPECT_EQ(asDiskImageResult(7), image->FilterImage(Path("filtered.img"), InvertAndRecord, &calls));
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(16 * kMiB, calls[0].length);
    EXPECT_EQ(0u, calls[0].sector);
    EXPECT_EQ(3702784u, calls[1].length);
    EXPECT_EQ(32768u, calls[1].sector);

    QFile copy(Path("filtered.img"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(40000 * 512, copy.size());
    QByteArray inverted = head;
    for (char& c : inverted)
        c = (char)~c;
    EXPECT_EQ(inverted, copy.read(4096));
    copy.seek(40000 * 512 - 4096);
    inverted = tail;
    for (char& c : inverted)
        c = (char)~c;
    EXPECT_EQ(inverted, copy.read(4096));

    // A refusing action leaves no partial copy; an existing target is never overwritten.
    EXPECT_EQ(DiskImageResult::Interrupted, image->FilterImage(Path("refused.img"), Refuse, nullptr));
    EXPECT_FALSE(QFile::exists(Path("refused.img")));
    EXPECT_EQ(DiskImageResult::CreateFileFailed, image->FilterImage(Path("filtered.img"), InvertAndRecord, &calls));
    // Still two calls: the existing target is found before the action sees any data.
    EXPECT_EQ(2u, calls.size());
    image->Release();
}

struct TableResult {
    int calls = 0;
    int result = -1;
};

void TableDone(void* ctx, int result)
{
    auto* done = static_cast<TableResult*>(ctx);
    ++done->calls;
    done->result = result;
}

TEST_F(PlainImage, BlockTablesFollowTheLinearLayout)
{
    TestPlainImage* image = OpenNew("table.img", k25MiB);
    BLOCKS_TABLE a[6], b[6], other[6];
    for (BLOCKS_TABLE* t : {a, b, other})
        for (int i = 0; i < 6; ++i)
            t[i] = {~0ULL, -1, 5};
    a[3].Level = 4;   // already supplied by a higher level: kept
    // Each entry pairs a table with a level. For a fill at level 2 the tables with -1 and 2 are
    // filled, and the one with 3 is passed over.
    const BlocksTableDesc descs[] = {{a, -1}, {b, 2}, {other, 3}};
    TableResult done;
    // Blocks 1 to 4 are filled, 5 being the exclusive end. Offsets begin at 4096 for block 1 and
    // rise by 2,048 a block, so block 3 is at 4096 + 2 × 2048 = 8192.
    image->FillTableAsync(TableDone, &done, 4096, 1, 5, 2048, 5, 2, descs, 3, nullptr);
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(0, done.result);
    for (int i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i].Offset, 4096u + (i - 1) * 2048u);
        EXPECT_EQ(2, b[i].Level);
        if (i != 3) {
            EXPECT_EQ(a[i].Offset, b[i].Offset);
        }
        EXPECT_EQ(~0ULL, other[i].Offset);
    }
    EXPECT_EQ(~0ULL, a[3].Offset);
    EXPECT_EQ(~0ULL, a[0].Offset);
    EXPECT_EQ(~0ULL, a[5].Offset);

    // Block 2 now belongs to storage 9 while the fill is made for 5. The mismatch is reported
    // through the completion routine, which is therefore called on failure too.
    b[2].Owner = 9;
    image->FillTableAsync(TableDone, &done, 0, 0, 4, 2048, 5, 2, descs + 1, 1, nullptr);
    EXPECT_EQ(CallbackCode(DiskImageResult::InvalidTable), done.result);
    EXPECT_EQ(1, LogCount("Error: invalid table offsets, block 2 is occupied by storage 9, but should be 5"));
    image->Release();
}

TEST_F(PlainImage, BlockOperationsHaveNothingToDo)
{
    TestPlainImage* image = OpenNew("stubs.img", k25MiB);
    uint64_t fileSector = 77;
    EXPECT_EQ(DiskImageResult::NotImplemented, image->CreateBlock(10, fileSector, nullptr, 512));
    EXPECT_EQ(1, LogCount("Call unimplemented function CreateBlock(10, 77, 512)"));
    EXPECT_EQ(DiskImageResult::NotImplemented, image->EnlargeOnOneBlock(fileSector));
    EXPECT_EQ(DiskImageResult::NotImplemented, image->TruncateBlocks(1));
    EXPECT_EQ(DiskImageResult::Ok, image->UpdateBATSync(1, 2));
    EXPECT_EQ(10u, image->GetDirectOffset(10));
    EXPECT_FALSE(image->CanCompactOnline());
    EXPECT_FALSE(image->IsConsistencyCheckNeeded());
    EXPECT_EQ(DiskImageResult::NotSupported, image->Compact(nullptr, 0, Callbacker()));
    // Nonzero starting counts show that the consistency check writes all four of them.
    uint32_t c[4] = {9, 9, 9, 9};
    ProgressRecorder progress;
    EXPECT_EQ(DiskImageResult::Ok, image->CheckConsistency(0, c[0], c[1], c[2], c[3], progress.Make()));
    EXPECT_EQ((std::vector<int>{1000}), progress.values);
    EXPECT_EQ(0u, c[0] + c[1] + c[2] + c[3]);
    image->Release();
}

TEST_F(PlainImage, ShareModesLockOutConflictingOpens)
{
    const QString path = MakeFile("locked.img", k25MiB);
    struct Row {
        uint32_t first, second;
        DiskImageResult result;
    } rows[] = {
        {DIMG_OPEN_READ | DIMG_OPEN_EXCLUSIVE, DIMG_OPEN_READ | DIMG_OPEN_EXCLUSIVE, DiskImageResult::Locked},
        {DIMG_OPEN_READ | DIMG_OPEN_EXCLUSIVE, DIMG_OPEN_READ, DiskImageResult::Locked},
        {DIMG_OPEN_READ, DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE, DiskImageResult::Locked},
        {DIMG_OPEN_READ, DIMG_OPEN_READ, DiskImageResult::Ok},
    };
    // The lock covers plain readers too: a reader keeps an exclusive writer out, an exclusive
    // reader keeps other readers out, and only a reader beside a reader is allowed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.second);
        TestPlainImage holder, second;
        ASSERT_EQ(DiskImageResult::Ok, holder.Open(path, row.first));
        EXPECT_EQ(row.result, second.Open(path, row.second));
        EXPECT_EQ(DiskImageResult::Ok, holder.Close());
        // The refused object is opened again once the holder has closed, so a failed attempt must
        // leave it usable.
        EXPECT_EQ(DiskImageResult::Ok, second.Open(path, row.second));
    }
    EXPECT_EQ(3, LogCount("failed!: 11"));
}

TEST_F(PlainImage, FullFileSystemGivesTheDiskFullCode)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString mountPoint = m_Dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QByteArray logDir = m_Dir.path().toLocal8Bit();
    const SandboxResult result = Sandbox().tmpfs(mountPoint, QStringLiteral("size=4m,mode=0700")).run([&] {
        // The log goes outside the 4 MiB file system, so it does not use up that space, and the
        // test can count its lines afterwards.
        log_set_file(logDir.constData(), "child.log");
        // Growing at the end: the preallocation is refused for lack of space.
        TestPlainImage grow(DIMG_TYPE_VMDK_FLAT);
        const QString growPath = mountPoint + "/grow.img";
        // The temporary QFile creates an empty file and closes it at the end of the statement;
        // truncate() then extends it as a sparse file, which takes up almost no space.
        QFile(growPath).open(QIODevice::WriteOnly);
        if (truncate(growPath.toLocal8Bit().constData(), 1 << 20) != 0 || failed(grow.Open(growPath, 3)))
            return 1;
        if (grow.IncreaseCapacity(16 * 2048, Callbacker()) != DiskImageResult::NoSpace)
            return 2;
        if (QFileInfo(growPath).size() != 1 << 20)
            return 3;
        // Filling holes: the writes themselves run out of space.
        TestPlainImage holes(DIMG_TYPE_VMDK_FLAT);
        const QString holesPath = mountPoint + "/holes.img";
        QFile(holesPath).open(QIODevice::WriteOnly);
        if (truncate(holesPath.toLocal8Bit().constData(), 16 << 20) != 0 || failed(holes.Open(holesPath, 3)))
            return 4;
        // The range starts at 0 and not at the end of the file, so no preallocation is tried and
        // the error has to come from a write.
        if (holes.FillFileRange(0, 16 * 2048, Callbacker()) != DiskImageResult::NoSpace)
            return 5;
        // Creating: refused before the file is filled.
        IDiskImage::_Parameters params;
        params.Size = 16 * 2048;
        params.Type = 90;
        params.Name = mountPoint + "/created.img";
        DiskImageResult result = DiskImageResult::Ok;
        if (IDiskImage::CreateImage(params, 3, Callbacker(), &result, nullptr) || result != DiskImageResult::NoSpace)
            return 6;
        return 0;
    });
    EXPECT_TRUE(result.ok()) << result;
    QFile log(m_Dir.filePath("child.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // Growing and filling each log this line. Creation stops earlier with its own message, so a
    // third line would mean that it had begun to fill.
    EXPECT_EQ(2, text.count("Disk is full at plain disk allocation!"));
    EXPECT_EQ(1, text.count("creation canceled. No space left."));
}

}  // namespace
