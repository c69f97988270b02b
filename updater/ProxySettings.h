#pragma once
// The proxy preferences and cached proxy credentials of the product's settings store, the
// environment's proxy variables and the proxy settings of a user profile. Other programs of the
// product write the same keys; the updater reads them.

#include <QString>

class QSettings;
class CDispProxySettings;
class CDispUser;
class CDispUserCachedData;
class CDispUserSettings;

struct ProxyRecord {
    QString host;
    int port = 0;
};

bool IsProxyEnabled(QSettings& store);
// The stored proxy ("Http" keys unless https and "Proxy Do Not Use Common Server"), password
// deciphered. False, outputs untouched, when it is not enabled or has no host or port.
bool ReadProxySettings(QSettings& store, QString& host, int& port, QString& user, QString& password, bool https,
                       bool force);
// "http_proxy" (or "https_proxy"): false only when the variable is not set. A value of another
// shape gives an empty host and port 0.
bool GetProxyFromEnvironment(QString& host, int& port, QString& user, QString& password, bool https);

// The "Cashed Data" array under "User Preferences/Proxy"; passwords stay in their Base64 form.
void ReadCachedProxyCredentials(QSettings& store, CDispUserCachedData& document);
bool WriteCachedProxyCredentials(QSettings& store, const CDispUserCachedData& document);
QString Base64EncodeString(const QString& text);
QString Base64DecodeString(const QString& text);
// Re-stores the stored proxy passwords from plain Base64 into the cipher's form.
void ConvertStoredProxyPasswords(QSettings& store);
// The store's file becomes owner read and write only, created empty first when missing, so that a
// credential is never written into a file others can read.
bool RestrictSettingsFileAccess(QSettings& store);

bool ReadUserProxySettings(const CDispUserSettings& entry, QString& host, int& port, QString& user,
                           QString& password, bool https, bool force);
bool GetUserProxySettings(CDispProxySettings& out, CDispUser* user);
bool GetUserCachedData(CDispUserCachedData& out, CDispUser* user);

// Automatic proxy configuration; no lookup finds a proxy on this platform.
bool IsAutoConfigUrlEnabled(QSettings& store);
bool GetAutoConfigUrl(QSettings& store, QString& url);
bool IsProxyAutoConfigured(QSettings& store);
bool GetAutoConfigProxy(QSettings& store, ProxyRecord& record);
bool IsUserProxyAutoConfigured(const CDispProxySettings& document);
bool GetUserAutoConfigUrl(const CDispProxySettings& document, QString& url);
bool GetUserAutoConfigProxy(const CDispProxySettings& document, ProxyRecord& record);
bool GetProxyFromAutoConfigUrl(ProxyRecord& record, const QString& url);
