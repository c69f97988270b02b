#pragma once
// The agent's TLS key and self-signed certificate, kept in one root-only PEM file.

#include "common/AgentStatus.h"
#include "platform/communication/IOChannelTypes.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace Relocor {
namespace IOChannel {

struct TlsIdentity {
    QSslKey key;
    QSslCertificate certificate;
    QByteArray fingerprint;   // SHA-256 of the certificate's DER form

    static constexpr const char* kFileName = "hostshifter-tls.pem";

    // Loads `dir`/kFileName, or makes a P-256 key and certificate there when the file is absent.
    // An existing file is used only when it is a regular file owned by root with no group or other
    // permissions; anything else fails (with the reason in `error`) and is left as it is.
    static AgentStatus LoadOrCreate(const QString& dir, TlsIdentity* identity, QString* error);
};

// "AB:01:..." as openssl prints fingerprints.
QString FingerprintText(const QByteArray& digest);

} // namespace IOChannel
} // namespace Relocor
