/*
 * Wraps the image in a sector source, narrows that to the volume's range and opens the range as
 * ext, so that sector 0 of the view is sector `start` of the image. The result is a verdict
 * through the return value and `error`.
 */
#include "platform/kestrune/Resizer.h"

#include "common/Logger.h"
#include "platform/kestrune/ExtFs.h"
#include "platform/kestrune/SectorSource.h"

namespace Zolvane {
namespace Kestrune {
namespace Resizer {

bool RepairFsVolume(IAbstractDiskImage* image, uint64_t start, uint64_t size, CWrapError& error)
{
    std::unique_ptr<CImageSource> disk = CImageSource::Create(image, "copied volume", error);
    if (!disk)
        return false;
    // Tested here because the CRangeSource constructor takes its range unchecked.
    if (!disk->InRange(start, size)) {
        log_release("", kLogCategory, 0, "File-system check: sectors %llu+%llu lie outside the disk (%llu sectors)",
                    (unsigned long long)start, (unsigned long long)size, (unsigned long long)disk->Sectors());
        return error.Fail(KES_E_INVALID_ARG);
    }
    CRangeSource volume(*disk, start, size, "copied volume at " + QByteArray::number((qulonglong)start));
    bool notExt = false;
    // `fs` is declared after `volume` and `disk`, so it is destroyed before the sources it was
    // opened on.
    const std::unique_ptr<CExtFs> fs = CExtFs::Open(volume, CExtFs::Full, error, &notExt);
    if (!fs) {
        if (notExt) {
            // Sets the code to success so that it agrees with the true returned.
            error.SetCode(KES_SUCCESS);
            return true;
        }
        return false;
    }
    if (!fs->CheckDescriptors(error))
        return false;
    // The copy holds what the snapshot delivered: superblock and descriptors must read back.
    // Nothing is repaired here.
    log_release("", kLogCategory, 2, "File system at sector %llu checked after its copy; no repair is made",
                (unsigned long long)start);
    return true;
}

}   // namespace Resizer
}   // namespace Kestrune
}   // namespace Zolvane
