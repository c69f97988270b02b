// The updater's proxy: chosen once at construction, credentials supplied on every proxy challenge.

#include "updater/CUpdater.h"

#include "common/Logger.h"
#include "common/SecretMask.h"
#include "http/CHttpClient.h"
#include "updater/ProxySettings.h"
#include "updater/Secrets.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"
#include "ZolvaneObjects/CDispUserCachedData.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QSettings>
#include <QUrl>

namespace {
// Chooses the proxy for the HTTP client and answers the proxy's requests for credentials. The
// choice takes the first source that yields a proxy, and the client is left untouched if none
// does. A challenge is met first with the pair cached for that host, then with a password typed
// for the user given in the options. If neither can answer, the transfer is aborted and the run
// ends with an error code. The updater's state is parked during a challenge and restored once an
// answer is given.
const char* const LOG_CATEGORY = "patchwarden";
const int DEFAULT_PROXY_PORT = 3128;

// Lets the log tell whether a password is present without showing it.
const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

struct ProxyOption {
    QString host;
    QString user;
    QString password;
};

// A --proxy-server value is a host name; one given as a URL contributes its host, and the user
// name and password it carries.
ProxyOption ParseProxyOption(const QString& value)
{
    if (!value.contains(QLatin1String("://")))
        return {value, QString(), QString()};
    const QUrl url(value);
    if (url.host().isEmpty())
        return {value, QString(), QString()};
    return {url.host(), url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)};
}
} // namespace

// The command line wins over the other sources. During a product installation the environment
// comes next; otherwise the settings store does, and the environment is asked only if the store
// has no proxy.
void CUpdater::LoadProxyPreferences()
{
    QString host, user, password;
    int port = 0;
    bool found = false;
    if (m_options.hasProxyServer) {
        const ProxyOption option = ParseProxyOption(m_options.proxyServer);
        host = option.host;
        user = option.user;
        password = option.password;
        bool ok = false;
        const uint value = m_options.proxyPort.toUInt(&ok, 10);
        // A missing, non-numeric or zero port falls back to the default: "8080" gives 8080, while
        // "abc" and "0" both give 3128.
        port = ok && value != 0 ? int(value) : DEFAULT_PROXY_PORT;
        found = true;
    } else if (m_options.updateDuringInstallation) {
        found = GetProxyFromEnvironment(host, port, user, password, false);
    } else {
        QSettings store;
        found = ReadProxySettings(store, host, port, user, password, false, false) ||
                GetProxyFromEnvironment(host, port, user, password, false);
    }
    if (!found)
        return;
    ZLV_LOG(3, LOG_CATEGORY, "Proxy : server(%s) port(%d) user(%s) pwd(%s)", qPrintable(maskUrlPassword(host)), port,
            qPrintable(user), YesNo(!password.isEmpty()));
    if (!password.isEmpty())
        HoldSecrets();
    m_pHttp->setProxy(host, port, user, password);
}

// The host name must match exactly and the first matching entry wins. On false, user and password
// keep the values the caller passed in.
bool CUpdater::LoadCachedProxyCredentials(const QString& proxyHost, QString& user, QString& password)
{
    if (m_options.updateDuringInstallation)
        return false;
    QSettings store;
    CDispUserCachedData cached;
    ReadCachedProxyCredentials(store, cached);
    for (const CDispUserCachedPasword* entry : cached.m_lstUserCachedPasword) {
        if (entry->getProxyServerName() == proxyHost) {
            user = entry->getProxyServerUser();
            password = Base64DecodeString(entry->getProxyServerPassword());
            return true;
        }
    }
    return false;
}

// The list is read whole, changed and written back whole, so entries for other hosts survive. Each
// entry matching the host is updated; a new one is appended only if none matched.
void CUpdater::SaveCachedProxyCredentials(const QString& proxyHost, const QString& user, const QString& password)
{
    if (m_options.updateDuringInstallation)
        return;
    QSettings store;
    CDispUserCachedData cached;
    ReadCachedProxyCredentials(store, cached);
    const QString encoded = Base64EncodeString(password);
    bool matched = false;
    for (CDispUserCachedPasword* entry : cached.m_lstUserCachedPasword) {
        if (entry->getProxyServerName() == proxyHost) {
            entry->setProxyServerUser(user);
            entry->setProxyServerPassword(encoded);
            matched = true;
        }
    }
    if (!matched) {
        auto* entry = new CDispUserCachedPasword();
        entry->setProxyServerName(proxyHost);
        entry->setProxyServerUser(user);
        entry->setProxyServerPassword(encoded);
        cached.m_lstUserCachedPasword.append(entry);
    }
    // Owner-only before the credential is written, not after.
    if (!RestrictSettingsFileAccess(store)) {
        PrintError("Can not restrict access to %s; proxy credentials are not cached.", qPrintable(store.fileName()));
        return;
    }
    WriteCachedProxyCredentials(store, cached);
    store.sync();
    // The sync is what writes the file and may create it, so the restriction is applied once more
    // afterwards.
    RestrictSettingsFileAccess(store);
}

