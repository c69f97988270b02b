/*
 * Feeds fuzz bytes to the archive unpacker through a real file and aborts if the result breaks the
 * sandbox rules. The first input byte only selects the form, and the rest is the archive,
 * compressed here when that byte is odd. Each run creates "Top", unpacks into it, inspects it and
 * removes it, while the archive file stays and is overwritten by the next run.
 */
#include "problemreport/fuzz/ReportArchiveFuzzInput.h"

#include "problemreport/ReportArchive.h"
#include "problemreport/fuzz/FuzzSandbox.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

QByteArray gzip(const uint8_t* data, size_t size)
{
    z_stream stream{};
    // Window bits 15 plus 16 make zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound gives the worst-case size, so a single Z_FINISH call can complete; the buffer
    // is then cut to total_out.
    QByteArray out(int(deflateBound(&stream, uLong(size))), '\0');
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int code = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return code == Z_STREAM_END ? out : QByteArray();
}

} // namespace

void fuzzReportArchive(const uint8_t* data, size_t size)
{
    const QString root = ReportFuzz::sandbox();
    if (size == 0 || root.isEmpty())
        return;
    // Bytes 01 61 62 become a gzip of "ab", while 02 61 62 are written as plain "ab".
    const QByteArray bytes = data[0] & 1 ? gzip(data + 1, size - 1)
                                         : QByteArray(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const QString archive = root + QStringLiteral("/archive.tar.gz");
    if (!ReportFuzz::writeBytes(archive, bytes))
        return;
    const QByteArray parent = QFile::encodeName(root);
    const QByteArray top = parent + "/Top";
    // A "Top" left by an earlier run aborts here, so no return may be added between this and
    // removeTree.
    if (mkdir(top.constData(), 0700) != 0)
        abort();
    const QByteArray archivePath = QFile::encodeName(archive);
    if (TAR* tar = ReportArchive::open(archivePath, O_RDONLY, 0)) {
        QByteArray why;
        ReportArchive::extract(tar, parent, "Top", &why);
        tar_close(tar);
    }
    // Only the archive and the folder stand in the sandbox, and the folder holds files and
    // folders alone.
    const QStringList beside = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    // Names sort case-sensitively, which puts "Top" before "archive.tar.gz".
    if (beside != QStringList({QStringLiteral("Top"), QStringLiteral("archive.tar.gz")}))
        abort();
    ReportFuzz::requireOnlyFilesAndFolders(top);
    ReportFuzz::removeTree(top);
}
