#pragma once
// The file systems this process freezes, by a descriptor of each, so that a crash handler, a
// stop signal or an abort can thaw them at once, from any thread, before anything else (the dump
// folder may lie on one of them; a writer of the source waits on them). Only what this process
// froze is thawed: a file system that another program froze stays as it is.

#include <atomic>

constexpr int kFrozenFsSlots = 16;

// Takes a place for a file system about to be frozen; false when none is free. A place is not
// thawed before frozen_fs_frozen says that this process froze its file system. `lost` (null: none),
// which must outlive the place, says when it is not 0 that something else thawed the file system
// meanwhile: the freeze it may hold then is not this process's, and it is left as it is.
bool frozen_fs_add(int fd, const std::atomic<int>* lost = nullptr);
// Said once the freeze went through, in the order frozen; false when fd holds no place.
bool frozen_fs_frozen(int fd);
// Gives the place back; false when frozen_fs_thaw_all thawed it meanwhile (the holder then thaws
// nothing).
bool frozen_fs_remove(int fd);
// Async-signal-safe: thaws every file system frozen through a place and not lost, the last frozen
// first (a file system in an image file is frozen before the one holding the file, and thawed
// after it); how many. `why` (a string that lives as long as the program; null says nothing)
// tells the holders why their file systems were thawed.
int frozen_fs_thaw_all(const char* why = nullptr);
// Whether frozen_fs_thaw_all runs now, on any thread.
bool frozen_fs_thawing();
// How many times frozen_fs_thaw_all ran: a holder that sees it change lost its frozen state.
unsigned frozen_fs_thaw_count();
// The words of the last frozen_fs_thaw_all that found a place taken; null when it said none.
const char* frozen_fs_thaw_reason();
// Whether a place is taken: a file system of this process's may be frozen or being frozen.
bool frozen_fs_any();
