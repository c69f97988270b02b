/*
 * Keeps one secret key under a recursive mutex and checks a client's two base64 strings against
 * it. Set stores the key and Validate tests the strings without changing anything.
 * ValidatePasscodeAuth wraps that test for answers to a peer and clears a one-time key after its
 * first success. The two free functions at the end use neither the key nor the lock.
 */
#include "agent/core/CPasscodeAuthKey.h"

#include "common/Logger.h"
#include "platform/communication/PasscodeCrypto.h"
#include "platform/communication/Spake2.h"

using Guard = std::lock_guard<std::recursive_mutex>;

CPasscodeAuthKey::~CPasscodeAuthKey()
{
    Passcode::Wipe(m_key);
}

void CPasscodeAuthKey::Set(const QByteArray& key, bool oneTimeUse)
{
    Guard lock(m_mutex);
    // Wiped before the assignment, which alone would release the old buffer without clearing its
    // bytes.
    Passcode::Wipe(m_key);
    m_key = key;
    m_bOneTimeUse = oneTimeUse;
}

void CPasscodeAuthKey::Reset()
{
    Guard lock(m_mutex);
    Passcode::Wipe(m_key);
    m_bOneTimeUse = false;
}

bool CPasscodeAuthKey::IsSet() const
{
    Guard lock(m_mutex);
    return !m_key.isEmpty();
}

AgentStatus CPasscodeAuthKey::Validate(const CAuthInfo& info) const
{
    Guard lock(m_mutex);
    if (IsPasscodeAuthEmpty(info))
        return agentStatus(Global::ErrPasscodeMissing);
    // IsSet locks the mutex again on this thread, which a non-recursive one would not allow.
    if (!IsSet())
        return agentStatus(Global::ErrPasscodeNoKey);
    QByteArray mac, salt;
    // The chain stops at the first failure, so the key is tried only when both strings decoded.
    const bool valid = Passcode::Crypto::FromBase64String(info.getPasscodeAuth1(), mac)
                       && Passcode::Crypto::FromBase64String(info.getPasscodeAuth2(), salt)
                       && Passcode::Crypto::Validate(m_key, mac, salt);
    return valid ? AgentStatus::Success : agentStatus(Global::ErrPasscodeMismatch);
}

AgentStatus CPasscodeAuthKey::ValidatePasscodeAuth(const CAuthInfo& info)
{
    // Held from the check through Reset, so two threads cannot both succeed with the same one-time
    // key.
    Guard lock(m_mutex);
    const AgentStatus result = Validate(info);
    ZLV_LOG(2, "AgentCore", "Validate passcode auth res 0x%X", toErrStatus(result));
    // Only the proof that opens it spends a one-time key: anyone could send a wrong one first.
    if (result == Global::ErrorSuccess && m_bOneTimeUse) {
        ZLV_LOG(2, "AgentCore", "'One time use' passcode value, resetting passcode.");
        Reset();
    }
    // Whether a key waits is nobody's business but its holder's: no key answers as a wrong proof.
    return result == Global::ErrPasscodeNoKey ? agentStatus(Global::ErrPasscodeMismatch) : result;
}

bool IsPasscodeAuthEmpty(const CAuthInfo& info)
{
    return info.getPasscodeAuth1().isEmpty() || info.getPasscodeAuth2().isEmpty();
}

AgentStatus ComparePasscodeAuth(const CAuthInfo& expected, const CAuthInfo& received)
{
    // Two documents with empty strings would compare equal below, so this case is refused first.
    if (IsPasscodeAuthEmpty(expected))
        return agentStatus(Global::ErrPasscodeMismatch);
    // Both compared whatever the first gives.
    const bool first = Passcode::SameBytes(expected.getPasscodeAuth1().toUtf8(), received.getPasscodeAuth1().toUtf8());
    const bool second = Passcode::SameBytes(expected.getPasscodeAuth2().toUtf8(), received.getPasscodeAuth2().toUtf8());
    return first && second ? AgentStatus::Success : agentStatus(Global::ErrPasscodeMismatch);
}
