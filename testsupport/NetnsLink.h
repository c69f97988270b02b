#pragma once
// Two private network namespaces joined by a veth pair, for tests that broadcast or bind fixed
// ports: the calling thread enters the near one for the object's life (sockets it opens, and
// programs it starts, live there); a child process holds the far one, which the programs a test
// runs through farCommand() enter. The host's network is not touched; everything goes with the object.
//
//     ZLV_SKIP_UNLESS_SANDBOX();
//     NetnsLink link;
//     ASSERT_TRUE(link.error().isEmpty()) << qPrintable(link.error());
//     peer.start(arguments, link.farPrefix());

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>

class NetnsLink {
public:
    NetnsLink();
    ~NetnsLink();
    NetnsLink(const NetnsLink&) = delete;
    NetnsLink& operator=(const NetnsLink&) = delete;

    // Empty when both namespaces and the link are up.
    QString error() const { return m_error; }

    static QString nearInterface() { return QStringLiteral("zlv-near"); }
    static QString farInterface() { return QStringLiteral("zlv-far"); }
    static QHostAddress nearAddress() { return QHostAddress(QStringLiteral("10.213.0.1")); }
    static QHostAddress farAddress() { return QHostAddress(QStringLiteral("10.213.0.2")); }
    static QHostAddress broadcastAddress() { return QHostAddress(QStringLiteral("10.213.0.255")); }

    // nsenter into the far namespace, then the program: argv for QProcess (the first is the program).
    QStringList farCommand(const QString& program, const QStringList& arguments) const;
    // The same without the program: put in front of any command line.
    QStringList farPrefix() const;

private:
    bool setUp();
    bool run(const QStringList& argv);

    QString m_error;
    int m_homeFd = -1;
    QProcess m_holder;
};
