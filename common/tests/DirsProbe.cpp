// Prints the answers of the getters that depend on where the program lies, one "key=value" a line.
#include "common/ZolvaneDirs.h"

#include <QCoreApplication>

#include <stdio.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    printf("buildDir=%d\n", ZolvaneDirs::isRunningFromBuildDir() ? 1 : 0);
    printf("drivers=%s\n", qPrintable(ZolvaneDirs::getDriversDir()));
    printf("scripts=%s\n", qPrintable(ZolvaneDirs::getScriptsDir()));
    printf("pcscBin=%s\n", qPrintable(ZolvaneDirs::getPCSCBinPath()));
    printf("vmApp=%s\n", qPrintable(ZolvaneDirs::getVmAppPath(true)));
    printf("vmAppDir=%s\n", qPrintable(ZolvaneDirs::getVmAppDir()));
    printf("vmStarter=%s\n", qPrintable(ZolvaneDirs::getVmStarterPath()));
    return 0;
}
