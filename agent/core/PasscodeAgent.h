#pragma once
// Passcode pairing on the agent's side: the passcode typed on this computer is offered to the
// clients on the network; the client that holds it gets a one-time key in the server computer's key
// store and is told to connect. Also counts the clients that offer a passcode.
//
// Lives on the thread of its UDP endpoint; PermitPasscode, ClearPasscode and BlockPasscode are
// called there too. Lock order: this agent's lock, then the key store's.

#include "platform/communication/UdpPasscode.h"

#include <QByteArray>
#include <QTimer>

#include <mutex>

namespace Relocor {

class IUdpAgentHost;

class PasscodeAgent : public UDP::Endpoint::Plugin::Passcode {
    Q_OBJECT
public:
    // The counter's period and how long answers are counted after each ask.
    struct Timing {
        int counterPeriodMs = 60000;
        int evaluationMs = 5000;
    };
    // Wrong answers that end a permission: each one is a guess at the passcode.
    static constexpr int kMaxInvalidReplies = 5;

    // The computer outlives the agent.
    explicit PasscodeAgent(IUdpAgentHost* computer);
    ~PasscodeAgent() override;

    void SetTiming(const Timing& timing) { m_timing = timing; }

    // Offers the passcode (its raw six digits) for `timeoutSeconds`; false when one is permitted
    // already, the passcode is empty, the time-out is out of range or the ask could not be sent.
    bool PermitPasscode(const QByteArray& passcode, int timeoutSeconds);
    // True when a passcode was permitted and is cleared now, with its key.
    bool ClearPasscode();
    // Clears the passcode after a client completed its handshake.
    void BlockPasscode();

signals:
    void sSeePasscode(bool seen);
    void sPermitPasscodeTimeout();
    void sBlockPasscode();

public slots:
    void onStarted() override;
    void onStopped() override;
    void ResetCounter();
    void AffectCounter(int iDiff);
    void AffectCounter();
    void OnHavePasscode(const Relocor::UDP::SenderInfo& sender);
    void OnHadPasscode(const Relocor::UDP::SenderInfo& sender);
    void OnHaveThePasscode(const Relocor::UDP::SenderInfo& sender,
                           const Relocor::UDP::Endpoint::Plugin::Passcode::Data& data);
    void OnPermitTimeout();

private:
    // True when this answer was the last wrong one the permission allows.
    bool handleAnswer(const UDP::SenderInfo& sender, const Data& data);

    IUdpAgentHost* const m_pComputer;
    std::recursive_mutex m_mutex;   // guards the four below
    QByteArray m_passcode;          // permitted passcode; empty when none
    QByteArray m_expected;          // our share in the ask
    QByteArray m_keyValue;          // our share in the connect-me; set once a client paired
    int m_nInvalidReplies = 0;
    QTimer m_permitTimer;
    QTimer m_counterTimer;
    bool m_bSeePasscode = false;
    int m_nCounter = 0;
    Timing m_timing;
};

} // namespace Relocor
