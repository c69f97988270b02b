#pragma once
// A TCP listener that hands out TLS-capable sockets when the connection is to run TLS.

#include <QTcpServer>

namespace Relocor {
namespace IOChannel {

class Listener : public QTcpServer {
public:
    Listener(bool tls, QObject* parent) : QTcpServer(parent), m_tls(tls) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const bool m_tls;
};

} // namespace IOChannel
} // namespace Relocor
