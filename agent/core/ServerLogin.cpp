/*
 * Decides whether a client's login is accepted and what a refusal costs it. A login goes through
 * check(), which asks the throttle whether the address may try now, runs the caller's check
 * function if so, reports the outcome to the throttle and sets the earliest time of the answer.
 * validate() picks the proof to test from the login's type or, lacking one, from the fields that
 * are filled in. refuse() counts refusals against the connection, and setSession() stores the
 * admitted login, whose passcode strings validate() compares when that client returns.
 */
#include "agent/core/ServerLogin.h"

#include "agent/core/AuthKeyFile.h"
#include "agent/core/LoginFields.h"
#include "common/CAuthHelper.h"
#include "common/Logger.h"
#include "common/PeerLines.h"


namespace {

const char kLog[] = "AgentCore";

// The switches below name only 2, 3 and 4. AuthUserPassword, an undecided 0 and an unknown number
// such as 7 all take the default branch, the user credentials check.
enum AuthType : quint32 {
    AuthUnspecified = 0,
    AuthUserPassword = 1,
    AuthLocalCredentials = 2,
    AuthStoredKey = 3,
    AuthPasscode = 4,
};

} // namespace

void ServerLogin::setAuthRequired(IOChannel::Mode mode, bool required)
{
    if (mode != IOChannel::ModeNetwork && mode != IOChannel::ModeUsbCable)
        return;
    // A missing auth module is only logged: the requirement is stored all the same, so
    // isAuthRequired() still answers true.
    if (required && checkAuthModule() != Global::ErrorSuccess)
        ZLV_LOG(0, kLog, "Warning : Failed to check auth module for IOChannel mode %d, ", int(mode));
    if (mode == IOChannel::ModeNetwork)
        m_bAuthRequiredNet = required;
    else if (mode == IOChannel::ModeUsbCable)
        m_bAuthRequiredUsb = required;
}

bool ServerLogin::isAuthRequired(IOChannel::Mode mode) const
{
    if (mode == IOChannel::ModeNetwork)
        return m_bAuthRequiredNet;
    if (mode == IOChannel::ModeUsbCable)
        return m_bAuthRequiredUsb;
    return false;
}

AgentStatus ServerLogin::checkAuthModule()
{
    CAuth auth{QString::fromLatin1(kAgentPamService)};
    // Only whether PAM could be used counts here: a login attempt (root with an empty password)
    // would be a failed root login to the system's modules and an "Auth failed" line at each start.
    if (auth.ProbeAuthModule())
        return AgentStatus::Success;
    ZLV_LOG(0, kLog, "Warning : Auth module is not available.");
    return agentStatus(Global::ErrAuthModuleMissing);
}

namespace {

// A type the client stated is taken as it is. For 0 the first field found decides: user id, then
// check data, then passcode. A login with user id 1000 and check data becomes 2, not 3; with none
// of the three it stays 0.
quint32 effectiveAuthType(const CAuthInfo& peer)
{
    quint32 type = peer.getAuthType();
    if (type == AuthUnspecified) {
        if (peer.getUserId() != -1)
            type = AuthLocalCredentials;
        else if (!peer.getCheckData().isEmpty())
            type = AuthStoredKey;
        else if (!IsPasscodeAuthEmpty(peer))
            type = AuthPasscode;
    }
    return type;
}

// The answer to a login of that type that is refused unchecked: the same as a wrong proof's.
AgentStatus refusalOf(quint32 type)
{
    switch (type) {
    case AuthStoredKey:
    case AuthLocalCredentials:
        return agentStatus(Global::ErrLocalCredentialsRefused);
    case AuthPasscode:
        return agentStatus(Global::ErrPasscodeMismatch);
    default:
        return agentStatus(Global::ErrAuthFailed);
    }
}

} // namespace

