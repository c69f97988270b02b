#pragma once
// The python IOChannel client (testsupport/peers/ioc_client.py) as a child process of the test.

#include <QProcess>
#include <QStringList>

class IocClientPeer {
public:
    IocClientPeer() = default;
    ~IocClientPeer();
    IocClientPeer(const IocClientPeer&) = delete;
    IocClientPeer& operator=(const IocClientPeer&) = delete;

    static QString scriptPath();

    // ioc_client.py 127.0.0.1 PORT `options`... `command`...
    void start(quint16 port, const QStringList& options, const QStringList& command);
    // Waits for the end; false when it did not end in time (it is killed then).
    bool finish(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    QByteArray output() const { return m_stdout; }
    QByteArray errors() const { return m_stderr; }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};
