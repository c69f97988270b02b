/*
 * Finds or makes the freeze behind a snapshot and settles how long it lasts by counting the
 * holders of a shared CFreezer. FreezeForSnapshot searches a process-wide registry, gives the
 * freezer to the caller and, through Serves, to the registered copies that bind the volume;
 * SnapshotReleased and Stop take the copies' shares back. A copy must therefore exist before the
 * first of its snapshots is asked for. One mutex guards the registry and the bounds of the copies
 * in it; shares given up under it are moved to a vector that outlives the lock, because dropping
 * the last one thaws.
 */
#include "platform/kestrune/FreezeShare.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "common/Logger.h"
#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/Volume.h"

namespace Zolvane {
namespace Kestrune {

namespace {

// The freezes this process holds, and the copies under way. Its lock is never held while a file
// system is frozen or thawed.
struct Registry {
    std::mutex mutex;
    // Weak, so that being listed here keeps nothing frozen. Expired entries go when
    // FreezeForSnapshot next searches the list.
    std::vector<std::weak_ptr<CFreezer>> live;
    // Not owned: the constructor adds each copy and the destructor removes it, both under the
    // lock, so a pointer found here leads to a living object.
    std::vector<CCopyTogether*> copies;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

QByteArray Listed(const std::vector<QByteArray>& names)
{
    QByteArray listed;
    for (const QByteArray& name : names)
        listed += (listed.isEmpty() ? "" : ", ") + name;
    return listed;
}

}   // namespace

std::shared_ptr<CFreezer> FreezeForSnapshot(const IVolume* volume, const std::vector<FreezeTarget>& targets,
                                            const QByteArray& forWhat, CWrapError& error)
{
    Registry& registry = TheRegistry();
    std::shared_ptr<CFreezer> freezer;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const CCopyTogether* copy : registry.copies) {
            if (!copy->Broken(volume))
                continue;
            const std::string words = forWhat.toStdString() +
                                      " and another volume of the same file system are copied under one freeze, "
                                      "which ended when the copy stopped after that volume: both must be copied "
                                      "again";
            log_release("", kLogCategory, 0, "Snapshot of %s refused: %s", forWhat.constData(), words.c_str());
            error.Fail(KES_E_FREEZE, words);
            return nullptr;
        }
        registry.live.erase(std::remove_if(registry.live.begin(), registry.live.end(),
                                           [](const std::weak_ptr<CFreezer>& held) { return held.expired(); }),
                            registry.live.end());
        for (const std::weak_ptr<CFreezer>& held : registry.live) {
            std::shared_ptr<CFreezer> candidate = held.lock();
            // Covers wants every target's key among the frozen ones and is false for an empty
            // list, which then gets a freezer of its own that freezes nothing.
            if (candidate && candidate->IsFrozen() && candidate->Covers(targets)) {
                freezer = std::move(candidate);
                break;
            }
        }
    }
    // Progress also restarts the watchdog's stall clock, so a freeze that still holds has its full
    // limit again for this snapshot.
    if (freezer && !freezer->Progress()) {
        // The volumes of one file system are read under one freeze: once another of them was read
        // under this one, lost since, the copy cannot be of one moment. Else a new freeze will do.
        std::vector<std::shared_ptr<CFreezer>> lost;
        bool readUnder = false;
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            for (const CCopyTogether* copy : registry.copies)
                readUnder = copy->ReadUnder(freezer.get(), volume) || readUnder;
            if (!readUnder)
                for (CCopyTogether* copy : registry.copies)
                    copy->LetGo(freezer.get(), lost);
        }
        if (readUnder) {
            const std::string words = freezer->LostWords();
            log_release("", kLogCategory, 0, "Snapshot of %s cannot share the freeze of %s: %s", forWhat.constData(),
                        Listed(freezer->MountPoints()).constData(), words.c_str());
            error.Fail(KES_E_FREEZE, words);
            return nullptr;
        }
        // This share and those in `lost` go before the new freeze below: a file system that the
        // old freezer still held would refuse it with EBUSY.
        freezer.reset();
    }
    if (freezer) {
        log_release("", kLogCategory, 0, "File system %s stays frozen for %s too",
                    Listed(freezer->MountPoints()).constData(), forWhat.constData());
    } else {
        freezer = std::make_shared<CFreezer>();
        if (!freezer->Freeze(targets, error))
            return nullptr;
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.live.push_back(freezer);
    }
    if (volume) {
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (CCopyTogether* copy : registry.copies)
            copy->Serves(volume, freezer);
    }
    return freezer;
}

void SnapshotReleased(const IVolume* volume, bool readWhole)
{
    if (!volume)
        return;
    Registry& registry = TheRegistry();
    std::vector<std::shared_ptr<CFreezer>> done;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (CCopyTogether* copy : registry.copies)
            copy->Released(volume, readWhole, done);
    }
    // Thawed here, outside the lock, unless a snapshot still holds them.
}

