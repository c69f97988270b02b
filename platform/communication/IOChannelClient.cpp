/*
 * Runs the connecting end of a channel by splitting it between the caller's threads and one I/O
 * thread. Public calls post work to the Worker, which takes a TCP socket through to a Connection
 * and reports each outcome through Finish. Finish changes the state under m_mutex and wakes the
 * callers blocked in Connect or Disconnect. Incoming packages go straight from the Connection to
 * Dispatch on the I/O thread.
 */
#include "platform/communication/IOChannelClient.h"

#include "common/Logger.h"
#include "platform/communication/Connection.h"
#include "platform/communication/IoThread.h"

#include <QTcpSocket>

#include <chrono>

namespace Relocor {
namespace IOChannel {

class Client::Worker : public QObject {
public:
    explicit Worker(Client* q) : m_q(q) {}

    void Connect(const QHostAddress& address, quint16 port, const QByteArray& pin)
    {
        Connection::Security security;
        security.tls = m_q->m_level != ZLV_SECURITY_LEVEL_PLAIN;
        security.pin = pin;
        // TLS runs on the socket's descriptor once connected (Connection).
        QTcpSocket* socket = new QTcpSocket(this);
        m_socket = socket;
        connect(socket, &QTcpSocket::connected, this, [this, socket, security] {
            // Drops this worker's handlers, the error one included, before Connection takes the
            // socket over; later socket errors would otherwise be reported as failed connects and
            // delete the socket under it.
            socket->disconnect(this);
            m_socket = nullptr;
            Connection::Handlers handlers;
            handlers.established = [this](Connection* c) {
                // The link is set before Finish wakes Connect, so a caller that sees success
                // already has a link to send on.
                m_q->SetCurrentLink(c->link());
                m_q->Finish(Connected, AgentStatus::Success, c->peerFingerprint());
            };
            handlers.closed = [this](Connection* c, AgentStatus status) {
                const bool wasConnected = c->isEstablished();
                m_q->SetCurrentLink(nullptr);
                m_connection = nullptr;
                // Deletion waits for the event loop, so c can still be read below for its
                // fingerprint.
                c->deleteLater();
                m_q->Finish(Idle, wasConnected ? AgentStatus::Success : status, c->peerFingerprint());
                if (wasConnected)
                    emit m_q->sDisconnected();
            };
            handlers.package = [this](Connection* c, Package&& p) { m_q->Dispatch(c->link(), std::move(p)); };
            m_connection = new Connection(socket, Wire::RoleClient, security, std::move(handlers));
            m_connection->setParent(this);
            m_connection->Start();
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
            ZLV_LOG(0, "IOChannel", "Connecting failed: %s", qUtf8Printable(socket->errorString()));
            m_socket = nullptr;
            socket->deleteLater();
            m_q->Finish(Idle, agentStatus(Global::ErrConnectFailed), QByteArray());
        });
        socket->connectToHost(address, port);
    }

    void Close(AgentStatus status)
    {
        if (m_connection) {
            m_connection->Close(status, QStringLiteral("closed by the client"));
        } else if (m_socket) {
            // Disconnecting first keeps abort from reaching the handlers above, so Finish runs
            // once, from here.
            m_socket->disconnect(this);
            m_socket->abort();
            m_socket->deleteLater();
            m_socket = nullptr;
            m_q->Finish(Idle, status, QByteArray());
        }
    }

private:
    Client* m_q;
    QTcpSocket* m_socket = nullptr;
    Connection* m_connection = nullptr;
};

Client::Client(_ZLV_SECURITY_LEVEL level) : m_level(level), m_thread(new IoThread(QStringLiteral("IOChannel client")))
{
    m_thread->Start();
    // Created on the I/O thread so that the worker, its sockets and their signals belong to that
    // thread.
    m_thread->Post([this] { m_worker = new Worker(this); });
}

Client::~Client()
{
    m_thread->Stop([this] {
        delete m_worker;
        m_worker = nullptr;
    });
    SetCurrentLink(nullptr);
}

void Client::SetPinnedFingerprint(const QByteArray& sha256)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pin = sha256;
}

AgentStatus Client::Connect(const QHostAddress& address, quint16 port, int timeoutMs)
{
    QByteArray pin;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Check and change share one lock, so of two simultaneous callers only one goes on. The
        // pin is copied here too; a later change applies to the next attempt.
        if (m_state != Idle)
            return agentStatus(Global::ErrAlreadyConnected);
        m_state = Connecting;
        pin = m_pin;
    }
    m_thread->Post([this, address, port, pin] { m_worker->Connect(address, port, pin); });
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_state != Connecting; })) {
        lock.unlock();
        m_thread->Post([this] { m_worker->Close(agentStatus(Global::ErrConnectFailed)); });
        lock.lock();
        // This wait has no time limit: the call returns only once the worker has reported an end,
        // so it can outlast timeoutMs.
        m_cv.wait(lock, [this] { return m_state != Connecting; });
    }
    return m_result;
}

void Client::Disconnect()
{
    m_thread->Post([this] { m_worker->Close(AgentStatus::Success); });
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once when already Idle; the posted Close then finds nothing to close.
    m_cv.wait(lock, [this] { return m_state == Idle; });
}

bool Client::IsConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == Connected;
}

QByteArray Client::GetPeerFingerprint() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peerFingerprint;
}

void Client::Finish(State state, AgentStatus status, const QByteArray& fingerprint)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the outcome of an attempt is kept: Connecting to Connected stores Success, and the
        // later change to Idle leaves it alone.
        if (m_state == Connecting)
            m_result = status;
        m_state = state;
        // An attempt that fails before any certificate is seen passes an empty value, and the last
        // known fingerprint stays.
        if (!fingerprint.isEmpty())
            m_peerFingerprint = fingerprint;
    }
    m_cv.notify_all();
}

} // namespace IOChannel
} // namespace Relocor
