#pragma once
// One run of an installer or hotfix script through /bin/sh, with an argument vector (no
// character of a path reaches a shell), kept apart from the controller that starts it so that
// nothing but its own end ends it:
// - A watcher process forked from the controller starts the script in a session of its own and
//   waits for it. The script has no terminal to read from or to be hung up with, its standard
//   input is at its end from the start, and what it writes goes to files in the run's private
//   folder: a question cannot hold the run, and a controller gone away cannot make it die of a
//   broken pipe half-way.
// - The watcher shares the run's lock file, and notes the script's process in it
//   (InstanceSemaphore.h): a run killed during the installation leaves the lock held by the
//   watcher, and by that note while the script lives, so no later run starts an installer beside
//   this one. The listing shows the watcher as "patchwarden: installer watcher for process N".
// - The watcher writes how the script ended into the folder before it lets the script's process
//   go, where the controller reads it once the watcher is gone, or the next run does when the
//   controller was killed (the folder stays locked until then, PrivateFolder.h).
// - The controller adopts what its helpers leave behind (PR_SET_CHILD_SUBREAPER): a watcher
//   ended alone (SIGKILL, the OOM killer) leaves the script to the controller, which says so,
//   waits for it as before and learns how it ended.
// Signals held during the installation are passed on to the script's process group
// (UpdaterProcess.h).

#include <QString>
#include <QStringList>

#include <sys/types.h>

class InstallerProcess {
public:
    struct Outcome {
        enum class End {
            NotStarted, // value: errno of the failure
            Exited,     // value: the exit code
            Signalled,  // value: the signal
            Unknown,    // nobody saw the end
        };
        End end = End::Unknown;
        int value = 0;
        bool exitedWith(int code) const { return end == End::Exited && value == code; }
    };

    // Starts the script and returns once it runs or has failed to start; the folder receives its
    // output and its end. The update ("Name (uuid)") tells a run that finds the lock taken.
    InstallerProcess(const QStringList& arguments, const QString& folder, const QString& update);
    // Waits for the script when nobody did.
    ~InstallerProcess();
    InstallerProcess(const InstallerProcess&) = delete;
    InstallerProcess& operator=(const InstallerProcess&) = delete;

    bool started() const { return m_bStarted; }
    // The session and process group of the script and the watcher (0: none).
    pid_t processGroup() const { return m_nWatcher > 0 ? m_nWatcher : 0; }
    // Waits, without a time limit, until the script has ended.
    void waitForEnd();
    Outcome outcome() const { return m_outcome; }

    // How the script whose files are in the folder ended.
    static Outcome readOutcome(const QString& folder);
    // The file of the folder that tells it.
    static QString endFileName();
    // "Install command is failed : %s", "ExitCode : %d" (for a signal "Signal : %d (SIG...)"),
    // "ErrorCode : %d", then "ErrorStr : %s" and "Output : %s" with what the script wrote, when
    // it wrote anything; standard error and the log. An output longer than the report shows
    // (its start and its end) is kept whole beside the log under the installer's name, and a
    // line says where.
    static void reportFailure(const QString& command, const QString& folder, const Outcome& outcome,
                              const QString& installer);
    // What a script that succeeded wrote, the same way, to the log alone; where the whole of a
    // long output is kept goes to standard error too.
    static void reportSuccess(const QString& command, const QString& folder, const QString& installer);
    // The end of a run in words: "exit code 3", "signal 15 (SIGTERM)".
    static QString describe(const Outcome& outcome);

private:
    // The script left to this process by a watcher that ended first.
    Outcome waitForOrphan(int watcherStatus);

    QString m_qsFolder;
    pid_t m_nWatcher = -1;
    pid_t m_nScript = 0;
    bool m_bNoted = false;
    bool m_bStarted = false;
    bool m_bWaited = false;
    Outcome m_outcome;
};
