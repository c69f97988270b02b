#include "agent/migration/CloneDiskThread.h"

#include "common/Logger.h"
#include "platform/agentmodel/CBaseComputer.h"

namespace {
const char kLog[] = "AgentCore";
constexpr IOService::IOSender::Type kSenderType = IOService::IOSender::RemoteDiskImageServer;
} // namespace

CCloneDiskThread::CCloneDiskThread(CBaseComputer* computer) : m_pComputer(computer)
{
    qRegisterMetaType<SmartPtr<Rmdi::Client::DiReader>>("SmartPtr<Rmdi::Client::DiReader>");
    qRegisterMetaType<SmartPtr<Rmdi::Client::DiBuilder>>("SmartPtr<Rmdi::Client::DiBuilder>");
}

CCloneDiskThread::~CCloneDiskThread() = default;

err_status_t CCloneDiskThread::Start()
{
    std::lock_guard<std::mutex> serial(m_mutex);
    if (isRunning())
        return CloneStatus::ErrAlreadyRunning;
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_bStartPublished = false;
    }
    start(QThread::InheritPriority);
    err_status_t result;
    {
        std::unique_lock<std::mutex> lock(m_startMutex);
        m_started.wait(lock, [this] { return m_bStartPublished; });
        result = m_startResult;
    }
    if (result != Global::ErrorSuccess)
        wait();
    return result;
}

err_status_t CCloneDiskThread::Stop()
{
    std::lock_guard<std::mutex> serial(m_mutex);
    if (!isRunning())
        return CloneStatus::ErrNotRunning;
    setCancel(true);
    wait();
    return Global::ErrorSuccess;
}

void CCloneDiskThread::setCancel(bool)
{
    m_bCancel = true;
    quit();
}

void CCloneDiskThread::publishStart(err_status_t result)
{
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_startResult = result;
        m_bStartPublished = true;
    }
    m_started.notify_all();
}

void CCloneDiskThread::run()
{
    m_bCancel = false;
    const QString host = m_pComputer->listenAddress().toString();
    const quint16 port = m_pComputer->diskClonePort();
    IOService::IORoutingTable routing = IOService::IORoutingTableHelper::GetServerRoutingTable(ZLV_SECURITY_LEVEL_TLS);
    routing.allowedPeer = m_pComputer->cloneClientAddress();
    if (routing.allowedPeer.isNull()) {
        // A null peer would admit anybody.
        ZLV_LOG(0, kLog, "ERROR : Rmdi Acceptor is not started: no client has logged in");
        publishStart(CloneStatus::ErrListenFailed);
        return;
    }

    Rmdi::Acceptor acceptor(routing, kSenderType, host, port);
    ZLV_LOG(2, kLog, "Rmdi Acceptor created with host IP %s, port %u", qUtf8Printable(host), unsigned(port));
    {
        std::lock_guard<std::mutex> lock(m_acceptorMutex);
        m_pAcceptor = &acceptor;
    }
    using Reader = SmartPtr<Rmdi::Client::DiReader>;
    using Builder = SmartPtr<Rmdi::Client::DiBuilder>;
    connect(&acceptor, qOverload<Reader>(&Rmdi::Acceptor::sClientConnected), this,
            qOverload<Reader>(&CCloneDiskThread::OnClientConnected), Qt::QueuedConnection);
    connect(&acceptor, qOverload<Reader>(&Rmdi::Acceptor::sClientDisconnected), this,
            qOverload<Reader>(&CCloneDiskThread::OnClientDisconnected), Qt::QueuedConnection);
    connect(&acceptor, qOverload<Builder>(&Rmdi::Acceptor::sClientConnected), this,
            qOverload<Builder>(&CCloneDiskThread::OnClientConnected), Qt::QueuedConnection);
    connect(&acceptor, qOverload<Builder>(&Rmdi::Acceptor::sClientDisconnected), this,
            qOverload<Builder>(&CCloneDiskThread::OnClientDisconnected), Qt::QueuedConnection);

    if (acceptor.Listen() == IOService::IOSender::Connected) {
        ZLV_LOG(2, kLog, "Rmdi Acceptor started listening ...");
        publishStart(Global::ErrorSuccess);
        exec();
        ZLV_LOG(2, kLog, "Rmdi Acceptor will stop listening ...");
        acceptor.StopListening();
    } else {
        ZLV_LOG(2, kLog, "ERROR : Rmdi Acceptor failed to start listening");
        publishStart(CloneStatus::ErrListenFailed);
    }
    std::lock_guard<std::mutex> lock(m_acceptorMutex);
    m_pAcceptor = nullptr;
}

void CCloneDiskThread::OnClientConnected(SmartPtr<Rmdi::Client::DiReader> client)
{
    ZLV_LOG(2, kLog, "WARNING : Rmdi disk image reader client connected, not supported - disconnect.");
    std::lock_guard<std::mutex> lock(m_acceptorMutex);
    if (m_pAcceptor)
        m_pAcceptor->DisconnectClient(client);
}

void CCloneDiskThread::OnClientConnected(SmartPtr<Rmdi::Client::DiBuilder> client)
{
    ZLV_LOG(2, kLog, "Rmdi disk image builder client %s connected, proceed to clone procedure...",
            qUtf8Printable(client->GetClientUuid().toString()));
    ZLV_LOG(0, kLog, "ERROR : disk cloning is not available in this build");
    {
        std::lock_guard<std::mutex> lock(m_acceptorMutex);
        if (m_pAcceptor)
            m_pAcceptor->DisconnectClient(client);
    }
    m_pComputer->notifyCloneFailed();
    setCancel(true);
}

void CCloneDiskThread::OnClientDisconnected(SmartPtr<Rmdi::Client::DiReader>)
{
    ZLV_LOG(3, kLog, "Rmdi disk image reader client disconnected.");
}

void CCloneDiskThread::OnClientDisconnected(SmartPtr<Rmdi::Client::DiBuilder>)
{
    ZLV_LOG(3, kLog, "Rmdi disk image builder client disconnected.");
}
