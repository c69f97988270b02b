#pragma once
// The file-system type of a volume, as libblkid finds it.

#include <QByteArray>

#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/Volume.h"

namespace Zolvane {
namespace Kestrune {

struct FsProbeResult {
    FsType type = FsUnknown;
    QByteArray name;   // libblkid's TYPE; empty when it finds nothing
    QByteArray label;  // libblkid's LABEL; empty when there is none
    QByteArray uuid;   // libblkid's UUID, in whatever form the file system keeps it; empty when none
    // A file system whose journal lies on another device: the UUID that names it there (libblkid's
    // EXT_JOURNAL of an ext file system; an xfs's own UUID, which its log carries).
    QByteArray journalUuid;
    // A journal kept for a file system on another device: the UUID that file system names it by
    // (an ext journal device's UUID; libblkid's LOGUUID of an xfs log).
    QByteArray journalFor;
    bool fileSystem = false;   // libblkid's USAGE says "filesystem" (not a RAID member, LVM or crypto)
};

// libblkid wants a descriptor: it gets a sparse in-memory file of the volume's size that holds the
// volume's first and last MiB, where the signatures it knows lie.
FsProbeResult ProbeFileSystem(ISectorSource& source);

FsType FsTypeOfName(const QByteArray& name);

}   // namespace Kestrune
}   // namespace Zolvane
