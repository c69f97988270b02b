/*
 * Runs one CHttpClient request against a loopback server whose answer is the fuzz input. Server
 * and client share this thread, so both advance only while the local event loop runs; done() or
 * the deadline ends it. The calls on the answer's header at the end have their results dropped:
 * they are made so that a crash in them shows.
 */
#include "http/fuzz/HttpResponseFuzzInput.h"

#include <QBuffer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "http/CHttpClient.h"
#include "http/fuzz/FuzzApplication.h"

namespace {

// An answer that neither ends nor closes is given up after this long.
constexpr int kDeadlineMs = 2000;

}  // namespace

void fuzzHttpResponseInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    EnsureFuzzApplication();
    const bool head = data[0] & 1;
    const QByteArray answer(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, answer]() {
        QTcpSocket* socket = server.nextPendingConnection();
        if (!socket)
            return;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, answer]() {
            request->append(socket->readAll());
            // The request may arrive in several reads, so it is collected until the blank line
            // that ends its head. The property keeps later bytes from causing a second answer.
            if (!request->contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            socket->write(answer);
            socket->disconnectFromHost();
        });
    });

    CHttpClient client;
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    QEventLoop loop;
    QObject::connect(&client, &CHttpClient::done, &loop, &QEventLoop::quit);
    // With the loop as its context the timer dies with it and cannot fire during a later input.
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    client.setHost(QStringLiteral("127.0.0.1"), server.serverPort());
    if (head)
        client.head(QStringLiteral("/update.tar.gz"));
    else
        client.get(QStringLiteral("/update.tar.gz"), &body);
    loop.exec();
    // After a deadline the request may still run, and the buffer is destroyed before the client,
    // so the request has to end here.
    client.abort();

    const CHttpResponseHeader response = client.lastResponse();
    ReadBodyFraming(response, head);
    response.toString();
    response.contentLength();
    response.value(QStringLiteral("content-range"));
    response.keys();
    response.reasonPhrase();
}
