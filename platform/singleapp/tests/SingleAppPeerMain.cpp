// One instance of an application for the single-instance tests; it reports on standard output.
//
//   singleapp_peer ID hold            "first: 0|1", then "received: MSG" per message; ends when
//                                     standard input closes
//   singleapp_peer ID send MSG MS     "running: 0|1", "sent: 0|1", "elapsed: N" (milliseconds)
//
// The trace log goes to "trace.log" in $PEER_LOG_DIR, else nowhere.

#include "common/Logger.h"
#include "platform/singleapp/QtSingleApplication.h"
#include "testsupport/QtStartWithoutLeaks.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    if (qEnvironmentVariableIsSet("PEER_LOG_DIR"))
        log_set_file(qgetenv("PEER_LOG_DIR").constData(), "trace.log");
    else
        log_set_file("/dev", "null");
    const QString id = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];
    ZLV_QT_START_WITHOUT_LEAKS(QtSingleApplication app(id, argc, argv));

    if (mode == "hold") {
        say(QStringLiteral("first: %1").arg(app.isRunning() ? 0 : 1));
        QObject::connect(&app, &QtSingleApplication::messageReceived,
                         [](const QString& message) { say(QStringLiteral("received: ") + message); });
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&app] {
            char c;
            if (read(STDIN_FILENO, &c, 1) <= 0)
                app.quit();
        });
        return app.exec();
    }
    if (mode == "send" && argc >= 5) {
        QElapsedTimer clock;
        clock.start();
        const bool running = app.isRunning();
        const bool sent = app.sendMessage(QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toInt());
        say(QStringLiteral("running: %1").arg(running ? 1 : 0));
        say(QStringLiteral("sent: %1").arg(sent ? 1 : 0));
        say(QStringLiteral("elapsed: %1").arg(clock.elapsed()));
        return 0;
    }
    return 2;
}
