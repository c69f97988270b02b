#include "common/FrozenFs.h"

#include <atomic>

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace {

std::atomic<int> g_slots[kFrozenFsSlots];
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
    for (std::atomic<int>& slot : g_slots) {
        int empty = -1;
        if (slot.compare_exchange_strong(empty, fd))
            return true;
    }
    return false;
}

void frozen_fs_remove(int fd)
{
    prepare();
    for (std::atomic<int>& slot : g_slots) {
        int expected = fd;
        if (slot.compare_exchange_strong(expected, -1))
            return;
    }
}

void frozen_fs_thaw_all()
{
    if (!g_ready.load())
        return;
    for (std::atomic<int>& slot : g_slots) {
        const int fd = slot.exchange(-1);
        if (fd >= 0)
            ioctl(fd, FITHAW, 0);
    }
}
