#pragma once
// The programs' HTTP client (update downloads, report form posts): a queue of operations with
// ids, each run in turn and reported through requestStarted and requestFinished, with the state
// and error numbers that the update controller's log lines print. Each request is one exchange of
// the one HTTP engine (HttpSocketRequest); the connection stays open between requests to the same
// server while the server allows it.
//
// What it guarantees on the wire and on disk:
// - header fields are sent as the caller gives them, a "Host" field included, but for those
//   without a value, which are left out, and a "Host" field that names no port, which gets the
//   server's when that is not the scheme's default;
// - "Accept-Encoding: identity" unless the caller names an encoding, so the body is never
//   decompressed behind the caller's back: the bytes written are the bytes of the file;
// - redirects and cookies are never followed or kept;
// - the body of a 2xx answer streams into the output device in the pieces it is read in (up to
//   1 MiB), so memory stays flat whatever the size; bodies of other answers never reach the device;
// - a device that refuses bytes (disk full, closed) ends the request with an error;
// - a body shorter than its Content-Length, or one that only a close ends where the close was no
//   orderly end of the TLS stream, is an error (WrongContentLength);
// - ConnectionModeHttps is TLS with the one policy of SocketChannel, with certificate and host-name
//   verification against the default TLS configuration's authorities (the system's when it names
//   none), against the peer-verify name when one is given (also sent as the TLS server name), else
//   the host; through a proxy, https goes through a tunnel (CONNECT);
// - after an answer, state() is Connected while the connection stays open, else Unconnected.
// The first client raises glibc's mmap and trim thresholds for the process (TransferBlocks.h).

#include "http/CHttpHeader.h"
#include "http/HttpSocketRequest.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>

class QAuthenticator;
class QIODevice;

class CHttpClient : public QObject {
    Q_OBJECT

public:
    // Numbers are fixed: log lines print them.
    enum State { Unconnected = 0, HostLookup, Connecting, Sending, Reading, Connected, Closing };
    enum Error {
        NoError = 0,
        UnknownError,
        HostNotFound,
        ConnectionRefused,
        UnexpectedClose,
        InvalidResponseHeader,
        WrongContentLength,
        Aborted,
        AuthenticationRequiredError,
        ProxyAuthenticationRequiredError,
    };
    enum ConnectionMode { ConnectionModeHttp = 0, ConnectionModeHttps };

    // Upper bound of body bytes held in memory per transfer.
    static constexpr qint64 kReadBufferSize = HttpSocketRequest::kReadBlockSize;

    explicit CHttpClient(QObject* parent = nullptr);
    ~CHttpClient() override;

    // Every operation below is queued, runs after the ones before it and returns its id.
    int setHost(const QString& hostName, quint16 port = 80);
    // Port 0 means the mode's default: 80 or 443. With a peer-verify name, a host given as an
    // address is connected to as such while the server's certificate must name peerVerifyName.
    int setHost(const QString& hostName, ConnectionMode mode, quint16 port = 0,
                const QString& peerVerifyName = QString());
    // Credentials offered when the server asks for them (401).
    int setUser(const QString& userName, const QString& password = QString());
    // An empty host means a direct connection. User and password answer the proxy's first 407.
    int setProxy(const QString& host, int port, const QString& userName = QString(),
                 const QString& password = QString());
    int setProxy(const QNetworkProxy& proxy);
    // The proxy in force for the requests now being sent.
    QNetworkProxy proxy() const;
    int get(const QString& path, QIODevice* to = nullptr);
    int head(const QString& path);
    // `data` is the request body, `to` receives the answer's body; neither is owned and both
    // must outlive the request. Without `to` the body is read and dropped.
    int request(const CHttpRequestHeader& header, QIODevice* data = nullptr, QIODevice* to = nullptr);
    // The same with a body the client keeps until the request has finished.
    int request(const CHttpRequestHeader& header, const QByteArray& data, QIODevice* to = nullptr);
    // A POST of `data` as "application/x-www-form-urlencoded".
    int post(const QString& path, const QByteArray& data, QIODevice* to = nullptr);
    // Drops the idle connections; the next request connects anew.
    int close();

    // Ends the current request at once and drops the queued ones. The current request's
    // requestFinished(id, true) is emitted inside this call; the dropped ones emit nothing.
    void abort();

    State state() const { return m_eState; }
    Error error() const { return m_eError; }
    QString errorString() const { return m_qsErrorString; }
    int currentId() const;
    // Header of the request in progress; an invalid header while none or a non-request runs.
    CHttpRequestHeader currentRequest() const;
    // Header of the last answer; an invalid header until the current request has one.
    CHttpResponseHeader lastResponse() const { return m_lastResponse; }
    bool hasPendingRequests() const;
    // Drops the queued operations, not the one in progress.
    void clearPendingRequests();

    // Leaves a pair in a challenge's authenticator so that it is sent, also when it is the pair
    // that was just refused: an authenticator left as it was is no answer.
    static void answerChallenge(QAuthenticator* authenticator, const QString& user, const QString& password);

signals:
    void stateChanged(int state);
    void requestStarted(int id);
    void requestFinished(int id, bool error);
    // The queue has run empty; `error` tells whether its last operation failed.
    void done(bool error);
    void responseHeaderReceived(const CHttpResponseHeader& response);
    // Body bytes received of the current answer and the length it announced (0 when none).
    void dataReadProgress(int done, int total);
    void dataReadProgress64(qint64 done, qint64 total);
    // Emitted while the proxy's 407 is handled: credentials left in `authenticator` are sent
    // and the request goes on; unchanged ones end it with ProxyAuthenticationRequiredError.
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

private:
    struct Operation;

    int enqueue(std::unique_ptr<Operation> op);
    void scheduleNext();
    void startNext();
    void startRequest(Operation& op);
    void finishCurrent(Error error, const QString& errorString);
    void setState(State state);
    void releaseRequest();
    void onRequestFinished();

    std::deque<std::unique_ptr<Operation>> m_queue;
    bool m_bStartScheduled = false;
    bool m_bRunning = false;
    bool m_bFinishing = false;

    QString m_qsHost;
    QString m_qsPeerVerifyName;
    quint16 m_nPort = 80;
    ConnectionMode m_eMode = ConnectionModeHttp;
    QString m_qsUser;
    QString m_qsPassword;
    QNetworkProxy m_proxy = QNetworkProxy(QNetworkProxy::NoProxy);

    QPointer<HttpSocketRequest> m_pRequest;
    std::unique_ptr<HttpSocketRequest::KeptConnection> m_connection;

    State m_eState = Unconnected;
    Error m_eError = NoError;
    QString m_qsErrorString;
    CHttpResponseHeader m_lastResponse;
};
