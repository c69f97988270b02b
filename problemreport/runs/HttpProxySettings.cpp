#include "problemreport/runs/HttpProxySettings.h"

#include "common/UrlParser.h"

namespace Zolvane {

bool getHTTPProxySettings(QString& host, unsigned int& port, QString& user, QString& password, bool, bool useHttps,
                          const QString&)
{
    const char* name = useHttps ? "https_proxy" : "http_proxy";
    if (!qEnvironmentVariableIsSet(name))
        return false;
    const CUrlParser url(QString::fromUtf8(qgetenv(name)));
    host = url.host();
    port = unsigned(url.port());
    user = url.userName();
    password = url.password();
    return true;
}

bool detectHTTPProxySettings(const QString&, const QString&)
{
    return false;
}

bool getHTTPAutoProxySettingsForUrl(const QString&, QString&, unsigned int&, const QString&)
{
    return false;
}

} // namespace Zolvane
