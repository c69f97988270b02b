/*
 * Small helpers for arguments, locale and the configuration folder; the lookups expect the full
 * list from argumentList, with the program name at index 0.
 */
#include "updater/SharedServices.h"

#include <QLocale>

namespace UpdaterShared {

QStringList argumentList(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    return args;
}

bool hasKey(const QStringList& args, const QString& key)
{
    // Starting at 1 keeps the program name from matching.
    return args.indexOf(key, 1) >= 1;
}

QString valueByKey(const QStringList& args, const QString& key)
{
    // The last occurrence wins when a key is repeated.
    const int at = args.lastIndexOf(key);
    if (at < 1 || at + 1 >= args.size())
        return QString();
    const QString& value = args.at(at + 1);
    // A following "-" word is taken as the next option, not as a value.
    return value.startsWith(QLatin1Char('-')) ? QString() : value;
}

void setDefaultLocale()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

QString localizedResourcesDir()
{
    return QString();
}

} // namespace UpdaterShared

namespace UpdaterShared {
QString dispatcherConfigDir()
{
    const QByteArray dir = qgetenv("ZOLVANE_CONFIG_DIR");
    return dir.isEmpty() ? QStringLiteral("/etc/zolvane") : QString::fromLocal8Bit(dir);
}
} // namespace UpdaterShared
