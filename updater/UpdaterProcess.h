#pragma once
// Process frame of patchwarden: error reports, root test, signals, the background-download pid file
// and the terminal password prompt.

#include <QString>

// Writes the formatted text and a newline to standard error, and the same text to the log (level 0).
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output carries only usage, version, update information and progress: the text as
// UTF-8 without a line end, flushed at once.
void PrintOut(const QString& text);
// Key, value and a line end; the key carries its own separator ("DOWNLOADED_BYTES: ").
void PrintOutputLine(const QString& key, const QString& value);

bool IsRunningAsRoot();

// SIGINT, SIGTERM and SIGQUIT end the process with status 1 after one report line.
void InstallUpdaterSignalHandlers();
void OnUpdaterSignal(int signalNumber);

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

QString ReadPasswordFromTerminal();
