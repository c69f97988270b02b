#pragma once
// HTTP/1.x message headers as the HTTP client builds and reads them: an ordered list of
// fields whose names compare case-insensitively and keep the spelling they were set with.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class CHttpHeader {
public:
    virtual ~CHttpHeader() = default;

    // Replaces every field of that name by one field; the new field keeps `key` as spelt.
    void setValue(const QString& key, const QString& value);
    void addValue(const QString& key, const QString& value);
    void removeValue(const QString& key);
    // First value of the field, empty when it is missing.
    QString value(const QString& key) const;
    bool hasKey(const QString& key) const;
    QStringList keys() const;
    QList<QPair<QString, QString>> values() const { return m_fields; }

    bool hasContentLength() const;
    // -1 when the field is missing or not a decimal number.
    qint64 contentLength() const;

    bool isValid() const { return m_bValid; }
    int majorVersion() const { return m_nMajor; }
    int minorVersion() const { return m_nMinor; }

    // Text form for traces: the start line and the fields, each ended by CRLF. Credentials in
    // Authorization and Proxy-Authorization fields are masked.
    virtual QString toString() const = 0;

protected:
    CHttpHeader() = default;
    QString fieldsToString() const;

    QList<QPair<QString, QString>> m_fields;
    bool m_bValid = false;
    int m_nMajor = 1;
    int m_nMinor = 1;
};

class CHttpRequestHeader : public CHttpHeader {
public:
    CHttpRequestHeader() = default;
    // `path` is sent as given: the caller percent-encodes it.
    CHttpRequestHeader(const QString& method, const QString& path, int major = 1, int minor = 1);

    void setRequest(const QString& method, const QString& path, int major = 1, int minor = 1);
    QString method() const { return m_qsMethod; }
    QString path() const { return m_qsPath; }

    QString toString() const override;

private:
    QString m_qsMethod;
    QString m_qsPath;
};

// The network layer does not tell the version of a status line: answers read as HTTP/1.1.
class CHttpResponseHeader : public CHttpHeader {
public:
    CHttpResponseHeader() = default;
    CHttpResponseHeader(int code, const QString& reason, int major = 1, int minor = 1);
    // An answer's head as the network layer hands it over: status, reason phrase and the raw
    // fields in their order. Names and values are read as Latin-1.
    static CHttpResponseHeader fromFields(int code, const QByteArray& reason,
                                          const QList<QPair<QByteArray, QByteArray>>& fields);

    void setStatusLine(int code, const QString& reason, int major = 1, int minor = 1);
    int statusCode() const { return m_nStatusCode; }
    QString reasonPhrase() const { return m_qsReason; }

    QString toString() const override;

private:
    int m_nStatusCode = 0;
    QString m_qsReason;
};

// How the body of an answer is delimited, read from its head: what the client expects to
// receive and whether the server ends the connection after it.
struct HttpBodyFraming {
    bool hasBody = false;      // HEAD, 204 and 304 have none
    qint64 announced = 0;      // the Content-Length, 0 when none or not a number
    qint64 expected = -1;      // bytes that must arrive; -1 when chunked or delimited by the close
    bool serverCloses = false; // "Connection: close", or a body that only the close delimits
};
HttpBodyFraming ReadBodyFraming(const CHttpResponseHeader& response, bool headRequest);
