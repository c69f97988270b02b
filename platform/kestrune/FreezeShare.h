#pragma once
// One freeze of a file system for the copies of every volume it writes to. An ext3/ext4 file
// system whose journal lies on another volume, or an xfs whose log does, writes to both: their
// copies are of one moment only when both are read under one freeze. The kernel keeps one freeze
// per file system, so a snapshot whose file systems a live freeze of this process holds already
// shares that freeze instead of freezing them again; the freeze ends with its last holder.
//
// Snapshots are taken one volume after the other: a copy of several volumes declares them with a
// CCopyTogether for its length, which keeps the freeze of a file system that writes to more than
// one of them from the first of their snapshots until the last of them is released, or until the
// copy ends, whichever comes first.
//
//     CCopyTogether together(volumes);
//     for (IVolume* volume : volumes)
//         copy(volume);   // a snapshot each, released at its end

#include <memory>
#include <vector>

#include "platform/kestrune/Freezer.h"

namespace Zolvane {
namespace Kestrune {

class IVolume;

// The freeze of `targets` for the snapshot of `volume` (null: a volume of no copy), named
// `forWhat` in the trace: a live freeze of this process that holds them all, or a new one. Null
// with the error set when they cannot be frozen, or when the freeze under which another volume of
// the same file system was read was lost since (its words then).
std::shared_ptr<CFreezer> FreezeForSnapshot(const IVolume* volume, const std::vector<FreezeTarget>& targets,
                                            const QByteArray& forWhat, CWrapError& error);
// The snapshot of `volume` is released.
void SnapshotReleased(const IVolume* volume);

class CCopyTogether {
public:
    explicit CCopyTogether(const std::vector<IVolume*>& volumes);
    ~CCopyTogether();
    CCopyTogether(const CCopyTogether&) = delete;
    CCopyTogether& operator=(const CCopyTogether&) = delete;

private:
    friend std::shared_ptr<CFreezer> FreezeForSnapshot(const IVolume*, const std::vector<FreezeTarget>&,
                                                       const QByteArray&, CWrapError&);
    friend void SnapshotReleased(const IVolume*);
    // Under the registry's lock: the freeze of a snapshot of `volume`; its release, after which the
    // freezes kept for no snapshot to come are added to `done`.
    void Serves(const IVolume* volume, const std::shared_ptr<CFreezer>& freezer);
    void Released(const IVolume* volume, std::vector<std::shared_ptr<CFreezer>>& done);
    // Whether a volume other than `volume` was read to its end under `freezer`, which one file
    // system's volumes share here.
    bool ReadUnder(const CFreezer* freezer, const IVolume* volume) const;
    // `freezer` is kept no more (added to `done`).
    void LetGo(const CFreezer* freezer, std::vector<std::shared_ptr<CFreezer>>& done);

    // Volumes one file system writes to, the freeze kept for them, and those whose snapshot is
    // released.
    struct Bound {
        std::vector<const IVolume*> volumes;
        std::shared_ptr<CFreezer> freezer;
        std::vector<const IVolume*> released;
    };
    std::vector<Bound> m_Bound;
};

}   // namespace Kestrune
}   // namespace Zolvane
