#include "agent/core/CNetServerComputer.h"

#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/communication/RmdiService.h"
#include "platform/communication/XmlCmdService.h"
#include "platform/sysutils/DestinationFolders.h"

using Relocor::IOChannel::Server;
namespace Service = Relocor::IOChannel::Service;

namespace {

const char kLog[] = "AgentCore";

// Local notifications of the listener and the client slot, by mode.
constexpr NOTIFICATION_WORKING kListenStarted[] = {toNotification(AgentNotification::NetListenStarted),
                                                   toNotification(AgentNotification::UsbListenStarted)};
constexpr NOTIFICATION_WORKING kListenStopped[] = {toNotification(AgentNotification::NetListenStopped),
                                                   toNotification(AgentNotification::UsbListenStopped)};
constexpr NOTIFICATION_WORKING kClientAccepted[] = {toNotification(AgentNotification::NetClientAccepted),
                                                    toNotification(AgentNotification::UsbClientAccepted)};
constexpr NOTIFICATION_WORKING kClientDisconnected[] = {toNotification(AgentNotification::NetClientDisconnected),
                                                        toNotification(AgentNotification::UsbClientDisconnected)};

bool isServedMode(IOChannel::Mode mode)
{
    return mode == IOChannel::ModeNetwork || mode == IOChannel::ModeUsbCable;
}

} // namespace

CNetServerComputer::CNetServerComputer(QObject* parent)
    : CNetComputer(parent),
      m_migration(*this, [this](bool blockDevices) { return newMigrationContext(blockDevices); }),
      m_clone(*this),
      m_xen(*this, [this](const QString& vmName) { return createXenVmProvider(vmName); })
{
    setPeerInfo(PeerInfo(kNetType, kProductType));
    setAuthRequired(IOChannel::ModeNetwork, true);
    setAuthRequired(IOChannel::ModeUsbCable, true);

    ZLV_LOG(0, kLog, "Initializing DA_API.");
    StartDaApi();
    if (IsDaApiStarted())
        ZLV_LOG(0, kLog, "DA_API was initialized successfully.");
    else
        ZLV_LOG(0, kLog, "Error: Failed to initialize DA_API.");

    m_login.setSession(CHandShake(handshakeVersion(), QUuid()), CAuthInfo());
    setTypeCode(kTypeCode);

    m_udpAgent.reset(new Relocor::UDP::ServerAgent(this));
    m_serviceManager.reset(new Service::Manager);
    m_serviceManager->RegService(SmartPtr<Service::Base>(new Relocor::IOChannel::XmlCmd::Service));
    m_serviceManager->RegService(SmartPtr<Service::Base>(new Relocor::IOChannel::Rmdi::Service));

    // Becomes this computer's XML server (and child).
    auto* xml = new P2VCFGServer(this);
    addPacketHandlers(xml->handlers());
    connect(xml, &BaseP2VCFG::sNotification, this, &CBaseComputer::sNotification, Qt::QueuedConnection);
    connect(xml, &BaseP2VCFG::sNotificationProgress, this, &CBaseComputer::sNotificationProgress,
            Qt::QueuedConnection);
}

CNetServerComputer::~CNetServerComputer()
{
    // First: its packet workers may be inside this computer's operations.
    delete xmlServer();
    stopCloneThread();
    cancelMigration();

    ServerPtr net;
    ServerPtr usb;
    ServerPtr client;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
        net = takeListenServer(IOChannel::ModeNetwork);
        usb = takeListenServer(IOChannel::ModeUsbCable);
        client = std::move(m_clientServer);
    }
    for (ServerPtr* server : {&net, &usb, &client}) {
        if (*server)
            disconnect(server->get(), nullptr, this, nullptr);
        server->reset();
    }
    m_serviceManager.reset();
    m_xen.release();

    StopDaApi();
    ZLV_LOG(0, kLog, "DA_API was deinitialized.");
    m_udpAgent.reset();
}

