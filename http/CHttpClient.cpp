/*
 * Runs HTTP operations one at a time from a queue. Host, user, proxy and close wait their turn
 * among the requests, so a request uses the settings queued before it. enqueue() adds an
 * operation, and startNext() either applies a setting at once or hands a request to an
 * HttpSocketRequest, whose end arrives in onRequestFinished(). Both ways lead to finishCurrent(),
 * which reports the result, drops the operation and schedules the next. The open connection passes
 * from one request to the next through `m_connection` until a failure, an abort or a close drops
 * it.
 */
#include "http/CHttpClient.h"

#include "http/TransferBlocks.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>
#include <QUrl>

#include <atomic>
#include <climits>

// One queued call. The fields serve all kinds together, and startNext() reads just those that
// belong to `kind`.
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
    // The caller's devices can be deleted while the operation waits. The pointer then turns null,
    // and the request goes out as if no device had been given.
    QPointer<QIODevice> data;
    QPointer<QIODevice> to;
    std::unique_ptr<QBuffer> ownedData; // a body given as bytes; handed to its reply once sent
};

namespace {

// Shared by all clients, so ids do not repeat between them. It starts at 1 because currentId()
// uses 0 for "nothing running".
std::atomic<int> g_nextId{1};

bool isTokenChar(QChar c)
{
    const ushort u = c.unicode();
    // Refuses controls, space, DEL and everything beyond ASCII first, so the cast to char below
    // loses nothing.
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

// Characters above U+00FF are refused because toLatin1() could not carry them. A path allows no
// space or tab either, since a space would end it early in the request line.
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

// The client's error for what ended the engine's exchange.
CHttpClient::Error errorOf(const HttpSocketRequest& request)
{
    switch (request.error()) {
    case QNetworkReply::NoError:
        return CHttpClient::NoError;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return CHttpClient::ConnectionRefused;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return CHttpClient::HostNotFound;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        // Once an answer has begun, a lost connection means a body cut short; before that, it
        // means there was no answer.
        return request.answerStarted() ? CHttpClient::WrongContentLength : CHttpClient::UnexpectedClose;
    case QNetworkReply::ProtocolFailure:
        return request.answerStarted() ? CHttpClient::WrongContentLength : CHttpClient::InvalidResponseHeader;
    case QNetworkReply::OperationCanceledError:
        return CHttpClient::Aborted;
    case QNetworkReply::AuthenticationRequiredError:
        return request.answerStarted() && request.responseHeader().statusCode() == 401 && !request.bodyDeviceFailed()
                   ? CHttpClient::AuthenticationRequiredError
                   : CHttpClient::UnknownError;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return CHttpClient::ProxyAuthenticationRequiredError;
    // With a status of 404 already received, a ContentNotFoundError becomes NoError. If the device
    // for the body failed as well, the same exchange gives UnknownError.
    default:
        // A status line is the answer, not a failure: the caller reads it from lastResponse().
        return request.answerStarted() && request.responseHeader().statusCode() >= 400 && !request.bodyDeviceFailed()
                   ? CHttpClient::NoError
                   : CHttpClient::UnknownError;
    }
}

} // namespace

CHttpClient::CHttpClient(QObject* parent) : QObject(parent)
{
    KeepTransferBlocksOnHeap(kReadBufferSize);
    m_qsErrorString = tr("Unknown error");
}

CHttpClient::~CHttpClient()
{
    // Cuts the request's signals before aborting it, so none of them reaches a client that is
    // being destroyed.
    releaseRequest();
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
    // A port out of range becomes 0 instead of being cut to 16 bits, which would turn 70000 into
    // 4464.
    const quint16 proxyPort = port > 0 && port <= 0xffff ? quint16(port) : 0;
    return setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, proxyPort, userName, password));
}

