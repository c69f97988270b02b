#pragma once
// The scripted PC/SC proxy (testsupport/peers/pcsc_peer.py) as a child process: each connection
// that arrives gets the next list of raw replies, one per request it sends.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

class PcscPeer {
public:
    PcscPeer() = default;
    ~PcscPeer();
    PcscPeer(const PcscPeer&) = delete;
    PcscPeer& operator=(const PcscPeer&) = delete;

    // Listens on socketPath once this returns true. A connection whose last reply is kClose is
    // closed after the others are sent.
    static const QByteArray kClose;
    bool start(const QString& socketPath, const QList<QList<QByteArray>>& connections);
    // The requests it read, in order ({"connection", "magic", "type", "payload" as hex}); waits
    // for the peer to end first (it ends after its last connection closes).
    QList<QJsonObject> requests(int timeoutMs = 10000);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};
