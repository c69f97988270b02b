/*
 * Prepares the upload of a report: the server's URL, the multipart framing around the payload and
 * the TLS settings of the request. A URL is built from the report type, then its host name is
 * looked up and replaced by an address, with the name handed back separately. For a
 * QNetworkRequest, the CA certificate and client key come from files that pass an owner and mode
 * check, and go into the request's own TLS configuration. The framing has to be added before the
 * body's size is taken.
 */
#include "problemreport/CProblemReportUtils.h"
#include "problemreport/ReportServerConfig.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The same text must stand in the Content-Type header and in the head and tail of the body, and
// must not occur inside the payload, or the receiver would end the part there.
const char CProblemReportUtils::kMultipartBoundary[] = "MTruJQUcTEHprBtYzmJJrCySniIaLnl";

namespace {

const char* const kTag = kProblemReportLogTag;

constexpr int kStatisticsReportType = 9;
constexpr int kAutoStatisticsReportType = 11;
constexpr int kHttpsPort = 443;
constexpr int kHttpPort = 8080;
// Trust files are small; anything larger is not one.
constexpr qint64 kMaxTrustFileSize = 64 * 1024;

const char kCaFileName[] = "report-ca.pem";
const char kUploadConfName[] = "report-upload.conf";

// The first mode accepts 0644 and refuses 0664; the second accepts exactly 0600, so even 0400 is
// refused.
enum class FileMode { RootOwnedNotWritableByOthers, RootOwnedPrivate };

// The whole regular file when its owner and mode allow it to be trusted; empty otherwise.
QByteArray readTrustedFile(const QString& path, FileMode mode)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    struct stat st;
    // The order matters: st is not initialised, and its fields may be read only once fstat has
    // succeeded.
    bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_size <= kMaxTrustFileSize;
    if (trusted && mode == FileMode::RootOwnedNotWritableByOthers)
        trusted = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (trusted && mode == FileMode::RootOwnedPrivate)
        trusted = (st.st_mode & 07777) == 0600;
    QByteArray bytes;
    QFile file;
    // From here the QFile owns the descriptor and closes it. If the check or this open failed,
    // control falls through to the close below. An empty file that passes the check also gives an
    // empty result, so callers cannot tell it from a refused one.
    if (trusted && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // Bounded again, since the file may have grown after fstat gave its size.
        bytes = file.read(kMaxTrustFileSize);
        return bytes;
    }
    close(fd);
    if (!trusted)
        ZLV_LOG(0, kTag, "Ignoring %s: not a root-owned file with safe permissions",
                QFile::encodeName(path).constData());
    return QByteArray();
}

QString configFile(const char* name)
{
    return ZolvaneDirs::getDispatcherConfigDir() + QLatin1Char('/') + QLatin1String(name);
}

QSslCertificate reportCaCertificate()
{
    QByteArray pem = readTrustedFile(configFile(kCaFileName), FileMode::RootOwnedNotWritableByOthers);
    // The built-in certificate steps in only when the file yields no bytes. Bytes that hold no
    // certificate lead to a null one, not to the built-in.
    if (pem.isEmpty())
        pem = QByteArray(ZLV_REPORT_CA_PEM);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    // Of a file with several certificates only the first is used.
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

// The client key of the upload, from the installation's private settings file.
QSslKey reportClientKey()
{
    const QString confPath = configFile(kUploadConfName);
    // Only whether this is empty counts: the bytes are dropped and QSettings reads the file itself
    // by its path.
    if (readTrustedFile(confPath, FileMode::RootOwnedPrivate).isEmpty())
        return QSslKey();
    QSettings settings(confPath, QSettings::IniFormat);
    const QString keyPath = settings.value(QStringLiteral("ClientKey")).toString();
    const QByteArray passPhrase = settings.value(QStringLiteral("PassPhrase")).toString().toUtf8();
    if (keyPath.isEmpty())
        return QSslKey();
    // The key file needs mode 0600 and root as owner, like the settings file. If it is refused,
    // pem is empty and the key comes out null, which setRequestToPost() tests for.
    const QByteArray pem = readTrustedFile(keyPath, FileMode::RootOwnedPrivate);
    return QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, passPhrase);
}

} // namespace

QByteArray CProblemReportUtils::multipartHead()
{
    QByteArray head;
    // Exactly the length of the head: 33 bytes for the dashes and boundary, 117 for the header
    // lines and the blank line. A change to any of these texts changes it.
    head.reserve(150);
    head += "--";
    head += kMultipartBoundary;
    head += "\r\nContent-Disposition: form-data; name=\"report\"; filename=\"report.tar.gz\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n";
    return head;
}

