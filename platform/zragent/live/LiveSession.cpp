#include "platform/zragent/live/LiveSession.h"

#include "platform/zragent/Library.h"
#include "platform/zragent/live/LiveSysCfg.h"

#include "platform/agentmodel/CAuthInfo.h"
#include "platform/agentmodel/CHandShake.h"
#include "platform/agentmodel/CSysConfig.h"
#include "platform/agentmodel/CompatibilityInfo.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/agentmodel/PeerInfo.h"
#include "platform/communication/IOChannelClient.h"
#include "platform/communication/RmdiService.h"
#include "platform/communication/XmlCmdService.h"

#include "common/Logger.h"

#include <QFile>
#include <QtEndian>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

constexpr int kConnectTimeoutMs = 15000;
// The agent answers every request it serves; a step that takes longer has lost its agent.
constexpr int kAnswerTimeoutMs = 120000;
// The notification of the agent's migration progress packets.
constexpr quint32 kMigrationProgress = 31;
// Our own network type in the peer information.
constexpr quint32 kNetType = 2;

QString userName(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

// Writes the agent's check text into the check file it made for us. The file must be ours and
// plain: a path that leads elsewhere gets nothing.
bool writeCheckFile(const QString& path, const QByteArray& data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        log_release("", kCategory, 0, "Error: Unable to open the check file '%s' (errno %d)", qUtf8Printable(path), errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && ftruncate(fd, 0) == 0;
    for (qint64 done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        log_release("", kCategory, 0, "Error: Unable to write the check file '%s'", qUtf8Printable(path));
    return ok;
}

template <typename Doc>
bool readBody(const P2VXML& packet, const QString& tag, Doc& document)
{
    QDomElement element = packet.bodyElement(tag);
    return !element.isNull() && document.readXml(&element, QString(), false) == ZLV_S_OK;
}

} // namespace

LiveSession::LiveSession(std::weak_ptr<SMigration> migration, LiveEndpoint endpoint)
    : m_migration(std::move(migration)), m_endpoint(std::move(endpoint))
{
    m_services.reset(new Relocor::IOChannel::Service::Manager);
    m_xml = new Relocor::IOChannel::XmlCmd::Service;
    m_services->RegService(SmartPtr<Relocor::IOChannel::Service::Base>(m_xml));
    m_rmdi = new Relocor::IOChannel::Rmdi::Service;
    m_services->RegService(SmartPtr<Relocor::IOChannel::Service::Base>(m_rmdi));
    m_rmdi->SetPackageHandler([this](Relocor::IOChannel::Package&& package) {
        if (!package.responseTo)
            onImageRequest(package.buffers, package.id);
    });
    m_client.reset(new Relocor::IOChannel::Client(_ZLV_SECURITY_LEVEL(m_endpoint.securityLevel)));
    QObject::connect(m_xml, &Relocor::IOChannel::XmlCmd::Service::sCommandReceived,
                     [this](const QString& text, const Relocor::IOChannel::LinkRef&) { onCommand(text); });
    QObject::connect(m_client.get(), &Relocor::IOChannel::Client::sDisconnected, [this] { onDisconnected(); });
    m_services->SetChannel(m_client.get());
}

LiveSession::~LiveSession()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    close();
    m_steps.stop();
    m_services->ResetChannel();
}

void LiveSession::notify(ZLV_INT32 notification, quint32 status)
{
    if (const std::shared_ptr<SMigration> migration = m_migration.lock()) {
        std::vector<EventValue> params{{uint64_t(notification), nullptr}, {status, nullptr}};
        library().events().post(migration, std::make_shared<Event>(ZRV_EVENT_MIGRATION_NOTIFY, std::move(params)), 0);
    }
}

void LiveSession::startConnect(LiveCredentials credentials)
{
    m_steps.post([this, credentials] { connectStep(credentials); });
}

void LiveSession::startRequest(quint32 type, quint32 replyType, ZLV_INT32 notification, AnswerHandler onAnswer)
{
    m_steps.post([this, type, replyType, notification, onAnswer] {
        P2VXML request;
        request.setPacketType(type);
        P2VXML answer;
        err_status_t status =
            m_loggedIn ? exchange(request, replyType, &answer, kAnswerTimeoutMs) : Global::ErrMigrationDisconnected;
        if (status == Global::ErrorSuccess && onAnswer)
            status = onAnswer(answer);
        notify(notification, status);
    });
}

void LiveSession::startRequest(P2VXML request, quint32 replyType, ZLV_INT32 notification)
{
    m_steps.post([this, request, replyType, notification]() mutable {
        const err_status_t status =
            m_loggedIn ? exchange(request, replyType, nullptr, kAnswerTimeoutMs) : Global::ErrMigrationDisconnected;
        notify(notification, status);
    });
}

void LiveSession::startInitialize()
{
    startRequest(P2V::PT_SYSTEM_CONFIG, P2V::PT_SYSTEM_CONFIG_REPLY, MN_INITIALIZE_COMPUTER, [this](const P2VXML& answer) {
        CSysConfig config;
        if (!readBody(answer, QStringLiteral("SysConfig"), config)) {
            log_release("", kCategory, 0, "Error: The agent's answer holds no system configuration");
            return err_status_t(Global::ErrorFailed);
        }
        std::shared_ptr<SSysCfg> sysCfg = MakeSysCfg(config);
        log_release("", kCategory, 2, "System configuration of '%s': %d disks, %d volumes, %d systems",
                    qUtf8Printable(config.getHostName()), int(config.m_lstSysDisk.size()),
                    int(config.m_lstSysVolume.size()), int(config.m_lstSystem.size()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sysCfg = std::move(sysCfg);
        return err_status_t(Global::ErrorSuccess);
    });
}

std::shared_ptr<SSysCfg> LiveSession::takeSysCfg()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_sysCfg);
}

void LiveSession::resetSession()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sysCfg.reset();
    m_sessionId = QUuid();
}

