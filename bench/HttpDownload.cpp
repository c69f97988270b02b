// Downloads one URL into a file through CHttpClient, the way the update controller does:
// a GET with the URL's host in "Host", the body streamed into the file.
// Usage: zlv-bench-httpdownload URL OUTPUT

#include "http/CHttpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        fprintf(stderr, "usage: %s URL OUTPUT\n", argv[0]);
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!url.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fprintf(stderr, "bad URL or output file\n");
        return 2;
    }
    const bool https = url.scheme() == QLatin1String("https");
    CHttpClient client;
    client.setHost(url.host(), https ? CHttpClient::ConnectionModeHttps : CHttpClient::ConnectionModeHttp,
                   quint16(url.port(0)));
    CHttpRequestHeader header(QStringLiteral("GET"), QString::fromLatin1(QUrl::toPercentEncoding(url.path(), ":/")));
    header.setValue(QStringLiteral("Host"), url.host());
    const int id = client.request(header, nullptr, &file);
    int status = 1;
    QObject::connect(&client, &CHttpClient::requestFinished, [&](int finished, bool error) {
        if (finished != id)
            return;
        const int code = client.lastResponse().statusCode();
        if (error || code < 200 || code > 299)
            fprintf(stderr, "download failed: %s (status %d)\n", qPrintable(client.errorString()), code);
        else
            status = 0;
        app.quit();
    });
    app.exec();
    file.close();
    return status;
}
