#include "updater/InstanceSemaphore.h"

#include "updater/UpdaterProcess.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

const QString UpdaterInstanceName = QStringLiteral("zlv_updater");

namespace {
const char* const KEY_PATH = "/tmp";
const int KEY_PROJECT = 1234;
const int MAX_WAITS = 5;
// The process's one lock, for the installers it starts.
int g_nHeldSemId = -1;
int g_nKnownSemId = -1;
} // namespace

InstanceSemaphore::~InstanceSemaphore()
{
    ReleaseInstanceSemaphore(*this);
}

void AcquireInstanceSemaphore(InstanceSemaphore& lock, bool wait)
{
    lock.bWait = wait;
    const key_t key = ftok(KEY_PATH, KEY_PROJECT);
    int waitsLeft = MAX_WAITS;

    for (;;) {
        int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0644);
        if (id < 0) {
            if (errno != EEXIST) {
                PrintError("1 semget() failed. Err = %d", errno);
                lock.bFailed = true;
                break;
            }
            id = semget(key, 1, 0644);
            if (id < 0) {
                if (errno == ENOENT)
                    continue; // removed between the two calls
                PrintError("2 semget() failed. Err = %d", errno);
                lock.bFailed = true;
                break;
            }
        }
        lock.nSemId = id;

        // Wait for 0, then take it: one atomic operation, undone by the kernel if we die.
        struct sembuf ops[2] = {
            {0, 0, IPC_NOWAIT | SEM_UNDO},
            {0, 1, IPC_NOWAIT | SEM_UNDO},
        };
        if (semop(id, ops, 2) == 0) {
            g_nHeldSemId = g_nKnownSemId = id;
            return;
        }
        if (errno == EINVAL)
            continue;
        if (errno == EAGAIN) {
            g_nKnownSemId = id;
            if (lock.bWait && waitsLeft > 0) {
                --waitsLeft;
                sleep(1);
                continue;
            }
        } else {
            PrintError("semop() failed. Err = %d", errno);
        }
        lock.bFailed = true;
        break;
    }
    PrintError("A process %s is launched.", qPrintable(lock.qsName));
}

void ReleaseInstanceSemaphore(InstanceSemaphore& lock)
{
    if (lock.nSemId == g_nKnownSemId)
        g_nHeldSemId = g_nKnownSemId = -1;
    if (lock.nSemId == -1 || lock.bFailed)
        return;
    if (semctl(lock.nSemId, 0, IPC_RMID) != 0)
        PrintError("semctl() failed. Err = %d", errno);
    lock.nSemId = -1;
}

bool HoldsInstanceSemaphore()
{
    return g_nHeldSemId >= 0;
}

int InstanceSemaphoreId()
{
    return g_nKnownSemId;
}
