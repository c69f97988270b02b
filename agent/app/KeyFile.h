#pragma once
// Changes to the file of authentication keys (agent/core/AuthKeyFile.h): keys are written one per
// line, each ended by a line feed, and only by the superuser.

#include "agent/core/AuthKeyFile.h"

// Append the key (creating the file with mode 0600), or remove every line that is the key. Each
// returns the exit code of the run: 0 done, 1 failed.
int registerAuthKey(const QString& key);
int unregisterAuthKey(const QString& key);
