/*
 * Runs nginx on a loopback port out of a temporary folder that holds its configuration, logs and
 * documents. start makes up to five attempts through startOnce, which stops the previous process,
 * picks the port, writes the configuration and waits for the server. Tests put documents below
 * root and read back the requests from the access log, whose tab-separated fields must keep the
 * order accessLog expects.
 */
#include "testsupport/peers/NginxServer.h"

#include "testsupport/peers/PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

NginxServer::NginxServer()
{
    // nginx creates the last folder of a temp path itself, but not the "temp" folder above it.
    QDir(m_dir.path()).mkpath(QStringLiteral("html"));
    QDir(m_dir.path()).mkpath(QStringLiteral("temp"));
    // Merged, so that diagnostics gets both outputs with one read.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::root() const
{
    return m_dir.path() + QStringLiteral("/html");
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_bTls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_nPort);
}

bool NginxServer::start(const QString& serverConfig, const QString& certificate, const QString& key)
{
    // The free port can be taken between the probe and nginx's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // With a fixed port the attempts all use that same port; otherwise a new free one is asked
        // for each time.
        if (startOnce(serverConfig, certificate, key))
            return true;
    }
    return false;
}

bool NginxServer::startOnce(const QString& serverConfig, const QString& certificate, const QString& key)
{
    // An earlier nginx has to be gone before its configuration and log are replaced and m_process
    // is used again.
    stop();
    // 0 stands for no fixed port.
    m_nPort = m_nFixedPort ? m_nFixedPort : FreeLoopbackPort();
    m_bTls = !certificate.isEmpty();
    const QString prefix = m_dir.path();
    const QString tls = m_bTls ? QStringLiteral(" ssl;\n    ssl_certificate %1;\n    ssl_certificate_key %2").arg(certificate, key)
                               : QString();
    // With daemon and master process off, nginx stays one foreground process, so ending the child
    // ends the server. The TLS text and serverConfig are filled in by a single arg call, so a "%1"
    // inside serverConfig is left alone instead of being taken for a placeholder.
    const QString config = QStringLiteral(
        "daemon off;\n"
        "master_process off;\n"
        "worker_processes 1;\n"
        "pid %1/nginx.pid;\n"
        "error_log %1/error.log info;\n"
        "events { worker_connections 128; }\n"
        "http {\n"
        "  log_format peer '$request\\t$request_method\\t$request_uri\\t$status\\t$http_range\\t$http_host\\t"
        "$http_accept_encoding\\t$body_bytes_sent\\t$msec';\n"
        "  access_log %1/access.log peer;\n"
        "  client_body_temp_path %1/temp/body;\n"
        "  proxy_temp_path %1/temp/proxy;\n"
        "  fastcgi_temp_path %1/temp/fastcgi;\n"
        "  uwsgi_temp_path %1/temp/uwsgi;\n"
        "  scgi_temp_path %1/temp/scgi;\n"
        "  types { application/octet-stream bin; text/xml xml; text/plain txt; }\n"
        "  default_type application/octet-stream;\n"
        "  sendfile on;\n"
        "  server {\n"
        "    listen 127.0.0.1:%2%3;\n"
        "    server_name localhost;\n"
        "    root %1/html;\n"
        "%4\n"
        "  }\n"
        "}\n")
                               .arg(prefix)
                               .arg(m_nPort)
                               .arg(tls, serverConfig);
    QFile file(prefix + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
        return false;
    file.close();
    // Removed while no nginx runs, so that entries of an earlier start are not counted and the new
    // process creates a fresh file.
    QFile::remove(prefix + QStringLiteral("/access.log"));

    // -e names the error log for messages written before the configuration has been read.
    StartTiedToTest(m_process, QStringLiteral("nginx"),
              {QStringLiteral("-p"), prefix, QStringLiteral("-c"), prefix + QStringLiteral("/nginx.conf"),
               QStringLiteral("-e"), prefix + QStringLiteral("/error.log")});
    // A started process does not listen yet, hence the second wait for the port.
    return m_process.waitForStarted(5000) && WaitForLoopbackPort(m_process, m_nPort, 15000);
}

void NginxServer::stop()
{
    StopPeerProcess(m_process, 5000);
}

QString NginxServer::writeFile(const QString& relativePath, const QByteArray& content)
{
    const QString path = root() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too; the empty path tells the caller.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    return path;
}

QString NginxServer::makeFile(const QString& relativePath, qint64 size, quint32 seed)
{
    const QString path = root() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // One block of 1 MiB is reused for the whole file, so memory does not grow with size.
    QByteArray block(1 << 20, Qt::Uninitialized);
    // A xorshift generator never leaves state 0, so seed 0 is replaced by 1 and gives the same
    // file as seed 1. The state runs on from block to block.
    quint32 state = seed ? seed : 1;
    for (qint64 left = size; left > 0;) {
        const int n = int(qMin<qint64>(left, block.size()));
        for (int i = 0; i + 4 <= n; i += 4) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            memcpy(block.data() + i, &state, 4);
        }
        // Fills the one to three bytes after the last whole word from the low bytes of the current
        // state. For n = 10 the loop above writes bytes 0 to 7, and bytes 8 and 9 get the state
        // shifted by 0 and 8. Below 4 bytes in all, they come from the seed itself.
        for (int i = n & ~3; i < n; ++i)
            block[i] = char(state >> (8 * (i & 3)));
        if (file.write(block.constData(), n) != n)
            return QString();
        left -= n;
    }
    return path;
}

