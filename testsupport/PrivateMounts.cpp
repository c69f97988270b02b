#include "testsupport/PrivateMounts.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

QString enterPrivateMountNamespace()
{
    static QString failure;
    static bool entered = false;
    if (entered)
        return failure;
    entered = true;
    if (geteuid() != 0)
        failure = QStringLiteral("needs root");
    else if (unshare(CLONE_NEWNS) != 0)
        failure = QStringLiteral("unshare: %1").arg(strerror(errno));
    // Without this, mounts would propagate back into the host's namespace.
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failure = QStringLiteral("make / private: %1").arg(strerror(errno));
    return failure;
}

PrivateTmpfs::PrivateTmpfs(const QByteArray& where, const QByteArray& options) : m_where(where)
{
    m_error = enterPrivateMountNamespace();
    if (m_error.isEmpty() && mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0)
        m_error = QStringLiteral("mount tmpfs on %1: %2").arg(QString::fromLocal8Bit(where), strerror(errno));
}

PrivateTmpfs::~PrivateTmpfs()
{
    if (m_error.isEmpty())
        umount2(m_where.constData(), MNT_DETACH);
}
