#include "http/HttpSocketRequest.h"

#include "http/HttpResponseReader.h"
#include "http/TransferBlocks.h"

#include <QAuthenticator>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

constexpr qint64 kReadPiece = 64 * 1024;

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

bool isFieldText(const QByteArray& text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

} // namespace

HttpSocketRequest::HttpSocketRequest(QObject* parent) : QObject(parent)
{
    KeepTransferBlocksOnHeap(kWriteBlockSize);
}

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

    if (https) {
        auto* socket = new QSslSocket(this);
        m_pSocket = socket;
        socket->setSslConfiguration(m_ssl);
        connect(socket, &QSslSocket::encrypted, this, &HttpSocketRequest::onConnected);
        connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                &HttpSocketRequest::sslErrors);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &HttpSocketRequest::onWireBytesWritten);
    } else {
        m_pSocket = new QTcpSocket(this);
        connect(m_pSocket, &QTcpSocket::connected, this, &HttpSocketRequest::onConnected);
    }
    m_pSocket->setProxy(m_proxy);
    // A TLS socket tells the plain bytes it has encrypted; a plain one those on the wire.
    if (https)
        connect(m_pSocket, &QTcpSocket::bytesWritten, this, [this] { onBytesWritten(); });
    else
        connect(m_pSocket, &QTcpSocket::bytesWritten, this, &HttpSocketRequest::onWireBytesWritten);
    connect(m_pSocket, &QTcpSocket::readyRead, this, &HttpSocketRequest::onReadyRead);
    connect(m_pSocket, &QTcpSocket::disconnected, this, &HttpSocketRequest::onDisconnected);
    connect(m_pSocket, &QTcpSocket::errorOccurred, this, &HttpSocketRequest::onSocketError);
    connect(m_pSocket, &QTcpSocket::proxyAuthenticationRequired, this,
            &HttpSocketRequest::proxyAuthenticationRequired);
    if (https) {
        auto* socket = static_cast<QSslSocket*>(m_pSocket);
        if (m_qsPeerVerifyName.isEmpty())
            socket->connectToHostEncrypted(host, url.port(defaultPort));
        else
            socket->connectToHostEncrypted(host, url.port(defaultPort), m_qsPeerVerifyName);
    } else {
        m_pSocket->connectToHost(host, url.port(defaultPort));
    }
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
    if (auto* socket = qobject_cast<QSslSocket*>(m_pSocket))
        socket->ignoreSslErrors(errors);
}

void HttpSocketRequest::onConnected()
{
    if (!m_bRunning || m_bSending)
        return;
    m_bSending = true;
    fillWriteBuffer();
}

void HttpSocketRequest::fillWriteBuffer()
{
    auto* ssl = qobject_cast<QSslSocket*>(m_pSocket);
    // Plain bytes not yet encrypted and encrypted ones not yet sent both count: a TLS socket
    // encrypts its whole buffer at once.
    const auto pending = [this, ssl] {
        return m_pSocket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
    };
    while (m_bRunning && m_nPart < m_parts.size() && pending() < kWriteBlockSize) {
        const BodyPart& part = m_parts[m_nPart];
        const qint64 left = (part.device ? part.size : part.bytes.size()) - m_nPartDone;
        if (left <= 0) {
            ++m_nPart;
            m_nPartDone = 0;
            continue;
        }
        const qint64 block = qMin(kWriteBlockSize, left);
        const char* bytes = part.bytes.constData() + m_nPartDone;
        if (part.device) {
            if (m_scratch.size() < block)
                m_scratch.resize(int(kWriteBlockSize));
            const qint64 n = part.device->read(m_scratch.data(), block);
            if (n <= 0) {
                finish(QNetworkReply::UnknownNetworkError,
                       tr("Cannot read the data to send: %1")
                           .arg(n < 0 ? part.device->errorString() : tr("it ended early")));
                return;
            }
            bytes = m_scratch.constData();
            const qint64 written = m_pSocket->write(bytes, n);
            if (written != n) {
                finish(QNetworkReply::UnknownNetworkError, m_pSocket->errorString());
                return;
            }
            m_nPartDone += n;
            continue;
        }
        const qint64 written = m_pSocket->write(bytes, block);
        if (written <= 0) {
            finish(QNetworkReply::UnknownNetworkError, m_pSocket->errorString());
            return;
        }
        m_nPartDone += written;
    }
    reportProgress();
}

void HttpSocketRequest::reportProgress()
{
    if (!m_bRunning || !m_pSocket)
        return;
    // Bytes the kernel took, less the head; TLS records add a little, which only the end hides.
    const qint64 sent = qBound<qint64>(0, m_nOnWire - m_nHeadSize, m_nBodySize);
    if (sent == m_nReported)
        return;
    m_nReported = sent;
    emit uploadProgress(sent, m_nBodySize);
}

void HttpSocketRequest::onWireBytesWritten(qint64 bytes)
{
    if (!m_bRunning || !m_bSending)
        return;
    m_nOnWire += bytes;
    onBytesWritten();
}

void HttpSocketRequest::onBytesWritten()
{
    // A TLS socket also reports the bytes of its handshake: the request starts once it is over.
    if (m_bRunning && m_bSending && m_pSocket)
        fillWriteBuffer();
}

void HttpSocketRequest::onReadyRead()
{
    if (!m_bRunning || !m_pSocket)
        return;
    char piece[kReadPiece];
    HttpResponseReader::Status status = m_reader->status();
    while (m_pSocket->bytesAvailable() > 0 && status == HttpResponseReader::Status::NeedMore) {
        const qint64 n = m_pSocket->read(piece, sizeof piece);
        if (n <= 0)
            break;
        status = m_reader->feed(piece, n);
    }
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

void HttpSocketRequest::onDisconnected()
{
    if (!m_bRunning || !m_pSocket)
        return;
    onReadyRead();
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
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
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
    if (!m_pSocket)
        return;
    QTcpSocket* socket = m_pSocket;
    m_pSocket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