QList<NginxServer::LogEntry> NginxServer::accessLog() const
{
    QList<LogEntry> entries;
    QFile file(m_dir.path() + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        // Drops the empty piece after the final newline and a line that is not fully written yet.
        if (f.size() < 8)
            continue;
        LogEntry e;
        e.request = QString::fromLatin1(f[0]);
        e.method = QString::fromLatin1(f[1]);
        e.uri = QString::fromLatin1(f[2]);
        e.status = f[3].toInt();
        e.range = QString::fromLatin1(f[4]);
        e.host = QString::fromLatin1(f[5]);
        e.acceptEncoding = QString::fromLatin1(f[6]);
        e.bodyBytesSent = f[7].toLongLong();
        // Without the point the seconds become milliseconds: "12.345" gives 12345. A missing ninth
        // field gives 0.
        e.loggedAtMs = QByteArray(f.value(8)).replace('.', "").toLongLong(); // "$msec" has three decimals
        entries.append(e);
    }
    return entries;
}

QList<NginxServer::LogEntry> NginxServer::waitForAccessLog(int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QList<LogEntry> entries = accessLog();
    // Reads the whole log again every round. At the deadline the result may hold fewer than count
    // entries, so callers must check its size; it may also hold more.
    while (entries.size() < count && timer.elapsed() < timeoutMs) {
        QThread::msleep(10);
        entries = accessLog();
    }
    return entries;
}

QString NginxServer::diagnostics() const
{
    QFile log(m_dir.path() + QStringLiteral("/error.log"));
    log.open(QIODevice::ReadOnly);
    // Reading a process consumes its output, hence the cast in a const method; a second call
    // returns just what came since. An error log that cannot be opened adds nothing.
    return QString::fromLocal8Bit(log.readAll()) + QString::fromLocal8Bit(const_cast<QProcess&>(m_process).readAll());
}

bool NginxServer::makeCertificate(const QString& folder, const QString& name, QString* certificate, QString* key)
{
    *certificate = folder + QStringLiteral("/%1.crt").arg(name);
    *key = folder + QStringLiteral("/%1.key").arg(name);
    QHostAddress address;
    const QString altName = address.setAddress(name) ? QStringLiteral("IP:%1").arg(name) : QStringLiteral("DNS:%1").arg(name);
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key without a passphrase, so nginx can load it unattended.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=%1").arg(name), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=%1").arg(altName), QStringLiteral("-keyout"), *key,
                   QStringLiteral("-out"), *certificate});
    // Also false when openssl cannot be started or takes longer than 30 s. The two paths are set
    // even then.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}
