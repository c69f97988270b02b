#include "http/HttpSocketRequest.h"

#include "http/HttpResponseReader.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr qint64 kReadPiece = 64 * 1024;
// Body bytes handed to the channel in one turn of the event loop, so that the answer and the
// timers get theirs.
constexpr qint64 kWriteTurn = 4 * 1024 * 1024;

QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The error the network manager reports for a status line.
QNetworkReply::NetworkError errorOfStatus(int code)
{
    switch (code) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (code > 500)
            return QNetworkReply::UnknownServerError;
        return code >= 400 ? QNetworkReply::UnknownContentError : QNetworkReply::NoError;
    }
}

// A client checks the server's certificate unless told not to.
bool verifiesPeer(const QSslConfiguration& ssl)
{
    return ssl.peerVerifyMode() == QSslSocket::VerifyPeer || ssl.peerVerifyMode() == QSslSocket::AutoVerifyPeer;
}

bool isFieldText(const QByteArray& text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

} // namespace

HttpSocketRequest::HttpSocketRequest(QObject* parent) : QObject(parent) {}

HttpSocketRequest::~HttpSocketRequest()
{
    releaseSocket();
}

int HttpSocketRequest::statusCode() const
{
    return m_reader && m_reader->hasHeader() ? m_reader->header().statusCode() : 0;
}

QByteArray HttpSocketRequest::readAll() const
{
    return m_reader && m_reader->status() == HttpResponseReader::Status::Complete ? m_reader->body() : QByteArray();
}

void HttpSocketRequest::start(const QByteArray& method, const QUrl& url,
                              const QList<QPair<QByteArray, QByteArray>>& fields, const QByteArray& body)
{
    BodyPart part;
    part.bytes = body;
    start(method, url, fields, QList<BodyPart>{part});
}

void HttpSocketRequest::start(const QByteArray& method, const QUrl& url,
                              const QList<QPair<QByteArray, QByteArray>>& fields, const QList<BodyPart>& body)
{
    releaseSocket();
    m_reader = std::make_unique<HttpResponseReader>(kMaxAnswerSize, method == "HEAD");
    m_nBodySize = 0;
    for (const BodyPart& part : body)
        m_nBodySize += part.device ? part.size : part.bytes.size();
    m_nOnWire = 0;
    m_nPart = 0;
    m_nPartDone = 0;
    m_nReported = -1;
    m_bRunning = true;
    m_bSending = false;
    m_eError = QNetworkReply::NoError;
    m_qsErrorString.clear();
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 defaultPort = https ? 443 : 80;
    const QString host = url.host();

    bool valid = url.isValid() && !host.isEmpty() &&
                 (https || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) &&
                 !method.isEmpty() && isFieldText(method) && !method.contains(' ');
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    bool hasLength = false;
    for (const auto& field : fields) {
        valid = valid && !field.first.isEmpty() && isFieldText(field.first) && !field.first.contains(':') &&
                isFieldText(field.second);
        hasHost = hasHost || field.first.compare("host", Qt::CaseInsensitive) == 0;
        hasLength = hasLength || field.first.compare("content-length", Qt::CaseInsensitive) == 0;
    }
    if (!hasHost) {
        QByteArray authority = url.host(QUrl::FullyEncoded).toLatin1();
        if (authority.contains(':'))
            authority = '[' + authority + ']';
        if (url.port(defaultPort) != defaultPort)
            authority += ':' + QByteArray::number(url.port());
        head += "Host: " + authority + "\r\n";
    }
    for (const auto& field : fields)
        head += field.first + ": " + field.second + "\r\n";
    if (!hasLength)
        head += "Content-Length: " + QByteArray::number(m_nBodySize) + "\r\n";
    // One request per connection: the close also ends an answer that has no length.
    head += "Connection: close\r\n\r\n";
    BodyPart headPart;
    headPart.bytes = head;
    m_parts = QList<BodyPart>{headPart} + body;
    m_nHeadSize = head.size();

    if (!valid) {
        QMetaObject::invokeMethod(
            this, [this] { finish(QNetworkReply::ProtocolUnknownError, tr("Invalid request")); },
            Qt::QueuedConnection);
        return;
    }

    m_bHttps = https;
    m_qsPeerName = m_qsPeerVerifyName.isEmpty() ? host : m_qsPeerVerifyName;
    m_ignoredErrors.clear();
    m_bWriteEnded = false;
    m_nScratchAt = m_nScratchSize = 0;
    // The socket object only connects (through the proxy's tunnel when there is one); the
    // channel then takes its descriptor over.
    m_pSocket = new QTcpSocket(this);
    m_pSocket->setProxy(m_proxy);
    connect(m_pSocket, &QTcpSocket::connected, this, &HttpSocketRequest::onConnected);
    connect(m_pSocket, &QTcpSocket::errorOccurred, this, &HttpSocketRequest::onSocketError);
    connect(m_pSocket, &QTcpSocket::proxyAuthenticationRequired, this,
            &HttpSocketRequest::proxyAuthenticationRequired);
    m_pSocket->connectToHost(host, url.port(defaultPort));
}

