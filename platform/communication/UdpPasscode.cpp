/*
 * Runs the agent's half of a SPAKE2 exchange over datagrams. A pairing is started with an empty
 * peer share and its record broadcast; the client's answer comes back as a signal, is checked
 * against that pairing, and then yields the connect-me record and finally the key. The steps
 * depend on that order, because the later ones look for a peer share that an accepted answer
 * stores. Pairings live in one mutex-guarded table shared by all plug-in objects of the process
 * and keyed by the agent's own share.
 */
#include "platform/communication/UdpPasscode.h"

#include "platform/communication/Spake2.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace Relocor {
namespace UDP {
namespace Endpoint {
namespace Plugin {

namespace {

using Clock = std::chrono::steady_clock;
using ::Passcode::SameBytes;
using ::Passcode::Spake2;
using ::Passcode::Wipe;

// Read at each purge and not stored in the pairing, so a new value also applies to pairings
// already in the table. Atomic because the setter does not take the table's mutex.
std::atomic<int> g_lifetimeMs{60000};

// One pairing of the agent, under its share pA.
struct Pairing {
    // Derived from the passcode by DeriveW; kept so that later calls can prove they use the same
    // passcode without the passcode itself being stored.
    QByteArray w;
    QByteArray nonce;
    QByteArray fingerprint;
    std::unique_ptr<Spake2> spake;
    Clock::time_point made;
    // Doubles as the state of the pairing: empty means still waiting for an answer, set means
    // `keys` is filled.
    QByteArray peerShare;   // set once the client's answer was accepted
    Spake2::Keys keys;

    // Runs on each way out of the table (taken, forgotten, expired) and also when start() gives up
    // half way, so the secrets are wiped in one place.
    ~Pairing()
    {
        Wipe(w);
        for (QByteArray* secret : {&keys.K, &keys.TT, &keys.Ke, &keys.Ka, &keys.KcA, &keys.KcB})
            Wipe(*secret);
    }
};

class PairingTable {
public:
    static PairingTable& instance()
    {
        static PairingTable table;
        return table;
    }

    // Builds the pairing completely before taking the lock, so the derivation and the share
    // computation do not hold up other threads. A failure returns before anything enters the
    // table.
    bool start(const QByteArray& passcode, const QByteArray& identity, const QByteArray& fingerprint,
               Passcode::Data& first)
    {
        auto p = std::make_unique<Pairing>();
        p->w = Spake2::DeriveW(passcode);
        p->nonce = QByteArray(Wire::kNonceSize, '\0');
        if (p->w.isEmpty() || RAND_bytes(reinterpret_cast<unsigned char*>(p->nonce.data()), p->nonce.size()) != 1)
            return false;
        p->spake = Spake2::Create(Spake2::RoleA, p->w, identity, QByteArray(), p->nonce);
        if (!p->spake)
            return false;
        p->fingerprint = fingerprint;
        p->made = Clock::now();
        // The mac stays empty: there is nothing to confirm before the client's share is known, and
        // send() leaves an empty mac out of the datagram.
        first = Passcode::Data{p->nonce, QByteArray(), p->spake->Share()};
        std::lock_guard<std::mutex> lock(m_mutex);
        purge();
        m_pairings[first.share] = std::move(p);
        return true;
    }

    // The tests run from cheap to costly, and `||` stops at the first failure: Finish needs a
    // live, unanswered pairing with the right nonce, and cB can be compared only after Finish has
    // filled the keys. The pairing is changed only after all of them pass, so a second answer to
    // an accepted pairing is refused.
    bool accept(const QByteArray& passcode, const QByteArray& expected, const Passcode::Data& received)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Pairing* p = find(passcode, expected);
        Spake2::Keys keys;
        if (!p || !p->peerShare.isEmpty() || !SameBytes(p->nonce, received.nonce)
            || !p->spake->Finish(received.share, &keys) || !SameBytes(keys.cB, received.mac))
            return false;
        p->peerShare = received.share;
        p->keys = keys;
        return true;
    }

    // Searches by the client's share, which is not the map's key, hence the walk over the table.
    // Pairings without an accepted answer are skipped. The record carries cA and the agent's own
    // share, which is the key of the entry.
    bool next(const QByteArray& passcode, const QByteArray& peerShare, Passcode::Data& out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        purge();
        for (const auto& [share, p] : m_pairings) {
            if (!p->peerShare.isEmpty() && p->peerShare == peerShare && madeWith(*p, passcode)) {
                out = Passcode::Data{p->nonce, p->keys.cA, share};
                return true;
            }
        }
        return false;
    }

    // Hands the key out once: the entry is erased with it, so a second call for the same share
    // returns false. A pairing whose answer was not accepted stays in the table and gives no key.
    bool take(const QByteArray& passcode, const QByteArray& share, QByteArray& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Pairing* p = find(passcode, share);
        if (!p || p->peerShare.isEmpty())
            return false;
        // The fingerprint is the one stored when the pairing began, not the host's current one.
        // With an empty fingerprint the key is Ke alone.
        key = p->keys.Ke + p->fingerprint;
        m_pairings.erase(share);
        return true;
    }

    void forget(const QByteArray& share)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pairings.erase(share);
    }

private:
    // The live pairing under `share`, made with this passcode.
    Pairing* find(const QByteArray& passcode, const QByteArray& share)
    {
        // Expired entries go first, so the lookup cannot return one. The caller must hold m_mutex
        // for as long as it uses the returned pointer, since another call may erase the entry.
        purge();
        const auto it = m_pairings.find(share);
        return it != m_pairings.end() && madeWith(*it->second, passcode) ? it->second.get() : nullptr;
    }

