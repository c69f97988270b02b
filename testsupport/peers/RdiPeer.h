#pragma once
// The python remote disk image client (testsupport/peers/rdi_peer.py) as a child process of the
// test: it serves one image file and, when done, prints what it saw as one JSON line.

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

class RdiPeer {
public:
    RdiPeer() = default;
    ~RdiPeer();
    RdiPeer(const RdiPeer&) = delete;
    RdiPeer& operator=(const RdiPeer&) = delete;

    static QString scriptPath();

    // rdi_peer.py --connect 127.0.0.1:PORT `arguments`...
    void start(quint16 port, const QStringList& arguments);
    // Waits for the end; false when it did not end in time (it is killed then) or failed.
    bool finish(int timeoutMs);
    // The JSON line it printed ("identified", "requests", "bytes_written", "closed"); empty before.
    QJsonObject report() const;
    QByteArray errors() const { return m_stderr; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};
