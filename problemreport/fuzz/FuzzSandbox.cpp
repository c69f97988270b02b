/*
 * Gives the fuzz entries a scratch folder, fills files in it, checks what a run left there and
 * deletes it. Check and removal both walk with FTW_PHYS, so a symbolic link is met as itself and
 * never followed. Removal walks twice: parents first to unlock folders, then children first to
 * delete.
 */
#include "problemreport/fuzz/FuzzSandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int checkEntry(const char*, const struct stat* st, int kind, struct FTW*)
{
    if ((kind != FTW_F && kind != FTW_D && kind != FTW_DP) || (st->st_mode & (S_ISUID | S_ISGID)))
        abort();
    // FTW_F also covers FIFOs, sockets and devices, so the mode must be checked as well.
    if (kind == FTW_F && !S_ISREG(st->st_mode))
        abort();
    return 0;
}

int openUp(const char* path, const struct stat*, int kind, struct FTW*)
{
    // Unlinking an entry needs write and search permission on its folder, which unpacked modes may
    // lack.
    if (kind == FTW_D)
        chmod(path, 0700);
    return 0;
}

int removeEntry(const char* path, const struct stat*, int kind, struct FTW*)
{
    // FTW_DEPTH delivers a folder as FTW_DP after its contents, when rmdir can succeed.
    return kind == FTW_DP ? rmdir(path) : unlink(path);
}

} // namespace

QString ReportFuzz::sandbox()
{
    static QTemporaryDir dir(QDir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
                                 .filePath(QStringLiteral("zlv-report-fuzz-XXXXXX")));
    return dir.isValid() ? dir.path() : QString();
}

void ReportFuzz::requireOnlyFilesAndFolders(const QByteArray& path)
{
    nftw(path.constData(), checkEntry, 16, FTW_PHYS);
}

void ReportFuzz::removeTree(const QByteArray& path)
{
    nftw(path.constData(), openUp, 16, FTW_PHYS);
    nftw(path.constData(), removeEntry, 16, FTW_PHYS | FTW_DEPTH);
}

bool ReportFuzz::writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
