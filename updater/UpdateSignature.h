#pragma once
// Authenticity of update files: a detached signature "<file>.sig" (SHA-256 with RSA or EC) that
// must verify against the PEM public key the administrator installed for the update server.
// The key is trusted only when no one but root can have placed or changed it. Checks are
// plain file reads: they may run on any thread.

#include <QByteArray>
#include <QString>

class QIODevice;

class UpdateSignature {
public:
    // Signatures larger than this are no signatures of ours.
    static constexpr qint64 MAX_SIGNATURE_SIZE = 16384;

    // The configured trust anchor: "update_signing_key.pem" in the configuration folder, or the
    // file that "patchwarden.conf" there names under Update/SigningKey.
    static UpdateSignature configured();
    explicit UpdateSignature(const QString& keyPath) : m_keyPath(keyPath) {}

    QString keyPath() const { return m_keyPath; }
    static QString signaturePath(const QString& filePath) { return filePath + QStringLiteral(".sig"); }

    // The file against the signature beside it, or in the given signature file. False with the
    // reason (for the report line) when the key cannot be trusted or read, the signature is
    // missing, or it does not match.
    bool verify(const QString& filePath, QString* reason) const;
    bool verify(const QString& filePath, const QString& signatureFile, QString* reason) const;
    bool verify(const QString& filePath, const QByteArray& signature, QString* reason) const;
    // Bytes already read: what is checked is exactly what the caller goes on to use.
    bool verifyBytes(const QByteArray& data, const QByteArray& signature, QString* reason) const;

private:
    bool verifyDevice(QIODevice* device, const QByteArray& signature, QString* reason) const;

    QString m_keyPath;
};