    // Derives w anew and compares it with the stored one, so a share alone does not open a
    // pairing. The temporary copy is wiped before returning.
    static bool madeWith(const Pairing& p, const QByteArray& passcode)
    {
        QByteArray w = Spake2::DeriveW(passcode);
        const bool same = SameBytes(w, p.w);
        Wipe(w);
        return same;
    }

    // Needs m_mutex held. No timer runs: an old entry stays until the next call that purges. With
    // 60000 ms, a pairing made at second 0 survives a purge at second 60 exactly and goes with a
    // later one.
    void purge()
    {
        const Clock::time_point oldest = Clock::now() - std::chrono::milliseconds(g_lifetimeMs.load());
        for (auto it = m_pairings.begin(); it != m_pairings.end();)
            it = it->second->made < oldest ? m_pairings.erase(it) : std::next(it);
    }

    std::mutex m_mutex;
    std::map<QByteArray, std::unique_ptr<Pairing>> m_pairings;
};

} // namespace

Passcode::Passcode(IHost* host, QObject* parent) : QObject(parent), m_host(host)
{
    // Both types are signal arguments; Qt must know them at run time to copy them into a queued
    // connection.
    qRegisterMetaType<Relocor::UDP::SenderInfo>();
    qRegisterMetaType<Relocor::UDP::Endpoint::Plugin::Passcode::Data>();
}

// A null `data` gives a bare request with just the listen pair; a null `address` means broadcast.
// Returns false while no service has registered the plug-in.
bool Passcode::send(quint16 type, const Data* data, const QHostAddress* address, quint16 port)
{
    Service* service = GetService();
    if (!service)
        return false;
    const HostInfo host = m_host->GetHostInfo();
    Wire::Datagram d;
    d.plugin = Wire::PluginPasscode;
    d.type = type;
    d.listen = ListenPair(host);
    if (data) {
        d.items.insert(Wire::ItemNonce, data->nonce);
        if (!data->mac.isEmpty())
            d.items.insert(Wire::ItemConfirmation, data->mac);
        d.items.insert(Wire::ItemShare, data->share);
        // A fingerprint of another size, such as the empty one of a host without TLS, is left out
        // rather than sent.
        if (host.fingerprint.size() == Wire::kFingerprintSize)
            d.items.insert(Wire::ItemFingerprint, host.fingerprint);
    }
    return address ? service->SendTo(d, *address, port) : service->Broadcast(d);
}

bool Passcode::AskWhoHasPasscode()
{
    return send(Wire::MsgAskWhoHas, nullptr, nullptr, 0);
}

bool Passcode::AskWhoHasThePasscode(const Data& data)
{
    return send(Wire::MsgAskWhoHasThe, &data, nullptr, 0);
}

bool Passcode::TellConnectMeThePasscode(const Data& data, const QHostAddress& address, quint16 port)
{
    return send(Wire::MsgConnectMe, &data, &address, port);
}

void Passcode::onPacketReceived(const Wire::Datagram& datagram, const SenderInfo& sender)
{
    switch (datagram.type) {
    case Wire::MsgHave:
        emit sHavePasscode(sender);
        break;
    case Wire::MsgHad:
        emit sHadPasscode(sender);
        break;
    case Wire::MsgHaveThe:
        // Items missing from the datagram become empty arrays here; CheckSenderData is what
        // refuses them by size.
        emit sHaveThePasscode(sender, Data{datagram.items.value(Wire::ItemNonce), datagram.items.value(Wire::ItemConfirmation),
                                           datagram.items.value(Wire::ItemShare)});
        break;
    default:
        break;   // the agents' own messages
    }
}

bool Passcode::CheckSenderData(const SenderInfo& sender, const Data& data)
{
    return sender.endpoint.type != Wire::kEndpointAgent && data.nonce.size() == Wire::kNonceSize
           && data.mac.size() == Wire::kConfirmationSize && data.share.size() == Wire::kShareSize;
}

bool Passcode::MakeNextPasscodeData(const QByteArray& passcode, const QByteArray& peerShare, Data& next) const
{
    if (!peerShare.isEmpty())
        return PairingTable::instance().next(passcode, peerShare, next);
    const Service* service = GetService();
    if (!service)
        return false;
    const QByteArray fingerprint = m_host->GetHostInfo().fingerprint;
    // No fingerprint is accepted, a malformed one is not, because it goes into both the identity
    // and the final key.
    if (!fingerprint.isEmpty() && fingerprint.size() != Wire::kFingerprintSize)
        return false;
    // The identity is the 16 bytes of the service's uuid followed by the fingerprint, which ties
    // the exchange to this endpoint and its certificate.
    return PairingTable::instance().start(passcode, service->GetInfo().uuid.toRfc4122() + fingerprint, fingerprint, next);
}

bool Passcode::ValidatePasscodeData(const QByteArray& passcode, const QByteArray& expected, const Data& received)
{
    return PairingTable::instance().accept(passcode, expected, received);
}

bool Passcode::ComposeKey(const QByteArray& passcode, const QByteArray& share, QByteArray& key)
{
    return PairingTable::instance().take(passcode, share, key);
}

void Passcode::ForgetPasscodeData(const QByteArray& share)
{
    PairingTable::instance().forget(share);
}

void Passcode::SetPasscodeDataLifetime(int milliseconds)
{
    g_lifetimeMs = milliseconds;
}

} // namespace Plugin
} // namespace Endpoint
} // namespace UDP
} // namespace Relocor
