/*
 * Reads a bounded piece of a file, totals the file sizes in a tree, and deletes a tree. Both tree
 * walks recurse by directory but treat errors differently: sizing stops at the first subdirectory
 * that fails, while deletion carries on past what it cannot remove and lets the final rmdir decide
 * the result.
 */
#include "common/CSimpleFileHelper.h"

#include "common/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <string.h>

static const char kTag[] = "cmn_utils";

bool CSimpleFileHelper::ReadfromFile(const QString& path, unsigned int maxBytes, QByteArray& data,
                                     bool fromEnd, bool printableOnly)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;

    // A 10-byte file with maxBytes 4 is read from offset 6; a file no longer than maxBytes is read
    // from its start.
    if (fromEnd && file.size() > qint64(maxBytes))
        file.seek(file.size() - qint64(maxBytes));
    data = file.read(qint64(maxBytes));

    if (printableOnly) {
        const int end = data.indexOf('\0');
        const QString text = QString::fromUtf8(data.constData(), end < 0 ? data.size() : end);
        // Walk code points, not UTF-16 units, so that characters outside the BMP stay intact.
        const QVector<uint> codes = text.toUcs4();
        QVector<uint> out;
        out.reserve(codes.size());
        for (uint c : codes)
            out.append((QChar::isPrint(c) || c == '\n' || c == '\r') ? c : uint('?'));
        data = QString::fromUcs4(out.constData(), out.size()).toUtf8();
    }
    file.close();
    return true;
}

// Adds to *size without resetting it, so that one total runs through the whole recursion; the
// first caller must pass a zeroed counter.
static ZlvResult walkDirSize(const QString& path, quint64* size)
{
    QFileInfo info(path);
    if (!info.isDir())
        return ZlvResult::InvalidParam;

    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir()) {
            *size += quint64(entry.size());
            continue;
        }
        const ZlvResult rc = walkDirSize(entry.filePath(), size);
        // On failure *size keeps the partial sum gathered so far.
        if (failed(rc)) {
            ZLV_LOG(0, kTag, "GetDirSize() failed in dir [%s]", qUtf8Printable(entry.filePath()));
            return rc;
        }
    }
    return ZlvResult::Ok;
}

ZlvResult CSimpleFileHelper::GetDirSize(const QString& path, quint64* size)
{
    if (!size)
        return ZlvResult::InvalidParam;
    *size = 0;
    return walkDirSize(path, size);
}

static QFileInfoList listEntries(const QString& dir)
{
    // A fresh QDir each time: the listing must reflect what the directory holds now.
    return QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System |
                                       QDir::NoDotAndDotDot,
                                   QDir::DirsLast);
}

bool CSimpleFileHelper::ClearAndDeleteDir(const QString& strDir, int passes)
{
    ZLV_ASSERT(! strDir.isEmpty(), kTag);
    const QString& dir = strDir;
    // QDir takes an empty path as the current directory, so going on would clear that.
    if (dir.isEmpty())
        return false;

    const QFileInfo info(dir);
    // Tested before isDir(), which follows links and would accept a link to a directory.
    if (info.isSymLink()) {
        // Only the link goes; whatever it points to is not ours to clear.
        return QFile::remove(dir);
    }
    if (info.isRoot() || QDir(dir).canonicalPath() == QLatin1String("/"))
        return false;
    if (!info.isDir())
        return false;

    // Each pass lists again, so entries that resisted or appeared meanwhile get another try; with
    // passes at 0 only an already empty directory can be deleted.
    for (int pass = 0; pass < passes; ++pass) {
        const QFileInfoList entries = listEntries(dir);
        if (entries.isEmpty())
            break;
        for (const QFileInfo& entry : entries) {
            const QString entryPath = entry.filePath();
            // The nested result is ignored, because a subdirectory that survives makes the rmdir
            // below fail. Nested levels get 3 passes whatever the caller asked for.
            if (entry.isDir()) {
                if (entry.isSymLink())
                    QFile::remove(entryPath);
                else
                    ClearAndDeleteDir(entryPath, 3);
            } else if (!QFile::remove(entryPath)) {
                // Saved first, because the logging calls may change errno.
                const int err = errno;
                ZLV_LOG(0, kTag, "CFileHelper::ClearAndDeleteDir: cannot delete file '%s' ! System error: %ld [%s]",
                        qUtf8Printable(entryPath), long(err), strerror(err));
            }
        }
    }

    if (QDir().rmdir(dir))
        return true;

    const int err = errno;
    ZLV_LOG(0, kTag, "CFileHelper::ClearAndDeleteDir: cannot delete directory '%s' ! System error: %ld [%s]",
            qUtf8Printable(dir), long(err), strerror(err));
    for (const QFileInfo& entry : listEntries(dir))
        ZLV_LOG(0, kTag, "Entry stayed after cleanup: [%s]", qUtf8Printable(entry.filePath()));
    return false;
}
