#pragma once
// One HTTP/1.1 exchange on a connection that this object drives from the caller's thread: the one
// HTTP engine of both programs (the update controller's downloads through CHttpClient, the report
// upload). The connection is the socket's own descriptor (common/SocketChannel): the request goes
// from its bytes, or from a device in bounded pieces, straight into it (as TLS records for https)
// as the socket drains; the answer is read in large pieces and its body kept (bounded) or streamed
// into a device in those pieces, with no socket object's buffers and no other thread between.
//
// It reports like a network reply: the same error numbers (QNetworkReply::NetworkError, status
// codes of 400 and above mapped as the network manager maps them), sslErrors() that a slot may
// answer with ignoreSslErrors(), finished() once. TLS is the one policy of SocketChannel with the
// certificate authorities, own certificate and verify mode of the configuration given; the
// certificate must name the URL's host unless a peer-verify name is given (also sent as SNI).
//
// Through a proxy of type HttpProxy, http goes to the proxy in absolute form and https through a
// tunnel (CONNECT) with TLS end to end. The proxy's credentials (the proxy's own, or what the
// caller answered to proxyAuthenticationRequired) are sent as Basic credentials from the first
// request on; a 407 asks the caller again. A server's 401 is answered once with the credentials
// given, if any. Every signal may be answered by abort() or by deleting nothing: after each, the
// object looks whether it still runs.

#include "common/SocketChannel.h"
#include "http/CHttpHeader.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

#include <memory>
#include <optional>

class HttpResponseReader;
class QAuthenticator;
class QIODevice;
class QTcpSocket;

class HttpSocketRequest : public QObject {
    Q_OBJECT

public:
    // Answers kept in memory are small documents: a longer body fails the request.
    static constexpr qint64 kMaxAnswerSize = 1024 * 1024;
    // A device part is read in pieces of this many bytes, into one buffer kept for the request.
    static constexpr qint64 kWriteBlockSize = 256 * 1024;
    // The answer is read from the connection in pieces of up to this many bytes.
    static constexpr qint64 kReadBlockSize = 1024 * 1024;

    // What the caller sees of the exchange; the numbers are CHttpClient's states of the same name.
    enum class Stage { Connecting = 2, Sending = 3, Reading = 4 };

    // A piece of the body: bytes, or the next `size` bytes of an open device, read as they go.
    // The device is not owned and must outlive the request.
    struct BodyPart {
        QByteArray bytes;
        QIODevice* device = nullptr;
        qint64 size = 0;
    };

    // A connection kept open after an answer for the next request to the same place.
    struct KeptConnection {
        std::unique_ptr<SocketChannel> channel;
        QString key;
    };

    explicit HttpSocketRequest(QObject* parent = nullptr);
    ~HttpSocketRequest() override;

    void setProxy(const QNetworkProxy& proxy) { m_proxy = proxy; }
    void setSslConfiguration(const QSslConfiguration& ssl) { m_ssl = ssl; }
    void setPeerVerifyName(const QString& name) { m_qsPeerVerifyName = name; }
    // Offered once when the server asks (401).
    void setServerCredentials(const QString& user, const QString& password);
    // The connection stays open after the answer when the server allows it (takeConnection);
    // otherwise every request asks the server to close.
    void setKeepAlive(bool keep) { m_bKeepAlive = keep; }
    // A connection of an earlier request, used when it leads to the same place and is still open.
    void setConnection(std::unique_ptr<KeptConnection> connection);
    // After finished(): the connection when it can carry another request.
    std::unique_ptr<KeptConnection> takeConnection();
    // The body of a 2xx answer goes into the device as it arrives (not into readAll()). The device
    // is not owned and must outlive the request; a write it refuses ends the request.
    void setBodyDevice(QIODevice* device) { m_pBodyDevice = device; }

    // Sends `method` to the URL (http or https) with the fields as given (a "Host" field among
    // them replaces the one the URL makes, with the URL's port when it names none and the port is
    // not the default) and the body. Fields without a value are left out. Content-Length is added
    // when missing and the request has a body or is no GET or HEAD.
    void start(const QByteArray& method, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& fields,
               const QByteArray& body);
    // The same with a body sent as its parts in turn.
    void start(const QByteArray& method, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& fields,
               const QList<BodyPart>& body);
    // The same with the request target as given (already encoded), the URL giving only the
    // scheme, host and port.
    void start(const QByteArray& method, const QUrl& origin, const QByteArray& target,
               const QList<QPair<QByteArray, QByteArray>>& fields, const QList<BodyPart>& body);
    // Ends the request at once: OperationCanceledError, finished() is not emitted.
    void abort();
    // Inside a sslErrors() slot: the handshake goes on despite these errors.
    void ignoreSslErrors(const QList<QSslError>& errors);

    bool isRunning() const { return m_bRunning; }
    QNetworkReply::NetworkError error() const { return m_eError; }
    QString errorString() const { return m_qsErrorString; }
    int statusCode() const;
    // The head of the answer shown to the caller; invalid until there is one.
    CHttpResponseHeader responseHeader() const;
    // The answer's body once finished (not one that went into the body device).
    QByteArray readAll() const;
    // The answer had begun (its head was read) when the request ended.
    bool answerStarted() const;
    // The request ended because the body device refused bytes.
    bool bodyDeviceFailed() const { return m_bSinkFailed; }
    // The proxy credentials last sent (answered or the proxy's own), for the next request.
    QString proxyUser() const { return m_qsProxyUser; }
    QString proxyPassword() const { return m_qsProxyPassword; }

