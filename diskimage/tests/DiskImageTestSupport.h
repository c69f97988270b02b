#pragma once
// Shared pieces of the disk image tests: a temporary folder, the captured trace log, progress
// recording, a scripted file object, and the sandbox for disk-full cases on a private tmpfs.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "diskimage/DiskImagePlain.h"
#include "diskimage/VirtualDisk.h"
#include "platform/fileio/ICommonFile.h"

// A result as the int that progress, filter and table callbacks carry.
inline int CallbackCode(DiskImageResult result)
{
    return (int)toZlvResult(result);
}

// A failed expectation names the result and gives its number.
inline void PrintTo(DiskImageResult result, std::ostream* os)
{
    *os << diskImageResultName(result) << " (0x" << std::hex << toZlvResult(result) << std::dec << ")";
}
#include "testsupport/Sandbox.h"
#include "testsupport/TraceLogCapture.h"

class DiskImageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Dir.isValid()); }

    QString Path(const char* name) const { return m_Dir.filePath(QString::fromLatin1(name)); }

    // A sparse file of the given size (reads as zeros).
    QString MakeFile(const char* name, uint64_t bytes) const
    {
        const QString path = Path(name);
        const int fd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, ftruncate(fd, (off_t)bytes));
        close(fd);
        return path;
    }

    QByteArray LogText() const { return m_Log.bytes(); }
    int LogCount(const char* text) const { return LogText().count(text); }

    QTemporaryDir m_Dir;
    TraceLogCapture m_Log;
};

struct ProgressRecorder {
    std::vector<int> values;
    int stopAt = -1;   // answer false once this many values have arrived

    static bool Callback(int value, void* data)
    {
        auto* self = static_cast<ProgressRecorder*>(data);
        self->values.push_back(value);
        return self->stopAt < 0 || (int)self->values.size() < self->stopAt;
    }
    Callbacker Make()
    {
        Callbacker progress;
        progress.m_pfnCallback = Callback;
        progress.m_pData = this;
        return progress;
    }
};

// Wraps the real file object: records writes and caching policies, answers Allocate and fails
// writes as a test scripts it.
class ScriptedFile : public ICommonFile {
public:
    explicit ScriptedFile(ICommonFile* inner) : m_pInner(inner) {}

    std::vector<std::pair<uint64_t, uint32_t>> writes;   // offset, length
    std::vector<uint32_t> policies;
    int allocateCalls = 0;
    ZLV_RESULT allocateAnswer = ~0u;                     // ~0u: pass through to the real file
    ZLV_RESULT flushAnswer = ~0u;
    std::vector<int> writeErrors;                        // errno for the next writes, 0 = pass
    uint64_t failWritesBelow = 0;                        // writes that start below it fail (EIO)

    void Destroy() override
    {
        m_pInner->Destroy();
        delete this;
    }
    void Open(const QString& p, uint32_t m, uint32_t s, uint32_t o, void* r) override { m_pInner->Open(p, m, s, o, r); }
    bool AttachHandle(int fd) override { return m_pInner->AttachHandle(fd); }
    void Close() override { m_pInner->Close(); }
    bool Write(const void* b, uint32_t l, uint32_t* d) override { return m_pInner->Write(b, l, d); }
    bool ReadAt(void* b, uint32_t l, uint32_t* d, uint64_t o) override { return m_pInner->ReadAt(b, l, d, o); }
    bool WriteAt(const void* b, uint32_t l, uint32_t* d, uint64_t o) override
    {
        writes.emplace_back(o, l);
        if (o < failWritesBelow) {
            errno = EIO;
            return false;
        }
        if (!writeErrors.empty()) {
            const int error = writeErrors.front();
            writeErrors.erase(writeErrors.begin());
            if (error) {
                errno = error;
                return false;
            }
        }
        return m_pInner->WriteAt(b, l, d, o);
    }
    void Submit(ZlvDio* dio) override { m_pInner->Submit(dio); }
    void Prefetch(uint32_t l, uint64_t o) override { m_pInner->Prefetch(l, o); }
    uint64_t Seek(uint64_t o, int w) override { return m_pInner->Seek(o, w); }
    ZLV_RESULT Flush() override { return flushAnswer == ~0u ? m_pInner->Flush() : flushAnswer; }
    bool SetEndOfFile(uint64_t s) override { return m_pInner->SetEndOfFile(s); }
    uint64_t GetSize() override { return m_pInner->GetSize(); }
    ZLV_RESULT Allocate(uint64_t o, uint64_t l) override
    {
        ++allocateCalls;
        return allocateAnswer == ~0u ? m_pInner->Allocate(o, l) : allocateAnswer;
    }
    void SetCachingPolicy(uint32_t p) override
    {
        policies.push_back(p);
        m_pInner->SetCachingPolicy(p);
    }
    bool IsOpened() override { return m_pInner->IsOpened(); }
    int GetHandle(int a, int b, int c) override { return m_pInner->GetHandle(a, b, c); }
    bool AttachExtraHandle(uint32_t i, int fd) override { return m_pInner->AttachExtraHandle(i, fd); }
    int GetLastError() override { return m_pInner->GetLastError(); }
    void SubmitNext(ZlvDio* dio) override { m_pInner->SubmitNext(dio); }

private:
    ~ScriptedFile() override = default;
    ICommonFile* m_pInner;
};

