#pragma once
// The server computer's store of the one-time key that a passcode pairing leaves for the client's
// connection, and the checks of the two passcode strings of a client's authentication document
// (PasscodeAuth1, PasscodeAuth2: base64, docs/ioc-protocol.md 8.5).
//
// The document overloads take any document with getPasscodeAuth1() and getPasscodeAuth2()
// (CAuthInfo).

#include "common/ErrStatus.h"

#include <QByteArray>
#include <QString>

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

    // 0x8B1A014 a string is empty (even without a key); 0x8B1A015 no key; 0x8B1A016 the strings do
    // not prove the key; 0x8000000 they do.
    err_status_t Validate(const QString& first, const QString& second) const;
    // Validate, then a one-time key is spent, whatever the result.
    err_status_t ValidatePasscodeAuth(const QString& first, const QString& second);

    template <class AuthInfo>
    err_status_t Validate(const AuthInfo& info) const
    {
        return Validate(info.getPasscodeAuth1(), info.getPasscodeAuth2());
    }
    template <class AuthInfo>
    err_status_t ValidatePasscodeAuth(const AuthInfo& info)
    {
        return ValidatePasscodeAuth(info.getPasscodeAuth1(), info.getPasscodeAuth2());
    }

private:
    // Recursive: the operations call each other under the lock.
    mutable std::recursive_mutex m_mutex;
    QByteArray m_key;
    bool m_bOneTimeUse = false;
};

// True when either passcode string is empty: no passcode authentication.
bool IsPasscodeAuthEmpty(const QString& first, const QString& second);

template <class AuthInfo>
bool IsPasscodeAuthEmpty(const AuthInfo& info)
{
    return IsPasscodeAuthEmpty(info.getPasscodeAuth1(), info.getPasscodeAuth2());
}

// 0x8000000 when the expected strings are both set and the received ones equal them (constant
// time); else 0x8B1A016.
err_status_t ComparePasscodeAuth(const QString& expectedFirst, const QString& expectedSecond,
                                 const QString& receivedFirst, const QString& receivedSecond);

template <class AuthInfo>
err_status_t ComparePasscodeAuth(const AuthInfo& expected, const AuthInfo& received)
{
    return ComparePasscodeAuth(expected.getPasscodeAuth1(), expected.getPasscodeAuth2(), received.getPasscodeAuth1(),
                               received.getPasscodeAuth2());
}
