#include "http/CHttpClient.h"

#include "http/TcpConnections.h"
#include "http/TransferBlocks.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <climits>

struct CHttpClient::Operation {
    enum Kind { SetHost, SetUser, SetProxy, Request, Close };

    explicit Operation(Kind k) : kind(k) {}

    Kind kind;
    int id = 0;
    QString host;
    QString peerVerifyName;
    quint16 port = 0;
    ConnectionMode mode = ConnectionModeHttp;
    QString user;
    QString password;
    QNetworkProxy proxy;
    CHttpRequestHeader header;
    QPointer<QIODevice> data;
    QPointer<QIODevice> to;
    std::unique_ptr<QBuffer> ownedData; // a body given as bytes; handed to its reply once sent
};

namespace {

std::atomic<int> g_nextId{1};

constexpr qint64 kChunkSize = 256 * 1024;

bool isTokenChar(QChar c)
{
    const ushort u = c.unicode();
    if (u <= 0x20 || u >= 0x7f)
        return false;
    return !QByteArray("()<>@,;:\\\"/[]?={}").contains(char(u));
}

bool isToken(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool isLatin1Text(const QString& text, bool allowSpace)
{
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u > 0xff || u == '\r' || u == '\n' || u == 0 || (!allowSpace && (u == ' ' || u == '\t')))
            return false;
    }
    return true;
}

// Header fields go to the wire as they are; a CR or LF in one would start a field or a request
// of its own.
QString checkRequestHeader(const CHttpRequestHeader& header)
{
    if (!header.isValid() || !isToken(header.method()))
        return QStringLiteral("invalid request method");
    const QString path = header.path();
    if (!path.startsWith(QLatin1Char('/')) || !isLatin1Text(path, false))
        return QStringLiteral("invalid request path");
    for (const auto& field : header.values()) {
        if (!isToken(field.first))
            return QStringLiteral("invalid header field name");
        if (!isLatin1Text(field.second, true))
            return QStringLiteral("invalid value in header field %1").arg(field.first);
    }
    return QString();
}

bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    // Errors that only restate the status code: the status line is the answer, not a failure.
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

} // namespace

CHttpClient::CHttpClient(QObject* parent)
    : QObject(parent), m_pManager(new QNetworkAccessManager(this)), m_chunk(int(kChunkSize), Qt::Uninitialized)
{
    KeepTransferBlocksOnHeap(kReadBufferSize);
    m_pManager->setProxy(QNetworkProxy::NoProxy);
    m_pManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_qsErrorString = tr("Unknown error");
    connect(m_pManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &CHttpClient::proxyAuthenticationRequired);
    connect(m_pManager, &QNetworkAccessManager::authenticationRequired, this,
            &CHttpClient::onAuthenticationRequired);
}

CHttpClient::~CHttpClient()
{
    m_pManager->disconnect(this);
    if (m_pReply) {
        m_pReply->disconnect(this);
        m_pReply->abort();
    }
}

int CHttpClient::setHost(const QString& hostName, quint16 port)
{
    return setHost(hostName, ConnectionModeHttp, port);
}

int CHttpClient::setHost(const QString& hostName, ConnectionMode mode, quint16 port, const QString& peerVerifyName)
{
    auto op = std::make_unique<Operation>(Operation::SetHost);
    op->host = hostName;
    op->peerVerifyName = peerVerifyName;
    op->mode = mode;
    op->port = port != 0 ? port : (mode == ConnectionModeHttps ? 443 : 80);
    return enqueue(std::move(op));
}

int CHttpClient::setUser(const QString& userName, const QString& password)
{
    auto op = std::make_unique<Operation>(Operation::SetUser);
    op->user = userName;
    op->password = password;
    return enqueue(std::move(op));
}

int CHttpClient::setProxy(const QString& host, int port, const QString& userName, const QString& password)
{
    if (host.isEmpty())
        return setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    const quint16 proxyPort = port > 0 && port <= 0xffff ? quint16(port) : 0;
    return setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, proxyPort, userName, password));
}

QNetworkProxy CHttpClient::proxy() const
{
    return m_pManager->proxy();
}

int CHttpClient::setProxy(const QNetworkProxy& proxy)
{
    auto op = std::make_unique<Operation>(Operation::SetProxy);
    op->proxy = proxy;
    return enqueue(std::move(op));
}

int CHttpClient::get(const QString& path, QIODevice* to)
{
    return request(CHttpRequestHeader(QStringLiteral("GET"), path), nullptr, to);
}

int CHttpClient::head(const QString& path)
{
    return request(CHttpRequestHeader(QStringLiteral("HEAD"), path));
}