// An image of a structured format whose file object a test may wrap, and whose layout it may read.
template <class Image>
class ScriptableImage : public Image {
public:
    ScriptedFile* Script()
    {
        auto* scripted = new ScriptedFile(this->m_pFile);
        this->m_pFile = scripted;
        return scripted;
    }
    // Where the data blocks start: the header and the tables lie below.
    uint64_t FirstDataOffset() const { return this->m_Info.DataOffset; }
};

// The image at path, open for writing, gets a new block at sector (two sectors of data) while its
// header and tables cannot be written: the block's write fails, and so does every flush while the
// table page still has not reached the file. The first flush that writes it succeeds, and the
// block is there with its data after a reopen.
template <class Image>
void ExpectFlushesFailUntilTheTablePageIsWritten(ScriptableImage<Image>& image, const QString& path, uint64_t sector)
{
    ScriptedFile* file = image.Script();
    file->failWritesBelow = image.FirstDataOffset();
    const std::vector<char> data(2 * 512, 'n');
    uint64_t dataSector = 0;
    EXPECT_EQ(DiskImageResult::WriteFailed, image.CreateBlock(sector, dataSector, const_cast<char*>(data.data()),
                                                              (uint32_t)data.size()));
    EXPECT_EQ(DiskImageResult::WriteFailed, image.FlushCache());
    EXPECT_EQ(DiskImageResult::WriteFailed, image.FlushCache()) << "the page is still not in the file";
    file->failWritesBelow = 0;
    EXPECT_EQ(DiskImageResult::Ok, image.FlushCache());
    EXPECT_EQ(DiskImageResult::Ok, image.Close());

    ScriptableImage<Image> reopened;
    ASSERT_EQ(DiskImageResult::Ok, reopened.Open(path, DIMG_OPEN_READ));
    EXPECT_NE(~0ULL, reopened.GetDirectOffset(sector));
    std::vector<char> back(data.size(), 0);
    VirtualDisk disk(&reopened);
    ASSERT_EQ(DiskImageResult::Ok, disk.Init());
    EXPECT_EQ(DiskImageResult::Ok, disk.Read(sector, 2, back.data()));
    EXPECT_EQ(data, back);
    EXPECT_EQ(DiskImageResult::Ok, reopened.Close());
}

// A plain image whose inner state the tests may reach.
class TestPlainImage : public CPlainImage {
public:
    explicit TestPlainImage(uint32_t type = DIMG_TYPE_PLAIN) : CPlainImage(type) {}

    // Puts a ScriptedFile around the open file object.
    ScriptedFile* Script()
    {
        auto* scripted = new ScriptedFile(m_pFile);
        m_pFile = scripted;
        return scripted;
    }
    void SetOpenedCorrectly(bool value) { m_bOpenedCorrectly = value; }
    bool OpenedCorrectly() const { return m_bOpenedCorrectly; }
    uint64_t DataEnd() const { return m_DataArea.End.load(); }
    static bool Preallocating() { return s_bTryPreallocate.load(); }
    static void SetPreallocating(bool value) { s_bTryPreallocate.store(value); }
};
