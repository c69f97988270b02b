#include "platform/zragent/live/LiveUdp.h"

#include "platform/zragent/Library.h"
#include "platform/zragent/Model.h"
#include "platform/zragent/live/LiveAuth.h"

#include "platform/communication/PasscodeCrypto.h"
#include "platform/communication/Spake2.h"
#include "platform/communication/UdpEndpoint.h"

#include "common/Logger.h"

#include <QThread>
#include <QtEndian>

#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace zrv {

namespace {

using namespace Relocor::UDP;
using ::Passcode::SameBytes;
using ::Passcode::Spake2;
using ::Passcode::Wipe;

const char kCategory[] = "ZRAgent";

// The client's side of the endpoint (docs/ioc-protocol.md, 9.1).
constexpr quint16 kClientPort = 1620;
constexpr quint16 kAgentPort = 1621;
constexpr quint32 kClientEndpointType = 1;
constexpr quint32 kNetType = 2;
// Pairings answered and not yet confirmed; an agent asks once per typed passcode.
constexpr size_t kMaxPairings = 16;
// Asks answered per passcode shown: each answer lets its sender test one guess at the passcode
// offline, so a passcode answers a few typing attempts and then must be shown anew.
constexpr int kMaxAsksPerPasscode = 5;

struct LiveUdpPlugin;

quint32 u32Item(const QByteArray& item)
{
    return item.size() == 4 ? qFromLittleEndian<quint32>(item.constData()) : 0;
}

// The sender of a datagram as the library's who-is-here info: its TCP server's address (the source
// when it wrote 0.0.0.0) and port, its endpoint type and the i-am items.
std::shared_ptr<SUdpInfo> infoOf(const Wire::Datagram& d, const SenderInfo& sender)
{
    auto info = std::make_shared<SUdpInfo>(Props{});
    const quint32 address = sender.listen.address ? sender.listen.address : sender.source.address;
    info->props["addr"] = Prop::of(QHostAddress(address).toString().toStdString());
    info->props["port"] = Prop::of(uint64_t(sender.listen.port));
    const uint64_t type = sender.endpoint.type == Wire::kEndpointAgent ? ZRV_UDP_ENDPOINT_AGENT : 0;
    info->endpoint = std::make_shared<SObject>(Kind::UdpEndpointInfo, Props{{"type", Prop::of(type)}});
    info->iam = std::make_shared<SObject>(Kind::UdpIAmInfo);
    if (d.items.contains(Wire::ItemHostName))
        info->iam->props["host"] = Prop::of(d.items.value(Wire::ItemHostName).toStdString());
    if (d.items.contains(Wire::ItemModes))
        info->iam->props["modes"] = Prop::of(uint64_t(u32Item(d.items.value(Wire::ItemModes))));
    if (d.items.contains(Wire::ItemProtocolVersion))
        info->iam->props["proto"] = Prop::of(uint64_t(u32Item(d.items.value(Wire::ItemProtocolVersion))));
    return info;
}

class UdpClient;

struct LiveUdpPlugin : SUdpPlugin {
    LiveUdpPlugin(ZLV_UINT32 i, std::shared_ptr<UdpClient> c) : SUdpPlugin(i), client(std::move(c)) {}
    ~LiveUdpPlugin() override;
    std::shared_ptr<UdpClient> client;
};

// Lookups and announcements (plug-in 0).
class WhoIsHereClient : public IPlugin {
public:
    explicit WhoIsHereClient(UdpClient* owner) : m_owner(owner) {}
    quint8 GetId() const override { return Wire::PluginWhoIsHere; }
    void onPacketReceived(const Wire::Datagram& d, const SenderInfo& sender) override;

private:
    UdpClient* const m_owner;
};

// The passcode on offer and the pairings with the agents that ask for it (plug-in 1, client B of
// the exchange in 9.5).
class PasscodeClient : public IPlugin {
public:
    explicit PasscodeClient(UdpClient* owner) : m_owner(owner) {}
    ~PasscodeClient() override { clear(); }
    quint8 GetId() const override { return Wire::PluginPasscode; }
    void onPacketReceived(const Wire::Datagram& d, const SenderInfo& sender) override;
    void setPasscode(const QByteArray& passcode);

private:
    struct Pairing {
        QUuid agent;
        QByteArray nonce;
        QByteArray agentShare;
        QByteArray fingerprint;
        Spake2::Keys keys;
    };
    void answerAsk(const SenderInfo& sender, const Wire::Datagram& d);
    void acceptConnectMe(const SenderInfo& sender, const Wire::Datagram& d);
    bool send(quint16 type, const QMap<quint16, QByteArray>& items, const SenderInfo* to);
    void clear();
    static void wipe(Pairing& p);

