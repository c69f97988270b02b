#pragma once
// The file systems this process holds frozen, by a descriptor of each, so that a crash handler
// can thaw them before it writes its dump (the dump folder may lie on one of them).

constexpr int kFrozenFsSlots = 16;

// At most kFrozenFsSlots at once; false when no slot is free.
bool frozen_fs_add(int fd);
void frozen_fs_remove(int fd);
// Async-signal-safe: thaws every file system still held.
void frozen_fs_thaw_all();
