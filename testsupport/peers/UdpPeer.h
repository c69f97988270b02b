#pragma once
// The python UDP discovery and passcode peer (testsupport/peers/udp_peer.py) as a child process of
// the test, with its events (one JSON object per line) read while the test's event loop runs: the
// code under test answers it in the same thread.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QVector>

class UdpPeer {
public:
    UdpPeer() = default;
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    static QString scriptPath();

    // `prefix` runs before python3 (a namespace's nsenter, say); `arguments` go to the script.
    void start(const QStringList& arguments, const QStringList& prefix = QStringList());
    // The next event of that name not taken yet; an empty object at the deadline.
    QJsonObject waitFor(const QString& event, int timeoutMs);
    // Every event so far, in order.
    QList<QJsonObject> events();
    // Waits for the end; false when it did not end in time (it is killed then).
    bool finish(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    QByteArray errors() const { return m_stderr; }

private:
    void read();

    QProcess m_process;
    QByteArray m_pending;
    QByteArray m_stderr;
    QList<QJsonObject> m_events;
    QVector<bool> m_taken;   // per event: handed out by waitFor
};