int CHttpClient::request(const CHttpRequestHeader& header, QIODevice* data, QIODevice* to)
{
    auto op = std::make_unique<Operation>(Operation::Request);
    op->header = header;
    op->data = data;
    op->to = to;
    return enqueue(std::move(op));
}

int CHttpClient::request(const CHttpRequestHeader& header, const QByteArray& data, QIODevice* to)
{
    auto op = std::make_unique<Operation>(Operation::Request);
    op->header = header;
    op->ownedData = std::make_unique<QBuffer>();
    op->ownedData->setData(data);
    op->ownedData->open(QIODevice::ReadOnly);
    op->data = op->ownedData.get();
    op->to = to;
    return enqueue(std::move(op));
}

int CHttpClient::post(const QString& path, const QByteArray& data, QIODevice* to)
{
    CHttpRequestHeader header(QStringLiteral("POST"), path);
    header.setValue(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    return request(header, data, to);
}

int CHttpClient::close()
{
    return enqueue(std::make_unique<Operation>(Operation::Close));
}

int CHttpClient::currentId() const
{
    return m_bRunning && !m_queue.empty() ? m_queue.front()->id : 0;
}

CHttpRequestHeader CHttpClient::currentRequest() const
{
    if (m_bRunning && !m_queue.empty() && m_queue.front()->kind == Operation::Request)
        return m_queue.front()->header;
    return CHttpRequestHeader();
}

bool CHttpClient::hasPendingRequests() const
{
    return m_queue.size() > (m_bRunning ? 1u : 0u);
}

void CHttpClient::clearPendingRequests()
{
    m_queue.erase(m_queue.begin() + (m_bRunning && !m_queue.empty() ? 1 : 0), m_queue.end());
}

void CHttpClient::abort()
{
    clearPendingRequests();
    if (!m_bRunning || m_bFinishing)
        return;
    finishCurrent(Aborted, tr("Request aborted"));
}

void CHttpClient::answerChallenge(QAuthenticator* authenticator, const QString& user, const QString& password)
{
    if (authenticator->user() == user && authenticator->password() == password) {
        // Only a change of value makes the authenticator start over.
        authenticator->setUser(user + QLatin1Char('\n'));
    }
    authenticator->setUser(user);
    authenticator->setPassword(password);
}

int CHttpClient::enqueue(std::unique_ptr<Operation> op)
{
    op->id = g_nextId.fetch_add(1);
    const int id = op->id;
    m_queue.push_back(std::move(op));
    scheduleNext();
    return id;
}

void CHttpClient::scheduleNext()
{
    if (m_bStartScheduled || m_bRunning || m_queue.empty())
        return;
    m_bStartScheduled = true;
    // Operations start from the event loop, so a caller always holds the id before any signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bStartScheduled = false;
            startNext();
        },
        Qt::QueuedConnection);
}

void CHttpClient::startNext()
{
    if (m_bRunning || m_queue.empty())
        return;
    m_bRunning = true;
    m_eError = NoError;
    m_qsErrorString = tr("Unknown error");
    Operation& op = *m_queue.front();
    const int id = op.id;
    emit requestStarted(id);
    if (!m_bRunning || m_queue.empty() || m_queue.front()->id != id)
        return;

    switch (op.kind) {
    case Operation::SetHost:
        m_qsHost = op.host;
        m_qsPeerVerifyName = op.peerVerifyName;
        m_nPort = op.port;
        m_eMode = op.mode;
        finishCurrent(NoError, QString());
        break;
    case Operation::SetUser:
        m_qsUser = op.user;
        m_qsPassword = op.password;
        finishCurrent(NoError, QString());
        break;
    case Operation::SetProxy:
        m_pManager->setProxy(op.proxy);
        finishCurrent(NoError, QString());
        break;
    case Operation::Close:
        m_pManager->clearConnectionCache();
        if (m_eState != Unconnected) {
            setState(Closing);
            setState(Unconnected);
        }
        finishCurrent(NoError, QString());
        break;
    case Operation::Request:
        startRequest(op);
        break;
    }
}

