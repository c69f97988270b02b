// The server computer's disk capture (the clone thread and what it reports) and the operations
// without documents: the Xen virtual machine as the migration source, and the abort.

#include "agent/core/CNetServerComputer.h"
#include "agent/core/xen/XenVmProvider.h"
#include "agent/migration/CloneDiskThread.h"
#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/CVmConfiguration.h"
#include "platform/agentmodel/PacketTypes.h"

#include <QEvent>

namespace {

const char kLog[] = "AgentCore";

// Posted by the communication library: open the disk-clone acceptor; by the XML server for a
// clone stop packet: close it.
const QEvent::Type kCloneStartEvent = QEvent::Type(8192);
const QEvent::Type kCloneStopEvent = QEvent::Type(8194);

const char kXenModule[] = " -- CNetServerComputer::createXenIComputer for VM";
const char kXenFailed[] = " -- Failed to create Xen Ccomputer";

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
    std::lock_guard<std::recursive_mutex> docs(documentsMutex());
    return m_loggedInClient;
}

void CNetServerComputer::startCloneThread()
{
    err_status_t res = Global::ErrorSuccess;
    {
        std::lock_guard<std::mutex> lock(m_cloneMutex);
        if (!m_pCloneThread) {
            createIComputer();
            if (!getIComputer()) {
                res = Global::ErrNoDiskApiComputer;
            } else {
                m_pCloneThread = new CCloneDiskThread(this);
                if (connect(this, &CBaseComputer::signalTerminate, m_pCloneThread, &CCloneDiskThread::setCancel))
                    connect(this, &CBaseComputer::signalTerminate, this, &CNetServerComputer::slotNotifyCloneAbort,
                            Qt::UniqueConnection);
                res = m_pCloneThread->Start();
                if (res != Global::ErrorSuccess) {
                    // It listens nowhere: the next start event must try again, not name its port.
                    delete m_pCloneThread;
                    m_pCloneThread = nullptr;
                }
            }
        }
    }
    // Packets go out without the clone mutex.
    if (res != Global::ErrorSuccess) {
        ZLV_LOG(0, kLog, "ERROR : CloneDiskThread failed to start listening with error 0x%X!", res);
        ZLV_LOG(0, kLog, "AG00004.10:");
        sendRequest(0, P2V::PT_CLONE_PORT, {});
        return;
    }
    ZLV_LOG(2, kLog, "CloneDiskThread started listening ...");
    setNumberOfDisksToCapture();
    m_bCloneAbortNotified = false;
    ZLV_LOG(2, kLog, "AG00004.09:\t%u", unsigned(diskClonePort()));
    sendRequest(0, P2V::PT_CLONE_PORT, {{QStringLiteral("port"), int(diskClonePort())}});
}

void CNetServerComputer::stopCloneThread()
{
    ZLV_LOG(2, kLog, "AG00004.11:");
    CCloneDiskThread* thread;
    {
        std::lock_guard<std::mutex> lock(m_cloneMutex);
        thread = m_pCloneThread;
    }
    if (thread) {
        // Waited for without the lock: the thread's last clients report back on this thread.
        const err_status_t res = thread->Stop();
        ZLV_LOG(2, kLog, "stopListenRes 0x%X", res);
        std::lock_guard<std::mutex> lock(m_cloneMutex);
        delete m_pCloneThread;
        m_pCloneThread = nullptr;
    }
    ZLV_LOG(2, kLog, "AG00004.13:");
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
    std::lock_guard<std::mutex> xen(m_xenMutex);
    createXenIComputer();
    initXenLayouts();
    initSystemList();
    releaseXenSource();
    if (isTerminated()) {
        ZLV_LOG(0, kLog, "RL00020.14");
        setErrorRecord(Global::ErrCancelled, QStringLiteral("LocalComputer"), QStringLiteral("Cancel was pressed"));
        throw err_status_t(Global::ErrCancelled);
    }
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

void CNetServerComputer::createXenIComputer()
{
    err_status_t status = Global::ErrorSuccess;
    try {
        IXenVmProvider* provider = createXenVmProvider(generalComputerName());
        if (!provider) {
            ZLV_LOG(0, kLog, "%s", kXenFailed);
            status = Global::ErrXenComputerCreate;
            throw status;
        }
        m_pXenProvider = provider;
        setIComputer(provider->GetVirtualComputer());
        setVmConfiguration(provider->getVmConfiguration());
        if (!getIComputer()) {
            status = Global::ErrXenComputerCreate;
            throw status;
        }
    } catch (...) {
        // A throw from the provider's creation is a failure too, not the success it started as.
        if (status == Global::ErrorSuccess)
            status = Global::ErrXenComputerCreate;
        if (errorRecord().code == Global::ErrorSuccess)
            setErrorRecord(status, QString::fromLatin1(kXenModule), QString::fromLatin1(kXenFailed));
        // Nothing of a failed source is kept.
        if (m_pXenProvider)
            releaseXenSource();
        throw;
    }
}

void CNetServerComputer::initXenLayouts()
{
    ZLV_LOG(0, kLog, "Initialize Xen layouts");
    setVolumeListXml(QString());
    setDiskListBuilt(true);
    setLayoutsBuilt(true);
    initDiskList();
    if (checkIntegrity())
        ZLV_LOG(0, kLog, "Volumes integrity is OK");
    else
        ZLV_LOG(0, kLog, "Volumes integrity check failed");
}

void CNetServerComputer::releaseXenSource()
{
    releaseIComputer();
    delete m_pXenProvider;
    m_pXenProvider = nullptr;
}

void CNetServerComputer::CorrectActiveOsFlag(CSystem* system)
{
    if (!m_pXenProvider) {
        CNetComputer::CorrectActiveOsFlag(system);
        return;
    }
    CSystemLayout* root = system->GetLayoutByFlags(CSystem::kLayoutRoot);
    if (!root) {
        system->setActive(false);
        return;
    }
    system->setActive(true);
    CVmConfiguration config;
    const QString text = m_pXenProvider->getVmConfiguration();
    if (!text.isEmpty() && config.fromString(text) != ZLV_S_OK)
        ZLV_LOG(0, kLog, "The configuration of the virtual machine does not read");
    const CVmSettings* settings = config.getVmSettings();
    const CVmRunTimeOptions* options = settings ? settings->getVmRuntimeOptions() : nullptr;
    if (options && !options->getSystemFlags().isEmpty())
        return;
    // A paravirtualised guest: it boots only once its kernel and boot loader are changed.
    COsInfo info;
    if (system->getOsInfo())
        info = *system->getOsInfo();
    info.setFlags(info.getFlags() & ~COsInfo::kParavirtualKernel);
    system->setReconfigureBoot(true);
    system->setInstallHostDrivers(true);
    system->setOsInfo(new COsInfo(info));
    CSystem::AddLayoutFlags(root, CSystem::kLayoutBoot);
}
