#pragma once
// A private squid for tests: its own configuration, logs and htpasswd file in a temporary folder,
// listening on a free loopback port, with basic authentication through basic_ncsa_auth. Its
// access log says which user each request carried.

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SquidProxy {
public:
    struct LogEntry {
        QString user; // "-" when the request carried none
        QString method;
        QString url;
        int status = 0;
    };

    SquidProxy() = default;
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    // Users and passwords that the proxy accepts.
    bool start(const QList<QPair<QString, QString>>& users);
    void stop();

    quint16 port() const { return m_nPort; }
    QList<LogEntry> accessLog() const;
    QString diagnostics() const;

private:
    bool startOnce();

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_nPort = 0;
};
