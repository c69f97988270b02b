#include "platform/communication/Listener.h"

#include <QSslSocket>

#include <unistd.h>

namespace Relocor {
namespace IOChannel {

void Listener::incomingConnection(qintptr descriptor)
{
    // A plain connection skips QSslSocket, which would copy every byte through a second socket.
    QTcpSocket* socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    addPendingConnection(socket);
}

} // namespace IOChannel
} // namespace Relocor
