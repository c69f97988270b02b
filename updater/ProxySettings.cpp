/*
 * Reads proxy host, port and credentials from the QSettings store, the environment or a user
 * profile's settings. The store and profile readers work alike: an enabled check, a choice between
 * the Http and Https sets, then the password through BfDecrypt. A store that still holds plain
 * Base64 passwords has to go through ConvertStoredProxyPasswords before ReadProxySettings can
 * decipher them. RestrictSettingsFileAccess belongs before any write that puts credentials in the
 * store. Both automatic configuration lookups end in GetProxyFromAutoConfigUrl.
 */
#include "updater/ProxySettings.h"

#include "common/Logger.h"
#include "common/UrlParser.h"
#include "updater/ProxyPasswordCipher.h"
#include "ZolvaneObjects/CDispInternetExplorerSettings.h"
#include "ZolvaneObjects/CDispProxySettings.h"
#include "ZolvaneObjects/CDispUser.h"
#include "ZolvaneObjects/CDispUserCachedData.h"
#include "ZolvaneObjects/CDispUserSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* const PROFILE_LOG_CATEGORY = "ProxyInfo";

// For example, ProxyKey(true, "Host") gives "User Preferences/Proxy/Proxy Https Host".
QString ProxyKey(bool https, const char* name)
{
    return QStringLiteral("User Preferences/Proxy/Proxy %1 %2")
        .arg(https ? QLatin1String("Https") : QLatin1String("Http"), QLatin1String(name));
}

// The scheme and authority of a proxy URL: a trailing "/" or a path is no part of a proxy address.
// Cut after the last "@" so a password holding "/" stays whole.
QString WithoutPath(const QString& value)
{
    const int schemeEnd = value.indexOf(QLatin1String("://"));
    const int authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const int at = value.lastIndexOf(QLatin1Char('@'));
    const int slash = value.indexOf(QLatin1Char('/'), qMax(authorityStart, at + 1));
    return slash < 0 ? value : value.left(slash);
}
} // namespace

bool IsProxyEnabled(QSettings& store)
{
    return store.value(QStringLiteral("User Preferences/Proxy/Proxy Enabled"), false).toBool();
}

// With force, the enabled flag, the host and port check and the authorization flag are all
// bypassed, so host may come back empty and port as -1.
bool ReadProxySettings(QSettings& store, QString& host, int& port, QString& user, QString& password, bool https,
                       bool force)
{
    if (!IsProxyEnabled(store) && !force)
        return false;
    const QString ownServerKey = QStringLiteral("User Preferences/Proxy/Proxy Do Not Use Common Server");
    // The Https keys count only when https is asked for and the store has a separate server for
    // it; otherwise an https request gets the Http proxy.
    const bool own = https && store.value(ownServerKey, false).toBool();
    const QString h = store.value(ProxyKey(own, "Host")).toString();
    // A missing port key yields -1, which the next check takes as no port.
    const int p = store.value(ProxyKey(own, "Port"), -1).toString().toInt();
    if ((h.isEmpty() || p == -1) && !force)
        return false;
    host = h;
    port = p;
    if (store.value(ProxyKey(own, "Autorization Enabled"), false).toBool() || force) {
        user = store.value(ProxyKey(own, "Username")).toString();
        password = BfDecrypt(store.value(ProxyKey(own, "Password")).toString());
    } else {
        // Cleared so that credentials already in the caller's variables are not paired with this
        // proxy.
        user.clear();
        password.clear();
    }
    return true;
}

// Looks up the lower-case names only. True means that the variable exists, so the caller still has
// to check for an empty host.
bool GetProxyFromEnvironment(QString& host, int& port, QString& user, QString& password, bool https)
{
    const char* name = https ? "https_proxy" : "http_proxy";
    if (!qEnvironmentVariableIsSet(name))
        return false;
    const CUrlParser url(WithoutPath(QString::fromUtf8(qgetenv(name))));
    host = url.host();
    port = url.port();
    user = url.userName();
    password = url.password();
    return true;
}

void ReadCachedProxyCredentials(QSettings& store, CDispUserCachedData& document)
{
    // The document owns its entries through raw pointers, so the old ones are deleted before the
    // list is cleared.
    qDeleteAll(document.m_lstUserCachedPasword);
    document.m_lstUserCachedPasword.clear();
    store.beginGroup(QStringLiteral("User Preferences"));
    store.beginGroup(QStringLiteral("Proxy"));
    const int count = store.beginReadArray(QStringLiteral("Cashed Data"));
    for (int i = 0; i < count; ++i) {
        store.setArrayIndex(i);
        auto* entry = new CDispUserCachedPasword();
        entry->setProxyServerName(store.value(QStringLiteral("Proxy Server Name")).toString());
        entry->setProxyServerUser(store.value(QStringLiteral("Proxy User Name")).toString());
        entry->setProxyServerPassword(store.value(QStringLiteral("Proxy User Password")).toString());
        document.m_lstUserCachedPasword.append(entry);
    }
    store.endArray();
    store.endGroup();
    store.endGroup();
}

bool WriteCachedProxyCredentials(QSettings& store, const CDispUserCachedData& document)
{
    store.beginGroup(QStringLiteral("User Preferences"));
    store.beginGroup(QStringLiteral("Proxy"));
    // Needed when the list shrinks: going from three entries to one would otherwise leave the
    // credentials of entries 2 and 3 in the store.
    store.remove(QStringLiteral("Cashed Data"));
    store.beginWriteArray(QStringLiteral("Cashed Data"));
    int index = 0;
    for (const CDispUserCachedPasword* entry : document.m_lstUserCachedPasword) {
        if (!entry)
            continue;
        // The index advances only for entries written, so null pointers leave no gaps in the
        // array.
        store.setArrayIndex(index++);
        store.setValue(QStringLiteral("Proxy Server Name"), entry->getProxyServerName());
        store.setValue(QStringLiteral("Proxy User Name"), entry->getProxyServerUser());
        store.setValue(QStringLiteral("Proxy User Password"), entry->getProxyServerPassword());
    }
    store.endArray();
    store.endGroup();
    store.endGroup();
    return true;
}

