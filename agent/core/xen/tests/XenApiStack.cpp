/*
 * Runs a management API for tests: a python peer that serves a JSON table over plain HTTP, and
 * nginx in front of it for TLS. The constructor prepares the network namespace; start() then
 * writes the table, launches the peer, waits for its port, makes the certificates and launches
 * nginx. A failure is kept in m_error, which start() checks first and nothing clears, so a stack
 * that failed once stays failed. The peer writes its calls to a file that journal() parses.
 */
#include "agent/core/xen/tests/XenApiStack.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include "testsupport/peers/PeerProcess.h"

namespace {

constexpr quint16 kPeerPort = 8080;   // free in the private namespace
constexpr quint16 kHttpsPort = 443;

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}   // namespace

XenApiStack::XenApiStack()
{
    m_error = m_netns.error();
    // Loopback is down in a new network namespace, and both the peer and nginx are reached through
    // it.
    if (m_error.isEmpty() && !run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}))
        m_error = QStringLiteral("loopback stays down");
}

XenApiStack::~XenApiStack()
{
    // nginx goes first, as it forwards to the peer.
    m_nginx.reset();
    StopPeerProcess(m_peer, 5000);
}

bool XenApiStack::start(const QJsonObject& table, const QString& serverName, const QString& tlsDirectives)
{
    if (!m_error.isEmpty())
        return false;
    // A fresh peer and journal for every start.
    m_nginx.reset();
    StopPeerProcess(m_peer, 5000);
    // Removed after the old peer has stopped, so that the journal holds the calls of the latest
    // start alone.
    QFile::remove(m_dir.filePath(QStringLiteral("journal")));
    const QString tablePath = m_dir.filePath(QStringLiteral("table.json"));
    QFile file(tablePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(table).toJson()) < 0) {
        m_error = QStringLiteral("table not written");
        return false;
    }
    file.close();

    StartTiedToTest(m_peer, QStringLiteral("python3"),
                    {QStringLiteral(ZLV_SOURCE_DIR "/testsupport/peers/xenapi_peer.py"), QString::number(kPeerPort),
                     tablePath, m_dir.filePath(QStringLiteral("journal"))});
    // A started process need not be listening yet, so the port is awaited as well, for up to 15 s.
    if (!m_peer.waitForStarted(5000) || !WaitForLoopbackPort(m_peer, kPeerPort, 15000)) {
        m_error = QStringLiteral("xenapi peer: ") + QString::fromUtf8(m_peer.readAllStandardError());
        return false;
    }

    const QString served = m_dir.filePath(QStringLiteral("served"));
    const QString other = m_dir.filePath(QStringLiteral("other"));
    QDir().mkpath(served);
    QDir().mkpath(other);
    QString certificate, key, otherKey;
    // Both certificates carry the same server name. A client that trusts the other one therefore
    // fails over the authority, not over the name.
    if (!NginxServer::makeCertificate(served, serverName, &certificate, &key)
        || !NginxServer::makeCertificate(other, serverName, &m_otherCaFile, &otherKey)) {
        m_error = QStringLiteral("openssl made no certificate");
        return false;
    }
    // The server's certificate is its own authority.
    m_caFile = certificate;
    m_nginx = std::make_unique<NginxServer>();
    m_nginx->setFixedPort(kHttpsPort);
    const QString config = QStringLiteral("    %1\n    location / { proxy_pass http://127.0.0.1:%2; }").arg(tlsDirectives).arg(kPeerPort);
    if (!m_nginx->start(config, certificate, key)) {
        m_error = QStringLiteral("nginx: ") + m_nginx->diagnostics();
        return false;
    }
    return true;
}

QJsonArray XenApiStack::journal() const
{
    QFile file(m_dir.filePath(QStringLiteral("journal")));
    QJsonArray calls;
    // No file means that no call was recorded, which reads as an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            calls.append(QJsonDocument::fromJson(line).object());
    }
    return calls;
}
