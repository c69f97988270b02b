#include "testsupport/peers/IocClientPeer.h"

#include "testsupport/peers/PeerProcess.h"

IocClientPeer::~IocClientPeer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString IocClientPeer::scriptPath()
{
    return QStringLiteral(ZLV_TESTSUPPORT_DIR "/peers/ioc_client.py");
}

void IocClientPeer::start(quint16 port, const QStringList& options, const QStringList& command)
{
    StartTiedToTest(m_process, QStringLiteral("python3"),
                    QStringList{scriptPath(), QStringLiteral("127.0.0.1"), QString::number(port)} + options + command);
}

bool IocClientPeer::finish(int timeoutMs)
{
    // A test that ran the event loop meanwhile may have seen the end already.
    const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    if (!ended) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Also reached after a kill, so what a late client wrote is kept.
    m_stdout += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
    // A crash gives false, a nonzero exit code still true; exitCode tells the latter.
    return ended && m_process.exitStatus() == QProcess::NormalExit;
}
