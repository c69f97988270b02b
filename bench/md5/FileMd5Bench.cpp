// Prints the MD5 of a file as CFileHelper::GetFileMD5 computes it, in md5sum's layout, so the
// benchmark script can time both tools the same way and check that they agree.
#include "common/CFileHelper.h"
#include "common/Logger.h"

#include <QString>

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    log_set_file("/tmp", "zlv-md5-bench.log");
    QString digest;
    if (!CFileHelper::GetFileMD5(QString::fromLocal8Bit(argv[1]), digest)) {
        fprintf(stderr, "cannot hash %s\n", argv[1]);
        return 1;
    }
    printf("%s  %s\n", digest.toLatin1().constData(), argv[1]);
    return 0;
}
