/*
 * Runs the Python client against a port on the loopback address and judges it by its exit. Output
 * is collected in finish(), so report() and errors() are empty until that has been called.
 */
#include "testsupport/peers/RdiPeer.h"

#include "testsupport/peers/PeerProcess.h"

#include <QJsonDocument>

RdiPeer::~RdiPeer()
{
    StopPeerProcess(m_process, 0);
}

QString RdiPeer::scriptPath()
{
    return QStringLiteral(ZLV_TESTSUPPORT_DIR "/peers/rdi_peer.py");
}

void RdiPeer::start(quint16 port, const QStringList& arguments)
{
    StartTiedToTest(m_process, QStringLiteral("python3"),
                    QStringList{scriptPath(), QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port)}
                        + arguments);
}

bool RdiPeer::finish(int timeoutMs)
{
    const bool ended = m_process.waitForFinished(timeoutMs);
    if (!ended)
        StopPeerProcess(m_process, 0);
    m_stdout += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QJsonObject RdiPeer::report() const
{
    // Output that is not one valid JSON object gives an empty object.
    return QJsonDocument::fromJson(m_stdout.trimmed()).object();
}
