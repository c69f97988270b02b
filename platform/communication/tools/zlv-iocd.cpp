// zlv-iocd ADDRESS PORT LEVEL: an IOChannel server that sends every XML command back to its client.
// Prints "listening PORT" (and "fingerprint AB:..." at TLS levels) once it listens. An empty ADDRESS
// listens on every address; PORT 0 takes a free port. ZLV_CONSOLE_LOG=1 logs to stderr instead of
// the machine's trace log.

#include "common/Logger.h"
#include "platform/communication/IOChannelServer.h"
#include "platform/communication/TlsIdentity.h"
#include "platform/communication/XmlCmdService.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Relocor::IOChannel;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool portOk = false;
    bool levelOk = false;
    const uint port = args.size() == 4 ? args[2].toUInt(&portOk) : 0;
    const uint level = args.size() == 4 ? args[3].toUInt(&levelOk) : 0;
    if (!portOk || !levelOk || port > 65535 || level > ZLV_SECURITY_LEVEL_TLS_HIGH) {
        fprintf(stderr, "usage: zlv-iocd ADDRESS PORT LEVEL (LEVEL 0 plain, 1 or 2 TLS)\n");
        return 2;
    }
    if (qgetenv("ZLV_CONSOLE_LOG") == "1") {
        log_set_file("/dev", "null");
        SetConsoleLogging(1);
    }

    Server server(args[1].isEmpty() ? QHostAddress() : QHostAddress(args[1]), quint16(port),
                  _ZLV_SECURITY_LEVEL(level));
    Service::Manager services;
    auto* xml = new XmlCmd::Service;
    services.RegService(SmartPtr<Service::Base>(xml));

    QObject::connect(&server, &Server::sClientConnected, [&](IOChannel::Mode) { services.SetChannel(&server); });
    QObject::connect(&server, &Server::sClientDisconnected, [&](IOChannel::Mode) { services.ResetChannel(); });
    // Echo from the main thread: a send may wait for the client to read, which the I/O thread must not.
    QObject::connect(xml, &XmlCmd::Service::sCommandReceived, &app,
                     [&](const QString& text) {
                         // The echo ends with its client: a send that fails has nobody to tell.
                         static_cast<void>(xml->SendCommand(text));
                     },
                     Qt::QueuedConnection);
    QObject::connect(&server, &Server::sStarted, &app, [&](IOChannel::Mode, err_status_t status) {
        if (status != Global::ErrorSuccess) {
            fprintf(stderr, "zlv-iocd: listen failed with 0x%X\n", status);
            app.exit(1);
            return;
        }
        printf("listening %u\n", unsigned(server.GetListenPort()));
        if (level != ZLV_SECURITY_LEVEL_PLAIN)
            printf("fingerprint %s\n", qPrintable(FingerprintText(server.GetFingerprint())));
        fflush(stdout);
    }, Qt::QueuedConnection);
    server.StartListen();
    const int rc = app.exec();
    services.ResetChannel();
    return rc;
}
