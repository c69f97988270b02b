// Prints the MD5 of a file as CFileHelper::GetFileMD5 computes it, in md5sum's layout, so the
// benchmark script can time both tools the same way and check that they agree.
#include "common/CFileHelper.h"
#include "common/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const QString file = QFile::decodeName(argv[1]);
    // The trace log goes beside the data, which the benchmark script removes.
    log_set_file(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), "trace.log");
    QString digest;
    if (!CFileHelper::GetFileMD5(file, digest)) {
        fprintf(stderr, "cannot hash %s\n", argv[1]);
        return 1;
    }
    printf("%s  %s\n", digest.toLatin1().constData(), argv[1]);
    return 0;
}