    UdpClient* const m_owner;
    std::mutex m_mutex;                  // the passcode is set from the caller's thread
    QByteArray m_passcode;
    bool m_connectRaised = false;        // once per offer
    int m_asksAnswered = 0;              // of this offer
    bool m_spent = false;                // it answered all it may: no more asks or haves
    std::deque<Pairing> m_pairings;
};

// One endpoint for both plug-ins of an agent, on its own thread.
class UdpClient {
public:
    UdpClient();
    ~UdpClient();

    void setPlugin(ZLV_UINT32 index, const std::shared_ptr<LiveUdpPlugin>& plugin) { m_plugins[index] = plugin; }
    bool onOwnThread() const { return QThread::currentThread() == m_thread.get(); }
    bool started() const { return m_started; }
    bool lookup();
    void setPasscode(const QByteArray& passcode) { m_passcode->setPasscode(passcode); }
    // Posts an event to the plug-in's callback, if the plug-in still lives.
    void raise(ZLV_UINT32 index, std::shared_ptr<Event> event);
    Endpoint::Service* service() const { return m_service; }

private:
    std::unique_ptr<QThread> m_thread;
    QObject m_context;                        // lives on m_thread: calls run there through it
    Endpoint::Service* m_service = nullptr;   // lives on m_thread
    PasscodeClient* m_passcode = nullptr;     // owned by the service
    bool m_started = false;
    std::weak_ptr<LiveUdpPlugin> m_plugins[2];
};

UdpClient::UdpClient() : m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("zrv-udp"));
    m_context.moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(&m_context, [this] {
        m_service = new Endpoint::Service(Endpoint::Info{QUuid::createUuid(), kNetType, kClientEndpointType});
        m_service->SetBrcPortList({kAgentPort});
        m_service->RegPlugin(SmartPtr<IPlugin>(new WhoIsHereClient(this)));
        m_passcode = new PasscodeClient(this);
        m_service->RegPlugin(SmartPtr<IPlugin>(m_passcode));
        m_started = m_service->Start(QHostAddress::AnyIPv4, kClientPort);
        if (!m_started)
            log_release("", kCategory, 0, "Error: Unable to bind the UDP client endpoint to port %u", kClientPort);
    }, Qt::BlockingQueuedConnection);
}

