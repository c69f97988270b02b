// help_probe HELPDIR TOPIC: shows one help topic through CHelpProvider as the agent does, on the
// display of its environment, and prints the result code.

#include "agent/app/kit/CHelpProvider.h"

#include "testsupport/QtStartWithoutLeaks.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: help_probe HELPDIR TOPIC\n");
        return 2;
    }
    ZLV_QT_START_WITHOUT_LEAKS(QApplication app(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("Zolvane Relocor Agent"));
    CHelpProvider provider(QString::fromLocal8Bit(argv[1]), &app);
    std::printf("%d\n", provider.showHelp(QByteArray(argv[2]).toUInt()));
    return 0;
}
