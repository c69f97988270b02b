#pragma once
// Runs the real patchwarden binary in a throw-away setting: a private mount and IPC namespace
// (the single-instance semaphore, /var/log and /run, where root's lock is, are the test's own),
// and a temporary tree for the home, temporary and configuration directories. Unlike the shared
// Sandbox, the test process enters the namespaces itself: its runs start and end asynchronously,
// and the test holds their semaphore, traces them and signals them from inside the same namespaces.

#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/types.h>

using RunResult = SandboxResult;

// True once `done` holds; false after `timeoutMs` without it.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

class PatchwardenSandbox
{
public:
    PatchwardenSandbox();
    ~PatchwardenSandbox();

    // False when the namespaces cannot be made (not root); the caller skips.
    bool isReady() const { return m_bReady; }
    QString root() const { return m_dir.path(); }
    QString tempDir() const { return m_dir.path() + "/tmp"; }
    QString logDir() const { return m_dir.path() + "/log"; }
    QString downloadDir() const { return m_dir.path() + "/downloads"; }
    QString pidFilePath() const { return tempDir() + "/.zlv_updater_background_download.pid"; }
    // Root's lock, in the sandbox's /run.
    QString lockFilePath() const { return m_dir.path() + "/run/zolvane_updater.lock"; }
    QByteArray readLog() const;
    static QString binary();

    // Starts the program with its standard output and error going to files; prefix runs it
    // through another program (setpriv).
    pid_t start(const QStringList& args, const QStringList& prefix = {});
    // A run that is still going at the deadline is killed: a hanging program fails its test
    // instead of holding up the suite.
    RunResult wait(pid_t pid, int timeoutMs = 180000);
    RunResult run(const QStringList& args, const QStringList& prefix = {});
    // What a started run has written to standard error so far.
    QByteArray errorsSoFar(pid_t pid) const;

    // Starts the program stopped at its first instruction under ptrace: it exists, runs this
    // binary with these arguments, and does nothing until the test lets it.
    pid_t startTraced(const QStringList& args);

    // "NAME=value" entries that replace the sandbox's own for the runs that follow; a bare "NAME"
    // leaves the variable out.
    void setEnvironmentOverrides(const QList<QByteArray>& entries) { m_overrides = entries; }
    // Bytes the runs that follow read on standard input (empty: /dev/null).
    void setInput(const QByteArray& bytes) { m_input = bytes; }
    // Or the file they read it from, a FIFO that the test keeps open, say (empty: as above).
    void setInputFile(const QString& path) { m_inputFile = path; }
    const QList<QByteArray>& environmentOverrides() const { return m_overrides; }

    // Waits until the process sleeps opening a FIFO that nobody opens from the other side.
    static bool waitUntilBlockedOpeningFifo(pid_t pid, int timeoutMs = 60000);
    static int semaphoreSetCount();

private:
    QTemporaryDir m_dir;
    bool m_bReady = false;
    QList<QByteArray> m_mounted;
    int m_nStartCount = 0;
    QHash<pid_t, int> m_outputs;
    QList<QByteArray> m_overrides;
    QByteArray m_input;
    QString m_inputFile;
};

// Holds the lock of root's runs of the sandbox the way a running patchwarden does, saying
// nothing of itself.
class LockHolder
{
public:
    explicit LockHolder(const PatchwardenSandbox& box);
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return m_held; }
    void release();

private:
    int m_fd = -1;
    bool m_held = false;
};

// Base of the tests that run the real binary: a fresh sandbox per test, skipped where private
// namespaces cannot be made (not root); a fixture starts its peers in prepare().
class PatchwardenTest : public ::testing::Test
{
protected:
    void SetUp() final
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        ASSERT_TRUE(box.isReady()) << "the test process could not enter its private namespaces";
        out = box.downloadDir();
        prepare();
    }
    virtual void prepare() {}

    PatchwardenSandbox box;
    QString out; // the download folder of the runs
};
