/*
 * Keeps the fields of a message in one ordered list, writes them out as text, and works out from
 * an answer's head where its body ends. Lookups walk the list from the front and ignore case, so
 * the first of several equal names is the one read. A header is invalid until setRequest or
 * setStatusLine has accepted its start line, and toString gives an empty string until then.
 * ReadBodyFraming reads a response whose status and fields are already filled in, for instance by
 * fromFields.
 */
#include "http/CHttpHeader.h"

namespace {

bool isCredentialField(const QString& key)
{
    return key.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("Proxy-Authorization"), Qt::CaseInsensitive) == 0;
}

} // namespace

void CHttpHeader::setValue(const QString& key, const QString& value)
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].first.compare(key, Qt::CaseInsensitive) == 0) {
            // The first match is overwritten where it stands, so the field keeps its position
            // among the others.
            m_fields[i] = qMakePair(key, value);
            // Later duplicates go from the back, so a removal does not shift the indices still to
            // be visited, and index i stays valid.
            for (int j = m_fields.size() - 1; j > i; --j) {
                if (m_fields[j].first.compare(key, Qt::CaseInsensitive) == 0)
                    m_fields.removeAt(j);
            }
            return;
        }
    }
    m_fields.append(qMakePair(key, value));
}

void CHttpHeader::addValue(const QString& key, const QString& value)
{
    // An existing field of the same name stays, which is how repeated fields such as Set-Cookie
    // survive.
    m_fields.append(qMakePair(key, value));
}

void CHttpHeader::removeValue(const QString& key)
{
    for (int i = m_fields.size() - 1; i >= 0; --i) {
        if (m_fields[i].first.compare(key, Qt::CaseInsensitive) == 0)
            m_fields.removeAt(i);
    }
}

QString CHttpHeader::value(const QString& key) const
{
    for (const auto& field : m_fields) {
        if (field.first.compare(key, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QString();
}

bool CHttpHeader::hasKey(const QString& key) const
{
    for (const auto& field : m_fields) {
        if (field.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList CHttpHeader::keys() const
{
    QStringList result;
    for (const auto& field : m_fields)
        result.append(field.first);
    return result;
}

bool CHttpHeader::hasContentLength() const
{
    return hasKey(QStringLiteral("content-length"));
}

qint64 CHttpHeader::contentLength() const
{
    bool ok = false;
    const qint64 length = value(QStringLiteral("content-length")).trimmed().toLongLong(&ok, 10);
    // "abc", "-5" and a number too large for qint64 all give -1, while "0" gives 0, so callers can
    // tell an empty body from an unknown length.
    return ok && length >= 0 ? length : -1;
}

QString CHttpHeader::fieldsToString() const
{
    QString text;
    for (const auto& field : m_fields) {
        text += field.first;
        text += QLatin1String(": ");
        text += isCredentialField(field.first) ? QStringLiteral("*****") : field.second;
        text += QLatin1String("\r\n");
    }
    // The empty line that ends a head is written even when there are no fields.
    text += QLatin1String("\r\n");
    return text;
}

CHttpRequestHeader::CHttpRequestHeader(const QString& method, const QString& path, int major, int minor)
{
    setRequest(method, path, major, minor);
}

void CHttpRequestHeader::setRequest(const QString& method, const QString& path, int major, int minor)
{
    m_qsMethod = method;
    m_qsPath = path;
    m_nMajor = major;
    m_nMinor = minor;
    m_bValid = !method.isEmpty() && !path.isEmpty();
}

QString CHttpRequestHeader::toString() const
{
    if (!m_bValid)
        return QString();
    return QStringLiteral("%1 %2 HTTP/%3.%4\r\n").arg(m_qsMethod, m_qsPath).arg(m_nMajor).arg(m_nMinor) +
           fieldsToString();
}

CHttpResponseHeader::CHttpResponseHeader(int code, const QString& reason, int major, int minor)
{
    setStatusLine(code, reason, major, minor);
}

CHttpResponseHeader CHttpResponseHeader::fromFields(int code, const QByteArray& reason,
                                                    const QList<QPair<QByteArray, QByteArray>>& fields)
{
    CHttpResponseHeader response(code, QString::fromLatin1(reason));
    // Fields are appended, not set, so repeated names and their order come through unchanged.
    for (const auto& field : fields)
        response.addValue(QString::fromLatin1(field.first), QString::fromLatin1(field.second));
    return response;
}

void CHttpResponseHeader::setStatusLine(int code, const QString& reason, int major, int minor)
{
    m_nStatusCode = code;
    m_qsReason = reason;
    m_nMajor = major;
    m_nMinor = minor;
    // A code outside this range is still stored, but the header counts as invalid and prints as
    // nothing.
    m_bValid = code >= 100 && code <= 999;
}

QString CHttpResponseHeader::toString() const
{
    if (!m_bValid)
        return QString();
    // The reason phrase is filled in last, so a percent sign in it is not taken for a place
    // marker.
    return QStringLiteral("HTTP/%1.%2 %3 %4\r\n").arg(m_nMajor).arg(m_nMinor).arg(m_nStatusCode).arg(m_qsReason) +
           fieldsToString();
}

// A 200 with "Content-Length: 500" gives announced 500 and expected 500. The same head answering a
// HEAD request keeps announced 500, but hasBody is false and expected stays -1.
HttpBodyFraming ReadBodyFraming(const CHttpResponseHeader& response, bool headRequest)
{
    HttpBodyFraming framing;
    const qint64 length = response.contentLength();
    framing.announced = length > 0 ? length : 0;
    const bool chunked =
        response.value(QStringLiteral("transfer-encoding")).contains(QLatin1String("chunked"), Qt::CaseInsensitive);
    const int status = response.statusCode();
    framing.hasBody = !headRequest && status != 204 && status != 304;
    // Without a length or chunks, a body can end only with the connection, so that case counts as
    // a close even if no field says so.
    framing.serverCloses =
        response.value(QStringLiteral("connection")).contains(QLatin1String("close"), Qt::CaseInsensitive) ||
        response.value(QStringLiteral("proxy-connection")).contains(QLatin1String("close"), Qt::CaseInsensitive) ||
        (framing.hasBody && length < 0 && !chunked);
    // Chunked coding overrides a Content-Length: the length stays in announced but is not held
    // against the bytes received.
    if (framing.hasBody && length >= 0 && !chunked)
        framing.expected = length;
    return framing;
}
