#include "testsupport/PrivateMounts.h"

#include "testsupport/Tool.h"

#include <QFile>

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

PrivateLoopMount::PrivateLoopMount(const QString& image, const QByteArray& where, int megabytes,
                                   const QByteArray& type, bool readOnly)
    : m_where(where)
{
    m_error = enterPrivateMountNamespace();
    if (!m_error.isEmpty())
        return;
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20)) {
        m_error = QStringLiteral("cannot make the image %1").arg(image);
        return;
    }
    file.close();
    const QStringList mkfsArgs = type.startsWith("ext") ? QStringList{QStringLiteral("-q"), QStringLiteral("-F"), image}
                                                         : QStringList{image};
    const SandboxResult mkfs = runTool(QStringLiteral("mkfs.") + QString::fromLatin1(type), mkfsArgs);
    if (!mkfs.ok()) {
        m_error = QStringLiteral("mkfs.%1 failed: %2").arg(QString::fromLatin1(type), QString::fromLocal8Bit(mkfs.err));
        return;
    }
    const SandboxResult losetup = runTool(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image});
    const QString device = QString::fromLocal8Bit(losetup.out.trimmed());
    if (!losetup.ok() || device.isEmpty()) {
        m_error = QStringLiteral("no free loop device");
        return;
    }
    const bool mounted = mount(QFile::encodeName(device).constData(), where.constData(), type.constData(),
                               readOnly ? MS_RDONLY : 0, nullptr) == 0;
    const int mountError = errno;
    // Detached at once: the kernel keeps a mounted device until its mount goes, which happens at
    // the latest when this process and its namespace end.
    runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    if (!mounted)
        m_error = QStringLiteral("mount %1 on %2: %3").arg(device, QString::fromLocal8Bit(where), strerror(mountError));
    else
        m_device = device;
}

PrivateLoopMount::~PrivateLoopMount()
{
    if (m_error.isEmpty())
        umount2(m_where.constData(), MNT_DETACH);
}
