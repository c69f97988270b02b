#include "agent/core/LoginFields.h"

#include "common/PeerLines.h"
#include "common/UserDb.h"

#include <security/pam_appl.h>

#include <limits.h>

namespace {

// A stored key is a line of the key file that --regkey wrote; check data is a UUID text.
constexpr int kMaxKeyBytes = 1024;
constexpr int kMaxDomainBytes = 253;
// Base64 of a MAC or salt of the passcode proof.
constexpr int kMaxPasscodeChars = 256;
// Of a user name in a log line: more than any account's.
constexpr int kUserNameShown = 64;

bool within(const QString& text, int maxBytes, bool noZero = false)
{
    // UTF-8 takes at most three bytes for a UTF-16 unit: most texts need no conversion.
    if (text.size() * 3 <= maxBytes && !(noZero && text.contains(QChar(0))))
        return true;
    const QByteArray bytes = text.toUtf8();
    return bytes.size() <= maxBytes && !(noZero && bytes.contains('\0'));
}

} // namespace

const char* LoginFieldBeyondBound(const CAuthInfo& info)
{
    if (!within(info.getUserName(), UserDb::maxNameBytes(), true))
        return "user name";
    if (!within(info.getPassword(), PAM_MAX_RESP_SIZE, true))
        return "password";
    if (!within(info.getDomain(), kMaxDomainBytes))
        return "domain";
    if (!within(info.getCheckData(), kMaxKeyBytes))
        return "key";
    if (!within(info.getCheckFilePath(), PATH_MAX))
        return "check file path";
    if (info.getPasscodeAuth1().size() > kMaxPasscodeChars || info.getPasscodeAuth2().size() > kMaxPasscodeChars)
        return "passcode";
    return nullptr;
}

QByteArray ShownUserName(const CAuthInfo& info)
{
    return peerLogText(info.getUserName(), kUserNameShown);
}
