/*
 * Looks a key up in the key file: the file is opened once, isTrustedKeyFile judges that open
 * descriptor, the text is read from the same one, and any failure on the way counts as no match.
 */
#include "agent/core/AuthKeyFile.h"

#include "common/FdIo.h"
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kKeyFileName[] = "zlv_migr_agent.key";
} // namespace

QString authKeyFilePath()
{
    return ZolvaneDirs::getDispatcherConfigDir() + QLatin1Char('/') + QLatin1String(kKeyFileName);
}

bool isTrustedKeyFile(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool CheckCredentialsUuid(const QString& key)
{
    if (key.isEmpty())
        return false;
    const QString path = authKeyFilePath();
    // O_NOFOLLOW refuses a symbolic link as the last part of the path; O_NONBLOCK keeps open from
    // waiting on a FIFO before the check can reject it.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    QByteArray text;
    const bool read = fd >= 0 && isTrustedKeyFile(fd) && fdReadAll(fd, text);
    if (fd >= 0)
        close(fd);
    if (!read) {
        ZLV_LOG(1, "AgentCore", "Failed to open auth file (%s) with uuid", qUtf8Printable(QFileInfo(path).fileName()));
        return false;
    }
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    // Keys are written as UTF-8 (--regkey); compared as bytes, whole lines only.
    const QByteArray wanted = key.toUtf8();
    // Empty lines cannot match, since an empty key was turned away above.
    for (const QByteArray& line : text.split('\n')) {
        if (line == wanted)
            return true;
    }
    return false;
}
