/*
 * Runs one HTTP/1.1 request at a time from the event loop, straight to the server or through an
 * HTTP proxy, without blocking. start() checks the request and takes a kept connection or opens
 * one; onConnected() then leads through the tunnel and TLS phases, where they apply, to
 * sendRequest(). From there readAnswer() and sendBody() share the channel, and onChannelActivity()
 * uses m_ePhase to choose who handles a wake-up. A request ends in finish(), which emits
 * finished(), or in abort(), which does not. Slots may abort or start anew in the middle of a
 * step, so m_nGeneration changes at each start and end and tells a step whether its request is
 * still the current one.
 */
#include "http/HttpSocketRequest.h"

#include "http/HttpResponseReader.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QIODevice>
#include <QSslSocket>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// Size of one read of the proxy's answer to CONNECT. A longer head takes several calls of
// readTunnelAnswer(), which reads once per call.
constexpr qint64 kTunnelPiece = 4096;
// Bytes handed to the channel, or read from it, in one turn of the event loop, so that the
// answer, the timers and the caller's other work get theirs.
constexpr qint64 kWriteTurn = 4 * 1024 * 1024;
// Compared after a block has been filled whole, so a turn of reading ends after eight full blocks,
// or sooner when the channel has no more to give.
constexpr qint64 kReadTurn = 8 * HttpSocketRequest::kReadBlockSize;
// Challenges answered for one request before it gives up.
constexpr int kMaxChallenges = 20;
// Set by answerChallenge: the pair in the authenticator is an answer, also when it did not change.
const char kAnsweredOption[] = "zlv-answered";

// Through a proxy the TCP connection is the one to the proxy, so the same socket failure is
// reported as the proxy's and not the server's.
QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error, bool viaProxy)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return viaProxy ? QNetworkReply::ProxyConnectionRefusedError : QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return viaProxy ? QNetworkReply::ProxyConnectionClosedError : QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return viaProxy ? QNetworkReply::ProxyNotFoundError : QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return viaProxy ? QNetworkReply::ProxyTimeoutError : QNetworkReply::TimeoutError;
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
        // Codes without a case of their own: 502 becomes UnknownServerError and 402
        // UnknownContentError, while 204 or 304 count as success. A redirect is thus an ordinary
        // answer here and is not followed.
        if (code > 500)
            return QNetworkReply::UnknownServerError;
        return code >= 400 ? QNetworkReply::UnknownContentError : QNetworkReply::NoError;
    }
}

// A client checks the server's certificate unless told not to.
bool verifiesPeer(const QSslConfiguration& ssl)
{
    // For a client AutoVerifyPeer means the same as VerifyPeer. With the other modes checkPeer()
    // collects no errors and emits no sslErrors.
    return ssl.peerVerifyMode() == QSslSocket::VerifyPeer || ssl.peerVerifyMode() == QSslSocket::AutoVerifyPeer;
}

