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

err_status_t CPasscodeAuthKey::Validate(const QString& first, const QString& second) const
{
    Guard lock(m_mutex);
    if (IsPasscodeAuthEmpty(first, second))
        return Global::ErrPasscodeMissing;
    if (!IsSet())
        return Global::ErrPasscodeNoKey;
    QByteArray mac, salt;
    const bool valid = Passcode::Crypto::FromBase64String(first, mac) && Passcode::Crypto::FromBase64String(second, salt)
                       && Passcode::Crypto::Validate(m_key, mac, salt);
    return valid ? Global::ErrorSuccess : Global::ErrPasscodeMismatch;
}

err_status_t CPasscodeAuthKey::ValidatePasscodeAuth(const QString& first, const QString& second)
{
    Guard lock(m_mutex);
    const err_status_t result = Validate(first, second);
    ZLV_LOG(2, "AgentCore", "Validate passcode auth res 0x%X", result);
    if (m_bOneTimeUse) {
        ZLV_LOG(2, "AgentCore", "'One time use' passcode value, resetting passcode.");
        Reset();
    }
    return result;
}

bool IsPasscodeAuthEmpty(const QString& first, const QString& second)
{
    return first.isEmpty() || second.isEmpty();
}

err_status_t ComparePasscodeAuth(const QString& expectedFirst, const QString& expectedSecond,
                                 const QString& receivedFirst, const QString& receivedSecond)
{
    if (IsPasscodeAuthEmpty(expectedFirst, expectedSecond))
        return Global::ErrPasscodeMismatch;
    // Both compared whatever the first gives.
    const bool first = Passcode::SameBytes(expectedFirst.toUtf8(), receivedFirst.toUtf8());
    const bool second = Passcode::SameBytes(expectedSecond.toUtf8(), receivedSecond.toUtf8());
    return first && second ? Global::ErrorSuccess : Global::ErrPasscodeMismatch;
}
