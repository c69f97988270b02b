#pragma once
// One run of an installer or hotfix script through /bin/sh, with an argument vector (no
// character of a path reaches a shell), kept apart from the controller that starts it so that
// nothing but its own end ends it:
// - A watcher process forked from the controller starts the script in a session of its own and
//   waits for it. The script has no terminal to read from or to be hung up with, its standard
//   input is at its end from the start, and what it writes goes to files in the run's private
//   folder: a question cannot hold the run, and a controller gone away cannot make it die of a
//   broken pipe half-way.
// - The watcher and the script each hold the single-instance lock while they live
//   (InstanceSemaphore.h): a run killed during the installation leaves it held, and no later run
//   starts an installer beside this one.
// - The watcher writes how the script ended into the folder, where the controller reads it
//   once the watcher is gone, or the next run does when the controller was killed (the folder
//   stays locked until then, PrivateFolder.h).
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
            Unknown,    // the watcher was ended before it could tell
        };
        End end = End::Unknown;
        int value = 0;
        bool exitedWith(int code) const { return end == End::Exited && value == code; }
    };

    // Starts the script and returns once it runs or has failed to start; the folder receives its
    // output and its end.
    InstallerProcess(const QStringList& arguments, const QString& folder);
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
    QString m_qsFolder;
    pid_t m_nWatcher = -1;
    bool m_bStarted = false;
    bool m_bWaited = false;
    Outcome m_outcome;
};