QNetworkProxy CHttpClient::proxy() const
{
    return m_proxy;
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
    // The operation owns the buffer and the buffer holds the bytes, so the caller's array may go
    // while the request waits.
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
    // The running operation stays at the front until its requestFinished signal has returned, so
    // slots of that signal still see its id here.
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
    // Keeps the front entry while it runs, because startNext() and finishCurrent() still work on
    // it.
    m_queue.erase(m_queue.begin() + (m_bRunning && !m_queue.empty() ? 1 : 0), m_queue.end());
}

void CHttpClient::abort()
{
    // Emptied first, so that finishCurrent() finds nothing left to schedule and emits done().
    // Called from a requestFinished slot, abort() does only this: that operation already has its
    // result.
    clearPendingRequests();
    if (!m_bRunning || m_bFinishing)
        return;
    if (m_pRequest)
        m_pRequest->abort();
    // The connection goes with the request: what is left of its answer must not reach the next one.
    m_connection.reset();
    setState(Unconnected);
    // Does nothing if the request's own abort has already led through onRequestFinished() to
    // finishCurrent(), as no operation is running by then.
    finishCurrent(Aborted, tr("Request aborted"));
}

void CHttpClient::answerChallenge(QAuthenticator* authenticator, const QString& user, const QString& password)
{
    HttpSocketRequest::answerChallenge(authenticator, user, password);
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
    // One queued call is enough for several enqueued operations, since finishCurrent() schedules
    // the following one. While an operation runs, nothing is scheduled.
    if (m_bStartScheduled || m_bRunning || m_queue.empty())
        return;
    m_bStartScheduled = true;
    // Operations start from the event loop, so a caller always holds the id before any signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the start: a setting finishes inside startNext(), and its
            // finishCurrent() could not schedule the next operation with the flag still set.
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
    // The queue holds pointers, so this reference survives operations that a slot adds, but not
    // the removal of its own entry.
    Operation& op = *m_queue.front();
    const int id = op.id;
    emit requestStarted(id);
    // A slot may have called abort(), which destroys the operation. Comparing ids finds that out
    // without touching `op`.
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
        m_proxy = op.proxy;
        finishCurrent(NoError, QString());
        break;
    case Operation::Close:
        m_connection.reset();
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
    // Cleared before the checks, so a request refused here does not show the answer of the one
    // before it.
    m_lastResponse = CHttpResponseHeader();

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
    origin.setPort(m_nPort);
    if (!origin.isValid() || origin.host().isEmpty()) {
        finishCurrent(HostNotFound, tr("Host %1 not found").arg(m_qsHost));
        return;
    }

    // The conversion to Latin-1 is lossless, because checkRequestHeader() has refused names and
    // values with characters beyond it.
    QList<QPair<QByteArray, QByteArray>> fields;
    for (const auto& field : op.header.values())
        fields.append(qMakePair(field.first.toLatin1(), field.second.toLatin1()));
    if (!op.header.hasKey(QStringLiteral("Accept-Encoding")))
        fields.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    QList<HttpSocketRequest::BodyPart> body;
    if (op.data) {
        HttpSocketRequest::BodyPart part;
        part.device = op.data;
        // Counts from the device's present position: a file of 100 bytes already read up to 40
        // gives a part of 60.
        part.size = op.data->bytesAvailable();
        body.append(part);
    }

    auto* request = new HttpSocketRequest(this);
    m_pRequest = request;
    request->setKeepAlive(true);
    request->setProxy(m_proxy);
    request->setPeerVerifyName(m_eMode == ConnectionModeHttps ? m_qsPeerVerifyName : QString());
    request->setServerCredentials(m_qsUser, m_qsPassword);
    // The request holds the connection while it runs; onRequestFinished() takes it back for the
    // next one.
    request->setConnection(std::move(m_connection));
    if (op.to)
        request->setBodyDevice(op.to);
    // The cast needs State and Stage to give the same numbers to the same steps, so a change to
    // one enum must be made in the other.
    connect(request, &HttpSocketRequest::stageChanged, this, [this, request](HttpSocketRequest::Stage stage) {
        if (request == m_pRequest)
            setState(State(stage));
    });
    connect(request, &HttpSocketRequest::responseHeaderReceived, this,
            [this, request](const CHttpResponseHeader& header) {
                if (request != m_pRequest)
                    return;
                m_lastResponse = header;
                emit responseHeaderReceived(header);
            });
    connect(request, &HttpSocketRequest::downloadProgress, this, [this, request](qint64 done, qint64 total) {
        if (request != m_pRequest)
            return;
        emit dataReadProgress64(done, total);
        // Checked again because a slot of the 64-bit signal may have aborted the request. The int
        // signal stops at its limit: 3221225472 bytes are reported as 2147483647.
        if (request == m_pRequest)
            emit dataReadProgress(int(qMin<qint64>(done, INT_MAX)), int(qMin<qint64>(total, INT_MAX)));
    });
    connect(request, &HttpSocketRequest::proxyAuthenticationRequired, this,
            &CHttpClient::proxyAuthenticationRequired);
    connect(request, &HttpSocketRequest::finished, this, &CHttpClient::onRequestFinished);
    setState(Connecting);
    request->start(op.header.method().toLatin1(), origin, op.header.path().toLatin1(), fields, body);
}