void LiveSession::connectStep(const LiveCredentials& credentials)
{
    close();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.clear();
    }
    // The certificate this agent showed before, or that a pairing proved; else the first one seen
    // is kept for the next connections.
    const QByteArray pin = Pins::get(m_endpoint.address, m_endpoint.port);
    m_client->SetPinnedFingerprint(pin);
    const err_status_t connected = toErrStatus(m_client->Connect(m_endpoint.address, m_endpoint.port, kConnectTimeoutMs));
    m_secure = connected == Global::ErrorSuccess && m_endpoint.securityLevel == ZLV_SECURITY_LEVEL_TLS_HIGH && !pin.isEmpty();
    if (connected == Global::ErrorSuccess && pin.isEmpty() && m_endpoint.securityLevel != 0)
        Pins::set(m_endpoint.address, m_endpoint.port, m_client->GetPeerFingerprint());
    log_release("", kCategory, 2, "Connection to %s:%u: 0x%X", qUtf8Printable(m_endpoint.address.toString()),
                m_endpoint.port, connected);
    if (connected == Global::ErrorSuccess) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A loss from here on is reported, unless the connection is gone already.
        m_linkDown = !m_client->IsConnected();
        m_disconnectNoted = m_linkDown;
    }
    notify(MN_CONNECT, connected);
    if (connected != Global::ErrorSuccess)
        return;
    const err_status_t status = handshake(credentials);
    m_loggedIn = status == Global::ErrorSuccess;
    if (!m_loggedIn) {
        // A refused login's connection serves nothing more, and the agent drops a connection that
        // does not log in soon: the next attempt connects anew, however long the user takes to
        // type, and the end of this one is no lost connection.
        m_disconnectNoted = true;
        close();
    }
    notify(MN_HANDSHAKE, status);
}

// Local credentials of our own user: the agent names a check file only that user can write and
// the text to put there, and takes the second handshake once the file holds it.
err_status_t LiveSession::handshake(const LiveCredentials& credentials)
{
    CAuthInfo auth;
    const bool local = credentials.type != ZRV_AUTH_TYPE_PASSWORD && credentials.type != ZRV_AUTH_TYPE_PASSCODE;
    if (local) {
        auth.setAuthType(2);
        auth.setUserId(int(getuid()));
        auth.setUserName(userName(getuid()));
    } else {
        fillPasswordOrPasscode(credentials, m_secure, auth);
    }
    PeerInfo self(kNetType, m_endpoint.productType);
    self.setModes(1);
    // Our images are plain copies of the disks: GPT disks stay GPT.
    CompatibilityInfo compatibility;
    compatibility.addSupportedPacket(P2V::PT_GPT_TO_GPT);
    QUuid session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_sessionId;
    }
    for (int stage = 1; stage <= 2; ++stage) {
        P2VXML request;
        request.setPacketType(P2V::PT_HANDSHAKE);
        request.setBodyDocument(CHandShake(m_endpoint.protocolVersion, session));
        request.setBodyDocument(auth);
        request.setBodyDocument(compatibility);
        request.setBodyDocument(self);
        P2VXML answer;
        const err_status_t status = exchange(request, P2V::PT_HANDSHAKE_REPLY, &answer, kAnswerTimeoutMs);
        if (status == Global::ErrHandshakeSession && !session.isNull()) {
            // The agent no longer knows our session: start a new one.
            log_release("", kCategory, 1, "The agent does not know session %s; a new one starts",
                        qUtf8Printable(session.toString()));
            session = QUuid();
            --stage;
            continue;
        }
        if (status == Global::ErrorSuccess) {
            CHandShake accepted;
            if (readBody(answer, QStringLiteral("HandShake"), accepted) && !accepted.getSessionId().isNull()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sessionId = accepted.getSessionId();
            }
        }
        if (!local || status != Global::ErrLocalCredentialsStage2 || stage == 2)
            return status;
        CAuthInfo check;
        if (!readBody(answer, QStringLiteral("AuthInfo"), check) || check.getCheckData().isEmpty() ||
            check.getCheckFilePath().isEmpty() || !writeCheckFile(check.getCheckFilePath(), check.getCheckData().toUtf8()))
            return Global::ErrLocalCredentialsRefused;
        auth.setCheckData(check.getCheckData());
        auth.setCheckFilePath(check.getCheckFilePath());
    }
    return Global::ErrLocalCredentialsRefused;
}