// Never on the endpoint's own thread (see ~LiveUdpPlugin).
UdpClient::~UdpClient()
{
    Endpoint::Service* service = m_service;
    QMetaObject::invokeMethod(&m_context, [service] {
        service->Stop();
        delete service;
    }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

// The endpoint's thread can hold the last reference to a plug-in for a moment, while it raises an
// event when the caller's handles are all gone; the endpoint then ends on a thread of its own, once
// the datagram at hand is done.
LiveUdpPlugin::~LiveUdpPlugin()
{
    if (client && client->onOwnThread())
        std::thread([gone = std::move(client)]() mutable { gone.reset(); }).detach();
}

bool UdpClient::lookup()
{
    Wire::Datagram d;
    d.plugin = Wire::PluginWhoIsHere;
    d.type = Wire::MsgWhoIsHere;
    return m_started && m_service->Broadcast(d);
}

void UdpClient::raise(ZLV_UINT32 index, std::shared_ptr<Event> event)
{
    if (const std::shared_ptr<LiveUdpPlugin> plugin = m_plugins[index].lock())
        library().events().post(plugin, std::move(event), 0);
}

void WhoIsHereClient::onPacketReceived(const Wire::Datagram& d, const SenderInfo& sender)
{
    if (d.type != Wire::MsgIAm && d.type != Wire::MsgBye && d.type != Wire::MsgIAmAnswer)
        return;   // lookups of other clients
    std::vector<EventValue> params{{d.type, nullptr}, {0, infoOf(d, sender)}};
    m_owner->raise(ZRV_UDP_PLUGIN_WHOISHERE, std::make_shared<Event>(ZRV_EVENT_UDP_WHOISHERE, std::move(params)));
}

void PasscodeClient::wipe(Pairing& p)
{
    for (QByteArray* secret : {&p.keys.K, &p.keys.TT, &p.keys.Ke, &p.keys.Ka, &p.keys.KcA, &p.keys.KcB})
        Wipe(*secret);
}

void PasscodeClient::clear()
{
    for (Pairing& p : m_pairings)
        wipe(p);
    m_pairings.clear();
    Wipe(m_passcode);
    m_passcode.clear();
}

bool PasscodeClient::send(quint16 type, const QMap<quint16, QByteArray>& items, const SenderInfo* to)
{
    Wire::Datagram d;
    d.plugin = Wire::PluginPasscode;
    d.type = type;
    d.items = items;
    if (!to)
        return GetService()->Broadcast(d);
    QHostAddress address;
    quint16 port = 0;
    return Service::GetBackAddr(to->reply, to->source, address, port) && GetService()->SendTo(d, address, port);
}

void PasscodeClient::setPasscode(const QByteArray& passcode)
{
    bool offered = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        offered = !m_passcode.isEmpty();
        clear();
        m_passcode = passcode;
        m_connectRaised = false;
        m_asksAnswered = 0;
        m_spent = false;
    }
    // Nothing secret in either: the agents count the clients that offer a passcode.
    if (!passcode.isEmpty())
        send(Wire::MsgHave, {}, nullptr);
    else if (offered)
        send(Wire::MsgHad, {}, nullptr);
}

void PasscodeClient::onPacketReceived(const Wire::Datagram& d, const SenderInfo& sender)
{
    if (sender.endpoint.type != Wire::kEndpointAgent)
        return;
    switch (d.type) {
    case Wire::MsgAskWhoHas: {
        bool offering = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            offering = !m_passcode.isEmpty() && !m_spent;
        }
        if (offering)
            send(Wire::MsgHave, {}, &sender);
        break;
    }
    case Wire::MsgAskWhoHasThe:
        answerAsk(sender, d);
        break;
    case Wire::MsgConnectMe:
        acceptConnectMe(sender, d);
        break;
    default:
        break;
    }
}

// Each ask of an agent gets one answer while a passcode is on offer, up to kMaxAsksPerPasscode
// asks of the offer; whether it matches the one typed there only the agent can tell. Since every
// answer lets its sender test one guess offline, an offer that answered its asks ends: it tells
// the agents it has none and the wizard that a new passcode must be shown.
void PasscodeClient::answerAsk(const SenderInfo& sender, const Wire::Datagram& d)
{
    const QByteArray nonce = d.items.value(Wire::ItemNonce);
    const QByteArray share = d.items.value(Wire::ItemShare);
    const QByteArray fingerprint = d.items.value(Wire::ItemFingerprint);
    QMap<quint16, QByteArray> answer;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_passcode.isEmpty() || m_connectRaised || m_spent)
            return;
        for (const Pairing& p : m_pairings) {
            if (p.agent == sender.endpoint.uuid && p.nonce == nonce)
                return;
        }
        if (m_asksAnswered >= kMaxAsksPerPasscode) {
            m_spent = true;
            lock.unlock();
            log_release("", kCategory, 0,
                        "Warning: The passcode on offer answered %d asks of agents: it pairs no more, and a new one must "
                        "be shown",
                        kMaxAsksPerPasscode);
            send(Wire::MsgHad, {}, nullptr);
            m_owner->raise(ZRV_UDP_PLUGIN_PASSCODE,
                           std::make_shared<Event>(ZRV_EVENT_UDP_PASSCODE_SPENT, std::vector<EventValue>{}));
            return;
        }
        QByteArray w = Spake2::DeriveW(m_passcode);
        const std::unique_ptr<Spake2> spake =
            Spake2::Create(Spake2::RoleB, w, sender.endpoint.uuid.toRfc4122() + fingerprint, QByteArray(), nonce);
        Wipe(w);
        Pairing p{sender.endpoint.uuid, nonce, share, fingerprint, {}};
        if (!spake || !spake->Finish(share, &p.keys)) {
            log_release("", kCategory, 1, "Warning: A passcode ask with an unusable share was ignored");
            return;
        }
        answer.insert(Wire::ItemNonce, nonce);
        answer.insert(Wire::ItemConfirmation, p.keys.cB);
        answer.insert(Wire::ItemShare, spake->Share());
        if (m_pairings.size() == kMaxPairings) {
            wipe(m_pairings.front());
            m_pairings.pop_front();
        }
        m_pairings.push_back(std::move(p));
        ++m_asksAnswered;
    }
    send(Wire::MsgHaveThe, answer, &sender);
}

