// Test driver of the inventory: collects the selected sections and prints the document as the
// problem report stores it (toString(false, false)); log lines go to standard error.
//
// hostinfo-dump [--mask HEX|all] [--root DIR] [--mode N] [--flags N] [--log-level N]
//   --mask   section bits (default all)       --root   directory that stands for "/"
//   --mode   application mode                 --flags  refresh flags
// A command after the options runs instead of the dump (see kCommands).

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "common/ZolvaneDirs.h"
#include "hostinfo/CDspHostInfo.h"
#include "hostinfo/pcsc/ZlvPCSC.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <stdio.h>
#include <unistd.h>

namespace {

int usage()
{
    fprintf(stderr, "usage: hostinfo-dump [--mask HEX|all] [--root DIR] [--mode N] [--flags N] [--log-level N]"
                    " [COMMAND ARG...]\n");
    return 2;
}

struct Options {
    quint64 mask = HIS_ALL;
    unsigned int flags = 0;
};

int dump(const Options& options)
{
    CDspHostInfo info;
    info.setRefreshFlags(options.flags);
    info.updateData(options.mask);
    const CHostHardwareInfo* model = info.getHostHardwareInfo();
    const QByteArray text = model ? model->toString(false, false).toUtf8() : QByteArray();
    fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}

// Commands other parts of the inventory add: name, argument count, what it does.
struct Command {
    const char* name;
    int arguments;
    int (*run)(const QStringList& arguments);
};

int printOsVersion(const QStringList&)
{
    return puts(qUtf8Printable(CDspHostInfo::GetOsVersionStringRepresentation())) < 0 ? 1 : 0;
}

// The proxy client's calls, for tests beside a real pcscd.
//   pcsc-connect READER              "rc=N" and, on success, "atr=HEX"
//   pcsc-transmit READER APDU-HEX    "rc=N" and, on success, "response=HEX"
//   pcsc-monitor PROGRAM LEVEL       starts the proxy, publishes the log level, prints "started",
//                                    then "event" per notification and "closed" at the end;
//                                    runs until the proxy closes or this program is stopped
int printPcscExchange(const QStringList& arguments)
{
    const int sock = ZlvPCSCInit();
    if (sock < 0) {
        puts("rc=init");
        return 1;
    }
    unsigned char reply[4096];
    int length = sizeof reply;
    const QByteArray reader = arguments.value(0).toUtf8();
    int rc = ZlvPCSCConnect(sock, reader.constData(), reply, &length);
    const char* label = "atr";
    if (rc == 0 && arguments.size() > 1) {
        const QByteArray command = QByteArray::fromHex(arguments.value(1).toLatin1());
        length = sizeof reply;
        rc = ZlvPCSCTransaction(sock, command.constData(), command.size(), reply, &length);
        label = "response";
    }
    ZlvPCSCFini(sock);
    printf("rc=%d\n", rc);
    if (rc == 0)
        printf("%s=%s\n", label, QByteArray(reinterpret_cast<const char*>(reply), length).toHex().constData());
    return 0;
}

int monitorPcsc(const QStringList& arguments)
{
    const int monitor = ZlvPCSCInitMonitor(QFile::encodeName(arguments.value(0)).constData());
    if (monitor < 0 || ZlvPCSCSetLogLevel(arguments.value(1).toInt()) != 0) {
        puts("failed");
        return 1;
    }
    puts("started");
    fflush(stdout);
    for (;;) {
        const int rc = ZlvPCSCPollEvent(monitor);
        if (rc < 0)
            break;
        if (rc > 0) {
            puts("event");
            fflush(stdout);
        }
        usleep(50 * 1000);
    }
    puts("closed");
    ZlvPCSCFreeShm();
    return 0;
}

// pci-name VENDOR DEVICE (hexadecimal): the built-in table's name, empty when it has none.
int printPciName(const QStringList& arguments)
{
    bool vendorOk = false, deviceOk = false;
    const unsigned int vendor = arguments[0].toUInt(&vendorOk, 16);
    const unsigned int device = arguments[1].toUInt(&deviceOk, 16);
    if (!vendorOk || !deviceOk)
        return usage();
    return puts(qUtf8Printable(CDspHostInfo::CreatePCIFriendlyName(vendor, device))) < 0 ? 1 : 0;
}

const Command kCommands[] = {
    {"os-version", 0, printOsVersion},
    {"pcsc-connect", 1, printPcscExchange},
    {"pcsc-transmit", 2, printPcscExchange},
    {"pcsc-monitor", 2, monitorPcsc},
    {"pci-name", 2, printPciName},
};

bool parseNumber(const QString& text, quint64* value)
{
    bool ok = false;
    *value = text.toULongLong(&ok, 0);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    installQtMessageLog();
    QCoreApplication app(argc, argv);
    log_set_file("/dev", "null");
    SetConsoleLogging(1);

    Options options;
    _ZLV_APPLICATION_MODE mode = ZolvaneDirs::getBuildExecutionMode();
    QStringList args = app.arguments().mid(1);
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return usage();
        const QString value = args.takeFirst();
        quint64 number = 0;
        if (option == QLatin1String("--mask") && value == QLatin1String("all"))
            options.mask = HIS_ALL;
        else if (option == QLatin1String("--mask") && parseNumber(value.startsWith(QLatin1String("0x")) ? value : "0x" + value, &number))
            options.mask = number;
        else if (option == QLatin1String("--root"))
            setHostRoot(value);
        else if (option == QLatin1String("--mode") && parseNumber(value, &number))
            mode = _ZLV_APPLICATION_MODE(number);
        else if (option == QLatin1String("--flags") && parseNumber(value, &number))
            options.flags = unsigned(number);
        else if (option == QLatin1String("--log-level") && parseNumber(value, &number))
            SetLogLevel(int(number));
        else
            return usage();
    }
    ZolvaneDirs::Init(mode);

    if (args.isEmpty())
        return dump(options);
    const QString name = args.takeFirst();
    for (const Command& command : kCommands) {
        if (name == QLatin1String(command.name) && args.size() == command.arguments)
            return command.run(args);
    }
    return usage();
}