CNetServerComputer::ServerPtr& CNetServerComputer::listenServer(IOChannel::Mode mode)
{
    return mode == IOChannel::ModeUsbCable ? m_usbServer : m_netServer;
}

CNetServerComputer::ServerPtr CNetServerComputer::takeListenServer(IOChannel::Mode mode)
{
    ServerPtr server = std::move(listenServer(mode));
    if (server && server.get() == m_pChannelServer) {
        m_serviceManager->ResetChannel();
        m_pChannelServer = nullptr;
    }
    return server;
}

int CNetServerComputer::loginDeadlineMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ZLV_AGENT_LOGIN_DEADLINE", &ok);
    if (!ok)
        return kDefaultLoginDeadlineMs;
    if (seconds < 1 || seconds > 3600) {
        ZLV_LOG(0, kLog, "ZLV_AGENT_LOGIN_DEADLINE=%d is not 1 to 3600 seconds: %d s are used", seconds,
                kDefaultLoginDeadlineMs / 1000);
        return kDefaultLoginDeadlineMs;
    }
    return seconds * 1000;
}

void CNetServerComputer::setUdpAgentEnabled(bool enabled)
{
    m_bUdpAgentEnabled = enabled;
}

bool CNetServerComputer::isUdpAgentEnabled() const
{
    return m_bUdpAgentEnabled;
}

SmartPtr<Service::Manager> CNetServerComputer::getServiceManager() const
{
    return m_serviceManager;
}

bool CNetServerComputer::isClientLoginRequired() const
{
    IOChannel::Mode mode = IOChannel::ModeNetwork;
    getClientMode(mode);
    return isAuthRequired(mode);
}

P2VCFGServer* CNetServerComputer::getXmlServer() const
{
    return static_cast<P2VCFGServer*>(xmlServer());
}

bool CNetServerComputer::getClientMode(IOChannel::Mode& mode) const
{
    std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
    if (!m_clientServer)
        return false;
    mode = m_clientServer->GetMode();
    return true;
}

quint16 CNetServerComputer::getBoundListenPort() const
{
    std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
    return m_netServer ? m_netServer->GetListenPort() : 0;
}

void CNetServerComputer::startListen(IOChannel::Mode mode)
{
    if (mode == IOChannel::ModeUsbCable) {
        emit sNotification(kListenStarted[mode], Global::ErrUsbModeNotServed);
        return;
    }
    if (mode != IOChannel::ModeNetwork)
        return;

    ServerPtr server;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
        if (!m_netServer) {
            ZLV_LOG(2, kLog, "Created Server object to listen IP = %s Port = %d",
                    qUtf8Printable(listenAddress().toString()), int(listenPort()));
            m_netServer.reset(new Server(listenAddress(), listenPort(), securityLevel()));
            if (isAuthRequired(IOChannel::ModeNetwork))
                m_netServer->SetLoginLimits({kPreLoginFrameLimit, loginDeadlineMs()});
            // Each connection's session, from its acceptance: what it says stays its own.
            m_netServer->SetSessionMaker([this](const Relocor::IOChannel::LinkRef& connection) { return newSession(connection); });
            server = m_netServer;
            // The services hear the listener's connections before one of them logs in and is the
            // client: the login arrives through them.
            if (!m_pChannelServer) {
                m_serviceManager->SetChannel(server.get());
                m_pChannelServer = server.get();
            }
        }
    }
    if (!server) {
        emit sNotification(kListenStarted[mode], Global::ErrNetListenerExists);
        return;
    }
    connectListenServer(server.get());
    if (!server->StartListen())
        ZLV_LOG(0, kLog, "Warning : Init Server start listen request for IOChannel mode %d failed", int(mode));
}