// Either fills in the authenticator and returns, which lets the request go on, or cancels the
// transfer and ends the run. The proxy may challenge again after a wrong answer, so the method
// relies on members to remember what was already tried.
void CUpdater::ProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* auth)
{
    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d, Proxy auth : server(%s) port(%d) user(%s) pwd(%s)", m_nState,
            qPrintable(maskUrlPassword(proxy.hostName())), int(proxy.port()), qPrintable(auth->user()),
            YesNo(!auth->password().isEmpty()));
    const int savedState = m_nState;
    // No step handles it: a timer that fires while the user types does nothing.
    m_nState = UpdaterState::ProxyAuthentication;

    QString user, password;
    if (LoadCachedProxyCredentials(proxy.hostName(), user, password)) {
        ZLV_LOG(3, LOG_CATEGORY, "qsUser = %s, qsPassword = %s", qPrintable(user), YesNo(!password.isEmpty()));
        // The same pair already in the authenticator was refused: it is not offered again.
        if (!user.isEmpty() && !(auth->user() == user && auth->password() == password)) {
            HoldSecrets();
            CHttpClient::answerChallenge(auth, user, password);
            m_nState = savedState;
            return;
        }
    }

    // From here on a cached user no longer counts: the typed password belongs to the user from the
    // options.
    user = m_options.proxyAuthUser;
    ZLV_LOG(3, LOG_CATEGORY, "qsUser = %s, try number = %d", qPrintable(user), m_nProxyTryCount);
    // A challenge that follows a typed password is the proxy's answer to it.
    const bool refused = m_bTypedPasswordSent && !user.isEmpty() && auth->user() == user && !auth->password().isEmpty();
    // Cleared on reaching this point, so one typed password is reported as refused at most once.
    // It is set again only when another one is sent.
    m_bTypedPasswordSent = false;
    if (refused)
        PrintError("The proxy %s refused the password of the proxy user %s.", qPrintable(maskUrlPassword(proxy.hostName())),
                   qPrintable(user));
    if (user.isEmpty()) {
        PrintError("The proxy %s asks for a user name and password: none is cached for it, and no proxy user is given "
                   "(-pu).",
                   qPrintable(maskUrlPassword(proxy.hostName())));
    } else if (m_nProxyTryCount <= 0) {
        PrintError("No password is asked for the proxy user %s: the proxy try count (-pc) allows %d, and none is left.",
                   qPrintable(user), m_options.proxyTryCount);
    } else {
        // Typing the password is no lost connection.
        m_connectionTimer.stop();
        HoldSecrets();
        bool inputEnded = false;
        const QString typed = ReadPasswordFromTerminal(&inputEnded);
        StartWatchdog();
        // Each read uses up one try. Starting from 2, two passwords can be typed, and a third
        // challenge finds 0 and ends the run without asking.
        --m_nProxyTryCount;
        if (!inputEnded) {
            CHttpClient::answerChallenge(auth, user, typed);
            m_bTypedPasswordSent = true;
            m_nState = savedState;
            return;
        }
        // Cron, a unit or a closed pipe: nothing more will come, and asking again changes nothing.
        m_nProxyTryCount = 0;
        if (!refused)
            PrintError("No password for the proxy user %s: standard input ended without one.", qPrintable(user));
    }

    // Set before the abort, so that code running because of it already sees the run as canceled.
    m_bCanceled = true;
    m_pHttp->abort();
    ShowMessage(true, tr("Proxy authentication failed."), tr("Contact the Zolvane support team for assistance."));
    FinishWithCode(UpdaterExitCode::ProxyAuthenticationFailed);
}
