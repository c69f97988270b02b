#pragma once
// Single-instance lock of patchwarden: a System V semaphore that the kernel releases (SEM_UNDO)
// when its holder dies, so a crashed run never blocks the next one.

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
