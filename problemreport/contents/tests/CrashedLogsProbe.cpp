// crashed_logs_probe MAX_AGE DIR...: prints the crash reports that a report would take, one a
// line, so that a test can run the search under a shifted clock (faketime).

#include "problemreport/CProblemReportUtils.h"

#include <QStringList>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fputs("usage: crashed_logs_probe MAX_AGE DIR...\n", stderr);
        return 2;
    }
    QStringList dirs;
    for (int i = 2; i < argc; ++i)
        dirs << QString::fromLocal8Bit(argv[i]);
    for (const QString& path : CProblemReportUtils::getListOfZolvaneCrashedLogs(dirs, atoi(argv[1])))
        printf("%s\n", qPrintable(path));
    return 0;
}
