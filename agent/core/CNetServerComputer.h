#pragma once
// The agent's server computer: this computer as a migration client reaches it. It owns the listen
// server of the network mode (the USB cable mode is not served), the one current client, the
// IOChannel services and the XML command server, and reports what happens to them as local
// notifications through sNotification:
//
//     50 / 51  listen started or refused, network / USB cable (the status)
//     52 / 53  listen stopped (0x8000000)
//     54 / 55  client accepted (0x8000000)
//     56 / 57  current client disconnected (0x8000000)
//     24       a disk capture was aborted, once per capture (0)
//
// Its UDP discovery endpoint starts and stops with the network listener (when enabled) and announces
// the computer again whenever a client comes or goes; a passcode pairing leaves its one-time key in
// the passcode key store.
//
// Lives on the thread that made it; the listen server's client callbacks also arrive directly on
// the server's I/O thread and are guarded by the server mutex. Lock order: the documents mutex of
// the base may be held while the server mutex is taken (the packet handlers ask for the client),
// never the other way round.

#include "agent/core/CPasscodeAuthKey.h"
#include "agent/core/IUdpAgentHost.h"
#include "agent/core/P2VCFGServer.h"
#include "agent/core/UdpServerAgent.h"
#include "common/SmartPtr.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/communication/IOChannelServer.h"

#include <atomic>
#include <mutex>

class CNetServerComputer : public CNetComputer, public Relocor::IUdpAgentHost {
    Q_OBJECT
public:
    // The type code of a server computer.
    static constexpr quint32 kTypeCode = 5;
    // The network type and product the server computer announces to its peers.
    static constexpr NET_TYPE kNetType = 2;
    static constexpr quint32 kProductType = 1;
    // TCP ports of the agent: the IOChannel listener and the disk-clone acceptor.
    static constexpr quint16 kAgentPort = 1622;
    static constexpr quint16 kDiskClonePort = 1623;

    explicit CNetServerComputer(QObject* parent = nullptr);
    ~CNetServerComputer() override;

    // Listening is asked for here and reported by notifications 50 to 53. Set the listen
    // address, port, disk-clone port and security level of the base first.
    void startListen(IOChannel::Mode mode);
    void stopListen(IOChannel::Mode mode);

    // Whether clients of that mode must log in; both are required until a creator says otherwise.
    void setAuthRequired(IOChannel::Mode mode, bool required);
    bool isAuthRequired(IOChannel::Mode mode) const;
    // Whether the UDP discovery endpoint is started and stopped with the network listener; takes
    // effect at the next start or stop.
    void setUdpAgentEnabled(bool enabled);
    bool isUdpAgentEnabled() const;
    Relocor::UDP::ServerAgent* getUdpAgent() const { return m_udpAgent.get(); }
    CPasscodeAuthKey& getPasscodeAuthKey() { return m_passcodeAuthKey; }

    // What the UDP endpoint announces: host name, busy flag, modes, handshake version, the network
    // listener's certificate fingerprint and port.
    Relocor::UDP::HostInfo GetHostInfo() const override;
    NET_TYPE GetNetType() const override;
    CPasscodeAuthKey& GetPasscodeAuthKey() override { return m_passcodeAuthKey; }

    SmartPtr<Relocor::IOChannel::Service::Manager> getServiceManager() const override;
    // The current client's mode decides; the network's while there is none.
    bool isClientLoginRequired() const override;
    P2VCFGServer* getXmlServer() const;
    // The mode of the current client; false when there is none.
    bool getClientMode(IOChannel::Mode& mode) const;
    // The port the network listener is bound to while it listens (the system's choice for port 0),
    // else 0.
    quint16 getBoundListenPort() const;

    // The accepted session's handshake and authentication; read and changed under
    // documentsMutex().
    CHandShake& sessionHandShake() { return m_sessionHandShake; }
    CAuthInfo& sessionAuthInfo() { return m_sessionAuthInfo; }

public slots:
    void OnListenStarted(IOChannel::Mode mode, err_status_t status);
    void OnListenStopped(IOChannel::Mode mode);
    void OnClientConnected(IOChannel::Mode mode);
    void OnClientDisconnected(IOChannel::Mode mode);
    // On the listen server's I/O thread: the services follow the client before its first package.
    void OnClientConnectedDirect(IOChannel::Mode mode);
    void OnClientDisconnectedDirect(IOChannel::Mode mode);
    // A handshake accepted a new session (any migration of an earlier one is cancelled), or
    // returned to the accepted one.
    void onNewClientSession();
    void onRestoredClientSession();
    void slotNotifyCloneAbort();

protected:
    // The migration context and the clone thread. None exists before the migration handlers
    // land: these find nothing to interrupt, cancel or stop.
    void interruptMigration(err_status_t status);
    void cancelMigration();
    void stopCloneThread();

private:
    using ServerPtr = SmartPtr<Relocor::IOChannel::Server>;

    ServerPtr& listenServer(IOChannel::Mode mode);
    // Takes the listen server of that mode out of its slot (under the server mutex) for the
    // caller to let go once the mutex is released: its destruction waits for its I/O thread,
    // which may be waiting for the mutex in a direct callback.
    ServerPtr takeListenServer(IOChannel::Mode mode);
    void connectListenServer(Relocor::IOChannel::Server* server);
    void announce();

    std::atomic<bool> m_bUdpAgentEnabled{true};
    CPasscodeAuthKey m_passcodeAuthKey;
    SmartPtr<Relocor::UDP::ServerAgent> m_udpAgent;
    mutable std::recursive_mutex m_serverMutex;
    ServerPtr m_netServer;
    ServerPtr m_usbServer;
    ServerPtr m_clientServer;
    // The listen server the services talk through; null when they talk through none.
    Relocor::IOChannel::Server* m_pChannelServer = nullptr;
    SmartPtr<Relocor::IOChannel::Service::Manager> m_serviceManager;
    CHandShake m_sessionHandShake;
    CAuthInfo m_sessionAuthInfo;
    std::atomic<bool> m_bCloneAbortNotified{false};
    std::atomic<bool> m_bAuthRequiredNet{false};
    std::atomic<bool> m_bAuthRequiredUsb{false};
};
