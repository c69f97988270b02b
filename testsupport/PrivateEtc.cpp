#include "testsupport/PrivateEtc.h"

#include "common/CAuthHelper.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

namespace TestUser {
const char* const kPassword = "s3cret";
const char* const kNonAsciiPassword = "p\xc3\xa4sswort\xe2\x82\xac";
} // namespace TestUser

PrivateEtc::~PrivateEtc()
{
    for (int i = m_mounts.size() - 1; i >= 0; --i)
        umount2(m_mounts.at(i).constData(), MNT_DETACH);
}

QString PrivateEtc::install(const EtcFiles& files)
{
    QString failure = enterPrivateMountNamespace();
    if (!failure.isEmpty())
        return failure;
    if (!m_dir.isValid())
        return QStringLiteral("no temporary directory");

    const QString pamDir = m_dir.filePath(QStringLiteral("pam.d"));
    QDir().mkdir(pamDir);
    for (auto it = files.pamServices.constBegin(); it != files.pamServices.constEnd(); ++it)
        if (!writeFile(pamDir + QLatin1Char('/') + it.key(), it.value()))
            return QStringLiteral("cannot write the PAM service %1").arg(it.key());

    const struct {
        const char* target;
        QByteArray content;
    } plain[] = {{"/etc/passwd", files.passwd}, {"/etc/shadow", files.shadow}, {"/etc/group", files.group}};
    QList<QPair<QString, QByteArray>> binds;
    for (const auto& p : plain) {
        const QString source = m_dir.filePath(QFileInfo(QString::fromLatin1(p.target)).fileName());
        if (!writeFile(source, p.content))
            return QStringLiteral("cannot write %1").arg(source);
        binds.append({source, QByteArray(p.target)});
    }
    binds.append({pamDir, QByteArrayLiteral("/etc/pam.d")});

    for (const auto& b : binds) {
        if (mount(QFile::encodeName(b.first).constData(), b.second.constData(), nullptr, MS_BIND, nullptr) != 0)
            return QStringLiteral("bind %1: %2").arg(QString::fromLatin1(b.second), strerror(errno));
        m_mounts.append(b.second);
    }
    return QString();
}

QByteArray PrivateEtc::hashPassword(const QByteArray& password)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")});
    if (!openssl.waitForStarted(10000))
        return QByteArray();
    openssl.write(password + '\n');
    openssl.closeWriteChannel();
    openssl.waitForFinished(10000);
    return openssl.readAllStandardOutput().trimmed();
}

EtcFiles PrivateEtc::standardFiles()
{
    using namespace TestUser;
    static const QByteArray hash = hashPassword(kPassword);
    static const QByteArray nonAsciiHash = hashPassword(kNonAsciiPassword);

    EtcFiles f;
    f.passwd = "root:x:0:0:root:/root:/bin/sh\n"
               "alice:x:2001:2001::/home/alice:/bin/sh\n"
               "bob:x:2002:2100::/home/bob:/bin/sh\n"
               "carol:x:2003:2003::/home/carol:/bin/sh\n"
               "dave:x:2004:2004::/home/dave:/bin/sh\n"
               "erin:x:2005:2005::/home/erin:/bin/sh\n"
               "frank:x:2006:2006::/home/frank:/bin/sh\n"
               "grace:x:2007:2007::/home/grace:/bin/sh\n";
    // Field 8 of dave's line: the account expired on day 1 of 1970.
    f.shadow = "root:*:19000:0:99999:7:::\n"
               "alice:" + hash + ":19000:0:99999:7:::\n"
               "bob:" + hash + ":19000:0:99999:7:::\n"
               "carol:" + nonAsciiHash + ":19000:0:99999:7:::\n"
               "dave:" + hash + ":19000:0:99999:7::1:\n"
               "erin:!" + hash + ":19000:0:99999:7:::\n"
               "frank:" + hash + ":19000:0:99999:7:::\n"
               "grace:" + hash + ":19000:0:99999:7:::\n";
    // "admin" outgrows a 4096-byte record buffer before frank appears in it.
    QByteArray admins;
    for (int i = 0; i < 400; ++i)
        admins += "filler_member_" + QByteArray::number(i) + ',';
    admins += "frank";
    f.group = "root:x:0:grace\n"
              "wheel:x:2100:alice\n"
              "admin:x:2101:" + admins + "\n"
              "staff:x:2102:alice\n"
              "alice:x:2001:\n"
              "carol:x:2003:\n"
              "dave:x:2004:\n"
              "erin:x:2005:\n"
              "frank:x:2006:\n"
              "grace:x:2007:\n";
    // nodelay: a refused password would otherwise cost two seconds per case.
    const QByteArray unixStack = "auth required pam_unix.so nodelay\n"
                                 "account required pam_unix.so\n";
    f.pamServices.insert(QStringLiteral("zragent"), unixStack);
    f.pamServices.insert(QString::fromLatin1(CAuth::s_defaultPamService), unixStack);
    f.pamServices.insert(QStringLiteral("zragent-broken"), "auth required pam_zlv_no_such_module.so\n"
                                                           "account required pam_zlv_no_such_module.so\n");
    return f;
}
