// zlv-netwatch [--port N] [--no-udp] [--address A] [--level L] [--permit-passcode DIGITS]: the
// agent's server controller as
// the main window sets it up (every address, TLS, UDP discovery on, unless the options say other),
// started for the network; logins are always required. Prints its table as "hw M S" and
// "cn M S" lines, then one line per signal: "state S", "hw M S", "cn M S", "note T 0xR". SIGTERM
// stops the server; the program ends with 0 once it reports "state 2". ZLV_CONSOLE_LOG=1 logs to
// stderr instead of the machine's trace log. --permit-passcode: once listening, the passcode is
// permitted for 15 seconds as if typed on the agent ("permit 1", or "permit 0" when refused).

#include "agent/core/PasscodeAgent.h"
#include "agent/core/ServerController.h"
#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/communication/PasscodeCrypto.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

int g_termPipe[2] = {-1, -1};

void onTerm(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_termPipe[1], &byte, 1);
}

void printLine(const QString& line)
{
    fprintf(stdout, "%s\n", qUtf8Printable(line));
    fflush(stdout);
}

QString stateLine(const char* what, quint32 mode, quint32 state)
{
    return QStringLiteral("%1 %2 %3").arg(QLatin1String(what)).arg(mode).arg(state);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port to listen on."), QStringLiteral("N"),
                                        QString::number(CNetServerComputer::kAgentPort));
    const QCommandLineOption noUdpOption(QStringLiteral("no-udp"), QStringLiteral("No UDP discovery endpoint."));
    const QCommandLineOption addressOption(QStringLiteral("address"), QStringLiteral("Address to listen on."),
                                           QStringLiteral("A"));
    const QCommandLineOption levelOption(QStringLiteral("level"), QStringLiteral("Security level (0 plain, 2 TLS)."),
                                         QStringLiteral("L"), QString::number(ZLV_SECURITY_LEVEL_TLS_HIGH));
    parser.addOption(portOption);
    parser.addOption(noUdpOption);
    parser.addOption(addressOption);
    parser.addOption(levelOption);
    const QCommandLineOption permitOption(QStringLiteral("permit-passcode"),
                                          QStringLiteral("Passcode to permit once listening."), QStringLiteral("DIGITS"));
    parser.addOption(permitOption);
    parser.process(app);
    const QHostAddress address(parser.value(addressOption));
    bool levelOk = false;
    const uint level = parser.value(levelOption).toUInt(&levelOk);
    if ((parser.isSet(addressOption) && address.isNull()) || !levelOk || level > ZLV_SECURITY_LEVEL_TLS_HIGH) {
        fprintf(stderr, "zlv-netwatch: bad address or level\n");
        return 2;
    }
    QByteArray passcode;
    if (parser.isSet(permitOption) && !Passcode::Pin6::FromString(parser.value(permitOption), passcode)) {
        fprintf(stderr, "zlv-netwatch: a passcode is six digits\n");
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        fprintf(stderr, "zlv-netwatch: bad port '%s'\n", qUtf8Printable(parser.value(portOption)));
        return 2;
    }
    if (qgetenv("ZLV_CONSOLE_LOG") == "1") {
        log_set_file("/dev", "null");
        SetConsoleLogging(1);
    }

    if (::pipe2(g_termPipe, O_CLOEXEC) != 0) {
        perror("zlv-netwatch: pipe");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    Relocor::ServerController server;
    server.SetAuthRequired(IOChannel::ModeNetwork, true);
    server.SetAuthRequired(IOChannel::ModeUsbCable, false);
    server.SetListenAddress(address, quint16(port));
    server.SetRmdiPort(CNetServerComputer::kDiskClonePort);
    server.SetSecurityLevel(_ZLV_SECURITY_LEVEL(level));
    server.SetUdpAgentEnabled(!parser.isSet(noUdpOption));
    server.SetPeerModes(1);

    const Relocor::ServerController::States table = Relocor::ServerController::DefaultStates();
    for (const IOChannel::StateDesc& desc : table) {
        printLine(stateLine("hw", desc.mode, desc.hardwareState));
        printLine(stateLine("cn", desc.mode, desc.connectionState));
    }
    QObject::connect(&server, &Relocor::ServerController::sStateChanged, [&](Relocor::ServerController::State state) {
        printLine(QStringLiteral("state %1").arg(quint32(state)));
        if (state == Relocor::ServerController::Stopped)
            app.exit(0);
    });
    QObject::connect(&server, &Relocor::ServerController::sIOChnlHwChanged,
                     [](IOChannel::StateDesc desc) { printLine(stateLine("hw", desc.mode, desc.hardwareState)); });
    QObject::connect(&server, &Relocor::ServerController::sIOChnlCnChanged,
                     [](IOChannel::StateDesc desc) { printLine(stateLine("cn", desc.mode, desc.connectionState)); });
    QObject::connect(&server, &Relocor::ServerController::sNotification, [&](NOTIFICATION_WORKING type, quint32 result) {
        printLine(QStringLiteral("note %1 0x%2").arg(type).arg(QString::number(result, 16).toUpper()));
        if (toAgentNotification(type) != AgentNotification::NetListenStarted || result != Global::ErrorSuccess || passcode.isEmpty())
            return;
        // On the passcode agent's own thread, as the main window's entry does it.
        Relocor::PasscodeAgent* agent = server.GetPasscodeAgent();
        const QByteArray offer = passcode;
        passcode.clear();
        QMetaObject::invokeMethod(agent, [agent, offer] {
            printLine(QStringLiteral("permit %1").arg(agent->PermitPasscode(offer, 15) ? 1 : 0));
        });
    });

    QSocketNotifier term(g_termPipe[0], QSocketNotifier::Read);
    QObject::connect(&term, &QSocketNotifier::activated, [&] {
        term.setEnabled(false);
        if (!server.Stop())
            app.exit(0);   // never started: nothing to wait for
    });

    if (!server.Start({IOChannel::ModeNetwork}))
        return 1;
    return app.exec();
}
