#pragma once
// Single-instance lock of patchwarden: a System V semaphore that the kernel releases (SEM_UNDO)
// when its holder dies, so a crashed run never blocks the next one. An installer and the process
// that watches it hold it too (InstallerProcess.h): a run killed during an installation leaves
// the lock taken until its installer has ended.

#include <QString>

extern const QString UpdaterInstanceName;

struct InstanceSemaphore {
    QString qsName = UpdaterInstanceName;
    bool bFailed = false;
    int nSemId = -1;
    bool bWait = false;

    InstanceSemaphore() = default;
    ~InstanceSemaphore();
    InstanceSemaphore(const InstanceSemaphore&) = delete;
    InstanceSemaphore& operator=(const InstanceSemaphore&) = delete;
};

// The outcome is the lock's bFailed flag. With wait set, a holder that is about to end gets a
// few seconds to let go.
void AcquireInstanceSemaphore(InstanceSemaphore& lock, bool wait);
void ReleaseInstanceSemaphore(InstanceSemaphore& lock);

// True while this process holds the lock: no other run and no installer of one is alive.
bool HoldsInstanceSemaphore();
// The lock's semaphore set, held by this process or by the run that --fork-of-updater runs
// beside; -1 when there is none.
int InstanceSemaphoreId();
