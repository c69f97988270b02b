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
//   2. onNotify reads the text once into a P2V::Incoming (the packet, its connection and the
//      connection's session, made when the listener accepted it) and applies the login gate and
//      the check against the connection's version; clone stop and refused probes end there.
//   3. P2VCFGXml::receive settles the client's answers to the agent's own requests and queues a
//      request that has a handler in the XML server's table on the packet workers.
//   4. On a worker, the handler of its type (ServerPacketTable.cpp lists every type, each
//      migration request and operation its own entry) takes the P2V::Incoming, reads its
//      documents from the packet into its own copies, calls its concern and returns a P2V::Reply
//      (type, status, text, body; when it is due and whether the connection is dropped after
//      it); an operation returns its error record. The login a returning client presents
//      (handshake, authentication, what the client supports) is the login's (ServerLogin).
//   5. P2VCFGXml::serve makes the reply packet of what came back, and the reply, like every
//      packet the agent makes (request()), passes onPacketNotify as a P2V::Outgoing
//      (notifications of its type) to the one outbox, send(), which writes it once.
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
// What one connection says (its version, the handshake accepted on it, its capture selection,
// its cancellation) is kept in that connection's session (P2V::Session), never here: the computer keeps what is true of the host and
// the session of its one admitted client (clientSession), which the migration engine reads.
//
// It holds the listen servers and the current client under the server mutex; the rest of its state
// is split by concern, each owning its state and its lock: the login (ServerLogin), the migration
// (ServerMigration), the disk capture (ServerClone) and the Xen source (ServerXenSource). The
// handlers of the packet table call the concern they need.
//
// Lives on the thread that made it; the listen server's client callbacks also arrive directly on
// the server's I/O thread and are guarded by the server mutex. Lock order: migration mutex, then
// the base's own locks (leaves: the lists, the peer's compatibility and info), or the login's
// session mutex (a leaf); the server mutex, the clone mutex and the Xen mutex are taken alone
// (the Xen source's configuration lock is a leaf under the last). No packet
// goes out under any of them, and nothing that may wait (PAM, the user database, disks, a
// running migration step) runs under the server mutex or a leaf.

#include "agent/core/IUdpAgentHost.h"
#include "agent/core/P2VCFGServer.h"
#include "agent/core/ServerClone.h"
#include "agent/core/ServerLogin.h"
#include "agent/core/ServerMigration.h"
#include "agent/core/ServerPacketTable.h"
#include "agent/core/ServerXenSource.h"
#include "agent/core/UdpServerAgent.h"
#include "common/SmartPtr.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/communication/IOChannelServer.h"

#include <atomic>
#include <mutex>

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
    // What a refused login costs, whoever refused it: its answer goes out this long after it,
    // and its address is refused unchecked meanwhile.
    static constexpr int kRefusalDelayMs = ServerLogin::kRefusalDelayMs;
    // Before its login a connection sends no frame larger than this (a handshake is a few KiB)...
    static constexpr quint32 kPreLoginFrameLimit = 64 << 10;
    // ...and is dropped when it has not logged in this long after it was accepted, whether it
    // ran or waited for its turn meanwhile. The environment variable ZLV_AGENT_LOGIN_DEADLINE
    // (seconds, 1 to 3600) sets another.
    static constexpr int kDefaultLoginDeadlineMs = 30000;
    static int loginDeadlineMs();

    explicit CNetServerComputer(QObject* parent = nullptr);
    ~CNetServerComputer() override;

    // Listening is asked for here and reported by notifications 50 to 53. Set the listen
    // address, port, disk-clone port and security level of the base first.
    void startListen(IOChannel::Mode mode);
    void stopListen(IOChannel::Mode mode);

    // Whether clients of that mode must log in; both are required until a creator says otherwise.
    void setAuthRequired(IOChannel::Mode mode, bool required) { m_login.setAuthRequired(mode, required); }
    bool isAuthRequired(IOChannel::Mode mode) const { return m_login.isAuthRequired(mode); }
    // Whether the UDP discovery endpoint is started and stopped with the network listener; takes
    // effect at the next start or stop.
    void setUdpAgentEnabled(bool enabled);
    bool isUdpAgentEnabled() const;
    Relocor::UDP::ServerAgent* getUdpAgent() const { return m_udpAgent.get(); }
    CPasscodeAuthKey& getPasscodeAuthKey() { return m_login.passcodeKey(); }

    // What the UDP endpoint announces: host name, busy flag, modes, handshake version, the network
    // listener's certificate fingerprint and port.
    Relocor::UDP::HostInfo GetHostInfo() const override;
    NET_TYPE GetNetType() const override;
    CPasscodeAuthKey& GetPasscodeAuthKey() override { return m_login.passcodeKey(); }

    SmartPtr<Relocor::IOChannel::Service::Manager> getServiceManager() const override;
    // The current client's mode decides; the network's while there is none.
    bool isClientLoginRequired() const override;
    P2VCFGServer* getXmlServer() const;
    // The mode of the current client; false when there is none.
    bool getClientMode(IOChannel::Mode& mode) const;
    // The port the network listener is bound to while it listens (the system's choice for port 0),
    // else 0.
    quint16 getBoundListenPort() const;

    // The concerns of the server computer, each with its state and its lock.
    ServerLogin& login() { return m_login; }
    ServerMigration& migration() { return m_migration; }

    // Every packet type and what the agent does with it (ServerPacketTable.cpp), in type order; the
    // XML server's handler table is filled from it.
    static const std::vector<ServerPacket>& packetTable();

    // The handlers of the client's requests, named in the packet table. Each reads the request's
    // documents into its own copies and returns its reply.
    P2V::Reply handleHandShake(const P2V::Incoming& request);
    P2V::Reply handleCredentials(const P2V::Incoming& request);
    P2V::Reply handleUserDataSize(const P2V::Incoming& request);
    P2V::Reply handleBatteryCheck(const P2V::Incoming& request);
    P2V::Reply handleDocItemsTree(const P2V::Incoming& request);
    // Operation 29: the Xen virtual machine named by the general name is laid out as the source;
    // an abort on the request's connection meanwhile cancels it.
    ErrorRecord takeXenSource(const P2V::Incoming& request);
    // Operation 24: the request's connection cancels what it has running (its session's
    // cancellation), a disk capture's clone (notification 24, once per capture) and the migration.
    ErrorRecord abort(const P2V::Incoming& request);
    // Operation 33 (and the end of 24): a migration is interrupted and cancelled.
    ErrorRecord abortMigration(const P2V::Incoming& request);
    void rsmMigProgress(quint32 done, quint32 total) override;

    // What the disk capture's clone thread reports (through ServerClone): a disk cloned (packet 48,
    // and notification 22 after the capture's last), or a clone failed (packet 15, with its status
    // and, when it has some, its words, which the console hears too).
    void notifyDiskCloned(const QUuid& disk);
    void notifyCloneFailed(AgentStatus status, const QString& reason);
    // Adjusts a system of the Xen source being taken; nothing without one.
    void CorrectActiveOsFlag(CSystem* system);
    // The configuration of the Xen virtual machine last taken as the source.
    QString vmConfiguration() const { return m_xen.vmConfiguration(); }

    // The migration context's state (ServerMigration::State).
    quint32 migrationState() const { return m_migration.state(); }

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

