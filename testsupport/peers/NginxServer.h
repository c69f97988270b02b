#pragma once
// A private nginx for tests: its own prefix, configuration and document root in a temporary
// folder, listening on a free loopback port, killed with the test process if that dies first.
// The access log records what each request carried, so tests can check the exact request line,
// Range and Host fields and the bytes nginx sent.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class NginxServer {
public:
    struct LogEntry {
        QString request;  // "GET /path HTTP/1.1"
        QString method;
        QString uri;
        int status = 0;
        QString range;  // "-" when absent
        QString host;
        QString acceptEncoding;
        qint64 bodyBytesSent = 0;
        qint64 loggedAtMs = 0; // milliseconds since 1970 when the answer was out
    };

    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // `serverConfig` goes inside the server block (locations, limit_rate, return 302 ...).
    // With a certificate and key the port speaks TLS.
    bool start(const QString& serverConfig = QString(), const QString& certificate = QString(),
               const QString& key = QString());
    void stop();

    // A fixed port in place of a free one, for a private network namespace (443 for https://localhost).
    void setFixedPort(quint16 port) { m_nFixedPort = port; }
    quint16 port() const { return m_nPort; }
    QString root() const;
    // Base address without a trailing slash: "http://127.0.0.1:<port>".
    QString baseUrl() const;
    // Writes a file below the document root, folders included; returns its path.
    QString writeFile(const QString& relativePath, const QByteArray& content);
    // Writes `size` pseudo-random bytes (reproducible from `seed`) in bounded memory.
    QString makeFile(const QString& relativePath, qint64 size, quint32 seed = 1);

    QList<LogEntry> accessLog() const;
    // nginx logs a request after its answer is out; waits until `count` entries are there.
    QList<LogEntry> waitForAccessLog(int count, int timeoutMs = 5000) const;
    // Error log and process output, for failure messages.
    QString diagnostics() const;

    // Self-signed certificate for `name` (DNS and IP subject names both set to it).
    static bool makeCertificate(const QString& folder, const QString& name, QString* certificate, QString* key);

private:
    bool startOnce(const QString& serverConfig, const QString& certificate, const QString& key);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_nPort = 0;
    quint16 m_nFixedPort = 0;
    bool m_bTls = false;
};
