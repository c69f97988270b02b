/*
 * Runs the server as a child process and follows its two outputs apart. waitLine gathers standard
 * output in m_lines and log gathers standard error in m_log. Lines are kept, so a wait for one
 * that was printed earlier succeeds at once.
 */
#include "testsupport/peers/AgentServerPeer.h"

#include <QElapsedTimer>

#include <csignal>

bool AgentServerPeer::start(const QProcessEnvironment& env, const QStringList& options)
{
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(QStringLiteral("ZLV_CONSOLE_LOG"), QStringLiteral("1"));
    // Inserted last, so the caller's values win over the inherited ones and the console setting.
    all.insert(env);
    m_process.setProcessEnvironment(all);
    m_process.start(m_program, QStringList{"--port", "1622", "--address", "127.0.0.1", "--level", "0", "--no-udp"} + options);
    return m_process.waitForStarted(10000) && waitLine(QStringLiteral("note 50 0x8000000"));
}

bool AgentServerPeer::waitLine(const QString& line, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Read before the state is checked, so the last lines of a server that has ended still
        // count.
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        if (m_lines.contains(line))
            return true;
        if (timer.elapsed() > timeoutMs || m_process.state() != QProcess::Running)
            return false;
        m_process.waitForReadyRead(100);
    }
}

void AgentServerPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString AgentServerPeer::log()
{
    // What it wrote lies in the pipe until read: read it until it is quiet a moment.
    QElapsedTimer timer;
    timer.start();
    m_process.setReadChannel(QProcess::StandardError);
    // Ends after 200 ms of silence, or after about 10 s if the server keeps writing.
    while (m_process.state() == QProcess::Running && timer.elapsed() < 10000 && m_process.waitForReadyRead(200))
        m_log += QString::fromUtf8(m_process.readAll());
    // waitLine reads the current channel, so it must be standard output again.
    m_process.setReadChannel(QProcess::StandardOutput);
    m_log += QString::fromUtf8(m_process.readAllStandardError());
    return m_log;
}

QString AgentServerPeer::report()
{
    return m_lines.join('\n') + QStringLiteral("\n") + log().right(20000);
}