void CHttpClient::startRequest(Operation& op)
{
    m_lastResponse = CHttpResponseHeader();
    m_nBodyDone = 0;
    m_nBodyTotal = 0;
    m_bHeaderSeen = false;
    m_bHeaderDeferred = false;
    m_nExpectedBody = -1;
    m_bBodyToDevice = false;
    m_bServerCloses = false;
    m_bUserTried = false;

    const QString invalid = checkRequestHeader(op.header);
    if (!invalid.isEmpty()) {
        finishCurrent(UnknownError, tr("Invalid request: %1").arg(invalid));
        return;
    }
    if (m_qsHost.isEmpty()) {
        finishCurrent(UnknownError, tr("No server set to connect to"));
        return;
    }

    QUrl origin;
    origin.setScheme(m_eMode == ConnectionModeHttps ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setHost(m_qsHost);
    if (m_nPort != (m_eMode == ConnectionModeHttps ? 443 : 80))
        origin.setPort(m_nPort);
    if (!origin.isValid()) {
        finishCurrent(HostNotFound, tr("Host %1 not found").arg(m_qsHost));
        return;
    }
    const QUrl url = QUrl::fromEncoded(origin.toEncoded() + op.header.path().toLatin1(), QUrl::TolerantMode);

    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Connections are cached per peer-verify name too, so none verified for another name is reused.
    if (m_eMode == ConnectionModeHttps && !m_qsPeerVerifyName.isEmpty())
        req.setPeerVerifyName(m_qsPeerVerifyName);
    for (const QString& key : op.header.keys()) {
        // Repeated fields travel as one comma-joined field, which HTTP holds equivalent.
        QStringList parts;
        for (const auto& field : op.header.values()) {
            if (field.first.compare(key, Qt::CaseInsensitive) == 0)
                parts.append(field.second);
        }
        QByteArray value = parts.join(QStringLiteral(", ")).toLatin1();
        if (value.isNull())
            value = QByteArray("");  // a null value would drop the field, an empty one is sent
        req.setRawHeader(key.toLatin1(), value);
    }
    if (!op.header.hasKey(QStringLiteral("Accept-Encoding")))
        req.setRawHeader("Accept-Encoding", "identity");

    const QByteArray method = op.header.method().toLatin1();
    QNetworkReply* reply;
    if (method == "HEAD" && !op.data)
        reply = m_pManager->head(req);
    else if (method == "GET" && !op.data)
        reply = m_pManager->get(req);
    else
        reply = m_pManager->sendCustomRequest(req, method, op.data.data());

    // The network layer reads a buffer's bytes in place until the reply is gone.
    if (op.ownedData)
        op.ownedData.release()->setParent(reply);
    m_pReply = reply;
    reply->setReadBufferSize(kReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, &CHttpClient::onMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &CHttpClient::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &CHttpClient::onFinished);
    setState(Connecting);
}

void CHttpClient::finishCurrent(Error error, const QString& errorString)
{
    if (!m_bRunning || m_queue.empty())
        return;
    releaseReply();
    m_eError = error;
    if (error != NoError)
        m_qsErrorString = errorString;
    const int id = m_queue.front()->id;

    m_bFinishing = true;
    emit requestFinished(id, error != NoError);
    m_bFinishing = false;

    if (!m_queue.empty() && m_queue.front()->id == id)
        m_queue.pop_front();
    m_bRunning = false;
    if (error != NoError)
        setState(Unconnected);
    if (m_queue.empty())
        emit done(error != NoError);
    else
        scheduleNext();
}

void CHttpClient::setState(State state)
{
    if (m_eState == state)
        return;
    m_eState = state;
    emit stateChanged(state);
}

void CHttpClient::releaseReply()
{
    if (!m_pReply)
        return;
    QNetworkReply* reply = m_pReply;
    m_pReply = nullptr;
    reply->disconnect(this);
    // Released from inside one of its own signals (a refused status line, a proxy challenge),
    // the reply would raise its error a second time if aborted now: it is aborted, when still
    // running, once control is back in the event loop.
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            if (reply->isRunning())
                reply->abort();
            reply->deleteLater();
        },
        Qt::QueuedConnection);
}

