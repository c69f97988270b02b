#pragma once
// Users, groups, shadow entries and PAM services seen by this test process alone: a private copy
// of /etc holding them is bind-mounted over /etc inside a private mount namespace, so the host's
// /etc never changes and a change to it never reaches the test.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

struct EtcFiles {
    QByteArray passwd;
    QByteArray shadow;
    QByteArray group;
    QMap<QString, QByteArray> pamServices;   // file name under /etc/pam.d -> content
};

// The population most tests share.
namespace TestUser {
constexpr uid_t alice = 2001;   // listed in "wheel" and in "staff"; password kPassword
constexpr uid_t bob = 2002;     // primary group "wheel", listed nowhere
constexpr uid_t carol = 2003;   // password kNonAsciiPassword
constexpr uid_t dave = 2004;    // account expired, password kPassword
constexpr uid_t erin = 2005;    // password locked
constexpr uid_t frank = 2006;   // listed last in a large "admin" group
constexpr uid_t grace = 2007;   // listed in "root"
constexpr gid_t wheel = 2100;
constexpr gid_t staff = 2102;
extern const char* const kPassword;
extern const char* const kNonAsciiPassword;   // UTF-8
} // namespace TestUser

class PrivateEtc {
public:
    PrivateEtc() = default;
    ~PrivateEtc();

    // Empty on success, else why the files could not be put in place (the caller skips).
    QString install(const EtcFiles& files);

    static EtcFiles standardFiles();
    // SHA-512 crypt hash made by openssl.
    static QByteArray hashPassword(const QByteArray& password);

private:
    PrivateEtc(const PrivateEtc&) = delete;
    PrivateEtc& operator=(const PrivateEtc&) = delete;

    QTemporaryDir m_dir;
    QList<QByteArray> m_mounts;
};