err_status_t LiveSession::request(P2VXML& request, quint32 replyType, P2VXML* answer, int timeoutMs)
{
    return m_loggedIn ? exchange(request, replyType, answer, timeoutMs) : err_status_t(Global::ErrMigrationDisconnected);
}

void LiveSession::setMigrationHooks(ImageRequests images, Progress progress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_images = std::move(images);
    m_progress = std::move(progress);
}

err_status_t LiveSession::exchange(P2VXML& request, quint32 replyType, P2VXML* answer, int timeoutMs)
{
    quint32 number;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        number = ++m_number;
    }
    request.setPacketVersion(QString::number(m_endpoint.protocolVersion));
    request.setPacketSubmit(PACKET_SUBMIT_REQUEST);
    request.setPacketNumber(number);
    const AgentStatus sent = m_xml->SendCommand(request.xmlDocumentString());
    if (sent != Global::ErrorSuccess)
        return toErrStatus(sent);
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool came = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return m_linkDown || m_stop || m_answers.count(number); });
    const auto it = m_answers.find(number);
    if (it == m_answers.end())
        return came ? Global::ErrMigrationDisconnected : Global::ErrResponseTimeout;
    P2VXML reply = std::move(it->second);
    m_answers.erase(it);
    lock.unlock();
    if (reply.packetType() != replyType) {
        log_release("", kCategory, 0, "Error: The agent answered request %u with type %u", request.packetType(),
                    reply.packetType());
        return Global::ErrorFailed;
    }
    if (answer)
        *answer = reply;
    return reply.errorCode();
}

// On the connection's I/O thread.
void LiveSession::onCommand(const QString& text)
{
    P2VXML packet;
    if (!packet.loadXML(text))
        return;
    if (packet.packetType() == P2V::PT_PROGRESS) {
        Progress progress;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            progress = m_progress;
        }
        bool doneOk = false, totalOk = false;
        const quint64 done = packet.param(QStringLiteral("done")).toULongLong(&doneOk);
        const quint64 total = packet.param(QStringLiteral("total")).toULongLong(&totalOk);
        if (progress && doneOk && totalOk && packet.notification() == kMigrationProgress)
            progress(done, total);
        return;
    }
    if (packet.packetSubmit() == PACKET_SUBMIT_ANSWER) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers[packet.packetNumber()] = packet;
        }
        m_cv.notify_all();
        return;
    }
    // The agent's own requests are acknowledged; its notice that it stops serving us is followed
    // by the end of the connection.
    P2VXML ack;
    ack.setPacketType(packet.packetType());
    ack.setPacketVersion(packet.packetVersion());
    ack.setPacketSubmit(PACKET_SUBMIT_ANSWER);
    ack.setNotification(packet.notification());
    ack.setPacketNumber(packet.packetNumber());
    // Only a lost connection stops an acknowledgement, and onDisconnected() takes care of that.
    static_cast<void>(m_xml->SendCommand(ack.xmlDocumentString()));
}

// On the connection's I/O thread: requests for images nobody keeps are refused.
void LiveSession::onImageRequest(const QVector<QByteArray>& buffers, quint64 id)
{
    ImageRequests images;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        images = m_images;
    }
    Relocor::IOChannel::Package reply;
    reply.service = Relocor::IOChannel::Rmdi::Service::kId;
    reply.responseTo = id;
    if (images) {
        reply.buffers = images(buffers);
    } else {
        QByteArray refused(9, '\0');
        refused[4] = 1;
        qToLittleEndian<quint32>(Global::ErrorFailed, reinterpret_cast<uchar*>(refused.data()) + 5);
        reply.buffers = {refused};
    }
    // The image keeper bounds a transfer well below the frame limit, so only a lost connection
    // stops the answer, and onDisconnected() takes care of that.
    static_cast<void>(m_rmdi->SendPackage(&reply));
}

// On the connection's I/O thread, or from close().
void LiveSession::onDisconnected()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_linkDown = true;
    }
    m_cv.notify_all();
    m_loggedIn = false;
    if (!m_disconnectNoted.exchange(true))
        notify(MN_DISCONNECT, Global::ErrMigrationDisconnected);
}

void LiveSession::close()
{
    m_client->Disconnect();
    onDisconnected();
}

} // namespace zrv
