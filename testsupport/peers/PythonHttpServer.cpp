/*
 * Serves a folder with Python's http.server and learns the port from what the child prints.
 * start() returns true only once that port has been parsed, and until then port() is 0. After a
 * timeout the child may still run; stop() or the destructor ends it.
 */
#include "testsupport/peers/PythonHttpServer.h"

#include "testsupport/peers/PeerProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>

PythonHttpServer::PythonHttpServer(const QString& folder) : m_qsFolder(folder)
{
    // With both streams merged, the port line is found whichever one carries it, and a single read
    // drains both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

PythonHttpServer::~PythonHttpServer()
{
    stop();
}

bool PythonHttpServer::start()
{
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        python = QStringLiteral("python3");
    // Port 0: the server binds a free port and names it in its first line.
    StartTiedToTest(m_process, python,
                    {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), m_qsFolder, QStringLiteral("0")});
    if (!m_process.waitForStarted(5000))
        return false;
    const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        output += m_process.readAll();
        const auto match = portLine.match(QString::fromLatin1(output));
        if (match.hasMatch()) {
            m_nPort = quint16(match.captured(1).toUInt());
            return true;
        }
    }
    return false;
}

void PythonHttpServer::stop()
{
    StopPeerProcess(m_process, 5000);
}
