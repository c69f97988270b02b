/*
 * Fetches a path's mode word, which is_dir() can then test; the 0 of a failed call is not a
 * directory there either.
 */
#include "platform/sysutils/HostFile.h"

#include <QFile>

#include <errno.h>
#include <sys/stat.h>

unsigned int CHostFile::get_mode(const QString& path, bool follow, int* error)
{
    struct stat st = {};
    const QByteArray local = QFile::encodeName(path);
    const int rc = follow ? ::stat(local.constData(), &st) : ::lstat(local.constData(), &st);
    if (error)
        *error = rc == 0 ? 0 : errno;
    return rc == 0 ? st.st_mode : 0;
}

bool CHostFile::is_dir(unsigned int mode)
{
    return S_ISDIR(mode);
}
