#pragma once
// The proxy of the report server, from the environment ("https_proxy" for an HTTPS address,
// "http_proxy" otherwise). The automatic-detection entry points find nothing on this platform.

#include <QString>
#include <QThread>

namespace Zolvane {

// true when the variable is set; host, port, user and password come from its URL (empty and 0
// where it gives none or does not parse). The unnamed arguments are not read.
bool getHTTPProxySettings(QString& host, unsigned int& port, QString& user, QString& password, bool, bool useHttps,
                          const QString&);

bool detectHTTPProxySettings(const QString&, const QString&);
bool getHTTPAutoProxySettingsForUrl(const QString&, QString&, unsigned int&, const QString&);

class CInitAutoProxyThread : public QThread {
protected:
    void run() override {}
};

} // namespace Zolvane