signals:
    // A connection ended that an operator should hear about: the client's, or one before its login
    // whose request was not answered (Relocor::IOChannel::Server::sConnectionClosed). Emitted on
    // the listener's thread.
    void sConnectionClosed(const QString& peer, const QString& reason);
    // A disk capture's clone failed, for a cause with words (the client gets them in packet 15).
    void sCaptureFailed(quint32 status, const QString& reason);

protected:
    void customEvent(QEvent* event) override;

    // Interrupts the migration context: a ready one at once (notification 31), a running step
    // after it has ended; both are left interrupted.
    void interruptMigration(AgentStatus status);
    // Thaws at once every file system frozen for a copy: a copy that stops waits for nothing
    // before its source is writable again (the copy learns it at its next read, and says why in
    // its failure: `why` is a string that lives as long as the program).
    void thawSource(const char* why);
    void cancelMigration() { m_migration.cancel(); }
    // Opens the disk-clone acceptor for the disks of the capture request unless it is open, and
    // answers the request with the port (none when it could not be opened).
    void startCloneThread(const P2V::Incoming& request);
    void stopCloneThread();

    // The context a begin request makes: block devices of a Xen virtual machine (102) or this
    // computer (75).
    virtual CRsmMigServerCtx* newMigrationContext(bool blockDevices);
    // The Xen virtual machine of that name (its provider, owned by the caller), or null.
    virtual IXenVmProvider* createXenVmProvider(const QString& vmName);

private:
    using ServerPtr = SmartPtr<Relocor::IOChannel::Server>;

    void addPacketHandlers(PacketHandlerTable& table);

    // Makes the connection of an accepted login the client of the network listener; false when
    // it has gone or another client is served.
    bool admitClient(const Relocor::IOChannel::LinkRef& connection);
    ServerPtr& listenServer(IOChannel::Mode mode);
    // Takes the listen server of that mode out of its slot (under the server mutex) for the
    // caller to let go once the mutex is released: its destruction waits for its I/O thread,
    // which may be waiting for the mutex in a direct callback.
    ServerPtr takeListenServer(IOChannel::Mode mode);
    void connectListenServer(Relocor::IOChannel::Server* server);
    void announce();

    // Sends an agent packet to the current client.
    void sendRequest(NOTIFICATION_WORKING notification, PACKET_TYPE type, const QHash<QString, QVariant>& params);

    std::atomic<bool> m_bUdpAgentEnabled{true};
    SmartPtr<Relocor::UDP::ServerAgent> m_udpAgent;
    mutable std::recursive_mutex m_serverMutex;
    ServerPtr m_netServer;
    ServerPtr m_usbServer;
    ServerPtr m_clientServer;
    // The listen server the services talk through; null when they talk through none.
    Relocor::IOChannel::Server* m_pChannelServer = nullptr;
    SmartPtr<Relocor::IOChannel::Service::Manager> m_serviceManager;

    ServerLogin m_login;
    ServerMigration m_migration;
    ServerClone m_clone;
    ServerXenSource m_xen;
};
