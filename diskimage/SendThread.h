#pragma once
// The one thread that runs the asynchronous sends of descriptor passing, one send at a time.

#include <QString>
#include <QThread>
#include <mutex>
#include <stdint.h>

#include "common/ZlvResult.h"

class CIPCFileOpen;

class CSendThread : public QThread {
public:
    CSendThread();
    ~CSendThread() override;

    // Waits for a send still running, then sends for owner on this thread; owner is closed and
    // deleted afterwards.
    void Send(CIPCFileOpen* owner, const QString& path, uint32_t flags);

protected:
    void run() override;

private:
    std::mutex m_StartLock;   // one waiting caller at a time between the wait and the start
    CIPCFileOpen* m_pOwner = nullptr;
    QString m_Path;
    uint32_t m_Flags = 0;
};