void CHttpClient::onRequestFinished()
{
    HttpSocketRequest* request = m_pRequest;
    // Ignores the end of a request that is no longer the current one.
    if (!request || sender() != request)
        return;
    Error error = errorOf(*request);
    QString text = request->errorString();
    // The proxy's credentials that were taken serve the next requests without a new challenge.
    if (m_proxy.type() == QNetworkProxy::HttpProxy) {
        // `m_proxy` is still the proxy this request used, because a setProxy() call made meanwhile
        // waits in the queue behind it.
        m_proxy.setUser(request->proxyUser());
        m_proxy.setPassword(request->proxyPassword());
    }
    m_connection = request->takeConnection();
    if (request->bodyDeviceFailed()) {
        error = UnknownError;
        setState(Unconnected);
    }
    // Bytes still in a file's buffer count only once they are out.
    auto* file = qobject_cast<QFileDevice*>(m_queue.front()->to.data());
    const int status = m_lastResponse.statusCode();
    if (error == NoError && file && status >= 200 && status < 300 && !file->flush()) {
        error = UnknownError;
        text = tr("Cannot write the received data: %1").arg(file->errorString());
        m_connection.reset();
        setState(Unconnected);
    }
    // The request may have no connection to give back, for instance after the server closed it.
    if (error == NoError)
        setState(m_connection ? Connected : Unconnected);
    finishCurrent(error, text);
}

void CHttpClient::finishCurrent(Error error, const QString& errorString)
{
    if (!m_bRunning || m_queue.empty())
        return;
    // Goes before the operation is popped, since the request may still be reading from a buffer
    // the operation owns.
    releaseRequest();
    m_eError = error;
    if (error != NoError)
        m_qsErrorString = errorString;
    const int id = m_queue.front()->id;

    m_bFinishing = true;
    // `m_bRunning` stays true during the signal, so a request made in a slot is only queued and is
    // scheduled further down. `m_bFinishing` keeps an abort() in a slot from finishing this
    // operation a second time.
    emit requestFinished(id, error != NoError);
    m_bFinishing = false;

    if (!m_queue.empty() && m_queue.front()->id == id)
        m_queue.pop_front();
    m_bRunning = false;
    if (error != NoError) {
        m_connection.reset();
        setState(Unconnected);
    }
    // A failure does not empty the queue: the operations behind it still run, and done() carries
    // the result of the last one only.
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

void CHttpClient::releaseRequest()
{
    if (!m_pRequest)
        return;
    HttpSocketRequest* request = m_pRequest;
    // Cleared and disconnected before the abort, so that signals the abort may cause do not come
    // back into this client and finish the operation again.
    m_pRequest = nullptr;
    request->disconnect(this);
    request->abort();
    // Released from inside one of its own signals: it goes once control is back in the loop.
    request->deleteLater();
}
