/*
 * Feeds fuzz bytes to tgz_extract_stream and aborts when what it left on disk breaks a containment
 * rule. A call saves the gzip stream as an archive file, makes the destination, extracts, checks
 * the result with a directory listing and an nftw walk, then removes the destination. nftw hands
 * its callbacks no user pointer, so g_dest must be set before the walk that runs CheckEntry. Calls
 * share that variable and the sandbox paths, so they must run one after another.
 */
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
    // Made on the first call and kept for later ones. abort() runs no static destructors, so after
    // a failed check the archive stays on disk.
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

// The folder every symbolic link below the destination is checked against.
QByteArray g_dest;

// False when a link's target is absolute or climbs above the destination, read lexically from
// the folder that holds the link: the extractor never makes such a link.
bool LinkStaysInside(const char* path)
{
    char target[4096];
    const ssize_t n = readlink(path, target, sizeof(target) - 1);
    if (n < 0)
        return true;
    target[n] = 0;
    if (target[0] == '/')
        return false;
    // Path relative to the destination: with g_dest /s/dest, /s/dest/a/l becomes a/l, and dropping
    // the last part leaves the folder a.
    const QString link = QString::fromLocal8Bit(path).mid(g_dest.size() + 1);
    QStringList parts = link.split('/', Qt::SkipEmptyParts);
    parts.removeLast();
    for (const QString& part : QString::fromLocal8Bit(target).split('/', Qt::SkipEmptyParts)) {
        // For the link a/l, the target ../x takes parts from [a] to [] to [x] and stays inside;
        // ../../x meets its second .. with nothing left and is outside.
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
        } else if (part != QLatin1String(".")) {
            parts << part;
        }
    }
    return true;
}

int CheckEntry(const char* path, const struct stat*, int kind, struct FTW*)
{
    if (kind == FTW_SL && !LinkStaysInside(path))
        abort();
    return 0;
}

// The second walk reports a folder after its contents, because rmdir needs it empty. FTW_PHYS
// keeps both walks from following links.
void RemoveTree(const QByteArray& path)
{
    nftw(path.constData(), OpenUp, 16, FTW_PHYS);
    nftw(path.constData(), RemoveEntry, 16, FTW_PHYS | FTW_DEPTH);
}

QByteArray Gzip(const uint8_t* data, size_t size)
{
    z_stream stream{};
    // Window bits of 15 plus 16 make zlib write a gzip header and trailer.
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
        // gzdopen takes over the descriptor only when it succeeds, so after a failure it is closed
        // here.
        if (fd >= 0)
            close(fd);
        return;
    }
    // A private destination stays private, whatever the archive says of "./".
    if (mkdir(dest.constData(), 0700) != 0) {
        gzclose(in);
        return;
    }
    tgz_extract_stream(in, dest.constData(), nullptr, 0);
    // The sandbox holds the archive and the destination, nothing else; links point inside.
    const QStringList beside =
        QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    struct stat st {};
    // entryList sorts by name, hence archive before dest. lstat sees a link put in place of the
    // destination, not the link's target.
    if (beside != QStringList({QStringLiteral("archive"), QStringLiteral("dest")}) ||
        lstat(dest.constData(), &st) != 0 || (st.st_mode & 07777) != 0700)
        abort();
    g_dest = dest;
    nftw(dest.constData(), CheckEntry, 16, FTW_PHYS);
    RemoveTree(dest);
}
