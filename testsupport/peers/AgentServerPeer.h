#pragma once
// The project's agent server (zlv-netwatch) as a child process of the test, on 127.0.0.1:1622,
// plain unless told other, logins required: its lines ("note T 0xR", "state S") are read back.
// The test runs it in a private network namespace, where that fixed address is its own.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

class AgentServerPeer {
public:
    explicit AgentServerPeer(const QString& program) : m_program(program) {}
    ~AgentServerPeer() { stop(); }
    AgentServerPeer(const AgentServerPeer&) = delete;
    AgentServerPeer& operator=(const AgentServerPeer&) = delete;

    // Started, with `env` added to this process's environment and `options` after its own (a later
    // one wins), once it listens.
    bool start(const QProcessEnvironment& env = QProcessEnvironment(), const QStringList& options = QStringList());
    // Waits until the server printed `line`; false at the deadline or when it ended.
    bool waitLine(const QString& line, int timeoutMs = 30000);
    // SIGTERM, then a kill when it does not end in time.
    void stop();
    QStringList lines() const { return m_lines; }
    // What it logged so far (its standard error).
    QString log();
    // Its lines and the end of its log, for a failing test's output.
    QString report();

private:
    const QString m_program;
    QProcess m_process;
    QStringList m_lines;
    QString m_log;
};
