/*
 * Posts problem reports through CHttpClient in two forms: the XML document as counted text fields,
 * and ready-made bytes as one multipart file part. The overload that takes a report model turns it
 * into cleaned text and passes it to the XML one; the overload that takes a path loads the file
 * and passes it to the bytes one. Both forms resolve the server first and set it on the client
 * before sending. The returned number is the client's own.
 */
#include "problemreport/CProblemReportUtils.h"

#include "common/BuildConfig.h"
#include "common/Logger.h"
#include "http/CHttpClient.h"
#include "platform/models/CProblemReport.h"

#include <QFile>
#include <QSslSocket>
#include <QUrl>

namespace {

const char* const kTag = kProblemReportLogTag;

const char kDefaultProduct[] = "Zolvane Fennick";
const char kMultipartPath[] = "/post";

// The form is name(length,txt)=value: version "1.2" gives problem_report_version(3,txt)=1.2. The
// length counts bytes, not characters, and no separator follows the value, so the count alone
// tells where the next field starts.
void appendField(QByteArray& out, const char* name, const QByteArray& value)
{
    out += name;
    out += '(';
    out += QByteArray::number(value.size());
    out += ",txt)=";
    out += value;
}

bool supportsTls()
{
    const bool tls = QSslSocket::supportsSsl();
    if (tls)
        ZLV_LOG(3, kTag, "this system supports ssl");
    return tls;
}

// The chosen server on the client. The connection goes to the address the lookup gave, while
// the certificate must still name the server: an address alone proves nothing about who answers.
void setServer(CHttpClient& http, const QUrl& url, const QString& serverName, bool tls)
{
    // QUrl::port() is -1 when the URL has no port, as with the empty URL of a failed lookup; that
    // becomes 0 rather than wrapping to 65535.
    const quint16 port = quint16(qMax(url.port(), 0));
    if (tls)
        http.setHost(url.host(), CHttpClient::ConnectionModeHttps, port, serverName);
    else
        http.setHost(url.host(), CHttpClient::ConnectionModeHttp, port);
}

} // namespace

void CProblemReportUtils::formDataToHttpPost(QByteArray& out, const QByteArray& xml, const QString& product)
{
    appendField(out, "problem_report_product",
                product.isEmpty() ? QByteArray(kDefaultProduct) : product.toUtf8());
    appendField(out, "problem_report_version", QByteArray(ZLV_VER_SHORT));
    appendField(out, "problem_report_xml", xml);
}

CHttpRequestHeader CProblemReportUtils::createMultipartRequestHeader(QByteArray& data)
{
    // Must come first: it wraps data in place, and the Content-Length below has to count the
    // multipart head and tail too. The caller's array is the finished body afterwards.
    fillContentWithRequestData(data);
    CHttpRequestHeader header(QStringLiteral("POST"), QLatin1String(kMultipartPath), 1, 1);
    header.setValue(QStringLiteral("Content-Type"),
                    QStringLiteral("multipart/form-data; boundary=") + QLatin1String(kMultipartBoundary));
    header.setValue(QStringLiteral("Content-Length"), QString::number(data.size()));
    return header;
}

int CProblemReportUtils::postReport(const QByteArray& xml, CHttpClient& http, const QString& product,
                                    _ZLV_PROBLEM_REPORT_TYPE type)
{
    // The same flag picks the URL's scheme and port and the client's connection mode, so the two
    // agree.
    const bool tls = supportsTls();
    QByteArray fields;
    formDataToHttpPost(fields, xml, product);
    QString serverName;
    // The true asks for the crash report path; for statistics types it has no effect.
    const QUrl url = resolveReportServerUrl(tls, true, type, &serverName);
    setServer(http, url, serverName, tls);
    return http.post(url.path(), fields);
}

void CProblemReportUtils::CorrectNonPrintableSymbols(QString& text)
{
    // Replaces one for one, so the length stays the same. Tabs become "?" as well, and a character
    // outside the basic plane becomes two, because each half of its surrogate pair is tested
    // alone.
    for (QChar& c : text) {
        if (!c.isPrint() && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            c = QLatin1Char('?');
    }
}

void CProblemReportUtils::getDataFromFile(const QString& path, QByteArray& data)
{
    // When the file does not open, data keeps what it held and the caller is not told.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        data = file.readAll();
}

int CProblemReportUtils::postReport(CProblemReport& report, CHttpClient& http)
{
    if (const CRepContactInfo* contact = report.getContactInfo()) {
        ZLV_LOG(3, kTag, "user = %s", contact->getName().toUtf8().constData());
        ZLV_LOG(3, kTag, "user e-mail = %s", contact->getEmail().toUtf8().constData());
    }
    QString text = report.toString(false, false);
    // Done before the conversion to UTF-8, so the field's length is counted from the final bytes.
    CorrectNonPrintableSymbols(text);
    return postReport(text.toUtf8(), http, report.getProductName(), report.getReportType());
}

int CProblemReportUtils::postReport(CHttpClient& http, const QByteArray& data, _ZLV_PROBLEM_REPORT_TYPE type)
{
    const bool tls = supportsTls();
    QString serverName;
    const QUrl url = resolveReportServerUrl(tls, false, type, &serverName);
    setServer(http, url, serverName, tls);
    ZLV_LOG(0, kTag, "url = %s", url.toString().toUtf8().constData());
    // A copy, because building the header adds the multipart head and tail to the array it is
    // given.
    QByteArray body = data;
    CHttpRequestHeader header = createMultipartRequestHeader(body);
    header.setValue(QStringLiteral("host"), url.host());
    ZLV_LOG(0, kTag, "header = %s", header.toString().toUtf8().constData());
    return http.request(header, body);
}

int CProblemReportUtils::postReport(const QString& path, CHttpClient& http, _ZLV_PROBLEM_REPORT_TYPE type)
{
    QByteArray data;
    getDataFromFile(path, data);
    return postReport(http, data, type);
}
