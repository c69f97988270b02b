#pragma once
// The file systems this process holds frozen, by a descriptor of each, so that a crash handler, a
// stop signal or an abort can thaw them at once, from any thread, before anything else (the dump
// folder may lie on one of them; a writer of the source waits on them).

constexpr int kFrozenFsSlots = 16;

// At most kFrozenFsSlots at once; false when no slot is free. Add them in the order frozen.
bool frozen_fs_add(int fd);
// False when frozen_fs_thaw_all thawed it meanwhile (the holder then thaws nothing).
bool frozen_fs_remove(int fd);
// Async-signal-safe: thaws every file system still held, the last frozen first; how many.
int frozen_fs_thaw_all();
// How many times frozen_fs_thaw_all ran: a holder that sees it change lost its frozen state.
unsigned frozen_fs_thaw_count();
