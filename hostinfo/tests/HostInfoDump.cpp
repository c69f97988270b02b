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

#include <QCoreApplication>
#include <QStringList>

#include <stdio.h>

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

const Command kCommands[] = {
    {"os-version", 0, printOsVersion},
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
