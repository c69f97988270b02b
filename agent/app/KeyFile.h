#pragma once
// The file of authentication keys for passwordless access: "zlv_migr_agent.key" in the temporary
// directory, one key per line, each ended by a line feed. Only the superuser changes it, and only a
// regular file that the superuser owns and that neither its group nor others may write is used.

#include <QString>

QString authKeyFilePath();

// Append the key (creating the file with mode 0600), or remove every line that is the key. Each
// returns the exit code of the run: 0 done, 1 failed.
int registerAuthKey(const QString& key);
int unregisterAuthKey(const QString& key);
