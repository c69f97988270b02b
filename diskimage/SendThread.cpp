#include "diskimage/SendThread.h"

#include "common/Logger.h"
#include "diskimage/IPCFileOpen.h"

CSendThread::CSendThread() = default;

CSendThread::~CSendThread()
{
    wait();
}

void CSendThread::Send(CIPCFileOpen* owner, const QString& path, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(m_StartLock);
    if (isRunning())
        ZLV_LOG(0, "IPCFileOpenServ", "SUOA: Wait for thread completion");
    // Also covers a thread that has left run() but not yet finished.
    wait();
    m_pOwner = owner;
    m_Path = path;
    m_Flags = flags;
    start(QThread::InheritPriority);
}

void CSendThread::run()
{
    // The requester hears a failed send as the open's error or a closed socket.
    static_cast<void>(m_pOwner->OpenAndSend(m_Path, m_Flags, CIPCFileOpen::IPCFO_BLOCKING));
    m_pOwner->Close();
    delete m_pOwner;
    m_pOwner = nullptr;
}
