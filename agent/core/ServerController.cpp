/*
 * Tracks the server's state and, for each channel mode, its hardware and connection state, as
 * reports come in from the computer and the hardware monitor. Start only begins monitoring: a
 * network report leads onNetworkChanged to listen, and the outcome returns through onNotification
 * as a connection state. Stop ends monitoring and listening, and the server stays in Stopping
 * until no recorded mode listens or has a client. Those reports come over queued connections, so
 * they are handled later from the event loop and may find that the state has moved on.
 */
#include "agent/core/ServerController.h"

#include "agent/core/HostAddresses.h"
#include "agent/core/PasscodeAgent.h"
#include "common/ErrStatus.h"
#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"

namespace Relocor {

namespace {

const char kLog[] = "AgentCore";

} // namespace

ServerController::States ServerController::DefaultStates()
{
    // Both modes get a record up front, so Stop and CheckIfStopped cover them even if no
    // notification ever came.
    States states;
    states.insert(::IOChannel::ModeNetwork, {::IOChannel::ModeNetwork, ::IOChannel::HwStateUnknown,
                                             ::IOChannel::CnStateNotListening});
    states.insert(::IOChannel::ModeUsbCable, {::IOChannel::ModeUsbCable, ::IOChannel::HwStateUnknown,
                                              ::IOChannel::CnStateNotListening});
    return states;
}

ServerController::ServerController(QObject* parent) : QObject(parent), m_states(DefaultStates())
{
    // Queued connections copy their arguments by registered type name; without these registrations
    // Qt would drop such a call with a warning.
    qRegisterMetaType<State>("ServerController::State");
    qRegisterMetaType<IOChannel::Mode>("IOChannel::Mode");
    qRegisterMetaType<IOChannel::HardwareState>("IOChannel::HardwareState");
    qRegisterMetaType<IOChannel::ConnectionState>("IOChannel::ConnectionState");
    qRegisterMetaType<IOChannel::StateDesc>("IOChannel::StateDesc");
    qRegisterMetaType<NOTIFICATION_WORKING>("NOTIFICATION_WORKING");

    m_stopCheckTimer.setInterval(kStopCheckMs);
    // Connected before the forward below: queued calls to one object run in order, so the channel
    // states are already updated when outside listeners get sNotification.
    connect(&m_computer, &CBaseComputer::sNotification, this, &ServerController::onNotification, Qt::QueuedConnection);
    connect(&m_computer, &CBaseComputer::sNotification, this, &ServerController::sNotification, Qt::QueuedConnection);
    connect(&m_monitor, &IOChannel::HwMonitor::sChanged, this, &ServerController::onIOChnlHwChanged,
            Qt::QueuedConnection);
    connect(&m_stopCheckTimer, &QTimer::timeout, this, &ServerController::CheckIfStopped, Qt::QueuedConnection);
}

ServerController::~ServerController() = default;

void ServerController::SetAuthRequired(IOChannel::Mode mode, bool required)
{
    m_computer.setAuthRequired(mode, required);
}

void ServerController::SetListenAddress(const QHostAddress& address, quint16 port)
{
    m_computer.setListenAddress(address);
    m_computer.setListenPort(port);
}

void ServerController::SetRmdiPort(quint16 port)
{
    m_computer.setDiskClonePort(port);
}

void ServerController::SetSecurityLevel(_ZLV_SECURITY_LEVEL level)
{
    m_computer.setSecurityLevel(level);
}

void ServerController::SetUdpAgentEnabled(bool enabled)
{
    m_computer.setUdpAgentEnabled(enabled);
}

void ServerController::SetPeerModes(quint32 modes)
{
    // The info is changed as a copy and stored back whole, which keeps its other fields; without
    // setPeerInfo the change would be lost.
    PeerInfo peer = m_computer.peerInfo();
    peer.setModes(modes);
    m_computer.setPeerInfo(peer);
}

void ServerController::SetPeerProductType(quint32 productType)
{
    PeerInfo peer = m_computer.peerInfo();
    peer.setProductType(productType);
    m_computer.setPeerInfo(peer);
}

PasscodeAgent* ServerController::GetPasscodeAgent() const
{
    return m_computer.getUdpAgent()->GetPasscodeAgent();
}

IOChannel::StateDesc ServerController::GetStateDesc(IOChannel::Mode mode) const
{
    // An unknown mode yields a zeroed record without being added to m_states, unlike in entry.
    return m_states.value(mode, IOChannel::StateDesc{mode, 0, 0});
}

bool ServerController::Start(const QList<IOChannel::Mode>& modes)
{
    ZLV_LOG(2, kLog, "Starting server.");
    if (m_state != Stopped) {
        ZLV_LOG(0, kLog, "Error : Unable to start agent server in state %d.", int(m_state));
        return false;
    }
    for (IOChannel::Mode mode : modes) {
        // A mode whose monitoring fails is only logged; the others go on and Start still returns
        // true.
        if (!m_monitor.startCheck(mode))
            ZLV_LOG(0, kLog, "Error : Unable to start HW monitoring for IOChannel mode %d.", int(mode));
    }
    // Setting this after the loop is early enough: a report raised by startCheck is queued, so
    // onNetworkChanged runs later and finds Started, the only state in which it listens.
    SetState(Started);
    return true;
}

bool ServerController::Stop()
{
    ZLV_LOG(2, kLog, "Stopping server.");
    if (m_state != Started) {
        ZLV_LOG(0, kLog, "Error : Unable to stop agent server in state %d.", int(m_state));
        return false;
    }
    // Set before anything is shut down, so that notifications handled from now on neither restart
    // the USB check nor begin a new network listen.
    SetState(Stopping);
    const QList<IOChannel::Mode> modes = m_states.keys();
    for (IOChannel::Mode mode : modes)
        m_monitor.stopCheck(mode);
    for (IOChannel::Mode mode : modes)
        m_computer.stopListen(mode);
    // Needed when nothing was listening: no connection state changes then, SetConnectionState
    // returns early, and only this timer brings CheckIfStopped to the move to Stopped.
    m_stopCheckTimer.start();
    return true;
}

void ServerController::CheckIfStopped()
{
    if (m_state != Stopping)
        return;
    for (const IOChannel::StateDesc& desc : qAsConst(m_states)) {
        if (desc.connectionState != ::IOChannel::CnStateNotListening)
            return;
    }
    m_stopCheckTimer.stop();
    SetState(Stopped);
}

IOChannel::StateDesc& ServerController::entry(IOChannel::Mode mode)
{
    auto it = m_states.find(mode);
    if (it == m_states.end())
        it = m_states.insert(mode, IOChannel::StateDesc{0, 0, 0});
    return *it;
}

void ServerController::SetState(State state)
{
    if (state == m_state)
        return;
    // Stored before the signal, so a slot that reads the state or calls Start or Stop sees the new
    // value.
    m_state = state;
    emit sStateChanged(state);
}

void ServerController::SetConnectionState(IOChannel::Mode mode, quint32 state)
{
    IOChannel::StateDesc& desc = entry(mode);
    if (desc.connectionState == state)
        return;
    desc.connectionState = state;
    emit sIOChnlCnChanged(desc);
    // Runs after the signal, so listeners learn that the last channel closed before they hear of
    // Stopped.
    CheckIfStopped();
}

void ServerController::SetHardwareState(IOChannel::Mode mode, quint32 state)
{
    IOChannel::StateDesc& desc = entry(mode);
    if (desc.hardwareState == state)
        return;
    desc.hardwareState = state;
    emit sIOChnlHwChanged(desc);
}

void ServerController::onNotification(NOTIFICATION_WORKING type, quint32 error)
{
    ZLV_LOG(2, kLog, "Server side notification : type %d, result 0x%X", int(type), error);
    const bool ok = error == Global::ErrorSuccess;
    switch (toAgentNotification(type)) {
    case AgentNotification::NetListenStarted:
        SetConnectionState(::IOChannel::ModeNetwork, ok ? ::IOChannel::CnStateListening : ::IOChannel::CnStateNotListening);
        break;
    case AgentNotification::UsbListenStarted:
        if (ok) {
            SetConnectionState(::IOChannel::ModeUsbCable, ::IOChannel::CnStateListening);
            break;
        }
        // The USB check was stopped when it reported, so it has to be started again to notice a
        // later change. The test must precede SetConnectionState, which may turn Stopping into
        // Stopped and would let the check restart after a stop.
        if (m_state != Stopping)
            m_monitor.startCheck(::IOChannel::ModeUsbCable);
        SetConnectionState(::IOChannel::ModeUsbCable, ::IOChannel::CnStateNotListening);
        break;
    case AgentNotification::NetListenStopped:
        SetConnectionState(::IOChannel::ModeNetwork, ::IOChannel::CnStateNotListening);
        break;
    case AgentNotification::UsbListenStopped:
        if (m_state != Stopping)
            m_monitor.startCheck(::IOChannel::ModeUsbCable);
        SetConnectionState(::IOChannel::ModeUsbCable, ::IOChannel::CnStateNotListening);
        break;
    case AgentNotification::NetClientAccepted:
        SetConnectionState(::IOChannel::ModeNetwork, ::IOChannel::CnStateClientConnected);
        break;
    case AgentNotification::UsbClientAccepted:
        SetConnectionState(::IOChannel::ModeUsbCable, ::IOChannel::CnStateClientConnected);
        break;
    case AgentNotification::NetClientDisconnected:
        // Losing the client leaves the listener open, so during a stop this does not finish the
        // mode; NetListenStopped does.
        SetConnectionState(::IOChannel::ModeNetwork, ::IOChannel::CnStateListening);
        break;
    case AgentNotification::UsbClientDisconnected:
        SetConnectionState(::IOChannel::ModeUsbCable, ::IOChannel::CnStateListening);
        break;
    default:
        break;
    }
}

void ServerController::onIOChnlHwChanged(IOChannel::Mode mode)
{
    switch (mode) {
    case ::IOChannel::ModeNetwork:
        onNetworkChanged();
        break;
    case ::IOChannel::ModeUsbCable:
        ZLV_LOG(3, kLog, "USB cable (hardware) configuration change notification");
        SetHardwareState(::IOChannel::ModeUsbCable, ::IOChannel::HwStateUnknown);
        // One report suffices for now; onNotification starts the check again once USB listening
        // fails or ends.
        m_monitor.stopCheck(::IOChannel::ModeUsbCable);
        break;
    default:
        break;
    }
}

void ServerController::onNetworkChanged()
{
    ZLV_LOG(2, kLog, "Network (hardware) configuration change detected");
    QList<ZlvNet::AddressInfo> adapters;
    listHostAdapterAddresses(adapters, kLog);
    // Stays unknown when no adapter address could be listed. With two addresses listed and neither
    // usable it becomes not usable; one usable address is enough for usable.
    quint32 hardware = ::IOChannel::HwStateUnknown;
    if (!adapters.isEmpty())
        hardware = usableHostAddresses(adapters).isEmpty() ? ::IOChannel::HwStateNotUsable : ::IOChannel::HwStateUsable;
    SetHardwareState(::IOChannel::ModeNetwork, hardware);
    // A report that was on its way when Stop came: the stopped server does not listen again.
    if (m_state != Started)
        return;
    if (entry(::IOChannel::ModeNetwork).connectionState != ::IOChannel::CnStateNotListening) {
        // The network changed under a running listener, so this computer's info is sent out again
        // instead of starting a second listen.
        if (m_computer.getUdpAgent()->IsStarted())
            m_computer.getUdpAgent()->GetWhoIsHere()->SendMyInfo();
        return;
    }
    ZLV_LOG(2, kLog, "Starting listening on network");
    // The connection state is left to NetListenStarted. If the listen fails it remains not
    // listening, and the next network report tries again.
    m_computer.startListen(::IOChannel::ModeNetwork);
}

} // namespace Relocor
