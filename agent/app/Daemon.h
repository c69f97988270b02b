#pragma once
// Daemon operation (-d, --daemon): the process splits at the very start of the run, before any Qt
// object exists. The child becomes a session leader without a terminal, with its standard streams
// on the null device, writes the pid file and goes on, or ends when a running daemon holds that
// file; the parent waits up to 10 seconds for the child's answer on a pipe ("ok" once the network
// listener is up, "er" when it failed) and ends with a code that says which (DaemonParentExitCode).

// "/var/run/zlv_zragent.pid"
extern const char kDaemonPidFile[];

// Splits off the daemon; returns only in the child (or the unsplit process): true when it goes on,
// false when another daemon runs (the parent has been told). A run started by process 1 does not
// split (no new session, no pid file, no answer). Once per run: a second call does nothing.
bool daemonize();

// The parent's wait for the child's answer on `readFd`; the parent's exit code.
int waitForDaemonChild(int readFd);

// The child's one answer; nothing when no parent waits for one.
void notifyDaemonParent(bool ok);

void redirectStdioToNull();
// Writes the pid file and keeps it locked while the daemon runs. False when another daemon holds
// it: the file is left as it is.
bool writePidFile();
// Removes the pid file that this run wrote, then lets go of its lock.
void removePidFile();