QByteArray CProblemReportUtils::multipartTail()
{
    // The leading line break belongs to the delimiter, not to the payload, and the closing "--"
    // marks the last part. The tail is 37 bytes.
    return QByteArray("\r\n--") + kMultipartBoundary + "--";
}

void CProblemReportUtils::fillContentWithRequestData(QByteArray& data)
{
    const QByteArray head = multipartHead();
    // From raw bytes: prepending an array would copy the whole payload into a new buffer.
    data.prepend(head.constData(), head.size());
    data += multipartTail();
}

void CProblemReportUtils::formNetworkRequestToPost(QNetworkRequest& request, QByteArray& data)
{
    // Has to run before the size is taken: a payload of 1000 bytes becomes a body of 1187, with
    // 150 for the head and 37 for the tail.
    fillContentWithRequestData(data);
    setRequestToPost(request, data.size());
}

// bodySize is the whole body, head and tail included. The request must already have its URL,
// because the host header is taken from it.
void CProblemReportUtils::setRequestToPost(QNetworkRequest& request, qint64 bodySize)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=") + kMultipartBoundary);
    request.setHeader(QNetworkRequest::ContentLengthHeader, bodySize);
    request.setRawHeader("host", request.url().host().toUtf8());

    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl.setProtocol(QSsl::AnyProtocol);
    const QSslCertificate certificate = reportCaCertificate();
    ZLV_ASSERT(! certificate.isNull(), kTag);
    if (!certificate.isNull())
        ssl.setCaCertificates(QList<QSslCertificate>() << certificate);
    const QSslKey key = reportClientKey();
    // A missing client key does not stop the upload; the request then goes out without one.
    if (key.isNull())
        ZLV_LOG(3, kTag, "Error : unable to set private key to ssl config obj, key is null");
    else
        ssl.setPrivateKey(key);
    // The request stores its own copy, so this has to follow every change to ssl.
    request.setSslConfiguration(ssl);
}

QStringList CProblemReportUtils::getReportUrlsList(bool useHttps, bool crashReportPath, int reportType)
{
    // Statistics types have their own host and use /post whatever crashReportPath says: type 9
    // over https gives port 443 and /post. Another type with the flag set gives
    // /zolvane/crash_report on the report host.
    const bool statistics = reportType == kStatisticsReportType || reportType == kAutoStatisticsReportType;
    QUrl url;
    url.setScheme(useHttps ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QLatin1String(statistics ? ZLV_STATS_SERVER_HOST : ZLV_REPORT_SERVER_HOST));
    url.setPort(useHttps ? kHttpsPort : kHttpPort);
    url.setPath(!statistics && crashReportPath ? QStringLiteral("/zolvane/crash_report") : QStringLiteral("/post"));
    return QStringList() << url.toString();
}

QUrl CProblemReportUtils::getCrashReportServerUrlSync(bool useHttps, bool crashReportPath, int reportType)
{
    return resolveReportServerUrl(useHttps, crashReportPath, reportType, nullptr);
}

QUrl CProblemReportUtils::resolveReportServerUrl(bool useHttps, bool crashReportPath, int reportType,
                                                 QString* serverName)
{
    QUrl url;
    QString name;
    // The first entry that gives an address wins; an entry that cannot be looked up is logged and
    // passed over.
    for (const QString& text : getReportUrlsList(useHttps, crashReportPath, reportType)) {
        ZLV_LOG(0, kTag, "host = %s", text.toUtf8().constData());
        const QUrl candidate(text);
        const QString host = candidate.host();
        // The host is already an address: no lookup is needed, and it serves as the server name
        // too.
        if (!QHostAddress(host).isNull()) {
            url = candidate;
            name = host;
            break;
        }
        // Blocks the calling thread until the lookup is finished.
        const QHostInfo info = QHostInfo::fromName(host);
        QHostAddress ipv4;
        if (info.error() == QHostInfo::NoError) {
            // Takes the first IPv4 address; a host with IPv6 addresses only counts as not found.
            for (const QHostAddress& address : info.addresses()) {
                if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                    ipv4 = address;
                    break;
                }
            }
        }
        if (!ipv4.isNull()) {
            ZLV_LOG(0, kTag, "set host = %s", ipv4.toString().toUtf8().constData());
            url = candidate;
            // Only the host changes; scheme, port and path stay. The original name is kept apart
            // for the certificate check.
            url.setHost(ipv4.toString());
            name = host;
            break;
        }
        ZLV_LOG(0, kTag, "Error: can't do lookup for remote host name: %s, will use IP", host.toUtf8().constData());
    }
    ZLV_ASSERT(url.isValid(), kTag);
    // When no entry resolved, the name written here is empty, like the URL returned.
    if (serverName)
        *serverName = name;
    return url;
}
