#include "common/FrozenFs.h"

#include <atomic>

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace {

// A place holds 0 when free, else its descriptor as 2 (fd + 1), plus 1 once the file system is
// frozen: one value, so that a place changes hands and states in one step.
std::atomic<long long> g_slots[kFrozenFsSlots];
static_assert(std::atomic<long long>::is_always_lock_free, "a signal handler reads the places");
// When each place was frozen: the thaw goes from the newest to the oldest.
std::atomic<unsigned> g_order[kFrozenFsSlots];
// Set by the place's holder before it says the place frozen.
std::atomic<const std::atomic<int>*> g_lost[kFrozenFsSlots];
std::atomic<unsigned> g_frozen{0};
std::atomic<unsigned> g_thawAll{0};
std::atomic<int> g_thawing{0};
std::atomic<const char*> g_reason{nullptr};

long long Taken(int fd)
{
    return 2 * ((long long)fd + 1);
}

} // namespace

bool frozen_fs_add(int fd, const std::atomic<int>* lost)
{
    if (fd < 0)
        return false;
    for (int i = 0; i < kFrozenFsSlots; ++i) {
        long long empty = 0;
        if (g_slots[i].compare_exchange_strong(empty, Taken(fd))) {
            // A thaw reads the flag only once the place is frozen, which comes after this.
            g_lost[i].store(lost);
            return true;
        }
    }
    return false;
}

bool frozen_fs_frozen(int fd)
{
    for (int i = 0; i < kFrozenFsSlots; ++i) {
        if (g_slots[i].load() != Taken(fd))
            continue;
        // The order first: whoever sees the place frozen sees when.
        g_order[i].store(++g_frozen);
        long long taken = Taken(fd);
        return g_slots[i].compare_exchange_strong(taken, Taken(fd) + 1);
    }
    return false;
}

bool frozen_fs_remove(int fd)
{
    for (std::atomic<long long>& slot : g_slots) {
        long long frozen = Taken(fd) + 1, taken = Taken(fd);
        if (slot.compare_exchange_strong(frozen, 0) || slot.compare_exchange_strong(taken, 0))
            return true;
    }
    return false;
}

namespace {

int ThawAll(const char* why)
{
    // Said before the thaw: whatever a copy reads after it sees this. A second thaw that finds no
    // place taken (an abort, then the interrupt it causes) leaves the words of the first.
    if (frozen_fs_any())
        g_reason.store(why);
    ++g_thawAll;
    for (int thawed = 0;;) {
        int newest = -1;
        long long value = 0;
        for (int i = 0; i < kFrozenFsSlots; ++i) {
            const long long v = g_slots[i].load();
            if (v % 2 == 1 && (newest < 0 || g_order[i].load() > g_order[newest].load())) {
                newest = i;
                value = v;
            }
        }
        if (newest < 0)
            return thawed;
        // Taken by one thaw alone; a place given back meanwhile is left to its holder. One that
        // something else thawed may be frozen again by another program: that freeze is not this
        // process's to lift.
        const std::atomic<int>* lost = g_lost[newest].load();
        if (g_slots[newest].compare_exchange_strong(value, 0) && !(lost && lost->load() != 0) &&
            ioctl(int(value / 2 - 1), FITHAW, 0) == 0)
            ++thawed;
    }
}

} // namespace

int frozen_fs_thaw_all(const char* why)
{
    // Counted while it runs: a holder frees the flag of its place only once no thaw may read it.
    ++g_thawing;
    const int thawed = ThawAll(why);
    --g_thawing;
    return thawed;
}

bool frozen_fs_thawing()
{
    return g_thawing.load() != 0;
}

unsigned frozen_fs_thaw_count()
{
    return g_thawAll.load();
}

const char* frozen_fs_thaw_reason()
{
    return g_reason.load();
}

bool frozen_fs_any()
{
    for (const std::atomic<long long>& slot : g_slots)
        if (slot.load() != 0)
            return true;
    return false;
}
