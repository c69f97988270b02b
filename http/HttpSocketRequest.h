#pragma once
// One HTTP/1.1 request on a connection of its own that this object drives from the caller's
// thread: the body goes from its bytes, or from a device in bounded pieces, straight into the
// connection's descriptor (as TLS records for https) as the socket drains, with no hand-off to
// another thread and no socket object's buffers between. For uploads whose size makes those the
// cost (the network manager forwards upload bytes to its thread in 16 KiB round trips).
//
// It reports like a network reply: the same error numbers (QNetworkReply::NetworkError, status
// codes of 400 and above mapped as the network manager maps them), sslErrors() that a slot may
// answer with ignoreSslErrors(), finished() once. TLS uses the configuration given (its suites,
// certificate authorities, own certificate and verify mode); the certificate must name the URL's
// host unless a peer-verify name is given (also sent as SNI).
// A proxy of type HttpProxy is used as a tunnel (CONNECT), as the network manager does for https.

#include "common/SocketChannel.h"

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

class HttpResponseReader;
class QAuthenticator;
class QIODevice;
class QTcpSocket;

class HttpSocketRequest : public QObject {
    Q_OBJECT

public:
    // Answers are small documents: a longer body fails the request.
    static constexpr qint64 kMaxAnswerSize = 1024 * 1024;
    // A device part is read in pieces of this many bytes, into one buffer kept for the request.
    static constexpr qint64 kWriteBlockSize = 256 * 1024;

    // A piece of the body: bytes, or the next `size` bytes of an open device, read as they go.
    // The device is not owned and must outlive the request.
    struct BodyPart {
        QByteArray bytes;
        QIODevice* device = nullptr;
        qint64 size = 0;
    };

    explicit HttpSocketRequest(QObject* parent = nullptr);
    ~HttpSocketRequest() override;

    void setProxy(const QNetworkProxy& proxy) { m_proxy = proxy; }
    void setSslConfiguration(const QSslConfiguration& ssl) { m_ssl = ssl; }
    void setPeerVerifyName(const QString& name) { m_qsPeerVerifyName = name; }

    // Sends `method` to the URL (http or https) with the fields as given (a "Host" field among
    // them replaces the one the URL makes) and the body. Content-Length is added when missing.
    void start(const QByteArray& method, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& fields,
               const QByteArray& body);
    // The same with a body sent as its parts in turn.
    void start(const QByteArray& method, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& fields,
               const QList<BodyPart>& body);
    // Ends the request at once: OperationCanceledError, finished() is not emitted.
    void abort();
    // Inside a sslErrors() slot: the handshake goes on despite these errors.
    void ignoreSslErrors(const QList<QSslError>& errors);

    bool isRunning() const { return m_bRunning; }
    QNetworkReply::NetworkError error() const { return m_eError; }
    QString errorString() const { return m_qsErrorString; }
    int statusCode() const;
    // The answer's body once finished.
    QByteArray readAll() const;

signals:
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void sslErrors(const QList<QSslError>& errors);
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void finished();

private:
    void onConnected();
    void onChannelActivity();
    void driveHandshake();
    // The server's certificate after the handshake; false once the request has ended.
    bool checkPeer();
    void readAnswer();
    void onPeerEnded();
    void onSocketError(QAbstractSocket::SocketError error);
    void sendBody();
    // A channel call took nothing: wait for the socket as it asks, or end the request.
    void channelStalled(SocketChannel::Status status, bool writing);
    void reportProgress();
    void finish(QNetworkReply::NetworkError error, const QString& text);
    void releaseSocket();

    QNetworkProxy m_proxy = QNetworkProxy(QNetworkProxy::DefaultProxy);
    QSslConfiguration m_ssl = QSslConfiguration::defaultConfiguration();
    QString m_qsPeerVerifyName;

    QTcpSocket* m_pSocket = nullptr;   // until connected: then the channel holds the connection
    std::unique_ptr<SocketChannel> m_channel;
    bool m_bHttps = false;
    QString m_qsPeerName;     // the name the certificate must hold
    QList<QSslError> m_ignoredErrors;
    std::unique_ptr<HttpResponseReader> m_reader;
    QList<BodyPart> m_parts; // the request's head, then the body
    qint64 m_nHeadSize = 0;
    qint64 m_nBodySize = 0;
    int m_nPart = 0;          // the part being sent
    qint64 m_nPartDone = 0;   // of its bytes, read or taken
    qint64 m_nOnWire = 0;     // bytes the channel took since the request started
    QByteArray m_scratch;     // a piece read from a device part
    qint64 m_nScratchAt = 0;  // its bytes the channel took
    qint64 m_nScratchSize = 0;
    qint64 m_nReported = -1;
    bool m_bRunning = false;
    bool m_bSending = false; // connected (and encrypted): the request goes out
    bool m_bWriteEnded = false; // the peer is gone: what it answered is read before the end
    QNetworkReply::NetworkError m_eError = QNetworkReply::NoError;
    QString m_qsErrorString;
};
