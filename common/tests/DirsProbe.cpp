// Prints the answers of the getters that depend on where the program lies, one "key=value" a line;
// with --large BASE PARENT NAME MINSIZE, the directory chosen for a large file.
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QCoreApplication>

#include <stdio.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    log_set_file("/dev", "null");
    if (argc == 6 && QByteArray(argv[1]) == "--large") {
        printf("large=%s\n", qPrintable(ZolvaneDirs::chooseDirForLargeFile(argv[4], argv[2], QString(), argv[3], false,
                                                                          QByteArray(argv[5]).toULongLong())));
        return 0;
    }
    printf("buildDir=%d\n", ZolvaneDirs::isRunningFromBuildDir() ? 1 : 0);
    printf("drivers=%s\n", qPrintable(ZolvaneDirs::getDriversDir()));
    printf("scripts=%s\n", qPrintable(ZolvaneDirs::getScriptsDir()));
    printf("pcscBin=%s\n", qPrintable(ZolvaneDirs::getPCSCBinPath()));
    printf("vmApp=%s\n", qPrintable(ZolvaneDirs::getVmAppPath(true)));
    printf("vmAppDir=%s\n", qPrintable(ZolvaneDirs::getVmAppDir()));
    printf("vmStarter=%s\n", qPrintable(ZolvaneDirs::getVmStarterPath()));
    return 0;
}
