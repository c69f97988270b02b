#pragma once
// One freeze of a file system for the copies of every volume it writes to. An ext3/ext4 file
// system whose journal lies on another volume, or an xfs whose log does, writes to both: their
// copies are of one moment only when both are read under one freeze. The kernel keeps one freeze
// per file system, so a snapshot whose file systems a live freeze of this process holds already
// shares that freeze instead of freezing them again; the freeze ends with its last holder.
//
// Snapshots are taken one volume after the other: a copy of several volumes declares them with a
// CCopyTogether for its length, which keeps the freeze of a file system that writes to more than
// one of them from the first of their snapshots until the last of them has been read whole. A
// copy that stops lets go of what it keeps at once (Stop, or the object's end); once one of those
// volumes was read whole under a freeze let go so, the others are not copied in that copy any
// more: their copies could not be of its moment (but an ext journal's, which each freeze empties).
//
//     CCopyTogether together(volumes);
//     for (IVolume* volume : volumes)
//         if (!copy(volume)) {   // a snapshot each, released at its end
//             together.Stop();
//             ... say why ...
//         }

#include <memory>
#include <vector>

#include "platform/kestrune/Freezer.h"

namespace Zolvane {
namespace Kestrune {

class IVolume;

// The freeze of `targets` for the snapshot of `volume` (null: a volume of no copy), named
// `forWhat` in the trace: a live freeze of this process that holds them all, or a new one. Null
// with the error set when they cannot be frozen, or when another volume of the same file system
// was read whole under a freeze that ended since.
std::shared_ptr<CFreezer> FreezeForSnapshot(const IVolume* volume, const std::vector<FreezeTarget>& targets,
                                            const QByteArray& forWhat, CWrapError& error);
// The snapshot of `volume` is released, read whole (to its end, of the freeze's moment) or not.
void SnapshotReleased(const IVolume* volume, bool readWhole);

class CCopyTogether {
public:
    explicit CCopyTogether(const std::vector<IVolume*>& volumes);
    // Stops the copy.
    ~CCopyTogether();
    CCopyTogether(const CCopyTogether&) = delete;
    CCopyTogether& operator=(const CCopyTogether&) = delete;

    // The copy stopped (it failed, or was stopped): the freezes kept are let go now.
    void Stop();

private:
    friend std::shared_ptr<CFreezer> FreezeForSnapshot(const IVolume*, const std::vector<FreezeTarget>&,
                                                       const QByteArray&, CWrapError&);
    friend void SnapshotReleased(const IVolume*, bool);

    // Volumes one file system writes to, the freeze kept for them, those read whole under it,
    // whether their copies must be of one moment (else one freeze is only the better), and whether
    // one was read whole under a freeze let go before the others were.
    struct Bound {
        std::vector<const IVolume*> volumes;
        std::shared_ptr<CFreezer> freezer;
        std::vector<const IVolume*> read;
        bool oneMoment = true;
        bool broken = false;
    };

    // Under the registry's lock: what became of the snapshots; the freezes kept no more are added
    // to `done`, to be let go outside the lock.
    void Serves(const IVolume* volume, const std::shared_ptr<CFreezer>& freezer);
    void Released(const IVolume* volume, bool readWhole, std::vector<std::shared_ptr<CFreezer>>& done);
    void StopLocked(std::vector<std::shared_ptr<CFreezer>>& done);
    // Whether a volume other than `volume` was read whole under `freezer`.
    bool ReadUnder(const CFreezer* freezer, const IVolume* volume) const;
    // Whether `volume` can no longer be copied in this copy.
    bool Broken(const IVolume* volume) const;
    // `freezer`, lost before any volume was read whole under it, is kept no more.
    void LetGo(const CFreezer* freezer, std::vector<std::shared_ptr<CFreezer>>& done);

    std::vector<Bound> m_Bound;
};

}   // namespace Kestrune
}   // namespace Zolvane
