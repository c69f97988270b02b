#include "ZolvaneObjects/DocumentHostCalls.h"

#include "common/Logger.h"
#include "common/Uuid.h"

#include <QFile>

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
    return qint64(st.f_bavail) * qint64(st.f_bsize);
}

bool DocumentHostCalls::moveFile(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::rename(f.constData(), t.constData()) == 0)
        return true;
    ZLV_LOG(0, "cmn_utils", "Unable to move file by error %#x. sFrom==>sTo:'%s' ==>'%s'", errno,
            f.constData(), t.constData());
    return false;
}

QString DocumentHostCalls::newUuidText()
{
    return Uuid::createUuid().toString();
}

QString DocumentHostCalls::configDir()
{
    const QByteArray env = qgetenv("ZOLVANE_CONFIG_DIR");
    if (env.isEmpty())
        return QStringLiteral("/etc/zolvane");
    ZLV_LOG(0, "cmn_utils", "ZVS_DISPATCHER_CONFIG_DIR_ENV: was set from enviroment: '%s'",
            env.constData());
    return QFile::decodeName(env);
}

QString DocumentHostCalls::localizedWebLink(const QString& text, const QLocale& locale)
{
    QString link = text;
    return link.replace(QLatin1String("@LOCALE@"), locale.name());
}
