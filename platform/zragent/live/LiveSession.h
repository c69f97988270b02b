#pragma once
// One migration's connection to the agent on the source computer: the IOChannel client, the XML
// requests it sends and the answers matched to them by number, and the notifications it raises
// on the migration. Its steps run one after another on its own thread, so that the calls which
// start them return at once.

#include "platform/agentmodel/P2VXML.h"
#include "platform/zragent/Model.h"
#include "platform/zragent/live/LiveAuth.h"
#include "platform/zragent/live/StepThread.h"

#include "common/ErrStatus.h"

#include <QHostAddress>
#include <QUuid>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Relocor {
namespace IOChannel {
class Client;
namespace Service {
class Manager;
}
namespace XmlCmd {
class Service;
}
namespace Rmdi {
class Service;
}
} // namespace IOChannel
} // namespace Relocor

namespace zrv {

struct LiveEndpoint {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 1622;
    quint32 securityLevel = 0;
    quint32 protocolVersion = 9;
    quint32 productType = 0;

    bool operator==(const LiveEndpoint& o) const
    {
        return address == o.address && port == o.port && securityLevel == o.securityLevel &&
               protocolVersion == o.protocolVersion && productType == o.productType;
    }
};

class LiveSession {
public:
    LiveSession(std::weak_ptr<SMigration> migration, LiveEndpoint endpoint);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // What a request's answer is made into, on the session's thread; its status ends the step.
    using AnswerHandler = std::function<err_status_t(const P2VXML& answer)>;

    // Steps started on the session's thread; each ends with its notification.
    void startConnect(LiveCredentials credentials = LiveCredentials());
    void startRequest(quint32 type, quint32 replyType, ZLV_INT32 notification, AnswerHandler onAnswer = nullptr);
    void startRequest(P2VXML request, quint32 replyType, ZLV_INT32 notification);
    // Asks for the computer's configuration (notification 5); takeSysCfg hands it over once.
    void startInitialize();
    std::shared_ptr<SSysCfg> takeSysCfg();
    // Forgets the configuration received and the agent's session: the next handshake opens a new one.
    void resetSession();
    // The connection is TLS at level 2, pinned to a certificate known before it was made.
    bool isSecure() const { return m_secure; }
    // Ends the connection now (notification 2 once per connection).
    void close();
    // Connected and logged in.
    bool isLoggedIn() const { return m_loggedIn; }
    const LiveEndpoint& endpoint() const { return m_endpoint; }

    // Sends one request and waits for its answer, at most timeoutMs (or until the connection
    // ends); the answer's status, or the failure. Any thread.
    err_status_t request(P2VXML& request, quint32 replyType, P2VXML* answer, int timeoutMs);

    // What the migration does with the agent's image requests (the reply's buffers to a request's)
    // and with its progress (done of total). Set before the migration starts.
    using ImageRequests = std::function<QVector<QByteArray>(const QVector<QByteArray>&)>;
    using Progress = std::function<void(quint64 done, quint64 total)>;
    void setMigrationHooks(ImageRequests images, Progress progress);

private:
    void connectStep(const LiveCredentials& credentials);
    // Sends one request and waits for its answer; the answer's status, or the failure.
    err_status_t exchange(P2VXML& request, quint32 replyType, P2VXML* answer, int timeoutMs);
    err_status_t handshake(const LiveCredentials& credentials);
    void onCommand(const QString& text);
    void onImageRequest(const QVector<QByteArray>& buffers, quint64 id);
    void onDisconnected();
    void notify(ZLV_INT32 notification, quint32 status);

    const std::weak_ptr<SMigration> m_migration;
    const LiveEndpoint m_endpoint;

    std::unique_ptr<Relocor::IOChannel::Service::Manager> m_services;
    Relocor::IOChannel::XmlCmd::Service* m_xml = nullptr;   // owned by m_services
    Relocor::IOChannel::Rmdi::Service* m_rmdi = nullptr;    // owned by m_services
    std::unique_ptr<Relocor::IOChannel::Client> m_client;
    std::atomic<bool> m_loggedIn{false};
    std::atomic<bool> m_secure{false};
    std::atomic<bool> m_disconnectNoted{true};

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<quint32, P2VXML> m_answers;
    std::shared_ptr<SSysCfg> m_sysCfg;   // received, not yet handed over
    quint32 m_number = 0;
    // The agent's session of this client, restored when it connects again.
    QUuid m_sessionId;
    ImageRequests m_images;
    Progress m_progress;
    bool m_linkDown = true;
    bool m_stop = false;
    StepThread m_steps;   // last: it starts once the rest is made
};

} // namespace zrv