    // Leaves a pair in a challenge's authenticator so that it is sent, also when it is the pair
    // that was just refused (an authenticator left as it was is no answer).
    static void answerChallenge(QAuthenticator* authenticator, const QString& user, const QString& password);

signals:
    void stageChanged(HttpSocketRequest::Stage stage);
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    // The head of the answer, before any byte of its body; not for a challenge that is answered.
    void responseHeaderReceived(const CHttpResponseHeader& header);
    // Body bytes read of the answer shown and the length it announced (0 when none).
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void sslErrors(const QList<QSslError>& errors);
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void finished();

private:
    enum class Phase { Idle, Connecting, Tunnel, Handshake, Exchange };

    bool viaProxy() const;
    QString connectionKey() const;
    void setStage(Stage stage);
    // The step once control is back in the event loop, unless the request has ended by then.
    void runLater(void (HttpSocketRequest::*step)());
    void refuseRequest();
    // Opens a new connection, or sends on the kept one.
    void beginExchange();
    void openConnection();
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void startTls(int fd, const QByteArray& early);
    void onChannelActivity();
    QSslConfiguration tlsConfiguration() const;
    void driveHandshake();
    // The server's certificate after the handshake; false once the request has ended.
    bool checkPeer();
    void readTunnelAnswer();
    void sendRequest();
    void sendBody();
    void readAnswer();
    // Takes the bytes read; false once the request has ended or is sent again.
    bool takeAnswer(const char* data, qint64 size);
    bool onAnswerHead();
    void onAnswerComplete();
    void onPeerEnded();
    // A challenge: asks the caller; true when it gave credentials to send.
    bool askProxyCredentials();
    // Sends the request again (after a challenge), on the same connection when it allows.
    void repeat(bool sameConnection);
    // A channel call took nothing: wait for the socket as it asks, or end the request.
    void channelStalled(SocketChannel::Status status, bool writing);
    void reportProgress();
    void finish(QNetworkReply::NetworkError error, const QString& text);
    void releaseSocket();

    QNetworkProxy m_proxy = QNetworkProxy(QNetworkProxy::DefaultProxy);
    // Unset or null: the default configuration when a TLS connection is made. Made only then: the
    // first configuration a process makes loads Qt's TLS library (15 ms), which plain http never needs.
    std::optional<QSslConfiguration> m_ssl;
    QString m_qsPeerVerifyName;
    QString m_qsServerUser;
    QString m_qsServerPassword;
    bool m_bKeepAlive = false;
    QIODevice* m_pBodyDevice = nullptr;
    std::unique_ptr<KeptConnection> m_kept;

    // The request.
    QByteArray m_method;
    QUrl m_origin;
    QByteArray m_target;
    QList<QPair<QByteArray, QByteArray>> m_fields;
    QList<BodyPart> m_body;
    QList<qint64> m_bodyStarts; // where each device part begins, to send it again
    bool m_bHttps = false;
    QString m_qsPeerName;       // the name the certificate must hold
    QString m_qsProxyHost;      // empty: direct
    quint16 m_nProxyPort = 0;
    QString m_qsProxyUser;
    QString m_qsProxyPassword;
    bool m_bServerTried = false;
    int m_nChallenges = 0;

    // The connection.
    Phase m_ePhase = Phase::Idle;
    QTcpSocket* m_pSocket = nullptr;   // until connected: then the channel holds the connection
    std::unique_ptr<SocketChannel> m_channel;
    bool m_bReused = false;            // the channel was kept from an earlier request
    std::unique_ptr<HttpResponseReader> m_tunnelReader;
    QList<QSslError> m_ignoredErrors;

    // The exchange.
    std::unique_ptr<HttpResponseReader> m_reader;
    QByteArray m_readBuffer;
    bool m_bShown = false;      // the answer's head went to the caller
    bool m_bRepeatAfter = false; // the answer is a challenge answered: read it, then send again
    bool m_bSinkFailed = false;
    QString m_qsSinkError;
    QList<BodyPart> m_parts; // the request's head, then the body
    qint64 m_nHeadSize = 0;
    qint64 m_nBodySize = 0;
    int m_nPart = 0;          // the part being sent
    qint64 m_nPartDone = 0;   // of its bytes, read or taken
    qint64 m_nOnWire = 0;     // bytes the channel took since the request went out
    QByteArray m_scratch;     // a piece read from a device part
    qint64 m_nScratchAt = 0;  // its bytes the channel took
    qint64 m_nScratchSize = 0;
    qint64 m_nReported = -1;
    bool m_bRunning = false;
    bool m_bWriteEnded = false; // the peer is gone: what it answered is read before the end
    Stage m_eStage = Stage::Connecting;
    quint64 m_nGeneration = 0;  // bumped by every start and end: a slot's abort is seen
    QNetworkReply::NetworkError m_eError = QNetworkReply::NoError;
    QString m_qsErrorString;
};

Q_DECLARE_METATYPE(HttpSocketRequest::Stage)
