/*
 * Wraps the system calls for free space, file renaming and new uuids; failures come back as -1 or
 * false.
 */
#include "ZolvaneObjects/DocumentHostCalls.h"

#include "common/Logger.h"

#include <QFile>
#include <QUuid>

#include <errno.h>
#include <stdio.h>
#include <sys/statfs.h>

qint64 DocumentHostCalls::freeSpace(const QString& path)
{
    if (path.startsWith(QLatin1String("/dev/"), Qt::CaseInsensitive))
        return -1;
    struct statfs st;
    if (::statfs(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Both factors are widened to 64 bits before the multiplication; f_bavail counts the blocks
    // open to unprivileged users.
    return qint64(st.f_bavail) * qint64(st.f_bsize);
}

bool DocumentHostCalls::moveFile(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    // An existing target file is replaced, and a target on another file system makes rename fail.
    if (::rename(f.constData(), t.constData()) == 0)
        return true;
    ZLV_LOG(0, "cmn_utils", "Unable to move file by error %#x. sFrom==>sTo:'%s' ==>'%s'", errno,
            f.constData(), t.constData());
    return false;
}

QString DocumentHostCalls::newUuidText()
{
    return QUuid::createUuid().toString();
}
