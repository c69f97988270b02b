#pragma once
// Secrets a run holds: passwords in URLs (update list, update file, proxy) and proxy passwords
// from the settings store, the environment or the terminal. None of them reaches the terminal,
// the log (which every user can read), the process listing or a core dump. What is printed or
// logged is masked by the one rule of common/SecretMask.h.

// Replaces the URL passwords in the process's own argument memory, which the process listing
// and /proc/<pid>/cmdline show. Call once the command line has been read; true when there was one.
bool HideArgumentPasswords(int argc, char** argv);

// From the first secret on the process is not dumpable: a crash writes no core file and no
// other process of the same user may trace it or read its memory.
void HoldSecrets();
