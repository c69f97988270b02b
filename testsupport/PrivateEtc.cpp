/*
 * Fills a temporary copy of /etc with the test's accounts and PAM services and binds it over /etc
 * in a private mount namespace. install() prepares the whole copy first and mounts last, so a
 * failure on the way leaves /etc as it was; the destructor takes the mount away again.
 * standardFiles() supplies a ready population whose password hashes come from openssl.
 */
#include "testsupport/PrivateEtc.h"

#include "common/CAuthHelper.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/Sandbox.h"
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
    // Last mounted, first removed. MNT_DETACH lets the unmount succeed while files under /etc are
    // still open.
    for (int i = m_mounts.size() - 1; i >= 0; --i)
        umount2(m_mounts.at(i).constData(), MNT_DETACH);
}

QString PrivateEtc::install(const EtcFiles& files)
{
    // Has to come before the mount below, which would otherwise show in the namespace the process
    // started in.
    QString failure = enterPrivateMountNamespace();
    if (!failure.isEmpty())
        return failure;
    if (!m_dir.isValid())
        return QStringLiteral("no temporary directory");

    // A copy of the whole folder, bound over it: a change to the machine's files (a replaced
    // /etc/group) cannot reach into the test, as it would through a bind of a single file.
    const QString etc = m_dir.filePath(QStringLiteral("etc"));
    failure = Sandbox::copyEtc(etc);
    if (!failure.isEmpty())
        return failure;
    const QString pamDir = etc + QStringLiteral("/pam.d");
    // Emptied so that only the services passed in exist, and the machine's own PAM setup cannot
    // decide a test's outcome.
    if (!QDir(pamDir).removeRecursively() || !QDir().mkdir(pamDir))
        return QStringLiteral("cannot empty %1").arg(pamDir);
    for (auto it = files.pamServices.constBegin(); it != files.pamServices.constEnd(); ++it)
        if (!writeFile(pamDir + QLatin1Char('/') + it.key(), it.value()))
            return QStringLiteral("cannot write the PAM service %1").arg(it.key());
    const struct {
        const char* name;
        QByteArray content;
    } plain[] = {{"passwd", files.passwd}, {"shadow", files.shadow}, {"group", files.group}};
    for (const auto& p : plain) {
        // Written anew: a link in the copy would lead to the machine's file.
        const QString file = etc + QLatin1Char('/') + QLatin1String(p.name);
        QFile::remove(file);
        if (!writeFile(file, p.content))
            return QStringLiteral("cannot write %1").arg(QLatin1String(p.name));
    }

    if (mount(QFile::encodeName(etc).constData(), "/etc", nullptr, MS_BIND, nullptr) != 0)
        return QStringLiteral("bind /etc: %1").arg(strerror(errno));
    // Recorded only after the mount succeeded, so the destructor unmounts nothing that this object
    // did not mount.
    m_mounts.append(QByteArrayLiteral("/etc"));
    return QString();
}

QByteArray PrivateEtc::hashPassword(const QByteArray& password)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")});
    if (!openssl.waitForStarted(10000))
        return QByteArray();
    // The password goes through standard input and so stays out of the process list. Closing the
    // channel tells openssl that no more follow.
    openssl.write(password + '\n');
    openssl.closeWriteChannel();
    openssl.waitForFinished(10000);
    // Empty when openssl printed nothing; trimming removes the newline that would break a shadow
    // line in two.
    return openssl.readAllStandardOutput().trimmed();
}

EtcFiles PrivateEtc::standardFiles()
{
    using namespace TestUser;
    // Kept for the life of the process: openssl picks a new salt on each run, so this spares the
    // processes and gives each call the same hashes.
    static const QByteArray hash = hashPassword(kPassword);
    static const QByteArray nonAsciiHash = hashPassword(kNonAsciiPassword);

    // The "x" in passwd sends the password check to shadow. There, root's "*" and the "!" before
    // erin's hash are no possible result of hashing, so no password matches them. bob belongs to
    // wheel only through the group id 2100 in his passwd line.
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
    // The fillers come to 7090 bytes: 10 names of 16 bytes with their comma, 90 of 17 and 300 of
    // 18. A lookup that does not enlarge its buffer never reaches frank.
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
    // A required module that cannot be loaded makes the stack fail, which gives tests a service
    // that refuses even the right password.
    f.pamServices.insert(QStringLiteral("zragent-broken"), "auth required pam_zlv_no_such_module.so\n"
                                                           "account required pam_zlv_no_such_module.so\n");
    return f;
}
