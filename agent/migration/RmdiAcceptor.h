#pragma once
// The listening side of the remote-disk-image channel of a disk capture. Each connection stays
// pending until its first package, the identification; an identified client becomes a reader or a
// builder object, announced with sClientConnected and later sClientDisconnected. The server's
// signals arrive directly on its signal thread; receivers connect to ours queued, as the signals
// are emitted under the acceptor's lock. Log category "Rmdi".

#include "agent/migration/RmdiClient.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <mutex>

namespace Rmdi {

namespace IOSender = IOService::IOSender;
namespace IOSendJob = IOService::IOSendJob;
using IOService::IOPackage;

class Acceptor : public QObject {
    Q_OBJECT
public:
    // Makes the server (not listening yet) and connects to its signals. The routing table gives
    // the security level and the one peer address admitted.
    Acceptor(const IOService::IORoutingTable& routing, IOService::IOSender::Type type, const QString& host,
             quint32 port, QObject* parent = nullptr);
    ~Acceptor() override;

    // 1 when listening, any other value a failure.
    quint32 Listen();
    // Closes the listener and every connection; outstanding requests end at once.
    void StopListening();
    // Ask the server to drop the client's connection; the collections change with the server's
    // disconnection signal.
    bool DisconnectClient(const SmartPtr<Client::DiReader>& client);
    bool DisconnectClient(const SmartPtr<Client::DiBuilder>& client);
    QList<SmartPtr<Client::DiReader>> GetReaders();
    QList<SmartPtr<Client::DiBuilder>> GetBuilders();

signals:
    void sClientConnected(SmartPtr<Rmdi::Client::DiReader>);
    void sClientConnected(SmartPtr<Rmdi::Client::DiBuilder>);
    void sClientDisconnected(SmartPtr<Rmdi::Client::DiReader>);
    void sClientDisconnected(SmartPtr<Rmdi::Client::DiBuilder>);

private slots:
    void OnClientConnected(IOSender::Handle h);
    void OnClientDisconnected(IOSender::Handle h);
    void OnServerStateChanged(IOSender::State state);
    void OnClientStateChanged(IOSender::Handle h, IOSender::State state);
    void OnPackageReceived(IOSender::Handle h, SmartPtr<IOPackage> p);
    void OnResponsePackageReceived(IOSender::Handle h, IOSendJob::Handle job, SmartPtr<IOPackage> p);

private:
    void Identify(const IOSender::Handle& h, const SmartPtr<IOPackage>& p);
    bool SendReply(const IOSender::Handle& h, const SmartPtr<IOPackage>& request);

    // Guards the three collections; the connection, disconnection and package slots and the
    // accessors take it.
    std::recursive_mutex m_mutex;
    SmartPtr<IOService::IOServerInterface> m_server;
    QSet<QString> m_pending;
    QMap<QString, SmartPtr<Client::DiReader>> m_readers;
    QMap<QString, SmartPtr<Client::DiBuilder>> m_builders;
};

} // namespace Rmdi