void CNetServerComputer::connectListenServer(Server* server)
{
    connect(server, &Server::sStarted, this, &CNetServerComputer::OnListenStarted, Qt::QueuedConnection);
    connect(server, &Server::sStopped, this, &CNetServerComputer::OnListenStopped, Qt::QueuedConnection);
    connect(server, &Server::sClientConnected, this, &CNetServerComputer::OnClientConnectedDirect,
            Qt::DirectConnection);
    connect(server, &Server::sClientDisconnected, this, &CNetServerComputer::OnClientDisconnectedDirect,
            Qt::DirectConnection);
    connect(server, &Server::sConnectionClosed, this, &CNetServerComputer::sConnectionClosed, Qt::DirectConnection);
    connect(server, &Server::sClientConnected, this, &CNetServerComputer::OnClientConnected, Qt::QueuedConnection);
    connect(server, &Server::sClientDisconnected, this, &CNetServerComputer::OnClientDisconnected,
            Qt::QueuedConnection);
}

void CNetServerComputer::stopListen(IOChannel::Mode mode)
{
    if (!isServedMode(mode))
        return;
    ServerPtr server;
    bool clientServed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
        server = listenServer(mode);
        clientServed = server && server == m_clientServer;
    }
    // Without the server mutex: ending a migration waits for its running step, and discovery
    // and the listen server's callbacks need the mutex meanwhile; a send may wait for room on
    // the connection, whose I/O thread may be waiting for the mutex in a client callback.
    if (clientServed) {
        interruptMigration(agentStatus(Global::ErrMigrationDisconnected));
        cancelMigration();
        if (P2VCFGServer* xml = getXmlServer())
            xml->requestStop();
    }
    if (server && !server->StopListen())
        ZLV_LOG(0, kLog, "Warning : Init Server stop listen request for IOChannel mode %d failed", int(mode));
}

void CNetServerComputer::OnListenStarted(IOChannel::Mode mode, err_status_t status)
{
    ZLV_LOG(0, kLog, "Server side : Listen started, IOChannel mode %d, res 0x%X", int(mode), status);
    if (!isServedMode(mode))
        return;
    ServerPtr released;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
        if (status != Global::ErrorSuccess)
            released = takeListenServer(mode);
    }
    released.reset();
    // Outside the server mutex: its first announcement reads the documents. A failure is logged
    // there; the listener serves anyway.
    if (status == Global::ErrorSuccess && mode == IOChannel::ModeNetwork && m_bUdpAgentEnabled)
        m_udpAgent->Start();
    emit sNotification(kListenStarted[mode], status);
}

void CNetServerComputer::OnListenStopped(IOChannel::Mode mode)
{
    ZLV_LOG(0, kLog, "Server side : Listen stopped, IOChannel mode %d", int(mode));
    stopCloneThread();
    clearTerminate();
    disconnect(this, &CBaseComputer::signalTerminate, this, &CNetServerComputer::slotNotifyCloneAbort);
    if (!isServedMode(mode))
        return;
    // Outside the server mutex, as its start.
    if (mode == IOChannel::ModeNetwork && m_bUdpAgentEnabled)
        m_udpAgent->Stop();
    ServerPtr released;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
        released = takeListenServer(mode);
    }
    released.reset();
    emit sNotification(kListenStopped[mode], Global::ErrorSuccess);
}

// The direct slots follow the listen server's own order of clients. The client slot is kept by
// the queued ones and may still hold a client that has gone: a client that comes back at once
// must get the services all the same, or its packets are dropped unanswered. The queued slots
// run before its next packet is handled (they are posted first). The services stay with the
// listen server between clients: connections before their login talk to them too.
void CNetServerComputer::OnClientConnectedDirect(IOChannel::Mode mode)
{
    if (!isServedMode(mode))
        return;
    std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
    Server* server = listenServer(mode).get();
    // The services stay with a client of the other mode.
    if (!server || (m_pChannelServer && m_pChannelServer != server))
        return;
    m_serviceManager->SetChannel(server);
    m_pChannelServer = server;
}

