#include "agent/core/ServerClone.h"

#include "agent/core/CNetServerComputer.h"
#include "common/Logger.h"

namespace {
const char kLog[] = "AgentCore";
} // namespace

AgentStatus ServerClone::start(const P2V::Incoming& request, qint32* disks)
{
    retireEnded();
    const P2VXML& packet = *request.packet;
    const P2V::Session::CaptureSelection selection{packet.bodyElementText(CNetComputer::kDiskListTag),
                                                   packet.bodyElementText(CNetComputer::kVolumeListTag)};
    request.session->setCaptureSelection(selection);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // What the thread clones is fixed when it is made; a running capture keeps its own.
        if (!m_pThread) {
            m_computer.createIComputer();
            if (!m_computer.getIComputer())
                return agentStatus(Global::ErrNoDiskApiComputer);
            m_pThread = new CCloneDiskThread(&m_computer, *this,
                                             {CBaseComputer::readDiskList(selection.disks), CBaseComputer::readVolumeList(selection.volumes)});
            m_disks = CBaseComputer::countListEntries(selection.disks);
            if (QObject::connect(&m_computer, &CBaseComputer::signalTerminate, m_pThread, &CCloneDiskThread::setCancel))
                QObject::connect(&m_computer, &CBaseComputer::signalTerminate, &m_computer,
                                 &CNetServerComputer::slotNotifyCloneAbort, Qt::UniqueConnection);
            const AgentStatus res = m_pThread->Start();
            if (res != Global::ErrorSuccess) {
                // It listens nowhere: the next start must try again, not name its port.
                delete m_pThread;
                m_pThread = nullptr;
                return res;
            }
        }
        *disks = m_disks;
    }
    m_bAbortNoted = false;
    return AgentStatus::Success;
}

bool ServerClone::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pThread)
        return false;
    // Under the mutex: the thread is deleted under it. The call only raises the thread's flag.
    m_pThread->setCancel(true);
    return noteAbort();
}

QHostAddress ServerClone::cloneClientAddress() const
{
    const std::shared_ptr<P2V::Session> client = m_computer.clientSession();
    return client ? client->connection().PeerAddress() : QHostAddress();
}

void ServerClone::notifyDiskCloned(const QUuid& disk)
{
    m_computer.notifyDiskCloned(disk);
}

void ServerClone::notifyCloneFailed(AgentStatus status, const QString& reason)
{
    m_computer.notifyCloneFailed(status, reason);
}

void ServerClone::retireEnded()
{
    CCloneDiskThread* ended = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pThread && !m_pThread->isServing())
            std::swap(ended, m_pThread);
    }
    if (ended) {
        ZLV_LOG(2, kLog, "The clone thread of the last capture has ended: a new one serves this one");
        // It has ended: the stop only waits for it, and what it answers changes nothing.
        static_cast<void>(ended->Stop());
        delete ended;
    }
}

void ServerClone::stop()
{
    ZLV_LOG(2, kLog, "AG00004.11:");
    CCloneDiskThread* thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        thread = m_pThread;
    }
    if (thread) {
        // Waited for without the lock: the thread's last clients report back on the computer's
        // thread.
        const err_status_t res = toErrStatus(thread->Stop());
        ZLV_LOG(2, kLog, "stopListenRes 0x%X", res);
        std::lock_guard<std::mutex> lock(m_mutex);
        delete m_pThread;
        m_pThread = nullptr;
    }
    ZLV_LOG(2, kLog, "AG00004.13:");
}
