#pragma once
// The file of authentication keys for passwordless access: "zlv_migr_agent.key" in the agent's
// configuration folder (ZolvaneDirs::getDispatcherConfigDir, root's), one key per line. Not in the
// shared temporary folder: a local user could plant the name there and stop key registration.
// Only a regular file with a single name that the superuser owns and that neither its group nor
// others may write is used; the --regkey option creates it so.

#include <QString>

QString authKeyFilePath();

// Whether the open file is one the key file may be: checked on the descriptor, never by name.
bool isTrustedKeyFile(int fd);

// Whether `key` is a whole line of the key file (the last line needs no line feed; the text ends
// at a zero byte). False for an empty key, and when the file is missing or not trusted.
bool CheckCredentialsUuid(const QString& key);