CCopyTogether::CCopyTogether(const std::vector<IVolume*>& volumes)
{
    // A file system that keeps its journal (its log) on another of the volumes writes to both. An
    // ext journal is empty after each freeze, which writes it out: copies of other moments fit it,
    // when one freeze cannot be had. An xfs log is not.
    for (IVolume* data : volumes) {
        const char* journal = data ? data->GetFsJournalUuid() : "";
        if (!*journal)
            continue;
        const bool oneMoment = strncmp(data->GetFsName(), "ext", 3) != 0;
        // A journal on a volume outside the list makes no bound, and its file system's freeze then
        // lasts only as long as the snapshots that hold it.
        for (IVolume* kept : volumes)
            if (kept && kept != data && !strcmp(kept->GetFsJournalFor(), journal))
                m_Bound.push_back({{data, kept}, nullptr, {}, oneMoment, false});
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Comes after m_Bound is filled, as other threads can reach the bounds from here on.
    registry.copies.push_back(this);
}

CCopyTogether::~CCopyTogether()
{
    Registry& registry = TheRegistry();
    std::vector<std::shared_ptr<CFreezer>> done;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.copies.erase(std::remove(registry.copies.begin(), registry.copies.end(), this), registry.copies.end());
        StopLocked(done);
    }
}

void CCopyTogether::Stop()
{
    // Declared before the lock and so destroyed after it: with the two lines swapped, the thaw
    // would run under the registry's lock.
    std::vector<std::shared_ptr<CFreezer>> done;
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    StopLocked(done);
}

void CCopyTogether::StopLocked(std::vector<std::shared_ptr<CFreezer>>& done)
{
    for (Bound& bound : m_Bound) {
        if (bound.freezer)
            done.push_back(std::move(bound.freezer));
        // Must precede the clear. With an xfs bound {data, log} and read = {data}, the bound
        // breaks and a later snapshot of the log is refused; had both been read, Released would
        // have emptied `read` and nothing breaks. The flag is not reset while the copy lives.
        bound.broken = bound.broken || (bound.oneMoment && !bound.read.empty());
        bound.read.clear();
    }
}

// A bound that has a freezer keeps it, so the first snapshot's freeze stays the one that the reads
// are counted under.
void CCopyTogether::Serves(const IVolume* volume, const std::shared_ptr<CFreezer>& freezer)
{
    for (Bound& bound : m_Bound)
        if (!bound.freezer && std::find(bound.volumes.begin(), bound.volumes.end(), volume) != bound.volumes.end())
            bound.freezer = freezer;
}

void CCopyTogether::Released(const IVolume* volume, bool readWhole, std::vector<std::shared_ptr<CFreezer>>& done)
{
    for (Bound& bound : m_Bound) {
        // A snapshot not read whole leaves the freeze kept, for another try or until the copy
        // stops.
        if (!readWhole || !bound.freezer ||
            std::find(bound.volumes.begin(), bound.volumes.end(), volume) == bound.volumes.end())
            continue;
        // A volume read twice counts once; otherwise reading the data volume again would end the
        // freeze before the journal was read.
        if (std::find(bound.read.begin(), bound.read.end(), volume) == bound.read.end())
            bound.read.push_back(volume);
        // For {data, journal}: after data the count is 1 of 2 and the freeze stays; after journal
        // it is 2 of 2 and this share is given up.
        if (bound.read.size() == bound.volumes.size()) {
            bound.read.clear();
            done.push_back(std::move(bound.freezer));
        }
    }
}

bool CCopyTogether::ReadUnder(const CFreezer* freezer, const IVolume* volume) const
{
    // The volume about to be read is left out, since its new copy replaces the old one. With read
    // = {data}, asking for data again gives false, asking for the log gives true.
    for (const Bound& bound : m_Bound)
        if (bound.oneMoment && bound.freezer.get() == freezer &&
            std::any_of(bound.read.begin(), bound.read.end(), [volume](const IVolume* v) { return v != volume; }))
            return true;
    return false;
}

bool CCopyTogether::Broken(const IVolume* volume) const
{
    for (const Bound& bound : m_Bound)
        if (bound.broken && std::find(bound.volumes.begin(), bound.volumes.end(), volume) != bound.volumes.end())
            return true;
    return false;
}

void CCopyTogether::LetGo(const CFreezer* freezer, std::vector<std::shared_ptr<CFreezer>>& done)
{
    for (Bound& bound : m_Bound)
        if (bound.freezer.get() == freezer) {
            done.push_back(std::move(bound.freezer));
            // `read` may still hold the requested volume itself, or volumes of an ext bound. Left
            // in, they would count towards the next freeze, and Released would let that one go too
            // early.
            bound.read.clear();
        }
}

}   // namespace Kestrune
}   // namespace Zolvane
