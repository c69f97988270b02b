#pragma once
// How the live backend proves to an agent that it may read the source computer: the credentials
// the wizard set on the agent's authentication info, the document the handshake carries for them,
// and the certificate fingerprints the connections are pinned to.
//
// A password goes only into a TLS connection (level 2) whose certificate was pinned before it was
// made: by a passcode pairing, or by an earlier connection to the same agent.

#include "platform/zragent/Model.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class CAuthInfo;

namespace zrv {

struct LiveCredentials {
    quint32 type = ZRV_AUTH_TYPE_NONE;   // none: this process's own local user
    QString user;
    QString domain;
    QString password;
    QString digest;                      // passcode proof, PasscodeAuth1
    QString salt;                        // PasscodeAuth2
};

// What the agent's authentication info holds now.
LiveCredentials credentialsOf(const SAgent& agent);

// The authentication document of a handshake with the credentials of type 1 or 4. False when
// the password may not go into this connection: the document then carries the name alone, so that
// the agent refuses it and the user is asked again.
bool fillPasswordOrPasscode(const LiveCredentials& credentials, bool secure, CAuthInfo& auth);

// The certificate fingerprints of the agents this process reached or paired with, by TCP address.
namespace Pins {
QByteArray get(const QHostAddress& address, quint16 port);
void set(const QHostAddress& address, quint16 port, const QByteArray& fingerprint);
} // namespace Pins

} // namespace zrv
