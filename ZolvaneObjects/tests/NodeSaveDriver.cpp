// Saves a default document to the path given, in place or with "safe" through a temporary file;
// exit status 0 on success. Lets the tests watch a save from outside the process.
#include "ZolvaneObjects/CAutomaticUpdate.h"
#include "common/Logger.h"

#include <QFileInfo>

#include <string.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    log_set_file(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), "driver.log");
    CAutomaticUpdate doc;
    if (strcmp(argv[2], "safe") == 0)
        doc.enableSafeSave();
    return doc.saveToFile(path, true, true) == ZLV_S_OK ? 0 : 1;
}