// The agent proved with cA that it holds the passcode on offer: only then are its address and
// fingerprint trusted, and the wizard is told where to connect.
void PasscodeClient::acceptConnectMe(const SenderInfo& sender, const Wire::Datagram& d)
{
    const QByteArray nonce = d.items.value(Wire::ItemNonce);
    const QByteArray mac = d.items.value(Wire::ItemConfirmation);
    const QByteArray share = d.items.value(Wire::ItemShare);
    const QByteArray fingerprint = d.items.value(Wire::ItemFingerprint);
    QString digest;
    QString salt;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_passcode.isEmpty() || m_connectRaised)
            return;
        auto it = m_pairings.begin();
        for (; it != m_pairings.end(); ++it) {
            if (it->agent == sender.endpoint.uuid && it->nonce == nonce && SameBytes(it->agentShare, share) &&
                it->fingerprint == fingerprint)
                break;
        }
        if (it == m_pairings.end() || !SameBytes(it->keys.cA, mac)) {
            log_release("", kCategory, 1, "Warning: A 'connect with the passcode' request without a valid pairing was ignored");
            return;
        }
        QByteArray key = it->keys.Ke + fingerprint;
        const bool made = ::Passcode::Crypto::MakePasscodeAuth(key, digest, salt);
        Wipe(key);
        wipe(*it);
        m_pairings.erase(it);
        if (!made)
            return;
        m_connectRaised = true;
    }
    const std::shared_ptr<SUdpInfo> info = infoOf(d, sender);
    uint64_t port = 0;
    info->props["port"].toNumber(port);
    Pins::set(QHostAddress(QString::fromStdString(info->props["addr"].text)), quint16(port), fingerprint);
    auto data = std::make_shared<SObject>(Kind::UdpPasscodeData, Props{{"digest", Prop::of(digest.toStdString())},
                                                                      {"salt", Prop::of(salt.toStdString())}});
    std::vector<EventValue> params{{0, info}, {0, data}};
    m_owner->raise(ZRV_UDP_PLUGIN_PASSCODE, std::make_shared<Event>(ZRV_EVENT_UDP_PASSCODE_CONNECT, std::move(params)));
}

std::mutex g_mutex;   // the plug-ins of the agents

} // namespace

ZLV_INT32 liveUdpGetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 index, OutNumber<ZRV_HANDLE>& out)
{
    const auto agent = library().handles().as<SAgent>(hAgent, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    if (index != ZRV_UDP_PLUGIN_WHOISHERE && index != ZRV_UDP_PLUGIN_PASSCODE)
        return ZRV_E_INVALID_ARG;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto plugin = std::dynamic_pointer_cast<LiveUdpPlugin>(agent->plugins[index]);
    if (!plugin) {
        auto other = std::dynamic_pointer_cast<LiveUdpPlugin>(agent->plugins[1 - index]);
        plugin = std::make_shared<LiveUdpPlugin>(index, other ? other->client : std::make_shared<UdpClient>());
        plugin->client->setPlugin(index, plugin);
        agent->plugins[index] = plugin;
    }
    return out.set(library().handles().add(plugin)) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
}

namespace {

std::shared_ptr<LiveUdpPlugin> pluginOf(ZRV_HANDLE hPlugin)
{
    return std::dynamic_pointer_cast<LiveUdpPlugin>(library().handles().get(hPlugin, Kind::UdpPlugin));
}

} // namespace

ZLV_INT32 liveUdpLookup(ZRV_HANDLE hPlugin)
{
    const auto plugin = pluginOf(hPlugin);
    if (!plugin)
        return ZRV_E_INVALID_HANDLE;
    return plugin->index != ZRV_UDP_PLUGIN_WHOISHERE ? ZRV_E_INVALID_ARG : plugin->client->lookup() ? ZRV_S_OK : ZRV_E_FAIL;
}

ZLV_INT32 liveUdpSetPasscode(ZRV_HANDLE hPlugin, const char* passcode)
{
    const auto plugin = pluginOf(hPlugin);
    if (!plugin)
        return ZRV_E_INVALID_HANDLE;
    if (plugin->index != ZRV_UDP_PLUGIN_PASSCODE || !passcode)
        return ZRV_E_INVALID_ARG;
    plugin->client->setPasscode(QByteArray(passcode));
    return ZRV_S_OK;
}

} // namespace zrv
