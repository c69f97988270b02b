// The server computer's disk capture (the clone thread and what it reports) and the operations
// without documents: the Xen virtual machine as the migration source, and the abort.

#include "agent/core/CNetServerComputer.h"
#include "agent/core/xen/XenVmProvider.h"
#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/ComputerEvents.h"
#include "platform/agentmodel/PacketTypes.h"

namespace {

const char kLog[] = "AgentCore";

} // namespace

void CNetServerComputer::sendRequest(NOTIFICATION_WORKING notification, PACKET_TYPE type,
                                     const QHash<QString, QVariant>& params)
{
    if (P2VCFGServer* xml = getXmlServer())
        xml->request(notification, type, PACKET_SUBMIT_ANSWER, params);
}

void CNetServerComputer::customEvent(QEvent* event)
{
    // A posted event is delivered on the thread this object lives in, so captures are started and
    // stopped there one after the other.
    switch (ComputerEvent(event->type())) {
    case ComputerEvent::CaptureStart:
        // Only a capture request opens the acceptor: its answer names the port.
        if (const auto* capture = dynamic_cast<const CaptureStartEvent*>(event))
            startCloneThread(capture->request());
        else
            ZLV_LOG(0, kLog, "A capture start without its request is ignored");
        event->accept();
        break;
    case ComputerEvent::CaptureStop:
        stopCloneThread();
        event->accept();
        break;
    }
}

// ---- Disk capture ----

void CNetServerComputer::startCloneThread(const P2V::Incoming& request)
{
    qint32 disks = 0;
    // A clone thread that still serves is kept, so a repeated request is answered with the running
    // capture's port and disk count. The count is written only on success.
    const AgentStatus res = m_clone.start(request, &disks);
    // The answer goes out without the clone mutex.
    const auto send = [this, &request](const QHash<QString, QVariant>& params) {
        if (P2VCFGServer* xml = getXmlServer())
            xml->answer(request, 0, P2V::PT_CAPTURE, params);
    };
    if (res != Global::ErrorSuccess) {
        ZLV_LOG(0, kLog, "ERROR : CloneDiskThread failed to start listening with error 0x%X!", toErrStatus(res));
        ZLV_LOG(0, kLog, "AG00004.10:");
        // The client still gets its answer; the absent port is what tells it that nothing listens.
        send({});
        return;
    }
    ZLV_LOG(2, kLog, "CloneDiskThread started listening ...");
    // Stored before the port goes out, so the total is in place when the client that receives the
    // answer starts on its disks.
    setNumberOfDisksToCapture(disks);
    ZLV_LOG(2, kLog, "AG00004.09:\t%u", unsigned(diskClonePort()));
    send({{QStringLiteral("port"), int(diskClonePort())}});
}

void CNetServerComputer::stopCloneThread()
{
    m_clone.stop();
}

void CNetServerComputer::notifyCloneFailed(AgentStatus status, const QString& reason)
{
    if (P2VCFGServer* xml = getXmlServer())
        xml->report(toNotification(AgentNotification::CloneFailed), P2V::PT_CLONE_FAILED, toErrStatus(status), reason);
    // A failure without a reason goes to the XML side alone; local listeners get sCaptureFailed
    // only when there is a text to show.
    if (!reason.isEmpty())
        emit sCaptureFailed(toErrStatus(status), reason);
}

void CNetServerComputer::notifyDiskCloned(const QUuid& disk)
{
    // The packet for this disk goes first, so the last disk is reported by itself before listeners
    // hear that all are done.
    sendRequest(0, P2V::PT_DISK_CLONED, {{QStringLiteral("uuid"), disk.toString()}});
    if (countDiskCloned())
        emit sNotification(toNotification(AgentNotification::LastDiskCloned), 0);
}

// ---- Operations ----

ErrorRecord CNetServerComputer::takeXenSource(const P2V::Incoming& request)
{
    return m_xen.take(*request.session);
}

ErrorRecord CNetServerComputer::abort(const P2V::Incoming& request)
{
    // The source's writers go on at once, whatever the copy still waits for (a slow builder).
    thawSource("the client aborted the copy");
    request.session->cancel();
    // A second abort of the same capture raises the thread's cancel flag again but returns false,
    // so the notification is not repeated.
    if (m_clone.cancel())
        emit sNotification(toNotification(AgentNotification::CloneAborted), 0);
    return abortMigration(request);
}

// Ends only the migration; the thaw, the session's cancel and the clone thread are handled in
// abort. The request is not read, and the record returned is the same whatever was running.
ErrorRecord CNetServerComputer::abortMigration(const P2V::Incoming&)
{
    interruptMigration(agentStatus(Global::ErrMigrationInterrupted));
    cancelMigration();
    return {};
}

IXenVmProvider* CNetServerComputer::createXenVmProvider(const QString& vmName)
{
    // The leading :: selects the free function; without it the name would find this method and
    // recurse without end.
    return ::createXenVmProvider(vmName);
}

void CNetServerComputer::CorrectActiveOsFlag(CSystem* system)
{
    m_xen.correctSystem(system);
}
