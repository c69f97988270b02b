// 4 KiB writes and reads through the disk image library into an expanding image, in the order a
// pattern file gives (one sector number per line), for bench/expanding_io.sh. Writes put 0x5a
// bytes; reads check that they read those back.
// usage: expanding_io IMAGE SECTORS write|read PATTERN

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/Logger.h"
#include "diskimage/IDiskImage.h"
#include "diskimage/VirtualDisk.h"

namespace {

// The pattern is read into memory first, so parsing it does not mix with the disk I/O. Write mode
// then creates the image, while read mode opens an existing one read-only, so a write run has to
// come first. Both go through a VirtualDisk, which must be initialised before the loop sends it
// one request per pattern entry. A failed step ends the run with exit code 1.
constexpr uint32_t kIo = 4096;

int Fail(const char* what, unsigned code)
{
    fprintf(stderr, "%s: error 0x%08x\n", what, code);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    // Directory and name join to /dev/null, which discards the log.
    log_set_file("/dev", "null");
    const QString path = QString::fromLocal8Bit(argv[1]);
    const uint64_t sectors = strtoull(argv[2], nullptr, 0);
    const bool write = !strcmp(argv[3], "write");
    std::vector<uint64_t> pattern;
    FILE* list = fopen(argv[4], "r");
    if (!list)
        return Fail("pattern", 0);
    unsigned long long sector = 0;
    // Stops at the end of the list or at the first text that is not a number.
    while (fscanf(list, "%llu", &sector) == 1)
        pattern.push_back(sector);
    fclose(list);

    DiskImageResult code = DiskImageResult::Ok;
    IDiskImage* image = nullptr;
    if (write) {
        IDiskImage::_Parameters params;
        params.Size = sectors;
        params.BlockSize = 2048;
        params.Type = DIMG_TYPE_EXPANDING;
        params.Name = path;
        image = IDiskImage::CreateImage(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE, Callbacker(), &code, nullptr);
    } else {
        image = IDiskImage::OpenImage(path, DIMG_OPEN_READ, DIMG_TYPE_EXPANDING, &code, nullptr);
    }
    if (!image)
        return Fail("open", toZlvResult(code));
    VirtualDisk disk(image);
    code = disk.Init();
    if (failed(code))
        return Fail("parameters", toZlvResult(code));
    void* buffer = nullptr;
    // Alignment to DIMG_IO_ALIGNMENT is requested explicitly, since malloc promises only that of
    // basic types.
    if (posix_memalign(&buffer, DIMG_IO_ALIGNMENT, kIo) != 0)
        return Fail("memory", 0);
    std::vector<char> written(kIo, 0x5a);
    memcpy(buffer, written.data(), kIo);
    for (uint64_t at : pattern) {
        const uint32_t count = kIo / DIMG_SECTOR_SIZE;
        const DiskImageResult result = write ? disk.Write(at, count, buffer) : disk.Read(at, count, buffer);
        if (failed(result))
            return Fail(write ? "write" : "read", toZlvResult(result));
        // Here the number printed as the error code is the sector that differed.
        if (!write && memcmp(buffer, written.data(), kIo) != 0)
            return Fail("read back", (unsigned)at);
    }
    // The result is kept while the image is closed and released, so a failed flush does not skip
    // the cleanup and is reported ahead of a failed close.
    code = image->FlushCache();
    const DiskImageResult closed = image->Close();
    image->Release();
    free(buffer);
    if (failed(code))
        return Fail("flush", toZlvResult(code));
    return failed(closed) ? Fail("close", toZlvResult(closed)) : 0;
}
