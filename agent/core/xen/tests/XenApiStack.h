#pragma once
// The XenServer management API on this host as the Xen sources reach it: nginx with TLS on
// 127.0.0.1:443 ("https://localhost") in front of the python XML-RPC peer on a VM table, both in
// a private network namespace that the calling thread enters for the object's life. Needs root.
//
//     XenApiStack stack;
//     ASSERT_TRUE(stack.start(table)) << qPrintable(stack.error());

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "testsupport/PrivateNetns.h"
#include "testsupport/peers/NginxServer.h"

class XenApiStack {
public:
    XenApiStack();
    ~XenApiStack();

    // The peer on the table and nginx (both started anew on each call) with a certificate for `serverName`, signed by caFile().
    // `tlsDirectives` go into nginx's server block ("ssl_ciphers AES128-SHA;").
    bool start(const QJsonObject& table, const QString& serverName = QStringLiteral("localhost"),
               const QString& tlsDirectives = QString());
    QString error() const { return m_error; }

    // The authority that signed the server's certificate, and one that did not.
    QString caFile() const { return m_caFile; }
    QString otherCaFile() const { return m_otherCaFile; }
    // The calls the peer received, in order: {"method", "args"[, "session": "invalid"]}.
    QJsonArray journal() const;
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    PrivateNetns m_netns;
    std::unique_ptr<NginxServer> m_nginx;
    QProcess m_peer;
    QString m_caFile;
    QString m_otherCaFile;
    QString m_error;
};
