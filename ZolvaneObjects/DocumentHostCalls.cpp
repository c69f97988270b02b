#include "ZolvaneObjects/DocumentHostCalls.h"

#include "common/CFileHelper.h"
#include "common/HostUtils.h"
#include "common/Logger.h"
#include "common/Uuid.h"

#include <QFile>

qint64 DocumentHostCalls::freeSpace(const QString& path)
{
    return HostUtils::GetFreeSpaceByName(path);
}

bool DocumentHostCalls::moveFile(const QString& from, const QString& to)
{
    return CFileHelper::MoveFile(from, to);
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
