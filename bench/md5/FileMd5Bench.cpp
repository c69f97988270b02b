// Prints the MD5 of a file in md5sum's layout, so the benchmark script can time both tools the
// same way and check that they agree. Two ways, the two the update download takes:
//   FILE            the file on disk (CFileHelper::GetFileMD5: a resumed partial file, a kept file)
//   --stream FILE   the running digest of a transfer (PartialFileDigest): the file is read in the
//                   HTTP client's pieces and each piece announced as appended, which the digest's
//                   worker reads back and hashes on its own thread
#include "common/CFileHelper.h"
#include "common/Logger.h"
#include "updater/PartialFileDigest.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// What the HTTP client hands over per write.
const size_t kPiece = 1024 * 1024;

QString StreamDigest(const QString& file)
{
    const int fd = open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    PartialFileDigest digest;
    digest.resume(file, fd, 0);
    std::vector<char> piece(kPiece);
    ssize_t n = 0;
    while ((n = read(fd, piece.data(), piece.size())) > 0)
        digest.appended(n);
    digest.settle();
    close(fd);
    if (n < 0)
        return QString();
    digest.closed(file);
    return digest.digestOf(file);
}

} // namespace

int main(int argc, char** argv)
{
    const bool stream = argc == 3 && !strcmp(argv[1], "--stream");
    if (argc != 2 && !stream) {
        fprintf(stderr, "usage: %s [--stream] FILE\n", argv[0]);
        return 2;
    }
    const char* path = argv[argc - 1];
    const QString file = QFile::decodeName(path);
    // The trace log goes beside the data, which the benchmark script removes.
    log_set_file(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), "trace.log");
    QString digest;
    if (stream)
        digest = StreamDigest(file);
    else if (!CFileHelper::GetFileMD5(file, digest))
        digest.clear();
    if (digest.isEmpty()) {
        fprintf(stderr, "cannot hash %s\n", path);
        return 1;
    }
    printf("%s  %s\n", digest.toLatin1().constData(), path);
    return 0;
}
