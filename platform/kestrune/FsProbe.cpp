/*
 * Finds out what file system a volume holds by letting libblkid look at a partial copy of it.
 * ProbeFileSystem makes a memory file of the volume's full size, CopyWindow fills its start and
 * end from the sector source, and libblkid's answers then go into the result. The volume itself is
 * read again only for an xfs, to learn where its log lies. A failure on the way gives the same
 * empty result as a volume without a known signature.
 */
#include "platform/kestrune/FsProbe.h"

#include <blkid/blkid.h>
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "common/Logger.h"
#include "platform/kestrune/XfsSuper.h"

namespace Zolvane {
namespace Kestrune {

namespace {

constexpr uint64_t kWindow = 1 << 20;

struct Fd {
    explicit Fd(int fd) : fd(fd) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd;
};

struct Probe {
    Probe() : probe(blkid_new_probe()) {}
    ~Probe()
    {
        if (probe)
            blkid_free_probe(probe);
    }
    blkid_probe probe;
};

bool CopyWindow(ISectorSource& source, int fd, uint64_t first, uint64_t count)
{
    const uint32_t ss = source.SectorSize();
    AlignedBlock block((size_t)(count * ss));
    if (!block.data || !source.Read(first, count, block.data))
        return false;
    size_t done = 0;
    while (done < block.size) {
        // A write may take fewer bytes than asked, so the loop goes on from done. A result of 0
        // ends it too, as it would not advance.
        const ssize_t n = pwrite(fd, block.data + done, block.size - done, (off_t)(first * ss + done));
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool XfsLogOnAnotherDevice(ISectorSource& source)
{
    XfsSuperblockHead head;
    return ReadBytes(source, 0, sizeof head, &head) && XfsLogElsewhere(head);
}

}   // namespace

FsType FsTypeOfName(const QByteArray& name)
{
    static const struct {
        const char* name;
        FsType type;
    } kTypes[] = {
        {"ext2", FsExt2}, {"ext3", FsExt3}, {"ext4", FsExt4}, {"xfs", FsXfs},
        {"swap", FsSwap}, {"ntfs", FsNtfs}, {"vfat", FsFat}, {"btrfs", FsBtrfs},
    };
    for (const auto& known : kTypes)
        if (name == known.name)
            return known.type;
    return FsUnknown;
}

FsProbeResult ProbeFileSystem(ISectorSource& source)
{
    FsProbeResult result;
    const uint32_t ss = source.SectorSize();
    const uint64_t sectors = source.Sectors();
    if (sectors == 0)
        return result;
    const Fd memory(memfd_create("kestrune-probe", MFD_CLOEXEC));
    if (memory.fd < 0 || ftruncate(memory.fd, (off_t)(sectors * ss)) != 0) {
        log_release("", kLogCategory, 0, "No memory file to probe %s: %s", source.Name().constData(), strerror(errno));
        return result;
    }
    // With 512-byte sectors the window is 2048 sectors. A volume of 3000 sectors then gives a head
    // of 2048 and a tail of the remaining 952; one of 10000 gives a tail of 2048 from sector 7952.
    // The two do not overlap.
    const uint64_t window = std::max<uint64_t>(1, kWindow / ss);
    const uint64_t head = std::min(sectors, window);
    if (!CopyWindow(source, memory.fd, 0, head))
        return result;
    if (sectors > head) {
        const uint64_t tail = std::min(sectors - head, window);
        if (!CopyWindow(source, memory.fd, sectors - tail, tail))
            return result;
    }

    // Declared after the memory file, so it is freed before the descriptor it uses is closed.
    Probe probe;
    if (!probe.probe || blkid_probe_set_device(probe.probe, memory.fd, 0, (blkid_loff_t)(sectors * ss)) != 0)
        return result;
    blkid_probe_enable_superblocks(probe.probe, 1);
    blkid_probe_set_superblocks_flags(probe.probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                        BLKID_SUBLKS_USAGE);
    blkid_probe_enable_partitions(probe.probe, 0);
    const int found = blkid_do_safeprobe(probe.probe);
    const auto value = [&probe](const char* name) {
        // The text belongs to the probe; the QByteArray copies it, so the result can outlive the
        // probe.
        const char* text = nullptr;
        return blkid_probe_lookup_value(probe.probe, name, &text, nullptr) == 0 && text ? QByteArray(text)
                                                                                         : QByteArray();
    };
    if (found == 0 && !(result.name = value("TYPE")).isEmpty()) {
        result.type = FsTypeOfName(result.name);
        result.label = value("LABEL");
        result.uuid = value("UUID");
        result.journalUuid = value("EXT_JOURNAL");
        if (result.type == FsXfs && XfsLogOnAnotherDevice(source))
            result.journalUuid = result.uuid;
        // FsTypeOfName has no entry for jbd and gives FsUnknown, so the name itself is compared.
        result.journalFor = result.name == "jbd" ? result.uuid : value("LOGUUID");
        result.fileSystem = value("USAGE") == "filesystem";
    } else if (found == -2) {
        // The result stays empty rather than picking one of the signatures.
        log_release("", kLogCategory, 0, "Volume %s carries more than one file-system signature",
                    source.Name().constData());
    }
    return result;
}

}   // namespace Kestrune
}   // namespace Zolvane
