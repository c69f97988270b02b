/*
 * Turns the authentication properties set on an agent into the credentials of a handshake, and
 * decides what of them may go into the connection. credentialsOf() reads the properties and
 * fillPasswordOrPasscode() writes the document, leaving out the password unless the caller says
 * the connection is secure. The Pins functions share one process-wide map of certificate
 * fingerprints behind a mutex, so sessions on different threads can use it.
 */
#include "platform/zragent/live/LiveAuth.h"

#include "platform/agentmodel/CAuthInfo.h"

#include "common/Logger.h"

#include <map>
#include <mutex>
#include <utility>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

QString textOf(const Props& props, const char* name)
{
    const auto it = props.find(name);
    return it == props.end() ? QString() : QString::fromStdString(it->second.text);
}

std::mutex g_pinsMutex;
std::map<std::pair<quint32, quint16>, QByteArray> g_pins;

} // namespace

LiveCredentials credentialsOf(const SAgent& agent)
{
    LiveCredentials c;
    if (!agent.authInfo)
        return c;
    const Props& p = agent.authInfo->props;
    // A type that is missing or not a number leaves the default, ZRV_AUTH_TYPE_NONE.
    uint64_t type = 0;
    const auto it = p.find("type");
    if (it != p.end() && it->second.toNumber(type))
        c.type = quint32(type);
    c.user = textOf(p, "user");
    c.domain = textOf(p, "domain");
    c.password = textOf(p, "password");
    c.digest = textOf(p, "digest");
    c.salt = textOf(p, "salt");
    return c;
}

bool fillPasswordOrPasscode(const LiveCredentials& credentials, bool secure, CAuthInfo& auth)
{
    auth.setAuthType(credentials.type);
    // A passcode goes out whatever `secure` says, as its digest and salt are sent and no password.
    if (credentials.type == ZRV_AUTH_TYPE_PASSCODE) {
        auth.setPasscodeAuth1(credentials.digest);
        auth.setPasscodeAuth2(credentials.salt);
        return true;
    }
    auth.setUserName(credentials.user);
    auth.setDomain(credentials.domain);
    if (!secure) {
        if (!credentials.user.isEmpty())
            log_release("", kCategory, 1, "Warning: The password is not sent: the connection is not TLS pinned to a known certificate");
        return false;
    }
    auth.setPassword(credentials.password);
    return true;
}

namespace Pins {

QByteArray get(const QHostAddress& address, quint16 port)
{
    std::lock_guard<std::mutex> lock(g_pinsMutex);
    // An empty result means that no fingerprint is known for this address and port.
    const auto it = g_pins.find({address.toIPv4Address(), port});
    return it == g_pins.end() ? QByteArray() : it->second;
}

void set(const QHostAddress& address, quint16 port, const QByteArray& fingerprint)
{
    std::lock_guard<std::mutex> lock(g_pinsMutex);
    g_pins[{address.toIPv4Address(), port}] = fingerprint;
}

} // namespace Pins

} // namespace zrv
