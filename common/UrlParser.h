#pragma once
// Splits a proxy URL ("scheme://user:password@host:port", every part but the host optional).

#include <QString>

class CUrlParser {
public:
    explicit CUrlParser(const QString& url);

    // Each accessor gives a null string (port: 0) when the URL does not have the expected shape.
    QString host() const;
    int port() const;
    QString userName() const;
    QString password() const;
    // Without "://".
    QString scheme() const;

private:
    QString capture(const char* pattern, int group) const;

    QString m_url;
};
