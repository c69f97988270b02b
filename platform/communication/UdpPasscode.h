#pragma once
// The passcode plug-in (plug-in 1) on the agent's side: the requests, the answers as signals, and
// the pairing helpers over SPAKE2 (docs/ioc-protocol.md, 9.4 and 9.5).
//
// The helpers keep each pairing's secret scalar in one table of the process, under the share it made;
// an entry goes with ComposeKey or ForgetPasscodeData, or 60 seconds after it was made.

#include "platform/communication/UdpEndpoint.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>

namespace Relocor {
namespace UDP {
namespace Endpoint {
namespace Plugin {

class Passcode : public QObject, public IPlugin {
    Q_OBJECT
public:
    // One passcode record of the exchange: the agent's {nonce, -, pA} in ask-who-has-the, the client's
    // {nonce, cB, pB} in have-the, the agent's {nonce, cA, pA} in connect-me. The third element, the
    // share, names the pairing; it is no key.
    struct Data {
        QByteArray nonce;
        QByteArray mac;
        QByteArray share;
    };

    // The host outlives the plug-in.
    explicit Passcode(IHost* host, QObject* parent = nullptr);

    quint8 GetId() const override { return Wire::PluginPasscode; }

    // Broadcasts ask-who-has.
    bool AskWhoHasPasscode();
    // Broadcasts ask-who-has-the with the record and the host's fingerprint.
    bool AskWhoHasThePasscode(const Data& data);
    // Sends connect-me with the record and the host's fingerprint to the client.
    bool TellConnectMeThePasscode(const Data& data, const QHostAddress& address, quint16 port);

signals:
    void sHavePasscode(const Relocor::UDP::SenderInfo& sender);
    void sHadPasscode(const Relocor::UDP::SenderInfo& sender);
    void sHaveThePasscode(const Relocor::UDP::SenderInfo& sender,
                          const Relocor::UDP::Endpoint::Plugin::Passcode::Data& data);

protected:
    void onPacketReceived(const Wire::Datagram& datagram, const SenderInfo& sender) override;

    // A client's answer record: every element of its size, and the sender is no agent.
    static bool CheckSenderData(const SenderInfo& sender, const Data& data);
    // With no peer share: starts a pairing as the agent (new nonce and scalar; the share is pA).
    // With the share of a client whose answer ValidatePasscodeData accepted: the connect-me record.
    bool MakeNextPasscodeData(const QByteArray& passcode, const QByteArray& peerShare, Data& next) const;
    // The client's answer to the pairing that made `expected`: its nonce, and cB checked in constant time.
    static bool ValidatePasscodeData(const QByteArray& passcode, const QByteArray& expected, const Data& received);
    // The pass key of an accepted pairing (Ke and the fingerprint it is bound to); ends the pairing.
    static bool ComposeKey(const QByteArray& passcode, const QByteArray& share, QByteArray& key);
    // Ends the pairing that made `share`, if any.
    static void ForgetPasscodeData(const QByteArray& share);
    // How long a pairing's entry lives (60 s); for tests.
    static void SetPasscodeDataLifetime(int milliseconds);

private:
    bool send(quint16 type, const Data* data, const QHostAddress* address, quint16 port);

    IHost* const m_host;
};

} // namespace Plugin
} // namespace Endpoint
} // namespace UDP
} // namespace Relocor

Q_DECLARE_METATYPE(Relocor::UDP::SenderInfo)
Q_DECLARE_METATYPE(Relocor::UDP::Endpoint::Plugin::Passcode::Data)
