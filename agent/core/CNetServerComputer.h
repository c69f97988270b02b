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
//     22       the last disk of a capture was cloned (0)
//     21       a handshake was answered (its status)
//     31       a ready migration was interrupted (the status), and migration progress
//     62 / 63  credentials check / power check answered (the status)
//     90       the documents tree was asked for (0x8B17065)
//
// How a packet travels through the agent:
//   1. The listen server's I/O thread reads a frame; the XML command service hands its text to
//      P2VCFGServer::onNotify on this computer's thread.
//   2. onNotify reads the text once into a P2V::Incoming (the packet and its connection) and
//      applies the login gate and the version check; clone stop and refused probes end there.
//   3. P2VCFGXml::receive settles the client's answers to the agent's own requests and queues a
//      request that has a handler in the XML server's table on the packet workers.
//   4. On a worker, the handler of its type (ServerPacketTable.cpp lists every type) reads its
//      documents from the packet and assembles a typed reply in a CBaseXmlParser.
//   5. The reply, like every packet the agent makes (request()), passes onPacketNotify as a
//      P2V::Outgoing (notifications of its type) to the one outbox, send(), which writes it once.
//
// It answers the client's requests on the packet workers (handshake and login, credentials,
// power, documents tree, user data size, system configuration, the resumable migration packets,
// and the operations abort, migration start and Xen source), runs the disk clone thread of a
// disk capture, and takes a stopped Xen virtual machine's disks as the source on request.
//
// Its UDP discovery endpoint starts and stops with the network listener (when enabled) and announces
// the computer again whenever a client comes or goes; a passcode pairing leaves its one-time key in
// the passcode key store.
//
// Lives on the thread that made it; the listen server's client callbacks also arrive directly on
// the server's I/O thread and are guarded by the server mutex. Lock order: migration mutex, then
// the documents mutex of the base; the server mutex, the clone mutex and the Xen mutex are taken
// alone. No packet goes out under any of them, and nothing that may wait (PAM, the user
// database, disks, a running migration step) runs under the server or the documents mutex.

#include "agent/core/CPasscodeAuthKey.h"
#include "agent/core/ClientAuth.h"
#include "agent/core/IUdpAgentHost.h"
#include "agent/core/LoginThrottle.h"
#include "agent/migration/IXenVmProvider.h"
#include "agent/core/P2VCFGServer.h"
#include "agent/core/UdpServerAgent.h"
#include "common/SmartPtr.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/communication/IOChannelServer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class CCloneDiskThread;
class CRsmMigServerCtx;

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
    // What a refused login costs its connection, whoever refused it.
    static constexpr int kRefusalDelayMs = 2000;
    // Before its login a connection sends no frame larger than this (a handshake is a few KiB)...
    static constexpr quint32 kPreLoginFrameLimit = 64 << 10;
    // ...and is dropped when it has not logged in this long after it was accepted. The
    // environment variable ZLV_AGENT_LOGIN_DEADLINE (seconds, 1 to 3600) sets another.
    static constexpr int kDefaultLoginDeadlineMs = 30000;
    static int loginDeadlineMs();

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

    // The handlers of the client's requests, set into the XML server's table by
    // addPacketHandlers (ServerPacketTable.cpp, where every packet type is listed).
    void handleHandShake(CBaseXmlParser& parser);
    void handleCredentials(CBaseXmlParser& parser);
    void handleUserDataSize(CBaseXmlParser& parser);
    void handleBatteryCheck(CBaseXmlParser& parser);
    void handleDocItemsTree(CBaseXmlParser& parser);
    void handleMigration(CBaseXmlParser& parser);
    // Operation 29: the Xen virtual machine named by the general name is laid out as the source.
    // Throws, with the error record filled, on failure.
    void takeXenSource();
    // Operations 24 and 33: a migration is interrupted and cancelled.
    void abortMigration();
    void rsmMigProgress(quint32 done, quint32 total) override;

    // How a client logs in: see ClientAuth.h. `newSession`: the handshake opens a session
    // (passcode: the one-time key), else it returns to the accepted one (passcode: the accepted
    // session's strings).
    err_status_t validateAuthInfo(CAuthInfo& peer, bool newSession);
    // Whether PAM serves the agent's service: 0x8000000, or 0x8B1A006.
    err_status_t checkAuthModule();

    // The disk clone thread: results from it, and the one client it admits.
    void notifyDiskCloned(const QUuid& disk) override;
    void notifyCloneFailed() override;
    QHostAddress cloneClientAddress() const override;
    void CorrectActiveOsFlag(CSystem* system) override;

    // The migration context's state (0 without a context).
    enum MigrationState : quint32 {
        MigNone = 0,
        MigReady = 2,
        MigStepRunning = 3,
        MigInterrupted = 4,
        MigFinishing = 5,
        MigCancelling = 6,
    };
    quint32 migrationState() const;

    // Folders where a virtual machine made of this computer may go: mount points of writable file
    // systems on disks other than the root's and the migrated ones (those the disk API's setting
    // ZLV_KESTRUNE_DISKS names). Possibly empty.
    QStringList GetDestinationPathList() const;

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
    void customEvent(QEvent* event) override;

    // Interrupts the migration context: a ready one at once (notification 31), a running step
    // after it has ended; both are left interrupted.
    void interruptMigration(err_status_t status);
    // Cancels and deletes the migration context, after its running step.
    void cancelMigration();
    void startCloneThread();
    void stopCloneThread();

    // The context a begin request makes: block devices of a Xen virtual machine (102) or this
    // computer (75).
    virtual CRsmMigServerCtx* newMigrationContext(bool blockDevices);
    // The Xen virtual machine of that name (its provider, owned by the caller), or null.
    virtual IXenVmProvider* createXenVmProvider(const QString& vmName);

    void createXenIComputer();
    void initXenLayouts();
    void releaseXenSource();

