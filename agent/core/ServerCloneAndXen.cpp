// The server computer's disk capture (the clone thread and what it reports) and the operations
// without documents: the Xen virtual machine as the migration source, and the abort.

#include "agent/core/CNetServerComputer.h"
#include "agent/core/xen/XenVmProvider.h"
#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/PacketTypes.h"

#include <QEvent>

namespace {

const char kLog[] = "AgentCore";

// Posted by the communication library: open the disk-clone acceptor; by the XML server for a
// clone stop packet: close it.
const QEvent::Type kCloneStartEvent = QEvent::Type(8192);
const QEvent::Type kCloneStopEvent = QEvent::Type(8194);

} // namespace

void CNetServerComputer::sendRequest(NOTIFICATION_WORKING notification, PACKET_TYPE type,
                                     const QHash<QString, QVariant>& params)
{
    if (P2VCFGServer* xml = getXmlServer())
        xml->request(notification, type, PACKET_SUBMIT_ANSWER, params);
}

void CNetServerComputer::customEvent(QEvent* event)
{
    if (event->type() == kCloneStartEvent) {
        startCloneThread();
        event->accept();
    } else if (event->type() == kCloneStopEvent) {
        stopCloneThread();
        event->accept();
    }
}

// ---- Disk capture ----

QHostAddress CNetServerComputer::cloneClientAddress() const
{
    return m_login.client();
}

void CNetServerComputer::startCloneThread()
{
    const err_status_t res = m_clone.start();
    // Packets go out without the clone mutex.
    if (res != Global::ErrorSuccess) {
        ZLV_LOG(0, kLog, "ERROR : CloneDiskThread failed to start listening with error 0x%X!", res);
        ZLV_LOG(0, kLog, "AG00004.10:");
        sendRequest(0, P2V::PT_CLONE_PORT, {});
        return;
    }
    ZLV_LOG(2, kLog, "CloneDiskThread started listening ...");
    setNumberOfDisksToCapture();
    ZLV_LOG(2, kLog, "AG00004.09:\t%u", unsigned(diskClonePort()));
    sendRequest(0, P2V::PT_CLONE_PORT, {{QStringLiteral("port"), int(diskClonePort())}});
}

void CNetServerComputer::stopCloneThread()
{
    m_clone.stop();
}

void CNetServerComputer::notifyCloneFailed()
{
    sendRequest(toNotification(AgentNotification::CloneFailed), P2V::PT_CLONE_FAILED, {});
}

void CNetServerComputer::notifyDiskCloned(const QUuid& disk)
{
    sendRequest(0, P2V::PT_DISK_CLONED, {{QStringLiteral("uuid"), disk.toString()}});
    if (countDiskCloned())
        emit sNotification(toNotification(AgentNotification::LastDiskCloned), 0);
}

// ---- Operations ----

void CNetServerComputer::takeXenSource()
{
    m_xen.take();
}

void CNetServerComputer::abortMigration()
{
    interruptMigration(Global::ErrMigrationInterrupted);
    cancelMigration();
}

IXenVmProvider* CNetServerComputer::createXenVmProvider(const QString& vmName)
{
    return ::createXenVmProvider(vmName);
}

void CNetServerComputer::CorrectActiveOsFlag(CSystem* system)
{
    if (!m_xen.correctSystem(system))
        CNetComputer::CorrectActiveOsFlag(system);
}