bool isFieldText(const QByteArray& text)
{
    // The head is put together as plain text, so a line break inside a method, target or field
    // would end its line early and turn the rest into another field or the start of the body.
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

bool hasField(const QList<QPair<QByteArray, QByteArray>>& fields, const char* name)
{
    // Field names are compared without regard to case, as HTTP has it. sendRequest() asks this
    // before it adds a field of its own, so that the caller's field wins and none goes out twice.
    for (const auto& field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray basicCredentials(const QString& user, const QString& password)
{
    // User "a" with password "b" becomes "a:b" and goes out as "Basic YTpi".
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

// ":port" of the URL, when it is not its scheme's default or `withDefaultPort` asks for it.
QByteArray portOf(const QUrl& url, bool withDefaultPort)
{
    const quint16 defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const int port = url.port(defaultPort);
    return withDefaultPort || port != defaultPort ? ':' + QByteArray::number(port) : QByteArray();
}

// "host[:port]" as a Host field or a CONNECT target names it.
QByteArray authorityOf(const QUrl& url, bool withDefaultPort)
{
    // QUrl returns an IPv6 host without its brackets, and a colon in it can only come from such an
    // address. They are put back so that the port can be told apart: "::1" with port 8080 becomes
    // "[::1]:8080".
    QByteArray authority = url.host(QUrl::FullyEncoded).toLatin1();
    if (authority.contains(':'))
        authority = '[' + authority + ']';
    return authority + portOf(url, withDefaultPort);
}

// The fields as they go out. One without a value says nothing a server could use and is left out.
// A Host field that names no port gets the URL's when that is not the default: a server that
// tells its sites apart by the field would otherwise answer for another one.
QList<QPair<QByteArray, QByteArray>> fieldsToSend(const QList<QPair<QByteArray, QByteArray>>& fields,
                                                  const QUrl& origin)
{
    QList<QPair<QByteArray, QByteArray>> sent;
    // Each field is copied, because its value may be changed below while the caller's list stays
    // as it was.
    for (QPair<QByteArray, QByteArray> field : fields) {
        if (field.second.trimmed().isEmpty())
            continue;
        if (field.first.compare("host", Qt::CaseInsensitive) == 0) {
            if (field.second.compare(origin.host(QUrl::FullyEncoded).toLatin1(), Qt::CaseInsensitive) == 0)
                field.second = authorityOf(origin, false);
            else if (field.second.indexOf(':', field.second.lastIndexOf(']') + 1) < 0)
                field.second += portOf(origin, false);
        }
        sent.append(field);
    }
    return sent;
}

// Whether the server keeps the connection open after this answer.
bool keepsConnection(const CHttpResponseHeader& header, bool headRequest)
{
    if (ReadBodyFraming(header, headRequest).serverCloses)
        return false;
    // An HTTP/1.0 server closes unless it says keep-alive; from 1.1 on the connection stays open
    // unless the answer says otherwise, which the framing above has already told.
    if (header.majorVersion() == 1 && header.minorVersion() == 0)
        return header.value(QStringLiteral("connection")).contains(QLatin1String("keep-alive"), Qt::CaseInsensitive);
    return true;
}

} // namespace

HttpSocketRequest::HttpSocketRequest(QObject* parent) : QObject(parent)
{
    // The static runs the registration once per process, at the first object made. A queued
    // connection to stageChanged needs it to carry a Stage.
    static const int registered = qRegisterMetaType<HttpSocketRequest::Stage>();
    Q_UNUSED(registered);
}

// Ends a request that still runs without emitting finished().
HttpSocketRequest::~HttpSocketRequest()
{
    releaseSocket();
}

void HttpSocketRequest::setServerCredentials(const QString& user, const QString& password)
{
    m_qsServerUser = user;
    m_qsServerPassword = password;
}

void HttpSocketRequest::setConnection(std::unique_ptr<KeptConnection> connection)
{
    // The connection is only offered: beginExchange() uses it when it fits the next request and
    // drops it otherwise.
    m_kept = std::move(connection);
}

std::unique_ptr<HttpSocketRequest::KeptConnection> HttpSocketRequest::takeConnection()
{
    // Gives nothing while a request runs. Once it is over, ownership passes to the caller, so a
    // second call returns null. A slot of finished() may already call this, because finish()
    // clears m_bRunning before it emits.
    return m_bRunning ? nullptr : std::move(m_kept);
}

int HttpSocketRequest::statusCode() const
{
    // Is 0 until a whole head has been read, and again after repeat(), which puts a fresh reader
    // in place of the one that read the challenge.
    return m_reader && m_reader->hasHeader() ? m_reader->header().statusCode() : 0;
}

CHttpResponseHeader HttpSocketRequest::responseHeader() const
{
    return m_reader && m_reader->hasHeader() ? m_reader->header() : CHttpResponseHeader();
}

bool HttpSocketRequest::answerStarted() const
{
    return m_reader && m_reader->hasHeader();
}

QByteArray HttpSocketRequest::readAll() const
{
    // A body cut short is not handed out: before the answer is complete the result is empty. It is
    // also empty when the body went to the body device. Nothing is consumed, so repeated calls
    // return the same bytes.
    return m_reader && m_reader->status() == HttpResponseReader::Status::Complete ? m_reader->body() : QByteArray();
}

void HttpSocketRequest::answerChallenge(QAuthenticator* authenticator, const QString& user, const QString& password)
{
    authenticator->setUser(user);
    authenticator->setPassword(password);
    // Setting the pair it already holds leaves no trace in the authenticator. The option lets
    // askProxyCredentials() tell "try the same again" from a slot that did nothing.
    authenticator->setOption(QLatin1String(kAnsweredOption), true);
}

bool HttpSocketRequest::viaProxy() const
{
    return !m_qsProxyHost.isEmpty();
}

QString HttpSocketRequest::connectionKey() const
{
    return QStringLiteral("%1://%2:%3 %4 via %5:%6")
        .arg(m_bHttps ? QStringLiteral("https") : QStringLiteral("http"), m_origin.host())
        .arg(m_origin.port(m_bHttps ? 443 : 80))
        .arg(m_qsPeerName, m_qsProxyHost)
        .arg(m_nProxyPort);
}

void HttpSocketRequest::setStage(Stage stage)
{
    // Emits on a change only. The slot may abort the request or start another, so a caller must
    // look at the state again before it goes on.
    if (m_eStage == stage)
        return;
    m_eStage = stage;
    emit stageChanged(stage);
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
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    start(method, url, target, fields, body);
}

void HttpSocketRequest::start(const QByteArray& method, const QUrl& origin, const QByteArray& target,
                              const QList<QPair<QByteArray, QByteArray>>& fields, const QList<BodyPart>& body)
{
    // A request still running is dropped without finished(). The new generation also turns steps
    // it had queued with runLater() into no-ops.
    releaseSocket();
    ++m_nGeneration;
    m_method = method;
    m_origin = origin;
    m_target = target;
    m_fields = fieldsToSend(fields, origin);
    m_body = body;
    m_bodyStarts.clear();
    m_nBodySize = 0;
    for (const BodyPart& part : body) {
        // A device part counts with its declared size and remembers where it began, for a repeat.
        // A bytes part gets a 0 in m_bodyStarts to keep its indexes in line with m_body.
        m_nBodySize += part.device ? part.size : part.bytes.size();
        m_bodyStarts.append(part.device ? part.device->pos() : 0);
    }
    // The reader must know of HEAD: such an answer may name a Content-Length and yet has no body
    // to wait for.
    m_reader = std::make_unique<HttpResponseReader>(kMaxAnswerSize, method == "HEAD");
    m_bRunning = true;
    // Set directly and not through setStage(), so that no signal is emitted from inside start().
    // openConnection() then finds the stage unchanged and stays silent too.
    m_eStage = Stage::Connecting;
    m_eError = QNetworkReply::NoError;
    m_qsErrorString.clear();
    m_bServerTried = false;
    m_nChallenges = 0;
    m_bSinkFailed = false;
    // Errors to ignore hold for one request. A list set before start() is lost here, so
    // ignoreSslErrors() belongs in a slot of sslErrors.
    m_ignoredErrors.clear();

    m_bHttps = origin.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QString host = origin.host();
    m_qsPeerName = m_qsPeerVerifyName.isEmpty() ? host : m_qsPeerVerifyName;
    const QNetworkProxy proxy =
        m_proxy.type() == QNetworkProxy::DefaultProxy ? QNetworkProxy::applicationProxy() : m_proxy;
    // A proxy of another type, or one without a host name, counts as none, and the connection then
    // goes straight to the origin.
    const bool useProxy = proxy.type() == QNetworkProxy::HttpProxy && !proxy.hostName().isEmpty();
    m_qsProxyHost = useProxy ? proxy.hostName() : QString();
    m_nProxyPort = useProxy ? proxy.port() : 0;
    m_qsProxyUser = useProxy ? proxy.user() : QString();
    m_qsProxyPassword = useProxy ? proxy.password() : QString();

    // A space in the method or the target would shift the three parts of the request line. The
    // target must begin with '/', because sendRequest() appends it directly to the authority when
    // a proxy needs the whole URL.
    bool valid = origin.isValid() && !host.isEmpty() &&
                 (m_bHttps || origin.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) &&
                 !method.isEmpty() && isFieldText(method) && !method.contains(' ') && target.startsWith('/') &&
                 isFieldText(target) && !target.contains(' ') && !target.contains('\t');
    // The caller's fields are checked, not the filtered m_fields, so a field that would be left
    // out for its empty value must still have a valid name.
    for (const auto& field : fields) {
        valid = valid && !field.first.isEmpty() && isFieldText(field.first) && !field.first.contains(':') &&
                isFieldText(field.second);
    }
    if (!valid) {
        // Refused from the event loop, so that finished() reaches the caller after start() has
        // returned, as with any other failure.
        runLater(&HttpSocketRequest::refuseRequest);
        return;
    }
    beginExchange();
}

void HttpSocketRequest::refuseRequest()
{
    finish(QNetworkReply::ProtocolUnknownError, tr("Invalid request"));
}

void HttpSocketRequest::beginExchange()
{
    // The key is compared with the new request's origin and proxy, which start() has set by now. A
    // server may have closed the connection while it lay unused, hence the look at the channel
    // itself.
    const bool reuse = m_kept && m_kept->channel && m_kept->key == connectionKey() && m_kept->channel->IsIdleOpen();
    if (!reuse) {
        m_kept.reset();
        m_bReused = false;
        openConnection();
        return;
    }
    m_channel = std::move(m_kept->channel);
    m_kept.reset();
    // Allows onPeerEnded() one quiet repeat, should the server turn out to have closed this
    // connection.
    m_bReused = true;
    // Any tunnel and handshake are already behind a kept connection, so it goes straight to the
    // exchange.
    m_ePhase = Phase::Exchange;
    m_channel->Watch(this, [this] { onChannelActivity(); });
    // As with a new connection, nothing is sent or signalled before the caller is back in the loop.
    runLater(&HttpSocketRequest::sendRequest);
}

void HttpSocketRequest::runLater(void (HttpSocketRequest::*step)())
{
    // The generation is taken now and compared when the step runs: a step queued for a request
    // that has since ended or been replaced does nothing. With this object as the context, Qt also
    // drops the call when the object is destroyed.
    const quint64 generation = m_nGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation, step] {
            if (generation == m_nGeneration && m_bRunning)
                (this->*step)();
        },
        Qt::QueuedConnection);
}

void HttpSocketRequest::openConnection()
{
    m_ePhase = Phase::Connecting;
    setStage(Stage::Connecting);
    // The socket object only looks the name up and connects; the channel then takes its descriptor.
    m_pSocket = new QTcpSocket(this);
    // Otherwise Qt would apply the application's proxy by itself. Here the proxy is the host
    // connected to, and this class speaks to it directly.
    m_pSocket->setProxy(QNetworkProxy::NoProxy);
    connect(m_pSocket, &QTcpSocket::connected, this, &HttpSocketRequest::onConnected);
    connect(m_pSocket, &QTcpSocket::errorOccurred, this, &HttpSocketRequest::onSocketError);
    if (viaProxy())
        m_pSocket->connectToHost(m_qsProxyHost, m_nProxyPort);
    else
        m_pSocket->connectToHost(m_origin.host(), quint16(m_origin.port(m_bHttps ? 443 : 80)));
}

void HttpSocketRequest::onConnected()
{
    if (!m_bRunning || !m_pSocket || m_channel)
        return;
    QTcpSocket* socket = m_pSocket;
    m_pSocket = nullptr;
    // From here on the channel reports errors; a late signal of the socket object must not reach
    // onSocketError().
    socket->disconnect(this);
    QByteArray early;
    // Bytes the socket object had already read come back in `early` and are handed to the channel,
    // or the start of the stream would be missing.
    const int fd = SocketChannel::TakeOver(socket, &early);
    socket->deleteLater();
    if (fd < 0) {
        finish(QNetworkReply::UnknownNetworkError, QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    if (m_bHttps && viaProxy()) {
        // The tunnel first: CONNECT in clear to the proxy, TLS with the server once it stands.
        m_channel = SocketChannel::Plain(fd, early);
        m_channel->Watch(this, [this] { onChannelActivity(); });
        m_ePhase = Phase::Tunnel;
        // CONNECT names the port even when it is the default, as in "a:443".
        const QByteArray authority = authorityOf(m_origin, true);
        QByteArray head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        // For https the proxy's credentials go out here and not in sendRequest(), whose head
        // travels through the tunnel to the server.
        if (!m_qsProxyUser.isEmpty())
            head += "Proxy-Authorization: " + basicCredentials(m_qsProxyUser, m_qsProxyPassword) + "\r\n";
        head += "\r\n";
        BodyPart part;
        part.bytes = head;
        // The CONNECT head is sent as a single part by the same loop that sends bodies, so a
        // partial write is picked up again in the Tunnel phase.
        m_parts = QList<BodyPart>{part};
        m_nPart = 0;
        m_nPartDone = 0;
        m_nOnWire = 0;
        m_bWriteEnded = false;
        // Read as the answer to a HEAD request with no body allowed: what follows the head belongs
        // to the tunnel.
        m_tunnelReader = std::make_unique<HttpResponseReader>(0, true);
        sendBody();
        // sendBody() may have finished the request, and the channel is gone then.
        if (m_bRunning)
            readTunnelAnswer();
        return;
    }
    if (m_bHttps) {
        startTls(fd, early);
        return;
    }
    m_channel = SocketChannel::Plain(fd, early);
    m_channel->Watch(this, [this] { onChannelActivity(); });
    m_ePhase = Phase::Exchange;
    sendRequest();
}

QSslConfiguration HttpSocketRequest::tlsConfiguration() const
{
    // A configuration that was never set, or is null, gives way to Qt's default.
    return m_ssl && !m_ssl->isNull() ? *m_ssl : QSslConfiguration::defaultConfiguration();
}

void HttpSocketRequest::startTls(int fd, const QByteArray& early)
{
    const QSslConfiguration ssl = tlsConfiguration();
    SocketChannel::TlsSetup setup;
    setup.verifyPeer = verifiesPeer(ssl);
    setup.caCertificates = ssl.caCertificates();
    setup.key = ssl.privateKey();
    setup.certificate = ssl.localCertificate();
    // Addresses are not sent as the server name.
    if (QHostAddress(m_qsPeerName).isNull())
        setup.serverName = m_qsPeerName;
    QString error;
    m_channel = SocketChannel::Tls(fd, early, setup, &error);
    if (!m_channel) {
        finish(QNetworkReply::SslHandshakeFailedError, tr("SSL handshake failed: %1").arg(error));
        return;
    }
    m_ePhase = Phase::Handshake;
    m_channel->Watch(this, [this] { onChannelActivity(); });
    // The client speaks first in TLS, so the handshake is begun at once and not at the next
    // wake-up.
    driveHandshake();
}

void HttpSocketRequest::driveHandshake()
{
    // Goes as far as it can without waiting. channelStalled() arranges the next wake-up, and
    // onChannelActivity() then calls this again until the handshake is done.
    const SocketChannel::Status status = m_channel->Handshake();
    if (status != SocketChannel::Done) {
        channelStalled(status, false);
        return;
    }
    // The certificate is judged before a byte of the request goes out, so fields and credentials
    // do not reach a server whose errors were not ignored.
    if (!checkPeer())
        return;
    m_ePhase = Phase::Exchange;
    sendRequest();
}

// False means that the request is over or has been replaced, and the caller must return without
// touching the channel.
bool HttpSocketRequest::checkPeer()
{
    const QSslConfiguration ssl = tlsConfiguration();
    const QList<QSslError> errors = verifiesPeer(ssl) ? m_channel->PeerErrors(m_qsPeerName) : QList<QSslError>();
    if (errors.isEmpty())
        return true;
    const quint64 generation = m_nGeneration;
    // The slot runs inside this call in a direct connection and may name errors to ignore. Each
    // reported error must then be in that list; a single one left over ends the request.
    emit sslErrors(errors);
    if (generation != m_nGeneration || !m_bRunning)
        return false;
    for (const QSslError& error : errors) {
        if (!m_ignoredErrors.contains(error)) {
            finish(QNetworkReply::SslHandshakeFailedError, tr("SSL handshake failed: %1").arg(error.errorString()));
            return false;
        }
    }
    return true;
}

void HttpSocketRequest::ignoreSslErrors(const QList<QSslError>& errors)
{
    // Replaces the earlier list and adds nothing to it, so an empty list ignores no error.
    m_ignoredErrors = errors;
}

void HttpSocketRequest::onChannelActivity()
{
    if (!m_bRunning || !m_channel)
        return;
    // A socket with room is always writable, so a write notifier left on would wake the loop
    // without end. Whoever still waits to write turns it on again below.
    m_channel->WatchWrites(false);
    switch (m_ePhase) {
    case Phase::Tunnel:
        sendBody();
        if (m_bRunning && m_ePhase == Phase::Tunnel)
            readTunnelAnswer();
        return;
    case Phase::Handshake:
        driveHandshake();
        return;
    case Phase::Exchange: {
        const quint64 generation = m_nGeneration;
        // Reading comes first, since a server may answer and close while the body is still going
        // out. The answer may also end the request or queue a repeat on a new connection, so the
        // state is checked before more is sent.
        readAnswer();
        if (generation == m_nGeneration && m_bRunning && m_ePhase == Phase::Exchange)
            sendBody();
        return;
    }
    case Phase::Idle:
    case Phase::Connecting:
        return;
    }
}

void HttpSocketRequest::readTunnelAnswer()
{
    char piece[kTunnelPiece];
    qint64 n = 0;
    SocketChannel::Status status = SocketChannel::Done;
    // One byte at a time would do as well: the proxy sends nothing after its head before the hello.
    n = m_channel->Read(piece, sizeof piece, &status);
    if (n <= 0) {
        if (status == SocketChannel::WantRead)
            return;
        if (status == SocketChannel::WantWrite) {
            // The channel may need to write before it can read on; the next writable wake-up comes
            // back here.
            m_channel->WatchWrites(true);
            return;
        }
        finish(QNetworkReply::ProxyConnectionClosedError, tr("The proxy closed the connection"));
        return;
    }
    qint64 taken = 0;
    const HttpResponseReader::Status read = m_tunnelReader->feedHead(piece, n, &taken);
    if (read == HttpResponseReader::Status::Malformed || read == HttpResponseReader::Status::TooLarge) {
        finish(QNetworkReply::UnknownProxyError, tr("Invalid answer from the proxy"));
        return;
    }
    // The head is not whole yet; the reader keeps its part and the next wake-up brings more.
    if (!m_tunnelReader->hasHeader())
        return;
    const CHttpResponseHeader header = m_tunnelReader->header();
    const int code = header.statusCode();
    if (code >= 200 && code < 300) {
        QByteArray early;
        // The tunnel stands on the same TCP connection, so the plain channel gives up its
        // descriptor before it is destroyed and TLS is set up on it.
        const int fd = m_channel->ReleaseFd(&early);
        m_channel.reset();
        m_tunnelReader.reset();
        startTls(fd, early + QByteArray(piece + taken, int(n - taken)));
        return;
    }
    if (code == 407) {
        if (!askProxyCredentials())
            return;
        // The body of the refusal is not read, so this connection cannot carry another CONNECT,
        // and the request goes again on a new one.
        repeat(false);
        return;
    }
    finish(QNetworkReply::ProxyConnectionRefusedError,
           tr("The proxy refused the tunnel: %1 %2").arg(code).arg(header.reasonPhrase()));
}

void HttpSocketRequest::sendRequest()
{
    const bool absoluteForm = viaProxy() && !m_bHttps;
    const QByteArray requestTarget =
        absoluteForm ? m_origin.scheme().toLower().toLatin1() + "://" + authorityOf(m_origin, false) + m_target
                     : m_target;
    QByteArray head = m_method + ' ' + requestTarget + " HTTP/1.1\r\n";
    if (!hasField(m_fields, "host"))
        head += "Host: " + authorityOf(m_origin, false) + "\r\n";
    for (const auto& field : m_fields)
        head += field.first + ": " + field.second + "\r\n";
    // A POST without a body says "Content-Length: 0", so that the server does not wait for one; a
    // GET without a body says nothing.
    if (!hasField(m_fields, "content-length") && (m_nBodySize > 0 || (m_method != "GET" && m_method != "HEAD")))
        head += "Content-Length: " + QByteArray::number(m_nBodySize) + "\r\n";
    if (absoluteForm && !m_qsProxyUser.isEmpty() && !hasField(m_fields, "proxy-authorization"))
        head += "Proxy-Authorization: " + basicCredentials(m_qsProxyUser, m_qsProxyPassword) + "\r\n";
    // The server's credentials are sent only once it has asked for them with a 401, which sets
    // m_bServerTried.
    if (m_bServerTried && !hasField(m_fields, "authorization"))
        head += "Authorization: " + basicCredentials(m_qsServerUser, m_qsServerPassword) + "\r\n";
    // Without keep-alive one request per connection: the close also ends an answer without a length.
    if (!m_bKeepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";

    BodyPart headPart;
    headPart.bytes = head;
    // The head becomes the first part, so sendBody() sends it and the body in one run.
    m_parts = QList<BodyPart>{headPart} + m_body;
    for (int i = 0; i < m_body.size(); ++i) {
        // A request sent again (after a challenge) sends its device parts again from their start.
        if (m_body[i].device && m_body[i].device->pos() != m_bodyStarts[i] && !m_body[i].device->seek(m_bodyStarts[i])) {
            finish(QNetworkReply::ContentReSendError, tr("The data to send cannot be read again"));
            return;
        }
    }
    m_nHeadSize = head.size();
    m_nPart = 0;
    m_nPartDone = 0;
    m_nOnWire = 0;
    // Drops a piece that an earlier sending may have left unsent in the buffer.
    m_nScratchAt = m_nScratchSize = 0;
    // No count of bytes equals -1, so the first report is emitted even when it is 0 of 0.
    m_nReported = -1;
    m_bWriteEnded = false;
    setStage(Stage::Sending);
    if (!m_bRunning)
        return;
    const quint64 generation = m_nGeneration;
    sendBody();
    // The answer is tried at once and not at the next wake-up, as bytes already taken in by TLS
    // would cause none.
    if (generation == m_nGeneration && m_bRunning)
        readAnswer();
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
        if (writing && m_ePhase == Phase::Exchange) {
            // Stops the loop in sendBody(). When the read reaches the end as well, it comes back
            // here with `writing` false and goes on to onPeerEnded().
            m_bWriteEnded = true;
            readAnswer();
        } else {
            onPeerEnded();
        }
        return;
    case SocketChannel::Failed:
        switch (m_ePhase) {
        case Phase::Handshake:
            finish(QNetworkReply::SslHandshakeFailedError, tr("SSL handshake failed: %1").arg(m_channel->ErrorText()));
            return;
        case Phase::Tunnel:
            finish(QNetworkReply::ProxyConnectionClosedError, m_channel->ErrorText());
            return;
        default:
            finish(QNetworkReply::UnknownNetworkError, m_channel->ErrorText());
            return;
        }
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
        // For a device m_nPartDone counts bytes read, not bytes written. With the last 10 bytes
        // read it equals the size while those 10 may still wait in the buffer, so the part ends
        // only when both are used up.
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
                // The device may hold more than the part covers, so no more than the rest of the
                // part is read.
                const qint64 n = part.device->read(m_scratch.data(), qMin(kWriteBlockSize, partSize - m_nPartDone));
                // An early end is a failure too: the head has announced the full length, and the
                // server would wait for bytes that never come.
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
            // After a stalled write m_nPartDone has not moved, so the next turn offers the same
            // slice again.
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
    if (m_ePhase == Phase::Exchange)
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
    if (!m_bRunning || !m_channel || m_ePhase != Phase::Exchange)
        return;
    const quint64 generation = m_nGeneration;
    if (m_readBuffer.size() < kReadBlockSize)
        m_readBuffer.resize(int(kReadBlockSize));
    char* buffer = m_readBuffer.data();
    qint64 turn = 0;
    for (;;) {
        // Fill the block from the socket (under TLS one record per call), then hand it on whole.
        qint64 n = 0;
        SocketChannel::Status status = SocketChannel::Done;
        {
            const SocketChannel::Batch batch(*m_channel);
            while (n < kReadBlockSize) {
                const qint64 got = m_channel->Read(buffer + n, kReadBlockSize - n, &status);
                if (got <= 0)
                    break;
                n += got;
            }
        }
        // What was read is handed on before the status is looked at. Bytes that came together with
        // the close of the connection would otherwise be lost.
        if (n > 0 && !takeAnswer(buffer, n))
            return;
        if (generation != m_nGeneration || !m_bRunning)
            return;
        if (status != SocketChannel::Done) {
            channelStalled(status, false);
            return;
        }
        turn += n;
        if (turn >= kReadTurn) {
            // Bytes waiting inside TLS wake no notifier: come back once the loop came round.
            if (m_channel->HasPending())
                m_channel->WatchWrites(true);
            return;
        }
    }
}

bool HttpSocketRequest::takeAnswer(const char* data, qint64 size)
{
    const quint64 generation = m_nGeneration;
    const auto ended = [&] { return generation != m_nGeneration || !m_bRunning; };
    using Status = HttpResponseReader::Status;
    Status status = m_reader->status();
    // Until the answer has been shown, the reading stops at the end of the head, so that
    // onAnswerHead() can set the sink before the first byte of the body. In a block of 1000 bytes
    // with a head of 300, `taken` is 300 and the other 700 go to feed() below.
    if (!m_bShown && !m_bRepeatAfter) {
        qint64 taken = 0;
        const bool hadHeader = m_reader->hasHeader();
        status = m_reader->feedHead(data, size, &taken);
        if (!hadHeader && m_reader->hasHeader() && !onAnswerHead())
            return false;
        if (ended())
            return false;
        data += taken;
        size -= taken;
    }
    if (status == Status::NeedMore && size > 0) {
        const qint64 before = m_reader->bodyDone();
        status = m_reader->feed(data, size);
        // The sink runs inside feed() and only sets this flag. Finishing there would let a slot
        // start a new request and replace the reader while it is still at work.
        if (m_bSinkFailed) {
            finish(QNetworkReply::UnknownNetworkError, tr("Cannot write the received data: %1").arg(m_qsSinkError));
            return false;
        }
        // The body of an answer that only leads to a repeat is not reported. A total of 0 means
        // that the length is unknown or zero, as -1 is raised to 0.
        if (m_bShown && m_reader->bodyDone() != before) {
            emit downloadProgress(m_reader->bodyDone(), qMax<qint64>(0, m_reader->bodyLength()));
            if (ended())
                return false;
        }
    }
    switch (status) {
    case Status::NeedMore:
        return true;
    case Status::Complete:
        // False although all went well: the answer is over, and the read loop must not go on with
        // a channel that may have been given away.
        onAnswerComplete();
        return false;
    case Status::Malformed:
    case Status::TooLarge:
        finish(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server"));
        return false;
    }
    return false;
}

bool HttpSocketRequest::onAnswerHead()
{
    // A copy, because a slot called below may start a new request, which replaces m_reader.
    const CHttpResponseHeader header = m_reader->header();
    const int code = header.statusCode();
    // Only a plain http request gets the proxy's 407 here; for https it comes in answer to
    // CONNECT, in readTunnelAnswer(). A 407 from any other side fails further down.
    if (code == 407 && viaProxy() && !m_bHttps) {
        if (!askProxyCredentials())
            return false;
        m_bRepeatAfter = true; // its body is read, then the request goes again
        return true;
    }
    // The pair is tried once. A second 401 finds m_bServerTried set and ends the request as a
    // failure.
    if (code == 401 && !m_qsServerUser.isEmpty() && !m_bServerTried) {
        m_bServerTried = true;
        m_bRepeatAfter = true;
        return true;
    }
    if (code == 401 || code == 407) {
        // A challenge left unanswered is a failure, not an answer.
        finish(errorOfStatus(code), header.reasonPhrase());
        return false;
    }
    m_bShown = true;
    const quint64 generation = m_nGeneration;
    setStage(Stage::Reading);
    if (generation != m_nGeneration || !m_bRunning)
        return false;
    emit responseHeaderReceived(header);
    if (generation != m_nGeneration || !m_bRunning)
        return false;
    // Only a successful body goes to the device. The text of an error page stays in the reader,
    // where readAll() finds it.
    if (code >= 200 && code < 300 && m_pBodyDevice) {
        m_reader->setSink([this](const char* data, qint64 length) {
            if (m_bSinkFailed)
                return;
            if (m_pBodyDevice->write(data, length) != length) {
                m_bSinkFailed = true;
                m_qsSinkError = m_pBodyDevice->errorString();
            }
        });
    }
    return true;
}

bool HttpSocketRequest::askProxyCredentials()
{
    // The count starts at 0 with each request, so 20 challenges are put to the caller and the 21st
    // ends the request.
    if (++m_nChallenges > kMaxChallenges) {
        finish(QNetworkReply::ProxyAuthenticationRequiredError, tr("The proxy refused every credential"));
        return false;
    }
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, m_qsProxyHost, m_nProxyPort, m_qsProxyUser, m_qsProxyPassword);
    QAuthenticator authenticator;
    authenticator.setUser(m_qsProxyUser);
    authenticator.setPassword(m_qsProxyPassword);
    const quint64 generation = m_nGeneration;
    emit proxyAuthenticationRequired(proxy, &authenticator);
    if (generation != m_nGeneration || !m_bRunning)
        return false;
    const bool answered = authenticator.option(QLatin1String(kAnsweredOption)).toBool() ||
                          authenticator.user() != m_qsProxyUser || authenticator.password() != m_qsProxyPassword;
    // An empty user name counts as a refusal to answer, even when the slot used answerChallenge().
    if (!answered || authenticator.user().isEmpty()) {
        finish(QNetworkReply::ProxyAuthenticationRequiredError, tr("Proxy authentication required"));
        return false;
    }
    // Kept in the members, where the repeated CONNECT or request takes them from.
    m_qsProxyUser = authenticator.user();
    m_qsProxyPassword = authenticator.password();
    return true;
}

void HttpSocketRequest::onAnswerComplete()
{
    const CHttpResponseHeader header = m_reader->header();
    const bool keep = m_bKeepAlive && keepsConnection(header, m_method == "HEAD") && m_channel &&
                      m_channel->IsIdleOpen();
    if (m_bRepeatAfter) {
        repeat(keep);
        return;
    }
    if (keep) {
        // The channel is moved out before finish(), which would destroy it in releaseSocket().
        m_kept = std::make_unique<KeptConnection>();
        m_kept->channel = std::move(m_channel);
        // The kept connection may outlive this object, so it must no longer call back into it.
        m_kept->channel->Unwatch();
        m_kept->key = connectionKey();
    }
    // An answer before the whole body was sent (a refusal) ends the upload too.
    finish(errorOfStatus(header.statusCode()), header.reasonPhrase());
}

void HttpSocketRequest::repeat(bool sameConnection)
{
    // The old reader is done with its answer and would ignore more bytes. The generation stays the
    // same, as this is still the caller's one request.
    m_reader = std::make_unique<HttpResponseReader>(kMaxAnswerSize, m_method == "HEAD");
    m_bShown = false;
    m_bRepeatAfter = false;
    // Sent from the event loop, not from inside the reading of the last answer.
    if (sameConnection) {
        runLater(&HttpSocketRequest::sendRequest);
        return;
    }
    m_channel.reset();
    m_tunnelReader.reset();
    m_ePhase = Phase::Idle;
    runLater(&HttpSocketRequest::openConnection);
}

void HttpSocketRequest::onPeerEnded()
{
    if (!m_bRunning)
        return;
    if (m_ePhase == Phase::Handshake) {
        finish(QNetworkReply::SslHandshakeFailedError, tr("SSL handshake failed: the server closed the connection"));
        return;
    }
    if (m_ePhase == Phase::Tunnel) {
        finish(QNetworkReply::ProxyConnectionClosedError, tr("The proxy closed the connection"));
        return;
    }
    // A kept connection that the server had closed before it read the request: once more on a new one.
    const bool idempotent = m_method == "GET" || m_method == "HEAD";
    // A GET or HEAD may be sent twice without harm, while a POST might already have taken effect.
    // Clearing m_bReused keeps this to one repeat.
    if (m_bReused && idempotent && !m_reader->hasHeader() && m_reader->status() == HttpResponseReader::Status::NeedMore) {
        m_bReused = false;
        repeat(false);
        return;
    }
    // Without a length or chunks the close is what ends the body, so an orderly end can complete
    // the answer here; a head that promised more bytes leaves it incomplete.
    if (m_reader->hasHeader() && m_reader->closed(m_channel->EndedCleanly()) == HttpResponseReader::Status::Complete) {
        onAnswerComplete();
        return;
    }
    finish(QNetworkReply::RemoteHostClosedError,
           m_reader->hasHeader() && !m_channel->EndedCleanly() ? tr("Connection closed before the answer ended")
                                                               : tr("Connection closed"));
}

void HttpSocketRequest::onSocketError(QAbstractSocket::SocketError error)
{
    // m_pSocket is set only while the name is looked up and the connection made; onConnected()
    // clears it.
    if (!m_bRunning || !m_pSocket)
        return;
    finish(errorOfSocket(error, viaProxy()), m_pSocket->errorString());
}

void HttpSocketRequest::finish(QNetworkReply::NetworkError error, const QString& text)
{
    // The first ending counts: a later call for the same request changes neither the error nor its
    // text.
    if (!m_bRunning)
        return;
    // When everything was sent but the last count was not reported, the caller sees the full size
    // before finished(). An upload the server cut short with its answer gets no such report.
    if (error == QNetworkReply::NoError && m_nReported != m_nBodySize && m_nPart >= m_parts.size()) {
        m_nReported = m_nBodySize;
        emit uploadProgress(m_nBodySize, m_nBodySize);
        if (!m_bRunning)
            return;
    }
    // State first, then the connection, and the signal last: a slot of finished() may start the
    // next request at once, and nothing here may touch the object's state after it.
    m_bRunning = false;
    ++m_nGeneration;
    m_eError = error;
    m_qsErrorString = text;
    releaseSocket();
    emit finished();
}

void HttpSocketRequest::abort()
{
    if (!m_bRunning)
        return;
    // Unlike finish() this emits nothing, so a caller must not wait for finished() after it. The
    // new generation stops queued steps and those that are waiting for a slot to return.
    m_bRunning = false;
    ++m_nGeneration;
    m_eError = QNetworkReply::OperationCanceledError;
    m_qsErrorString = tr("Operation canceled");
    releaseSocket();
}

void HttpSocketRequest::releaseSocket()
{
    // The reader and m_kept are left alone, so the head, the body and a kept connection can still
    // be fetched once the request is over.
    m_channel.reset();
    m_tunnelReader.reset();
    m_ePhase = Phase::Idle;
    if (!m_pSocket)
        return;
    QTcpSocket* socket = m_pSocket;
    m_pSocket = nullptr;
    // Disconnected before abort(), whose own signals would otherwise come back here. Deletion is
    // put off because this can run inside a slot called by that very socket, as from
    // onSocketError().
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
