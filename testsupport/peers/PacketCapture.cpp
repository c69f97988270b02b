/*
 * Runs tshark as a child process that writes an interface's filtered traffic to a pcap file, then
 * gives that file back raw or decoded. start() records the path that stop() and fields() read
 * later, so it has to come first. fields() launches a second tshark on the file and can run
 * repeatedly with different filters; called after stop(), it sees the finished capture.
 */
#include "testsupport/peers/PacketCapture.h"

#include "testsupport/Tool.h"
#include "testsupport/peers/PeerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

PacketCapture::~PacketCapture()
{
    StopPeerProcess(m_tshark, 5000);
}

QString PacketCapture::unavailable()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        return QStringLiteral("tshark is not installed");
    if (geteuid() != 0)
        return QStringLiteral("capturing needs root");
    return QString();
}

bool PacketCapture::start(const QString& interface, const QString& filter, const QString& file)
{
    m_file = file;
    StartTiedToTest(m_tshark, QStringLiteral("tshark"),
                    {QStringLiteral("-i"), interface, QStringLiteral("-f"), filter, QStringLiteral("-w"), file});
    QElapsedTimer t;
    t.start();
    QByteArray said;
    // Output is gathered across reads because the phrase can arrive in pieces; an early exit of
    // tshark ends the wait before the 30 seconds are up.
    while (!said.contains("Capturing on") && t.elapsed() < 30000 && m_tshark.state() != QProcess::NotRunning) {
        m_tshark.waitForReadyRead(200);
        said += m_tshark.readAllStandardError();
    }
    if (!said.contains("Capturing on"))
        m_error = QString::fromLocal8Bit(said);
    return m_error.isEmpty();
}

QByteArray PacketCapture::stop()
{
    QThread::msleep(500);
    StopPeerProcess(m_tshark, 10000);
    QFile pcap(m_file);
    // A file that cannot be opened gives the same empty array as an empty one.
    return pcap.open(QIODevice::ReadOnly) ? pcap.readAll() : QByteArray();
}

QStringList PacketCapture::fields(const QString& displayFilter, const QStringList& fieldNames) const
{
    QStringList arguments{QStringLiteral("-r"), m_file, QStringLiteral("-Y"), displayFilter, QStringLiteral("-T"), QStringLiteral("fields")};
    for (const QString& name : fieldNames)
        arguments << QStringLiteral("-e") << name;
    return toolOutput(QStringLiteral("tshark"), arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
