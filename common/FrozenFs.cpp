#include "common/FrozenFs.h"

#include <atomic>

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace {

std::atomic<int> g_slots[kFrozenFsSlots];
// When each slot was filled: the thaw goes from the newest to the oldest, so that a file system
// stored in an image file is thawed after the one that holds the file.
std::atomic<unsigned> g_order[kFrozenFsSlots];
std::atomic<unsigned> g_added{0};
std::atomic<unsigned> g_thawAll{0};
std::atomic<bool> g_ready{false};

void prepare()
{
    // Zero-initialised atomics would mean descriptor 0: mark every slot empty once.
    static const bool done = [] {
        for (std::atomic<int>& slot : g_slots)
            slot.store(-1);
        g_ready.store(true);
        return true;
    }();
    (void)done;
}

} // namespace

bool frozen_fs_add(int fd)
{
    prepare();
    for (int i = 0; i < kFrozenFsSlots; ++i) {
        int empty = -1;
        if (g_slots[i].compare_exchange_strong(empty, fd)) {
            g_order[i].store(++g_added);
            return true;
        }
    }
    return false;
}

bool frozen_fs_remove(int fd)
{
    prepare();
    for (std::atomic<int>& slot : g_slots) {
        int expected = fd;
        if (slot.compare_exchange_strong(expected, -1))
            return true;
    }
    return false;
}

int frozen_fs_thaw_all()
{
    if (!g_ready.load())
        return 0;
    // Said before the thaw: whatever a copy reads after it sees this.
    ++g_thawAll;
    for (int thawed = 0;;) {
        int newest = -1;
        for (int i = 0; i < kFrozenFsSlots; ++i)
            if (g_slots[i].load() >= 0 && (newest < 0 || g_order[i].load() > g_order[newest].load()))
                newest = i;
        if (newest < 0)
            return thawed;
        const int fd = g_slots[newest].exchange(-1);
        if (fd >= 0 && ioctl(fd, FITHAW, 0) == 0)
            ++thawed;
    }
}

unsigned frozen_fs_thaw_count()
{
    return g_thawAll.load();
}