void CHttpClient::onMetaDataChanged()
{
    QNetworkReply* reply = m_pReply;
    if (!reply || sender() != reply || m_bHeaderSeen)
        return;
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return;
    m_bHeaderSeen = true;
    setState(Reading);

    const CHttpResponseHeader response = CHttpResponseHeader::fromFields(
        code.toInt(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
        reply->rawHeaderPairs());
    m_lastResponse = response;

    const HttpBodyFraming framing =
        ReadBodyFraming(response, currentRequest().method() == QLatin1String("HEAD"));
    m_nBodyTotal = framing.announced;
    m_nExpectedBody = framing.expected;
    m_bServerCloses = framing.serverCloses;
    const int status = response.statusCode();
    m_bBodyToDevice = status >= 200 && status < 300 && m_queue.front()->to;

    // The network layer answers challenges itself: a 401 or 407 is shown only once it turns out
    // to be the answer rather than a failed challenge.
    if (status == 401 || status == 407) {
        m_bHeaderDeferred = true;
        return;
    }
    emit responseHeaderReceived(response);
}

void CHttpClient::onReadyRead()
{
    if (!m_pReply || sender() != m_pReply)
        return;
    const qint64 before = m_nBodyDone;
    if (!drainBody() || m_nBodyDone == before || m_bHeaderDeferred)
        return;
    emit dataReadProgress64(m_nBodyDone, m_nBodyTotal);
    if (m_pReply)
        emit dataReadProgress(int(qMin<qint64>(m_nBodyDone, INT_MAX)), int(qMin<qint64>(m_nBodyTotal, INT_MAX)));
}

bool CHttpClient::drainBody()
{
    QNetworkReply* reply = m_pReply;
    while (reply->bytesAvailable() > 0) {
        const qint64 n = reply->read(m_chunk.data(), m_chunk.size());
        if (n <= 0)
            break;
        if (m_bBodyToDevice) {
            QIODevice* to = m_queue.front()->to;
            if (!to || !to->isWritable() || to->write(m_chunk.constData(), n) != n) {
                // The answer is dropped with its connection: no status line of it tells the failure.
                setState(Unconnected);
                finishCurrent(UnknownError, tr("Cannot write the received data: %1")
                                                .arg(to ? to->errorString() : tr("the output device is gone")));
                return false;
            }
        }
        m_nBodyDone += n;
    }
    return true;
}

void CHttpClient::onFinished()
{
    QNetworkReply* reply = m_pReply;
    if (!reply || sender() != reply)
        return;
    const qint64 before = m_nBodyDone;
    if (!drainBody())
        return;
    if (m_nBodyDone != before && !m_bHeaderDeferred) {
        emit dataReadProgress64(m_nBodyDone, m_nBodyTotal);
        if (m_pReply != reply)
            return;
        emit dataReadProgress(int(qMin<qint64>(m_nBodyDone, INT_MAX)), int(qMin<qint64>(m_nBodyTotal, INT_MAX)));
        if (m_pReply != reply)
            return;
    }
    if (!m_bHeaderSeen)
        onMetaDataChanged();
    if (m_pReply != reply)
        return;
    const QNetworkReply::NetworkError netError = reply->error();
    const bool challengeFailed = netError == QNetworkReply::AuthenticationRequiredError ||
                                 netError == QNetworkReply::ProxyAuthenticationRequiredError;
    if (m_bHeaderDeferred && !challengeFailed) {
        m_bHeaderDeferred = false;
        emit responseHeaderReceived(m_lastResponse);
        if (m_pReply != reply)
            return;
    }

    Error error = NoError;
    switch (netError) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        error = ConnectionRefused;
        break;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        error = HostNotFound;
        break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        error = m_bHeaderSeen ? WrongContentLength : UnexpectedClose;
        break;
    case QNetworkReply::OperationCanceledError:
        error = Aborted;
        break;
    case QNetworkReply::AuthenticationRequiredError:
        error = AuthenticationRequiredError;
        break;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        error = ProxyAuthenticationRequiredError;
        break;
    case QNetworkReply::ProtocolFailure:
        error = m_bHeaderSeen ? WrongContentLength : InvalidResponseHeader;
        break;
    default:
        error = m_bHeaderSeen && isHttpStatusError(netError) ? NoError : UnknownError;
        break;
    }
    // The network layer can take a close in mid-body for the end of the answer.
    if (error == NoError && m_nExpectedBody >= 0 && m_nBodyDone != m_nExpectedBody) {
        finishCurrent(WrongContentLength, tr("Wrong content length"));
        return;
    }
    // Bytes still in a file's buffer count only once they are out.
    auto* file = m_bBodyToDevice ? qobject_cast<QFileDevice*>(m_queue.front()->to.data()) : nullptr;
    if (error == NoError && file && !file->flush()) {
        finishCurrent(UnknownError, tr("Cannot write the received data: %1").arg(file->errorString()));
        return;
    }
    if (error == NoError) {
        const QNetworkProxy proxy = m_pManager->proxy();
        const quint16 peerPort = proxy.type() == QNetworkProxy::HttpProxy ? proxy.port() : m_nPort;
        setState(m_bServerCloses || !HasEstablishedTcpConnection(peerPort) ? Unconnected : Connected);
    }
    finishCurrent(error, reply->errorString());
}

void CHttpClient::onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    // The credentials are offered once per request; a refusal ends the request.
    if (reply != m_pReply || m_bUserTried || m_qsUser.isEmpty())
        return;
    m_bUserTried = true;
    authenticator->setUser(m_qsUser);
    authenticator->setPassword(m_qsPassword);
}
