// The platform file layer under the images: sparse bitmap, worker queue, file object.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/fileio/FileIoErrors.h"
#include "platform/fileio/AioWorker.h"
#include "platform/fileio/ICommonFile.h"
#include "platform/fileio/SparseBitmap.h"
#include "platform/fileio/ZlvDio.h"

namespace {

// Checks a bitmap with searches bounded by a limit, a one-thread job queue, and file objects that
// do positioned, sequential and queued I/O on real files in a temporary folder. The last test
// joins two of these: Submit hands a request to a worker, which writes it on its own thread, so
// the request and its buffer must live until Drain returns. File tests get their object from a
// fixture helper that returns it even when the open failed, so they check IsOpened themselves and
// end with Destroy.
TEST(SparseBitmap, SetClearAndSearchAcrossPages)
{
    // 98404 bits: three full runs of 32768 and a tail of 100, so the size is a multiple of neither
    // 32768 nor 64.
    const uint64_t bits = 3 * 32768 + 100;
    sp_bitmap* map = sp_bitmap_create(bits);
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(bits, sp_bitmap_size(map));
    EXPECT_EQ(0, sp_bitmap_find_first_clear(map, bits));
    EXPECT_EQ(-1, sp_bitmap_find_last_set(map, bits));

    // Sets bits 0 to 32837. The run crosses the 32768 boundary and stops 6 bits into a 64-bit
    // word, so both searches have to carry on past a full run and then stop inside a word.
    for (uint64_t i = 0; i < 32768 + 70; ++i)
        ASSERT_EQ(0, sp_bitmap_set(map, i));
    EXPECT_EQ(32768 + 70, sp_bitmap_find_first_clear(map, bits));
    EXPECT_EQ(32768 + 69, sp_bitmap_find_last_set(map, bits));
    EXPECT_EQ(100, sp_bitmap_find_first_clear(map, 100));   // everything below the limit is set
    EXPECT_EQ(63, sp_bitmap_find_last_set(map, 64));

    // Bit 98403 is the last valid one. The limit of a search is exclusive, so with the limit bits
    // - 1 the search passes over it and falls back to 32837.
    ASSERT_EQ(0, sp_bitmap_set(map, bits - 1));
    EXPECT_EQ((int64_t)bits - 1, sp_bitmap_find_last_set(map, bits));
    EXPECT_EQ(32768 + 69, sp_bitmap_find_last_set(map, bits - 1));
    ASSERT_EQ(0, sp_bitmap_clear(map, 5));
    EXPECT_EQ(0, sp_bitmap_is_set(map, 5));
    EXPECT_EQ(1, sp_bitmap_is_set(map, 6));
    EXPECT_EQ(5, sp_bitmap_find_first_clear(map, bits));

    // -22 is -EINVAL. An index must be below the size, while a limit may equal it, so the first
    // bad index is bits and the first bad limit is bits + 1.
    EXPECT_EQ(-22, sp_bitmap_set(map, bits));
    EXPECT_EQ(-22, sp_bitmap_is_set(map, bits));
    EXPECT_EQ(-22, sp_bitmap_find_first_clear(map, bits + 1));
    EXPECT_EQ(-22, sp_bitmap_find_last_set(nullptr, 1));

    sp_bitmap_clear_all(map);
    EXPECT_EQ(-1, sp_bitmap_find_last_set(map, bits));
    sp_bitmap_destroy(map);
    EXPECT_EQ(nullptr, sp_bitmap_create(0));
}

TEST(AioWorker, RunsJobsInOrderOnOneThread)
{
    std::vector<int> order;
    std::thread::id seen;
    std::atomic<bool> sameThread{true};
    {
        // The inner scope makes the destructor run before the final checks. The captured locals
        // are declared outside it because queued jobs still use them during destruction.
        AioWorker worker;
        for (int i = 0; i < 100; ++i) {
            // The counter is captured by value, since a job may run after the loop has moved on;
            // the rest is shared by reference.
            worker.Post([&, i] {
                if (i == 0)
                    seen = std::this_thread::get_id();
                else if (seen != std::this_thread::get_id())
                    sameThread = false;
                order.push_back(i);
            });
        }
        // Once Drain has returned, the 100 jobs are finished, so the vector can be read here
        // without a lock.
        worker.Drain();
        EXPECT_EQ(100u, order.size());
        worker.Post([&] { order.push_back(100); });
    }   // the destructor runs what is still queued
    EXPECT_EQ(101u, order.size());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(sameThread.load());
    EXPECT_NE(std::this_thread::get_id(), seen);
}

class CommonFile : public ::testing::Test {
protected:
    ICommonFile* OpenFile(const char* name, uint32_t mode, uint32_t share, uint32_t osFlags,
                          int kind = ZLV_FILE_KIND_DEFAULT)
    {
        ICommonFile* file = ICommonFile::CreateSpecFile(kind, 512);
        EXPECT_NE(nullptr, file);
        file->Open(m_Dir.filePath(name), mode, share, osFlags, nullptr);
        return file;
    }
    QTemporaryDir m_Dir;
};

TEST_F(CommonFile, CreateIsExclusiveAndPositionedIoRoundTrips)
{
    const uint32_t create = ZLV_FILE_O_CREAT | ZLV_FILE_O_EXCL | ZLV_FILE_O_LARGEFILE;
    ICommonFile* file = OpenFile("a.img", 3, ZLV_FILE_SHARE_ALL, create);
    ASSERT_TRUE(file->IsOpened());
    const char text[] = "positioned";
    uint32_t done = 0;
    // Writing 11 bytes (ten letters and the NUL) at 1048576 in an empty file makes its size
    // 1048587.
    EXPECT_TRUE(file->WriteAt(text, sizeof text, &done, 1 << 20));
    EXPECT_EQ(sizeof text, done);
    EXPECT_EQ((1u << 20) + sizeof text, file->GetSize());
    char back[sizeof text] = {};
    EXPECT_TRUE(file->ReadAt(back, sizeof back, nullptr, 1 << 20));
    EXPECT_STREQ(text, back);
    // Reading past the end fails and says how much came.
    EXPECT_FALSE(file->ReadAt(back, sizeof back, &done, (1 << 20) + 4));
    // The read starts 4 bytes into the 11 written, so 7 arrive before the end of the file.
    EXPECT_EQ(sizeof text - 4, done);
    EXPECT_TRUE(file->SetEndOfFile(4096));
    EXPECT_EQ(4096u, file->GetSize());
    EXPECT_EQ(0u, file->Flush());
    // Seek and Write share a file position: 100 plus the one byte written gives 101.
    EXPECT_EQ(100u, file->Seek(100, SEEK_SET));
    EXPECT_TRUE(file->Write("x", 1, &done));
    EXPECT_EQ(101u, file->Seek(0, SEEK_CUR));

    // The exclusive create fails because the name exists. The object is still returned and has to
    // be destroyed like an opened one.
    ICommonFile* again = OpenFile("a.img", 3, ZLV_FILE_SHARE_ALL, create);
    EXPECT_FALSE(again->IsOpened());
    EXPECT_EQ(EEXIST, again->GetLastError());
    again->Destroy();
    file->Destroy();
    EXPECT_EQ(nullptr, ICommonFile::CreateSpecFile(ZLV_FILE_KIND_DEFAULT, 4096));
    EXPECT_EQ(nullptr, ICommonFile::CreateSpecFile(7, 512));
}

TEST_F(CommonFile, DirectKindFallsBackToBufferedWhenRefused)
{
    // The unaligned write a direct descriptor refuses works after the policy change.
    ICommonFile* file = OpenFile("d.img", 3, ZLV_FILE_SHARE_ALL,
                                 ZLV_FILE_O_CREAT | ZLV_FILE_O_EXCL | ZLV_FILE_O_LARGEFILE, ZLV_FILE_KIND_DIRECT);
    ASSERT_TRUE(file->IsOpened());
    char unaligned[100] = {1};
    // Whether 100 bytes at offset 7 are refused depends on the file system below, so both outcomes
    // are accepted, but a refusal must be EINVAL.
    const bool first = file->WriteAt(unaligned, sizeof unaligned, nullptr, 7);
    if (!first) {
        EXPECT_EQ(EINVAL, file->GetLastError());
    }
    file->SetCachingPolicy(ZLV_CACHING_BUFFERED);
    EXPECT_TRUE(file->WriteAt(unaligned, sizeof unaligned, nullptr, 7));
    file->Destroy();
}

TEST_F(CommonFile, QueuedRequestsOutliveClose)
{
    ICommonFile* file = OpenFile("q.img", 3, ZLV_FILE_SHARE_NONE,
                                 ZLV_FILE_O_CREAT | ZLV_FILE_O_EXCL | ZLV_FILE_O_LARGEFILE);
    ASSERT_TRUE(file->IsOpened());
    ASSERT_TRUE(file->SetEndOfFile(8192));
    AioWorker worker;
    std::atomic<bool> gate{false};
    // Holds the worker's thread until the gate opens, so the request is certainly still waiting in
    // the queue when Close runs.
    worker.Post([&] {
        while (!gate.load())
            std::this_thread::yield();
    });
    char data[512];
    memset(data, 0x33, sizeof data);
    ZlvDio dio;
    // Sector 4 is byte 4 * 512 = 2048, inside the 8192 bytes set above and the place read back at
    // the end.
    dio.di_sector = 4;
    dio.di_length = 512;
    dio.di_buffer = data;
    dio.di_op = DIO_OP_WRITE;
    dio.di_worker = &worker;
    file->Submit(&dio);
    file->Close();   // the request still holds the descriptor
    gate = true;
    worker.Drain();
    EXPECT_EQ(ZLV_DIO_STATUS_DONE, dio.di_status);
    EXPECT_EQ(512u, dio.di_done);
    file->Destroy();

    QFile check(m_Dir.filePath("q.img"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    check.seek(2048);
    EXPECT_EQ(QByteArray(512, 0x33), check.read(512));
}

}  // namespace
