#pragma once
// The XML command service (id 0): one command, a UTF-8 XML text, per package.

#include "platform/communication/ServiceManager.h"

#include <QObject>
#include <QString>

namespace Relocor {
namespace IOChannel {
namespace XmlCmd {

class Service : public QObject, public IOChannel::Service::Base {
    Q_OBJECT
public:
    static constexpr quint16 kId = Wire::ServiceXmlCmd;

    Service();

    quint16 GetId() const override { return kId; }
    // Thread-safe; waits while the connection's send queue is full. Goes to `to`, or to the
    // current client when `to` is empty. ErrMigrationDisconnected without a client or when it
    // leaves meanwhile, ErrPackageTooLarge above 16 MiB.
    AgentStatus SendCommand(const QString& command, const LinkRef& to = LinkRef());

    void OnPackage(Package&& package, const LinkRef& from) override;

signals:
    // Emitted on the channel's I/O thread, once per command, in the order they were sent; `from`
    // is the connection the command came on.
    void sCommandReceived(const QString& command, const Relocor::IOChannel::LinkRef& from);
};

} // namespace XmlCmd
} // namespace IOChannel
} // namespace Relocor