private:
    using ServerPtr = SmartPtr<Relocor::IOChannel::Server>;

    void addPacketHandlers(PacketHandlerTable& table);

    ServerPtr& listenServer(IOChannel::Mode mode);
    // Takes the listen server of that mode out of its slot (under the server mutex) for the
    // caller to let go once the mutex is released: its destruction waits for its I/O thread,
    // which may be waiting for the mutex in a direct callback.
    ServerPtr takeListenServer(IOChannel::Mode mode);
    void connectListenServer(Relocor::IOChannel::Server* server);
    void announce();

    // Handshake: a refusal shuts the connection's login gate, and the fifth drops it.
    void refuseLogin(const Relocor::IOChannel::LinkRef& connection);
    // Runs `check` on a login from `from` under the limit of refusals per address and makes every
    // refusal cost kRefusalDelayMs. Call without any lock held.
    err_status_t checkLogin(CAuthInfo& peer, const QHostAddress& from,
                            const std::function<err_status_t(CAuthInfo&)>& check);
    // Migration packets; called under the migration mutex.
    err_status_t checkMigrationSession(CBaseXmlParser& parser);
    err_status_t beginMigration(CBaseXmlParser& parser, bool blockDevices);
    err_status_t migrateNextItem(std::unique_lock<std::mutex>& lock);
    err_status_t cancelMigrationRequest(std::unique_lock<std::mutex>& lock);
    // Waits while a step runs, releasing the migration mutex meanwhile.
    void waitForStep(std::unique_lock<std::mutex>& lock);
    void deleteMigrationContext();
    // Sends an agent packet to the current client.
    void sendRequest(NOTIFICATION_WORKING notification, PACKET_TYPE type, const QHash<QString, QVariant>& params);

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
    // The address of the client whose handshake was accepted on the current connection.
    QHostAddress m_loggedInClient;

    std::mutex m_cloneMutex;
    CCloneDiskThread* m_pCloneThread = nullptr;
    std::atomic<bool> m_bCloneAbortNotified{false};

    // Steps end with notify_all: a cancel and an interrupt may wait for one step together.
    mutable std::mutex m_migMutex;
    std::condition_variable m_migStepEnded;
    CRsmMigServerCtx* m_pMigCtx = nullptr;
    quint32 m_nMigState = MigNone;

    std::atomic<bool> m_bAuthRequiredNet{false};
    std::atomic<bool> m_bAuthRequiredUsb{false};
    // Taken alone: a check reads files and the user database.
    std::mutex m_localCredentialsMutex;
    CLocalCredentials m_localCredentials;
    LoginThrottle m_loginThrottle;

    // Held for the whole run of operation 29.
    std::mutex m_xenMutex;
    IXenVmProvider* m_pXenProvider = nullptr;
};
