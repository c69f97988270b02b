#pragma once
// The server computer's store of the one-time key that a passcode pairing leaves for the client's
// connection, and the checks of the two passcode strings of a client's authentication document
// (PasscodeAuth1, PasscodeAuth2: base64, docs/ioc-protocol.md 9.5).

#include "common/AgentStatus.h"
#include "platform/agentmodel/CAuthInfo.h"

#include <QByteArray>

#include <mutex>

class CPasscodeAuthKey {
public:
    CPasscodeAuthKey() = default;
    ~CPasscodeAuthKey();
    CPasscodeAuthKey(const CPasscodeAuthKey&) = delete;
    CPasscodeAuthKey& operator=(const CPasscodeAuthKey&) = delete;

    void Set(const QByteArray& key, bool oneTimeUse);
    void Reset();
    bool IsSet() const;

    // 0x8B1A014 a passcode string is empty (even without a key); 0x8B1A015 no key; 0x8B1A016 the
    // strings do not prove the key; 0x8000000 they do.
    AgentStatus Validate(const CAuthInfo& info) const;
    // Validate, where no key answers as a wrong proof (0x8B1A016); a one-time key is spent by the
    // proof that opens it, and by nothing else.
    AgentStatus ValidatePasscodeAuth(const CAuthInfo& info);

private:
    // Recursive: the operations call each other under the lock.
    mutable std::recursive_mutex m_mutex;
    QByteArray m_key;
    bool m_bOneTimeUse = false;
};

// True when either passcode string is empty: no passcode authentication.
bool IsPasscodeAuthEmpty(const CAuthInfo& info);
// 0x8000000 when the expected document has both strings and the received one the same two
// (compared in constant time); else 0x8B1A016.
AgentStatus ComparePasscodeAuth(const CAuthInfo& expected, const CAuthInfo& received);
