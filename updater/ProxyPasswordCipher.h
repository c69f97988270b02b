#pragma once
// Stored proxy passwords: Blowfish in 64-bit cipher feedback, no padding, Base64 text. Shared with
// the other programs of the product, so key and IV must stay those the stored passwords were made
// with. This only obscures the password; the secret file's mode (root, 0600) is what protects it.

#include <QByteArray>
#include <QString>

struct ProxyCipherSecret {
    QString keyText;
    QByteArray iv; // 8 bytes
};

// "<configuration directory>/proxy-cipher.conf".
QString ProxyCipherSecretPath();
// Key text and IV from the secret file; the defaults when it is missing or unusable. A missing
// file is created (0600) with the defaults when the caller may write the directory.
ProxyCipherSecret LoadProxyCipherSecret(const QString& filePath = ProxyCipherSecretPath());
ProxyCipherSecret DefaultProxyCipherSecret();

// The 16-byte key a key text gives: its UTF-8 form when that fits, else the middle 16 characters.
QByteArray ProxyCipherKey(const QString& keyText);

// Stored text to password (empty on failure, cut at a zero byte) and back.
QString BfDecrypt(const QString& keyText, const QString& storedText, const QByteArray& iv);
QString BfEncrypt(const QString& keyText, const QString& password, const QByteArray& iv);
// With the key text and IV of the secret file.
QString BfDecrypt(const QString& storedText);
QString BfEncrypt(const QString& password);
