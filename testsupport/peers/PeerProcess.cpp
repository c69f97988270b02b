#include "testsupport/peers/PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

void StartTiedToTest(QProcess& process, const QString& program, const QStringList& arguments)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        process.start(program, arguments);
        return;
    }
    process.start(setpriv, QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--"),
                                       program} + arguments);
}

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

namespace {

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// Whether a socket that the process holds listens on the port (any address, IPv4 or IPv6, in the
// process's network namespace). Every peer listens from the process the test started.
bool processListensOn(qint64 pid, quint16 port)
{
    QSet<QByteArray> listeners;
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char* table : {"tcp", "tcp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields[1].endsWith(":" + portHex) && fields[3] == "0A")
                listeners.insert("socket:[" + fields[9] + "]");
        }
    }
    if (listeners.isEmpty())
        return false;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target);
        if (n > 0 && listeners.contains(QByteArray(target, int(n))))
            return true;
    }
    return false;
}

} // namespace

bool WaitForLoopbackPort(const QProcess& process, quint16 port, int timeoutMs)
{
    // The port was free when it was chosen; another process may have bound it since, and then a
    // connection would reach that one. Only the peer's own listener counts.
    const qint64 pid = process.processId();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (process.state() != QProcess::Running || pid <= 0 || processGone(pid))
            return false;
        if (processListensOn(pid, port)) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(qMax<qint64>(200, timeoutMs - timer.elapsed())))
                return true;
        }
        QThread::msleep(20);
    }
    return false;
}

void StopPeerProcess(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