QString Base64EncodeString(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString Base64DecodeString(const QString& text)
{
    // UTF-8 both ways, so a password outside ASCII comes back as it was stored.
    return QString::fromUtf8(QByteArray::fromBase64(text.toUtf8()));
}

// Run this once per store: the result goes back under the same key with no mark, so a second run
// would Base64-decode ciphered text and lose the password. A missing key is not created.
void ConvertStoredProxyPasswords(QSettings& store)
{
    for (bool https : {false, true}) {
        const QString key = ProxyKey(https, "Password");
        if (store.contains(key))
            store.setValue(key, BfEncrypt(Base64DecodeString(store.value(key).toString())));
    }
}

bool RestrictSettingsFileAccess(QSettings& store)
{
    const QString path = store.fileName();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray native = QFile::encodeName(path);
    // Without O_TRUNC the existing settings survive; O_NOFOLLOW makes a link in the file's place
    // an error.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The mode passed to open applies only to a file it creates, so an existing file needs fchmod.
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

// Follows the force rule of ReadProxySettings, but only an empty host counts as missing; the port
// is passed on unchecked.
bool ReadUserProxySettings(const CDispUserSettings& entry, QString& host, int& port, QString& user,
                           QString& password, bool https, bool force)
{
    if (!entry.isEnabled() && !force)
        return false;
    // This flag has the opposite sense to the store's "Do Not Use Common Server": when set, https
    // takes the Http values.
    const bool ssl = https && !entry.isUseCommonSettings();
    const QString h = ssl ? entry.getHttpSslProxyName() : entry.getHttpProxyName();
    if (h.isEmpty() && !force)
        return false;
    host = h;
    port = int(ssl ? entry.getHttpSslProxyPort() : entry.getHttpProxyPort());
    if ((ssl ? entry.isEnableHttpsAuth() : entry.isEnableHttpAuth()) || force) {
        user = ssl ? entry.getHttpsProxyUser() : entry.getHttpProxyUser();
        password = BfDecrypt(ssl ? entry.getHttpsProxyPassword() : entry.getHttpProxyPassword());
    } else {
        user.clear();
        password.clear();
    }
    return true;
}

bool GetUserProxySettings(CDispProxySettings& out, CDispUser* user)
{
    if (!user) {
        ZLV_LOG(0, PROFILE_LOG_CATEGORY, "(!)Error: can't get user instance");
        return false;
    }
    const CDispProxySettings* settings = user->getProxySettings();
    if (!settings) {
        ZLV_LOG(0, PROFILE_LOG_CATEGORY, "(!)Error: can't get ProxySettings instance");
        return false;
    }
    out = *settings;
    return true;
}

bool GetUserCachedData(CDispUserCachedData& out, CDispUser* user)
{
    if (!user) {
        ZLV_LOG(0, PROFILE_LOG_CATEGORY, "(!)Error: can't get user instance");
        return false;
    }
    const CDispUserCachedData* cached = user->getUserCachedData();
    if (!cached) {
        ZLV_LOG(0, PROFILE_LOG_CATEGORY, "(!)Error: can't get ProxySettings instance");
        return false;
    }
    out = *cached;
    return true;
}

bool IsAutoConfigUrlEnabled(QSettings& store)
{
    return store.value(QStringLiteral("User Preferences/Proxy/Automatic Config Url Enabled"), false).toBool() &&
           !store.value(QStringLiteral("User Preferences/Proxy/Automatic Config Url")).toString().isEmpty();
}

bool GetAutoConfigUrl(QSettings& store, QString& url)
{
    if (!IsAutoConfigUrlEnabled(store))
        return false;
    url = store.value(QStringLiteral("User Preferences/Proxy/Automatic Config Url")).toString();
    return true;
}

bool IsProxyAutoConfigured(QSettings& store)
{
    // The operating system offers no automatic proxy configuration here.
    return IsAutoConfigUrlEnabled(store);
}

bool GetAutoConfigProxy(QSettings& store, ProxyRecord& record)
{
    if (!IsProxyAutoConfigured(store))
        return false;
    QString url;
    GetAutoConfigUrl(store, url);
    return GetProxyFromAutoConfigUrl(record, url);
}

// Also true when only the system settings are enabled, in which case there may be no script URL.
bool IsUserProxyAutoConfigured(const CDispProxySettings& document)
{
    if (document.isUseAutoPacScript() && !document.getAutoPacScript().isEmpty())
        return true;
    const CDispInternetExplorerSettings* system = document.getSystemSettings();
    return system && system->isEnabled();
}

bool GetUserAutoConfigUrl(const CDispProxySettings& document, QString& url)
{
    if (!document.isUseAutoPacScript() || document.getAutoPacScript().isEmpty())
        return false;
    url = document.getAutoPacScript();
    return true;
}

bool GetUserAutoConfigProxy(const CDispProxySettings& document, ProxyRecord& record)
{
    if (!IsUserProxyAutoConfigured(document))
        return false;
    QString url;
    // The result can be ignored: when the system settings alone led here, url just stays empty.
    GetUserAutoConfigUrl(document, url);
    return GetProxyFromAutoConfigUrl(record, url);
}

// Leaves the record untouched and returns false for every URL, so GetAutoConfigProxy and
// GetUserAutoConfigProxy return false too, whatever the settings hold.
bool GetProxyFromAutoConfigUrl(ProxyRecord&, const QString&)
{
    return false;
}