AgentStatus ServerLogin::validate(CAuthInfo& peer, bool newSession)
{
    const quint32 type = effectiveAuthType(peer);
    ZLV_PEER_LOG(PeerLineKind::Plain, 2, kLog, "Validating auth info (auth type %d) ...", int(type));
    // Comes before the switch, so an overlong field does not reach any of the proof checks.
    if (const char* field = LoginFieldBeyondBound(peer)) {
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, kLog, "Error : The client's %s is longer than any can be: the login is refused.", field);
        return refusalOf(type);
    }

    switch (type) {
    case AuthStoredKey:
        if (CheckCredentialsUuid(peer.getCheckData())) {
            ZLV_LOG(2, kLog, "Credentials uuid is valid.");
            return AgentStatus::Success;
        }
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, kLog, "Error : Client tried to connect with invalid uuid.");
        return agentStatus(Global::ErrLocalCredentialsRefused);
    case AuthPasscode: {
        // A client back on its session presents the strings that were accepted for it.
        AgentStatus res;
        if (newSession) {
            res = m_passcodeAuthKey.ValidatePasscodeAuth(peer);
        } else {
            // sessionAuthInfo() hands back a copy made under the session mutex, so the comparison
            // itself runs without that lock.
            res = ComparePasscodeAuth(sessionAuthInfo(), peer);
        }
        ZLV_PEER_LOG(PeerLineKind::Plain, 0, kLog, "Handshake passcode info validation finished with res : 0x%X",
                     toErrStatus(res));
        return res;
    }
    case AuthLocalCredentials: {
        // One object serves the logins of all connections, and a check may end at a first stage,
        // so the mutex lets one login at a time through it.
        std::lock_guard<std::mutex> lock(m_localCredentialsMutex);
        return m_localCredentials.Check(peer);
    }
    default:
        return CheckUserCredentials(peer);
    }
}

ServerLogin::Verdict ServerLogin::check(CAuthInfo& peer, const QHostAddress& from,
                                        const std::function<AgentStatus(CAuthInfo&)>& check)
{
    // Starts as a refusal, so the throttle cases that run no check need only log and leave. A
    // passcode login turned away by the throttle thus gets ErrPasscodeMismatch.
    AgentStatus status = refusalOf(effectiveAuthType(peer));
    switch (m_loginThrottle.Begin(from)) {
    case LoginThrottle::Admitted:
        status = check(peer);
        // Only an admitted login is closed with End(). A first stage is reported as Pending
        // because it is neither accepted nor refused yet.
        m_loginThrottle.End(from, status == Global::ErrorSuccess                ? LoginThrottle::Accepted
                                  : status == Global::ErrLocalCredentialsStage2 ? LoginThrottle::Pending
                                                                                : LoginThrottle::Refused);
        break;
    case LoginThrottle::LockedOut:
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, kLog, "Error : %d logins from %s were refused: it must wait before it tries again.",
                m_loginThrottle.Refusals(from), qUtf8Printable(from.toString()));
        break;
    case LoginThrottle::Busy:
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, kLog, "Error : A login from %s is being checked: another at once is refused.",
                qUtf8Printable(from.toString()));
        break;
    case LoginThrottle::Owing:
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, kLog,
                     "Error : A login from %s was refused less than %d s ago: another is refused unchecked.",
                qUtf8Printable(from.toString()), kRefusalDelayMs / 1000);
        break;
    }
    // Every refusal costs the same, whether PAM, a key, a check file or the throttle refused it.
    // The answer waits, not a thread: the address pays by being refused unchecked meanwhile.
    if (status == Global::ErrorSuccess || status == Global::ErrLocalCredentialsStage2)
        return {status, LoginThrottle::Clock::time_point()};
    return {status, LoginThrottle::Clock::now() + std::chrono::milliseconds(kRefusalDelayMs)};
}

bool ServerLogin::refuse(const Relocor::IOChannel::LinkRef& connection)
{
    // Happens at each refusal, so a failed new handshake also ends an earlier login of the
    // connection. After that, a returned count of 4 leaves room for another try, while 5 mutes the
    // connection and returns true.
    connection.SetAuthenticated(false);
    if (connection.NoteLoginRefused() < kMaxLoginRefusals)
        return false;
    ZLV_PEER_LOG(PeerLineKind::Refusal, 0, kLog, "%d logins refused on one connection: the connection is dropped after this answer",
            kMaxLoginRefusals);
    connection.Mute();
    return true;
}

CHandShake ServerLogin::sessionHandShake() const
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_sessionHandShake;
}

CAuthInfo ServerLogin::sessionAuthInfo() const
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_sessionAuthInfo;
}

CompatibilityInfo ServerLogin::sessionCompatibility() const
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_sessionCompatibility;
}

// The three values change under one lock, but each getter locks separately, so two getter calls in
// a row may straddle a new session. Leaving out the compatibility argument replaces the stored one
// with a default.
void ServerLogin::setSession(const CHandShake& handShake, const CAuthInfo& auth, const CompatibilityInfo& compatibility)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    m_sessionHandShake = handShake;
    m_sessionAuthInfo = auth;
    m_sessionCompatibility = compatibility;
}

