// Header fields that decide how much the library reads or allocates, set to what the format
// cannot mean (files made sparse where the field is checked against the file size): the image
// tool opens or refuses each one quickly and with little memory, measured from outside.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QtEndian>
#include <functional>

#include "diskimage/DiskImageComp.h"
#include "diskimage/VMDKSparseImage.h"
#include "diskimage/tests/DiskImageTestSupport.h"
#include "testsupport/Tool.h"

namespace {

const char* const kTool = ZLV_BINARY_DIR "/diskimage/tests/zlv-dimgtool";
constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

struct ToolRun {
    int status = -1;        // exit status, -1 when killed
    long maxRssKiB = 0;
    double cpuSeconds = 0;  // user and system time: a walk over a crafted count costs CPU, a busy machine does not
    QByteArray output;
};

// The tool in a child of its own, so that its peak memory is its alone (wait4 gives it).
ToolRun RunTool(const QStringList& arguments, const QString& outputFile)
{
    ToolRun run;
    std::vector<QByteArray> args{QByteArray(kTool)};
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray out = outputFile.toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKiB = usage.ru_maxrss;
    run.cpuSeconds = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    QFile file(outputFile);
    if (file.open(QIODevice::ReadOnly))
        run.output = file.readAll();
    return run;
}

void Patch(const QString& path, uint64_t offset, const QByteArray& bytes)
{
    const int fd = open(path.toLocal8Bit().constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)bytes.size(), pwrite(fd, bytes.constData(), bytes.size(), (off_t)offset));
    close(fd);
}

template <typename T>
QByteArray Be(T value)
{
    QByteArray bytes(sizeof(T), 0);
    qToBigEndian<T>(value, bytes.data());
    return bytes;
}

template <typename T>
QByteArray Le(T value)
{
    QByteArray bytes(sizeof(T), 0);
    qToLittleEndian<T>(value, bytes.data());
    return bytes;
}

struct Field {
    uint64_t offset;
    QByteArray bytes;
};

struct CraftedRow {
    const char* name;
    const char* base;             // "vhd", "expanding" or "vmdk"
    std::vector<Field> fields;
    uint64_t apparentSize;        // the file is extended (sparse) to this size; 0: left as it is
    const char* expect;           // a line of the tool's output
};

class CraftedHeaderTest : public DiskImageTest {
protected:
    // A small valid image of each kind: qemu-img makes the VHD, the library the others.
    QString Base(const char* kind, const char* name)
    {
        const QString path = Path(name);
        if (!strcmp(kind, "vhd")) {
            EXPECT_TRUE(toolSucceeds("qemu-img", {"create", "-q", "-f", "vpc", "-o", "subformat=dynamic", path, "64M"}));
            return path;
        }
        IDiskImage::_Parameters params;
        params.Name = path;
        params.Size = 2048;
        params.BlockSize = 8;
        params.Type = !strcmp(kind, "vmdk") ? DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR : DIMG_TYPE_EXPANDING;
        DiskImageResult code = DiskImageResult::Ok;
        IDiskImage* image = IDiskImage::CreateImage(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE, Callbacker(), &code,
                                                    nullptr);
        EXPECT_NE(nullptr, image) << diskImageResultName(code);
        if (image) {
            EXPECT_EQ(DiskImageResult::Ok, image->Close());
            image->Release();
        }
        return path;
    }
};

TEST_F(CraftedHeaderTest, EveryBoundedFieldOpensOrIsRefusedQuicklyInLittleMemory)
{
    const QByteArray inUse = Le<uint32_t>(CCompImage::kInUseMark);
    const CraftedRow rows[] = {
        // The table is read only as far as the 64 MiB of the disk need.
        {"vhd-table-entries", "vhd", {{512 + 28, Be<uint32_t>(0xFFFFFFFF)}}, 17 * kGiB, "type=81"},
        // Both huge: the table is read in pieces, and the holes of a sparse file cost nothing.
        {"vhd-table-entries-and-size", "vhd", {{512 + 28, Be<uint32_t>(0xFFFFFFFF)}, {40, Be<quint64>(1ULL << 40)}},
         17 * kGiB, "type=81"},
        {"vhd-block-size", "vhd", {{512 + 32, Be<uint32_t>(0x80000000)}}, 0, "error 0x80021033"},
        {"vhd-table-offset", "vhd", {{512 + 16, Be<quint64>(1537)}}, 0, "error 0x80021033"},
        // A 3.2 GB block in a file left in use: refused before any repair could stage one.
        {"expanding-block-size", "expanding",
         {{28, Le<uint32_t>(6250000)}, {36, Le<quint64>(256ULL * 6250000)}, {44, inUse}}, 0, "error 0x80021033"},
        // The largest block allowed: the repair at open moves nothing, so it stages nothing.
        {"expanding-largest-block", "expanding",
         {{28, Le<uint32_t>(32768)}, {32, Le<uint32_t>(1)}, {36, Le<quint64>(32768)}, {48, Le<uint32_t>(32768)},
          {44, inUse}},
         32 * 1024 * 1024 + 512 * 1024, "type=2"},
        // A table of 2^32 elements in a sparse file, walked by the repair at open.
        {"expanding-table-entries", "expanding",
         {{0, QByteArray("WithouFreSpacExt")}, {32, Le<uint32_t>(0xFFFFFFFF)}, {36, Le<quint64>(0xFFFFFFFFULL * 8)},
          {48, Le<uint32_t>(0)}, {44, inUse}},
         17 * kGiB, "type=2"},
        // A terabyte of holes after the table: the free places are runs, not one entry each.
        {"expanding-sparse-data-area", "expanding", {{44, inUse}}, 1024 * kGiB, "type=2"},
        {"vmdk-grain-size", "vmdk", {{20, Le<quint64>(1ULL << 24)}}, 0, "error 0x80021033"},
    };

    const QString base = Base("expanding", "baseline.img");
    const ToolRun baseline = RunTool({"--type", "2", "info", base}, Path("baseline.txt"));
    ASSERT_EQ(0, baseline.status) << baseline.output.constData();
    for (const CraftedRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = Base(row.base, row.name);
        for (const Field& field : row.fields)
            Patch(path, field.offset, field.bytes);
        if (row.apparentSize) {
            ASSERT_EQ(0, truncate(path.toLocal8Bit().constData(), (off_t)row.apparentSize));
        }
        const char* type = !strcmp(row.base, "vhd") ? "81" : !strcmp(row.base, "vmdk") ? "93" : "2";
        const ToolRun run = RunTool({"--type", type, "info", path}, Path("out.txt"));
        EXPECT_TRUE(run.output.contains(row.expect)) << run.output.constData();
        EXPECT_NE(-1, run.status);
        EXPECT_LT(run.maxRssKiB - baseline.maxRssKiB, 48 * 1024) << run.maxRssKiB << " KiB";
        // Milliseconds of processor time; a walk over a crafted count would take minutes.
        EXPECT_LT(run.cpuSeconds, 5.0);
        QFile::remove(path);
    }
}

}  // namespace
