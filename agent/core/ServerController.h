#pragma once
// The agent's server object: owns the server computer and the hardware monitor and turns their
// events into one server state, per-mode hardware and connection states and a forwarded stream
// of the computer's notifications. Lives on the thread that made it (the main thread); the
// computer and the monitor reach it through queued connections only.

#include "agent/core/CNetServerComputer.h"
#include "agent/core/HwMonitor.h"
#include "platform/communication/IOChannelTypes.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>

namespace Relocor {

class PasscodeAgent;

class ServerController : public QObject {
    Q_OBJECT
public:
    enum State : quint32 {
        Started = 0,
        Stopping = 1,
        Stopped = 2,
    };
    Q_ENUM(State)

    using States = QMap<IOChannel::Mode, IOChannel::StateDesc>;

    static constexpr int kStopCheckMs = 100;

    // Network and USB cable, no hardware, not listening.
    static States DefaultStates();

    explicit ServerController(QObject* parent = nullptr);
    ~ServerController() override;

    // Set before Start; each goes to the computer.
    void SetAuthRequired(IOChannel::Mode mode, bool required);
    void SetListenAddress(const QHostAddress& address, quint16 port);
    void SetRmdiPort(quint16 port);
    void SetSecurityLevel(_ZLV_SECURITY_LEVEL level);
    void SetUdpAgentEnabled(bool enabled);

    State GetState() const { return m_state; }
    CNetServerComputer* GetComputer() { return &m_computer; }
    // What the computer is to its peer (a copy), and its modes and product, which may be set while
    // it serves.
    const PeerInfo GetPeerInfo() const { return m_computer.peerInfo(); }
    void SetPeerModes(quint32 modes);
    void SetPeerProductType(quint32 productType);
    PasscodeAgent* GetPasscodeAgent() const;
    IOChannel::StateDesc GetStateDesc(IOChannel::Mode mode) const;
    // The folders this computer offers for its own copy.
    QStringList DestinationPathList() const { return m_computer.GetDestinationPathList(); }

    // Starts the hardware checks of those modes (listening follows the network's first report);
    // false unless Stopped.
    bool Start(const QList<IOChannel::Mode>& modes);
    // Stops the checks and the listeners; Stopped follows once no mode listens. False unless
    // Started.
    bool Stop();

signals:
    void sStateChanged(ServerController::State state);
    void sIOChnlHwChanged(IOChannel::StateDesc state);
    void sIOChnlCnChanged(IOChannel::StateDesc state);
    void sNotification(NOTIFICATION_WORKING type, quint32 error);

public slots:
    void onIOChnlHwChanged(IOChannel::Mode mode);
    void onNotification(NOTIFICATION_WORKING type, quint32 error);
    void CheckIfStopped();

private:
    IOChannel::StateDesc& entry(IOChannel::Mode mode);
    void SetState(State state);
    void SetConnectionState(IOChannel::Mode mode, quint32 state);
    void SetHardwareState(IOChannel::Mode mode, quint32 state);
    void onNetworkChanged();

    State m_state = Stopped;
    QTimer m_stopCheckTimer;
    CNetServerComputer m_computer;
    IOChannel::HwMonitor m_monitor;
    States m_states;
};

} // namespace Relocor
