/*
 * Locates the product's folders, mostly from where the running program lies, and the
 * libzlv_mspack.so library. GetProductPath picks the folder by type, expands placeholders and
 * keeps the answer for the rest of the process. FindMspackLibPath joins those folders with two
 * system ones and takes the first that holds the file. The program's location comes from
 * QCoreApplication, so the application object must exist before the first call.
 */
#include "agent/app/kit/ProductPaths.h"

#include "common/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>

#include <mutex>

namespace {

const char kLog[] = "hostshifter";
const char kProductName[] = "Zolvane Relocor";
const char kMsPackName[] = "libzlv_mspack.so";

QDir programDir()
{
    return QDir(QCoreApplication::applicationDirPath());
}

QString withSlash(const QString& path)
{
    return path + QLatin1Char('/');
}

// The program folder's share tree: "../../share/<program folder name>/<leaf>/" beside it.
QString shareFolder(const QString& leaf)
{
    const QDir dir = programDir();
    // For a program in /usr/lib/relocor and the leaf "support" this leads to
    // /usr/share/relocor/support/. An empty return tells the caller that the folder is missing and
    // its own fallback applies.
    const QString relative = QStringLiteral("../../share/") + dir.dirName() + QLatin1Char('/') + leaf + QLatin1Char('/');
    if (!QFileInfo(dir.absoluteFilePath(relative)).isDir())
        return QString();
    // cleanPath drops the trailing slash, so it is put back; getHelpPath appends folder names
    // directly to this result.
    return withSlash(QDir::cleanPath(dir.absoluteFilePath(relative)));
}

QString getSupportPath()
{
    const QString support = shareFolder(QStringLiteral("support"));
    return support.isEmpty() ? withSlash(programDir().absolutePath()) : support;
}

QString getLibsPath()
{
    const QDir dir = programDir();
    if (!QFileInfo(dir.absoluteFilePath(QStringLiteral("libs/"))).isDir())
        return withSlash(dir.absolutePath());
    return withSlash(QDir::cleanPath(dir.path() + QStringLiteral("/libs/")));
}

QString getHelpPath(const QString& productName)
{
    const QString base = shareFolder(QStringLiteral("docs"));
    if (base.isEmpty())
        return withSlash(programDir().absolutePath());
    // The first existing folder wins: "Help/", then the guide named after the product, then the
    // docs folder itself.
    for (const QString& leaf : {QStringLiteral("Help/"), QStringLiteral("%1 User's Guide/").arg(productName)}) {
        if (QFileInfo(base + leaf).isDir())
            return base + leaf;
    }
    return base;
}

// "{locale://x}" becomes "<system locale>/x", "{bundle://x}" "<program folder>/x".
QString expandPlaceholders(QString path)
{
    static const QRegularExpression locale(QStringLiteral("\\{locale://([^}]*)\\}"));
    static const QRegularExpression bundle(QStringLiteral("\\{bundle://([^}]*)\\}"));
    path.replace(locale, QLocale::system().name() + QStringLiteral("/\\1"));
    path.replace(bundle, programDir().absolutePath() + QStringLiteral("/\\1"));
    return path;
}

std::mutex g_cacheMutex;
QMap<int, QString> g_cache;

} // namespace

QString GetProductPath(PRODUCT_PATH_TYPE type)
{
    // The lock is held while the path is worked out, and std::mutex is not recursive, so the
    // helpers called below must not call GetProductPath.
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    const auto cached = g_cache.constFind(type);
    if (cached != g_cache.constEnd())
        return *cached;
    QString path;
    switch (type) {
    case PRODUCT_PATH_SUPPORT:
        path = getSupportPath();
        break;
    case PRODUCT_PATH_LIBS:
        path = getLibsPath();
        break;
    case PRODUCT_PATH_HELP:
        path = getHelpPath(QLatin1String(kProductName));
        break;
    case PRODUCT_PATH_RESOURCES:
        // Named after the executable file, not its folder; unlike the other types it has no
        // trailing slash and is not checked for existence.
        path = QStringLiteral("/usr/share/%1/resources").arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        break;
    default:
        // An unknown type gives an empty path and leaves the cache untouched.
        return QString();
    }
    return g_cache[type] = expandPlaceholders(path);
}

QString FindMspackLibPath()
{
    const QString nested = QStringLiteral("%1/%1").arg(QLatin1String(kMsPackName));
    const QString plain = QLatin1String(kMsPackName);
    // Order is priority: the product's own folders come before the system ones, so a bundled
    // library wins over an installed one.
    const struct {
        QString folder;
        QString name;
    } candidates[] = {
        {GetProductPath(PRODUCT_PATH_LIBS), nested},
        {GetProductPath(PRODUCT_PATH_LIBS), plain},
        {GetProductPath(PRODUCT_PATH_SUPPORT), nested},
        {QStringLiteral("/usr/lib32"), plain},
        {QStringLiteral("/usr/lib"), plain},
    };
    for (const auto& candidate : candidates) {
        const QString path = QDir(candidate.folder).absoluteFilePath(candidate.name);
        // A file: the nested layout's folder of the same name must not count as the library.
        if (QFileInfo(path).isFile()) {
            ZLV_LOG(2, kLog, "File '%s' found, path = '%s'", qUtf8Printable(candidate.name), qUtf8Printable(path));
            return path;
        }
        ZLV_LOG(2, kLog, "Path '%s' not exist", qUtf8Printable(path));
    }
    ZLV_LOG(1, kLog, "File '%s' NOT found", qUtf8Printable(nested));
    return QString();
}
