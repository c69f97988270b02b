#pragma once
// Runs lcore_crashme for a test: standard output and error go to files in a folder of the test,
// core files of the kernel are off (ulimit -c 0), and the sanitizers leave the crash signals to
// the program's own handler. Tests read the output while it runs (ready, crash-at) and after.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

struct CrashOutcome {
    int exitCode = -1;      // -1 when a signal ended it
    int termSignal = 0;
    bool timedOut = false;
    QByteArray out;
    QByteArray err;
};

class CrashProgram {
public:
    // `env`: "NAME=value" entries on top of the test's environment.
    CrashProgram(const QString& outputDir, const QStringList& arguments, const QList<QByteArray>& env = {});
    ~CrashProgram();
    CrashProgram(const CrashProgram&) = delete;
    CrashProgram& operator=(const CrashProgram&) = delete;

    static QString binary();

    pid_t pid() const { return m_pid; }
    QByteArray out() const;
    QByteArray err() const;
    // The first output line that starts with the prefix, once it is there (empty at the deadline,
    // or when the program ended without it unless untilDeadline: its children may still write).
    QByteArray waitForLine(const QByteArray& prefix, int timeoutMs = 60000, bool untilDeadline = false);
    CrashOutcome wait(int timeoutMs = 120000);

private:
    QString m_outPath;
    QString m_errPath;
    pid_t m_pid = -1;
    bool m_bReaped = false;
};

// Polls for a file until it exists and is not empty; its content, or empty at the deadline.
QByteArray waitForFile(const QString& path, int timeoutMs = 20000);
