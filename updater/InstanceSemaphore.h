#pragma once
// Single-instance lock of patchwarden.
//
// Root's runs exclude each other through one lock file of the machine ("/run/zolvane_updater.lock",
// in a folder that must be root's own from "/" down, as the configuration folder that holds the
// updater's record must be): no other user can make, open, hold or remove it, and runs with
// different configuration folders wait for each other all the same. A run holds a flock(2) on it, and the watcher
// of its installer shares that open file (InstallerProcess.h), so the lock stays taken while
// either lives. The file also says who holds it: the run (process, start, command) and, while an
// installation goes on, the update, its private folder and the installer's process, which the
// watcher adds once it has started it. An installer whose run and watcher were both killed keeps
// root's runs away by that line until its process has ended.
//
// Other runs use the System V semaphore of ftok("/tmp", 1234), which the kernel releases
// (SEM_UNDO) when its holder dies, and which other programs may look at to see an update run.
// Any user may make or remove that semaphore first, so it never decides whether root runs: root
// holds it, with its watcher and installer, only when it is a set of root's that no one else may
// change, and says so when it is not.

#include <QString>

#include <sys/types.h>

extern const QString UpdaterInstanceName;

struct InstanceSemaphore {
    QString qsName = UpdaterInstanceName;
    bool bFailed = false;
    int nSemId = -1;
    bool bWait = false;
    // The command of the run ("install"), for a run that finds the lock taken.
    QString qsCommand;
    // Why root's lock file cannot be used at all; empty when it was only held by another run.
    QString qsUnusable;

    InstanceSemaphore() = default;
    ~InstanceSemaphore();
    InstanceSemaphore(const InstanceSemaphore&) = delete;
    InstanceSemaphore& operator=(const InstanceSemaphore&) = delete;
};

// The outcome is the lock's bFailed flag. With wait set, a holder that is about to end gets a
// few seconds to let go.
void AcquireInstanceSemaphore(InstanceSemaphore& lock, bool wait);
void ReleaseInstanceSemaphore(InstanceSemaphore& lock);
// For a run that found the lock taken: who holds it and what it does.
void ReportLockHolder();

// True while this process holds the lock: no other run and no installer of one is alive.
bool HoldsInstanceSemaphore();
// The semaphore set that this process's installers hold beside it (held by this process or by
// the run that --fork-of-updater runs beside); -1 when there is none.
int InstanceSemaphoreId();

// Where the watcher of an installer adds the installer's process to the lock file.
struct InstallerNote {
    int fd = -1; // root's lock file, shared with the watcher; -1: this run holds none
    off_t end = 0;
};
// Before an installer starts: the update and its private folder go into the lock file.
InstallerNote NoteInstallation(const QString& update, const QString& folder);
// Async-signal-safe, for the watcher between fork(2) and the end: the installer's process.
void NoteInstaller(const InstallerNote& note, pid_t installer);
// Once the installer has ended.
void EndInstallationNote();

// Async-signal-safe: the start time of a living process in clock ticks since boot, 0 when it
// is gone or a zombie. With the process id it names one process for as long as the machine runs.
unsigned long long ProcessStartTicks(pid_t pid);
