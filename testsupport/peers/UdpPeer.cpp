/*
 * Runs the Python UDP peer and turns its output lines into a growing list of events. read() moves
 * complete lines from m_pending to m_events, and waitFor() marks entries as taken without removing
 * them, so events() still returns the full list. Both waiting methods keep the Qt event loop
 * turning.
 */
#include "testsupport/peers/UdpPeer.h"

#include "testsupport/peers/PeerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

UdpPeer::~UdpPeer()
{
    StopPeerProcess(m_process, 2000);
}

QString UdpPeer::scriptPath()
{
    return QStringLiteral(ZLV_TESTSUPPORT_DIR "/peers/udp_peer.py");
}

void UdpPeer::start(const QStringList& arguments, const QStringList& prefix)
{
    // The first element becomes the program: python3 itself, or the prefix's command with python3
    // among its arguments.
    const QStringList argv = prefix + QStringList{QStringLiteral("python3"), QStringLiteral("-u"), scriptPath()} + arguments;
    StartTiedToTest(m_process, argv.first(), argv.mid(1));
}

void UdpPeer::read()
{
    m_pending += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
    int end;
    // An unfinished last line stays in m_pending until its newline arrives; complete lines that
    // are not JSON objects are dropped.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QJsonDocument doc = QJsonDocument::fromJson(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (doc.isObject())
            m_events.append(doc.object());
    }
}

QJsonObject UdpPeer::waitFor(const QString& event, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Sampled before reading, so what the peer printed just before it exited is still searched
        // before giving up.
        const bool running = m_process.state() != QProcess::NotRunning;
        read();
        m_taken.resize(m_events.size());
        for (int i = 0; i < m_events.size(); ++i) {
            // With events a, b, a, two waits for "a" return the first and third, and "b" can still
            // be taken afterwards.
            if (!m_taken.at(i) && m_events.at(i).value(QStringLiteral("event")).toString() == event) {
                m_taken[i] = true;
                return m_events.at(i);
            }
        }
        if (t.elapsed() >= timeoutMs || !running)
            return QJsonObject();
        // Code under test lives in this thread and can answer the peer only while events are
        // processed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process.waitForReadyRead(20);
    }
}

QList<QJsonObject> UdpPeer::events()
{
    read();
    return m_events;
}

bool UdpPeer::finish(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (m_process.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process.waitForFinished(20);
    }
    // Noted before the forced stop, which would otherwise make every run look finished.
    const bool ended = m_process.state() == QProcess::NotRunning;
    StopPeerProcess(m_process, 2000);
    read();
    return ended;
}