void HttpSocketRequest::abort()
{
    if (!m_bRunning)
        return;
    m_bRunning = false;
    m_eError = QNetworkReply::OperationCanceledError;
    m_qsErrorString = tr("Operation canceled");
    releaseSocket();
}

void HttpSocketRequest::ignoreSslErrors(const QList<QSslError>& errors)
{
    m_ignoredErrors = errors;
}

void HttpSocketRequest::onConnected()
{
    if (!m_bRunning || !m_pSocket || m_channel)
        return;
    QTcpSocket* socket = m_pSocket;
    m_pSocket = nullptr;
    socket->disconnect(this);
    QByteArray early;
    const int fd = SocketChannel::TakeOver(socket, &early);
    socket->deleteLater();
    if (fd < 0) {
        finish(QNetworkReply::UnknownNetworkError, QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    if (m_bHttps) {
        SocketChannel::TlsSetup setup;
        setup.verifyPeer = verifiesPeer(m_ssl);
        setup.caCertificates = m_ssl.caCertificates();
        QStringList suites;
        for (const QSslCipher& cipher : m_ssl.ciphers())
            suites.append(cipher.name());
        setup.cipherList = suites.join(QLatin1Char(':')).toLatin1();
        setup.key = m_ssl.privateKey();
        setup.certificate = m_ssl.localCertificate();
        // Addresses are not sent as the server name.
        if (QHostAddress(m_qsPeerName).isNull())
            setup.serverName = m_qsPeerName;
        QString error;
        m_channel = SocketChannel::Tls(fd, early, setup, &error);
        if (!m_channel) {
            finish(QNetworkReply::SslHandshakeFailedError, error);
            return;
        }
    } else {
        m_channel = SocketChannel::Plain(fd, early);
    }
    m_channel->Watch(this, [this] { onChannelActivity(); });
    driveHandshake();
}

void HttpSocketRequest::driveHandshake()
{
    const SocketChannel::Status status = m_channel->Handshake();
    if (status != SocketChannel::Done) {
        channelStalled(status, false);
        return;
    }
    if (m_channel->IsTls() && !checkPeer())
        return;
    m_bSending = true;
    sendBody();
    if (m_bRunning)
        readAnswer();
}

bool HttpSocketRequest::checkPeer()
{
    const QList<QSslError> errors = verifiesPeer(m_ssl) ? m_channel->PeerErrors(m_qsPeerName) : QList<QSslError>();
    if (errors.isEmpty())
        return true;
    emit sslErrors(errors);
    if (!m_bRunning)
        return false;
    for (const QSslError& error : errors) {
        if (!m_ignoredErrors.contains(error)) {
            finish(QNetworkReply::SslHandshakeFailedError, errors.first().errorString());
            return false;
        }
    }
    return true;
}

void HttpSocketRequest::onChannelActivity()
{
    if (!m_bRunning || !m_channel)
        return;
    m_channel->WatchWrites(false);
    if (!m_bSending) {
        driveHandshake();
        return;
    }
    readAnswer();
    if (m_bRunning)
        sendBody();
}

void HttpSocketRequest::channelStalled(SocketChannel::Status status, bool writing)
{
    switch (status) {
    case SocketChannel::Done:
    case SocketChannel::WantRead:   // the read notifier stays on
        return;
    case SocketChannel::WantWrite:
        m_channel->WatchWrites(true);
        return;
    case SocketChannel::PeerEnded:
        // A write only stops: what the server answered before it closed is read first.
        if (writing) {
            m_bWriteEnded = true;
            readAnswer();
        } else {
            onPeerEnded();
        }
        return;
    case SocketChannel::Failed:
        finish(m_bSending ? QNetworkReply::UnknownNetworkError : QNetworkReply::SslHandshakeFailedError,
               m_channel->ErrorText());
        return;
    }
}

void HttpSocketRequest::sendBody()
{
    // One SIGPIPE guard for the turn's records, not one around each; it ends before anything that
    // may finish the request (and so close the channel) runs.
    std::optional<SocketChannel::Batch> batch;
    if (m_channel)
        batch.emplace(*m_channel);
    qint64 turn = 0;
    while (m_bRunning && !m_bWriteEnded && m_nPart < m_parts.size()) {
        if (turn >= kWriteTurn) {
            // A socket that never fills would keep the thread here: go on once the loop came round.
            m_channel->WatchWrites(true);
            break;
        }
        const BodyPart& part = m_parts[m_nPart];
        const qint64 partSize = part.device ? part.size : part.bytes.size();
        if (m_nScratchAt == m_nScratchSize && m_nPartDone >= partSize) {
            ++m_nPart;
            m_nPartDone = 0;
            continue;
        }
        const char* bytes;
        qint64 size;
        if (part.device) {
            if (m_nScratchAt == m_nScratchSize) {
                // The next piece of the device; a TLS write that must be offered again keeps its piece.
                if (m_scratch.isEmpty())
                    m_scratch.resize(int(kWriteBlockSize));
                const qint64 n = part.device->read(m_scratch.data(), qMin(kWriteBlockSize, partSize - m_nPartDone));
                if (n <= 0) {
                    batch.reset();
                    finish(QNetworkReply::UnknownNetworkError,
                           tr("Cannot read the data to send: %1")
                               .arg(n < 0 ? part.device->errorString() : tr("it ended early")));
                    return;
                }
                m_nPartDone += n;
                m_nScratchAt = 0;
                m_nScratchSize = n;
            }
            bytes = m_scratch.constData() + m_nScratchAt;
            size = m_nScratchSize - m_nScratchAt;
        } else {
            bytes = part.bytes.constData() + m_nPartDone;
            size = qMin(kWriteBlockSize, partSize - m_nPartDone);
        }
        SocketChannel::Status status;
        const qint64 written = m_channel->Write(bytes, size, &status);
        if (written <= 0) {
            batch.reset();
            channelStalled(status, true);
            break;
        }
        if (part.device)
            m_nScratchAt += written;
        else
            m_nPartDone += written;
        m_nOnWire += written;
        turn += written;
    }
    batch.reset();
    reportProgress();
}

void HttpSocketRequest::reportProgress()
{
    if (!m_bRunning || !m_channel)
        return;
    // Bytes the channel took, less the head.
    const qint64 sent = qBound<qint64>(0, m_nOnWire - m_nHeadSize, m_nBodySize);
    if (sent == m_nReported)
        return;
    m_nReported = sent;
    emit uploadProgress(sent, m_nBodySize);
}

void HttpSocketRequest::readAnswer()
{
    if (!m_bRunning || !m_channel)
        return;
    char piece[kReadPiece];
    HttpResponseReader::Status status = m_reader->status();
    std::optional<SocketChannel::Batch> batch;
    batch.emplace(*m_channel);
    while (status == HttpResponseReader::Status::NeedMore) {
        SocketChannel::Status read;
        const qint64 n = m_channel->Read(piece, sizeof piece, &read);
        if (n <= 0) {
            batch.reset();
            channelStalled(read, false);
            return;
        }
        status = m_reader->feed(piece, n);
    }
    batch.reset();
    switch (status) {
    case HttpResponseReader::Status::NeedMore:
        break;
    case HttpResponseReader::Status::Complete:
        // An answer before the whole body was sent (a refusal) ends the upload too.
        finish(errorOfStatus(m_reader->header().statusCode()), m_reader->header().reasonPhrase());
        break;
    case HttpResponseReader::Status::Malformed:
    case HttpResponseReader::Status::TooLarge:
        finish(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server"));
        break;
    }
}

void HttpSocketRequest::onPeerEnded()
{
    if (!m_bRunning)
        return;
    if (m_reader->hasHeader() && m_reader->closed() == HttpResponseReader::Status::Complete)
        finish(errorOfStatus(m_reader->header().statusCode()), m_reader->header().reasonPhrase());
    else
        finish(QNetworkReply::RemoteHostClosedError, tr("Connection closed"));
}

void HttpSocketRequest::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_bRunning || !m_pSocket)
        return;
    finish(errorOfSocket(error), m_pSocket->errorString());
}

void HttpSocketRequest::finish(QNetworkReply::NetworkError error, const QString& text)
{
    if (!m_bRunning)
        return;
    if (error == QNetworkReply::NoError && m_nReported != m_nBodySize && m_nPart >= m_parts.size()) {
        m_nReported = m_nBodySize;
        emit uploadProgress(m_nBodySize, m_nBodySize);
    }
    m_bRunning = false;
    m_eError = error;
    m_qsErrorString = text;
    releaseSocket();
    emit finished();
}

void HttpSocketRequest::releaseSocket()
{
    m_channel.reset();
    m_bSending = false;
    if (!m_pSocket)
        return;
    QTcpSocket* socket = m_pSocket;
    m_pSocket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
