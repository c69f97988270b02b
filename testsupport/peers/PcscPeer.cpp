/*
 * Writes the scripted replies as JSON into a temporary folder, runs the Python peer on that file
 * and parses the JSON lines it prints. start() consumes the "ready" line, so requests() sees only
 * what follows. Reading drains the pipe, so a second requests() call does not repeat earlier
 * entries.
 */
#include "testsupport/peers/PcscPeer.h"

#include "testsupport/peers/PeerProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

// The literal keeps its leading NUL, making six bytes, so a reply of the plain five bytes "close"
// is still sent as data.
const QByteArray PcscPeer::kClose = QByteArrayLiteral("\0close");

PcscPeer::~PcscPeer()
{
    StopPeerProcess(m_process, 2000);
}

bool PcscPeer::start(const QString& socketPath, const QList<QList<QByteArray>>& connections)
{
    QJsonArray script;
    for (const QList<QByteArray>& replies : connections) {
        QJsonArray list;
        // Hex digits cannot spell "close", so the marker and a reply never collide in the script.
        for (const QByteArray& reply : replies)
            list.append(reply == kClose ? QStringLiteral("close") : QString::fromLatin1(reply.toHex()));
        script.append(list);
    }
    QFile file(m_dir.filePath("script.json"));
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(script).toJson()) < 0)
        return false;
    // Closing flushes the script to disk before the child opens it.
    file.close();
    StartTiedToTest(m_process, "python3",
                    {"-u", ZLV_TESTSUPPORT_DIR "/peers/pcsc_peer.py", socketPath, file.fileName()});
    return m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "ready";
}

QList<QJsonObject> PcscPeer::requests(int timeoutMs)
{
    m_process.waitForFinished(timeoutMs);
    QList<QJsonObject> out;
    for (const QByteArray& line : m_process.readAllStandardOutput().split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out.append(doc.object());
    }
    return out;
}
