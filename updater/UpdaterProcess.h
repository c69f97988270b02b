#pragma once
// Process frame of patchwarden: error reports, root test, signals, the background-download pid file
// and the terminal password prompt.

#include <QString>

#include <sys/types.h>

// Writes the formatted text and a newline to standard error, and the same text to the log (level 0).
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A text of many lines (what an installer wrote) after a label ("Output : "): to standard error
// as it is when onScreen, and to the log one line at a time at the level, a long line in pieces,
// so that the log's limit of a line cuts none of it.
void PrintLines(const char* label, const QByteArray& text, bool onScreen, int logLevel);
// Standard output carries only usage, version, update information and progress: the text as
// UTF-8 without a line end, flushed at once.
void PrintOut(const QString& text);
// Key, value and a line end; the key carries its own separator ("DOWNLOADED_BYTES: ").
void PrintOutputLine(const QString& key, const QString& value);

// A text from outside (an update list, the command line) on one line of the screen: controls,
// line and paragraph separators and bidirectional characters shown escaped.
QString ShownEscaped(const QString& text);

bool IsRunningAsRoot();

// The room of the command line that the process listing shows, noted before anything changes it.
void NoteCommandLineRoom(int argc, char** argv);
// Async-signal-safe, for a process forked to help the run: what the listing shows of it, cut to
// the room of the command line, so it is not taken for a second run of the same command.
void ShowInProcessListing(const char* text);

// Cron and service units may start a run without HOME, which would put the downloads and the
// settings under "/": the user's entry in the password database gives it instead (root's is
// /root), set in the environment before anything reads it. When there is no entry and the run
// needs a home folder, the reason is reported and the answer is false.
// Root keeps a HOME or XDG_CONFIG_HOME of the environment only when no other user can change
// what lies there (RootOwnsPath): a user's HOME, passed on by "sudo -E" or "su -m", would have
// root write its settings into that user's folder and through the links the user put there.
// Root's own home of the password database takes HOME's place, saying so.
bool SettleHomeFolder(bool needed);

// Root makes its private folders in TMPDIR and removes them again: it keeps a TMPDIR of the
// environment only when no other user can rename or replace what it puts there
// (KeepsOwnEntries), else the system's /tmp takes its place, saying so.
void SettleTemporaryFolder();

// SIGINT, SIGTERM, SIGQUIT and SIGHUP end the process with status 1 after one report line,
// except once an installation has begun (below). SIGPIPE is ignored: a reader of the output gone
// away ends no run.
void InstallUpdaterSignalHandlers();
void OnUpdaterSignal(int signalNumber);

// From the first installer of a run on, those signals no longer end patchwarden at once: an
// installer cut off from it would go on alone, its private file deleted under it, and what it
// did would never be recorded. A signal is held instead and passed on to the process group of
// the installer that runs (SIGHUP excepted: a closed terminal is no reason to cut an
// installation short), with a line that says what the run waits for and how to stop it; the run
// starts no further installer and ends once the running one has ended and its outcome is
// recorded.
void HoldSignalsForInstallation();
// The signal held since, 0 when none came.
int HeldSignal();
// The process group of the installer that a held signal is passed on to (0: none runs). A
// signal that came while it was being started is passed on here.
void SetInstallerGroup(pid_t group);

// A private folder with one file in it that a handled signal must not leave behind: while the
// object lives, the signal handler removes the file and then the folder. A folder that holds more
// by then stays. Any thread may create and destroy these.
class ExitCleanup
{
public:
    ExitCleanup(const QString& folder, const QString& file);
    ~ExitCleanup();
    ExitCleanup(const ExitCleanup&) = delete;
    ExitCleanup& operator=(const ExitCleanup&) = delete;

private:
    int m_nSlot;
};

QString BackgroundDownloadPidFilePath();
bool KillBackgroundDownload(const QString& pidFilePath);
bool WriteBackgroundDownloadPid(const QString& pidFilePath);

// "Password:", then one line read with the terminal's echo off. Standard input may also be a
// pipe that carries the password; *ended (when given) tells that it ended before a line came, so
// there is no password to read now or later.
QString ReadPasswordFromTerminal(bool* ended = nullptr);
