/*
 * Runs a private squid from a generated configuration and reads its logs back. start() prepares
 * the folder and password file once, then startOnce() picks a port, writes the configuration and
 * launches squid, up to five times. stop() leaves the folder in place, so accessLog() and
 * diagnostics() still work after it, until the object goes.
 */
#include "testsupport/peers/SquidProxy.h"

#include "testsupport/TestFiles.h"
#include "testsupport/peers/PeerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

SquidProxy::~SquidProxy()
{
    stop();
}

bool SquidProxy::start(const QList<QPair<QString, QString>>& users)
{
    // Squid drops root for its own user, which must reach the folder.
    const struct passwd* proxyUser = getpwnam("proxy");
    if (!m_dir.isValid() || !proxyUser)
        return false;
    const QString path = m_dir.path();
    // A QTemporaryDir is open to its owner alone, so it is made passable and handed to the proxy
    // user, which takes root; without that start() fails.
    if (chmod(QFile::encodeName(path).constData(), 0755) != 0 ||
        chown(QFile::encodeName(path).constData(), proxyUser->pw_uid, proxyUser->pw_gid) != 0)
        return false;

    QFile::remove(path + "/htpasswd");
    for (const auto& user : users) {
        QProcess htpasswd;
        QStringList args{"-b", "-m"};
        // -c creates the file and would wipe an existing one, so only the first user gets it;
        // later users are added to the same file.
        if (!QFile::exists(path + "/htpasswd"))
            args << "-c";
        htpasswd.start("htpasswd", args << path + "/htpasswd" << user.first << user.second);
        if (!htpasswd.waitForFinished(10000) || htpasswd.exitCode() != 0)
            return false;
    }
    chmod(QFile::encodeName(path + "/htpasswd").constData(), 0644);

    // The free port can be taken between the probe and squid's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (startOnce())
            return true;
    return false;
}

bool SquidProxy::startOnce()
{
    // Ends a squid left from an earlier attempt before its configuration and log are replaced.
    stop();
    m_nPort = FreeLoopbackPort();
    const QString path = m_dir.path();
    // arg() fills only the numbered markers, so squid's own codes such as %un stay as they are.
    // The order in logformat (user, method, URL, status) is the order accessLog() relies on.
    const QString config = QStringLiteral(
        "http_port 127.0.0.1:%2\n"
        "pid_filename %1/squid.pid\n"
        "cache_effective_user proxy\n"
        "cache deny all\n"
        "logformat peer %un %rm %ru %>Hs\n"
        "access_log stdio:%1/access.log peer\n"
        "cache_log %1/cache.log\n"
        "cache_store_log none\n"
        "coredump_dir %1\n"
        "netdb_filename none\n"
        "pinger_enable off\n"
        "shutdown_lifetime 0 seconds\n"
        "dns_nameservers 127.0.0.1\n"
        "auth_param basic program /usr/lib/squid/basic_ncsa_auth %1/htpasswd\n"
        "auth_param basic children 2 startup=1\n"
        "auth_param basic realm zlvtest\n"
        "auth_param basic credentialsttl 1 second\n"
        "acl authed proxy_auth REQUIRED\n"
        "http_access allow authed\n"
        "http_access deny all\n")
                               .arg(path)
                               .arg(m_nPort);
    QFile file(path + "/squid.conf");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
        return false;
    file.close();
    // Removing the old log limits accessLog() to this run.
    QFile::remove(path + "/access.log");

    // -N keeps squid in the foreground, so the started process is the one that owns the listening
    // socket, which WaitForLoopbackPort() checks by process id.
    StartTiedToTest(m_process, QStringLiteral("squid"), {"-N", "-f", path + "/squid.conf"});
    return m_process.waitForStarted(5000) && WaitForLoopbackPort(m_process, m_nPort, 10000);
}

void SquidProxy::stop()
{
    StopPeerProcess(m_process, 10000);
}

QList<SquidProxy::LogEntry> SquidProxy::accessLog() const
{
    QList<LogEntry> entries;
    for (const QByteArray& line : readFile(m_dir.path() + "/access.log").split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4)
            continue;
        entries.append({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2]),
                        fields[3].toInt()});
    }
    return entries;
}

QString SquidProxy::diagnostics() const
{
    return QString::fromUtf8(readFile(m_dir.path() + "/cache.log"));
}
