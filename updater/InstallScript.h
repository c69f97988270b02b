#pragma once
// One run of an installer or hotfix script through /bin/sh, with an argument vector (no
// character of a path reaches a shell) and both outputs captured for the failure report.

#include <QProcess>
#include <QString>
#include <QStringList>

class InstallScript {
public:
    // Starts "/bin/sh" with the arguments and waits up to 30 seconds for it to start.
    // Signals held during the installation are passed on to the script (UpdaterProcess.h).
    explicit InstallScript(const QStringList& arguments);
    ~InstallScript();
    InstallScript(const InstallScript&) = delete;
    InstallScript& operator=(const InstallScript&) = delete;

    bool started() const { return m_bStarted; }
    // Waits, without a time limit, until the script has ended.
    void waitForEnd();
    // Started and ended by itself (not by a signal); only then its exit code tells.
    bool endedNormally() const;
    int exitCode() const { return m_process.exitCode(); }

    // "Install command is failed : %s", "ExitCode : %d", "ErrorCode : %d", then "ErrorStr : %s"
    // and "Output : %s" when the script wrote anything; standard error and the log.
    void reportFailure(const QString& command, int exitCode);

private:
    QProcess m_process;
    bool m_bStarted = false;
};