void CNetServerComputer::OnClientDisconnectedDirect(IOChannel::Mode mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
    // A channel of a listen server that has gone meanwhile is let go; the listener's own stays.
    if (m_pChannelServer && m_pChannelServer->GetMode() == mode && m_pChannelServer != listenServer(mode).get()) {
        m_serviceManager->ResetChannel();
        m_pChannelServer = nullptr;
    }
}

bool CNetServerComputer::admitClient(const Relocor::IOChannel::LinkRef& connection)
{
    // A request handed in without a connection (the handlers' own tests) has its client already.
    if (!connection.IsSet())
        return true;
    ServerPtr server;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
        server = m_netServer;
    }
    // Outside the server mutex: the listen server's thread takes it in the client callbacks.
    return server && server->Admit(connection);
}

void CNetServerComputer::OnClientConnected(IOChannel::Mode mode)
{
    ZLV_LOG(0, kLog, "Server side : Client connected, IOChannel mode %d", int(mode));
    if (!isServedMode(mode))
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
        const ServerPtr& server = listenServer(mode);
        if (!server)
            return;   // the listener went meanwhile, and its client with it
        if (m_clientServer) {
            // One client at a time, whatever its mode.
            ZLV_LOG(0, kLog, "Client already connected on IOChannel mode %d, disconnect client on IOChannel mode %d",
                    int(m_clientServer->GetMode()), int(mode));
            server->DisconnectClient();
            return;
        }
        m_clientServer = server;
        setBusy(true);
    }
    announce();
    emit sNotification(kClientAccepted[mode], Global::ErrorSuccess);
}

void CNetServerComputer::OnClientDisconnected(IOChannel::Mode mode)
{
    ZLV_LOG(0, kLog, "Server side : Client disconnected, IOChannel mode %d", int(mode));
    releaseEndedClientSession();
    bool notify = false;
    ServerPtr released;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
        if (isServedMode(mode) && m_clientServer && m_clientServer->GetMode() == mode) {
            m_clone.setAbortNoted();
            notify = true;
            released = std::move(m_clientServer);
            setBusy(false);
        }
    }
    released.reset();
    // After the server mutex: the interrupt waits for a running step.
    if (notify)
        interruptMigration(agentStatus(Global::ErrMigrationDisconnected));
    if (notify)
        announce();
    stopCloneThread();
    if (notify)
        emit sNotification(kClientDisconnected[mode], Global::ErrorSuccess);
}

void CNetServerComputer::onNewClientSession()
{
    cancelMigration();
}

void CNetServerComputer::onRestoredClientSession() {}

void CNetServerComputer::slotNotifyCloneAbort()
{
    if (m_clone.noteAbort())
        emit sNotification(toNotification(AgentNotification::CloneAborted), 0);
}

void CNetServerComputer::announce()
{
    if (m_udpAgent->IsStarted())
        m_udpAgent->GetWhoIsHere()->SendMyInfo();
}

Relocor::UDP::HostInfo CNetServerComputer::GetHostInfo() const
{
    Relocor::UDP::HostInfo info;
    info.hostName = generalComputerName();
    info.busy = isBusy();
    info.protocolVersion = kHandshakeVersion;
    info.listenAddress = listenAddress();
    info.modes = peerInfo().getModes();
    std::lock_guard<std::recursive_mutex> lock(m_serverMutex);
    if (m_netServer) {
        info.fingerprint = m_netServer->GetFingerprint();
        info.listenPort = m_netServer->GetListenPort();
    }
    if (info.listenPort == 0)
        info.listenPort = listenPort();
    return info;
}

NET_TYPE CNetServerComputer::GetNetType() const
{
    return peerInfo().getNetType();
}



QStringList CNetServerComputer::GetDestinationPathList() const
{
    QStringList migrated;
    for (const QString& node : QString::fromLocal8Bit(qgetenv("ZLV_KESTRUNE_DISKS")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString disk = Utils::WholeDiskOfNode(node);
        if (!disk.isEmpty())
            migrated << disk;
    }
    return Utils::ListDestinationFolders(migrated);
}
