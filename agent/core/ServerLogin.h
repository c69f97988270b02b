#pragma once
// The login of the agent's server computer: whether a client of each mode must log in, how a
// login is checked (ClientAuth.h) under the limit of refusals per address (LoginThrottle.h) with
// the same cost for every refusal, the passcode key store, and the login of the client it last
// admitted (its handshake, its authentication, what the client supports), which a client that
// comes back presents: it outlives that client's connection, whose own session (P2V::Session)
// holds what the connection said.
//
// Safe from any thread. The session mutex is a leaf: nothing is taken or called under it. A check
// runs under no lock but the local credentials' own (it reads files and the user database).

#include "agent/core/CPasscodeAuthKey.h"
#include "agent/core/ClientAuth.h"
#include "agent/core/LoginThrottle.h"
#include "platform/agentmodel/CAuthInfo.h"
#include "platform/agentmodel/CHandShake.h"
#include "platform/agentmodel/CompatibilityInfo.h"
#include "platform/communication/IOChannelTypes.h"
#include "platform/communication/Link.h"

#include <QHostAddress>

#include <atomic>
#include <functional>
#include <mutex>

class ServerLogin {
public:
    // What a refused login costs, whoever refused it: its answer goes out this long after it.
    static constexpr int kRefusalDelayMs = int(LoginThrottle::kRefusalDelayMs);
    // Refused logins a connection may have; the next drops it.
    static constexpr int kMaxLoginRefusals = 5;

    // Whether clients of that mode must log in (network and USB cable only).
    void setAuthRequired(IOChannel::Mode mode, bool required);
    bool isAuthRequired(IOChannel::Mode mode) const;
    CPasscodeAuthKey& passcodeKey() { return m_passcodeAuthKey; }

    // How a client logs in: see ClientAuth.h. `newSession`: the handshake opens a session
    // (passcode: the one-time key), else it returns to the accepted one (passcode: the accepted
    // session's strings).
    AgentStatus validate(CAuthInfo& peer, bool newSession);
    // Whether PAM serves the agent's service: 0x8000000, or 0x8B1A006.
    static AgentStatus checkAuthModule();
    struct Verdict {
        AgentStatus status;
        // The answer goes out no earlier (a refusal's cost); the clock's epoch: at once. Nothing
        // waits for it meanwhile.
        LoginThrottle::Clock::time_point answerAt;
    };
    // Runs `check` on a login from `from` under the limit of refusals per address; a refusal is
    // answered kRefusalDelayMs later. A first stage of a check-file login neither counts as a
    // refusal nor clears the address. Call without any lock held.
    Verdict check(CAuthInfo& peer, const QHostAddress& from, const std::function<AgentStatus(CAuthInfo&)>& check);
    // A refused handshake shuts the connection's login gate and counts against it: true for the
    // last one it may have, after which it takes no request and goes once that answer is out.
    static bool refuse(const Relocor::IOChannel::LinkRef& connection);

    // The login of the client last admitted.
    CHandShake sessionHandShake() const;
    CAuthInfo sessionAuthInfo() const;
    CompatibilityInfo sessionCompatibility() const;
    void setSession(const CHandShake& handShake, const CAuthInfo& auth,
                    const CompatibilityInfo& compatibility = CompatibilityInfo());

private:
    std::atomic<bool> m_bAuthRequiredNet{false};
    std::atomic<bool> m_bAuthRequiredUsb{false};
    CPasscodeAuthKey m_passcodeAuthKey;
    std::mutex m_localCredentialsMutex;
    CLocalCredentials m_localCredentials;
    LoginThrottle m_loginThrottle;

    mutable std::mutex m_sessionMutex;
    CHandShake m_sessionHandShake;
    CAuthInfo m_sessionAuthInfo;
    CompatibilityInfo m_sessionCompatibility;
};
