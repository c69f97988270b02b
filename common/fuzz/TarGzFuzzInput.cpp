#include "common/fuzz/TarGzFuzzInput.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/TarGzExtractor.h"

namespace {

const QTemporaryDir& Sandbox()
{
    static QTemporaryDir dir(QDir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
                                 .filePath(QStringLiteral("zlv-fuzz-XXXXXX")));
    return dir;
}

// Extracted folders may have any mode: they are opened up before what they hold goes.
int OpenUp(const char* path, const struct stat* st, int kind, struct FTW*)
{
    if (kind == FTW_D)
        chmod(path, 0700);
    (void)st;
    return 0;
}

int RemoveEntry(const char* path, const struct stat*, int kind, struct FTW*)
{
    return kind == FTW_DP ? rmdir(path) : unlink(path);
}

void RemoveTree(const QByteArray& path)
{
    nftw(path.constData(), OpenUp, 16, FTW_PHYS);
    nftw(path.constData(), RemoveEntry, 16, FTW_PHYS | FTW_DEPTH);
}

QByteArray Gzip(const uint8_t* data, size_t size)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out((int)deflateBound(&stream, (uLong)size), 0);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = (uInt)size;
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = (uInt)out.size();
    const int code = deflate(&stream, Z_FINISH);
    out.resize((int)stream.total_out);
    deflateEnd(&stream);
    return code == Z_STREAM_END ? out : QByteArray();
}

}  // namespace

void fuzzTarGzInput(const uint8_t* data, size_t size)
{
    if (size == 0 || !Sandbox().isValid())
        return;
    const QByteArray stream = data[0] & 1 ? QByteArray(reinterpret_cast<const char*>(data) + 1, (int)(size - 1))
                                          : Gzip(data + 1, size - 1);
    const QString root = Sandbox().path();
    const QByteArray archive = QFile::encodeName(root + QStringLiteral("/archive"));
    const QByteArray dest = QFile::encodeName(root + QStringLiteral("/dest"));
    QFile file(QFile::decodeName(archive));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(stream) != stream.size())
        return;
    file.close();
    const int fd = open(archive.constData(), O_RDONLY | O_CLOEXEC);
    gzFile in = fd >= 0 ? gzdopen(fd, "rb") : nullptr;
    if (!in) {
        if (fd >= 0)
            close(fd);
        return;
    }
    tgz_extract_stream(in, dest.constData(), nullptr, 0);
    // The sandbox holds the archive and the destination, nothing else.
    const QStringList beside =
        QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (beside != QStringList({QStringLiteral("archive"), QStringLiteral("dest")}) &&
        beside != QStringList({QStringLiteral("archive")}))
        abort();
    RemoveTree(dest);
}
