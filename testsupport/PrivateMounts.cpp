/*
 * Mounts scratch file systems over directories for the life of an object: a tmpfs, a mkfs image on
 * a loop device, such an image kept in a tmpfs too small for it, or a tmpfs filled with links to
 * the directory it covers. Constructors go through enterPrivateMountNamespace before their first
 * mount, and a failure there or later is kept as an error text. Destructors unmount with
 * MNT_DETACH, so open files do not hold them up. PrivateShortDeviceMount is built from a
 * PrivateTmpfs and a PrivateLoopMount and needs the tmpfs to outlive the loop mount.
 */
#include "testsupport/PrivateMounts.h"

#include "testsupport/KeptPaths.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QFile>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Mounts the image through a loop device that goes with the mount: the device, or empty with why
// not in `error`.
QString mountImage(const QString& image, const QByteArray& where, const QByteArray& type, bool readOnly,
                   QString* error)
{
    // losetup attaches the image to a free device and prints the device's name with a newline,
    // which has to be trimmed before mount() can use it.
    const SandboxResult losetup = runTool(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image});
    const QString device = QString::fromLocal8Bit(losetup.out.trimmed());
    if (!losetup.ok() || device.isEmpty()) {
        *error = QStringLiteral("no free loop device");
        return QString();
    }
    const bool mounted = mount(QFile::encodeName(device).constData(), where.constData(), type.constData(),
                               readOnly ? MS_RDONLY : 0, nullptr) == 0;
    // Kept now, because running losetup below may overwrite errno before the message is made.
    const int mountError = errno;
    // Detached at once: the kernel keeps a mounted device until its mount goes, which happens at
    // the latest when this process and its namespace end.
    runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    if (mounted)
        return device;
    *error = QStringLiteral("mount %1 on %2: %3").arg(device, QString::fromLocal8Bit(where), strerror(mountError));
    return QString();
}

} // namespace

// The first outcome is remembered, a failure too: later calls return it without a second unshare,
// so the objects of one program share one namespace.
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

PrivateTmpfs::PrivateTmpfs(const QByteArray& where, const QByteArray& options, const QList<QByteArray>& keptToo)
    : m_where(where)
{
    m_error = enterPrivateMountNamespace();
    if (!m_error.isEmpty())
        return;
    KeptPaths kept(where, keptToo);
    // Read before the mount: the process's working folder stays in the covered directory and does
    // not move to what is mounted over it.
    const QString cwd = QDir::currentPath();
    const char* failed = "";
    // The order matters: the kept folders are opened while they can still be reached, then
    // covered, then bound back.
    if (!kept.open(&failed))
        m_error = QStringLiteral("open %1: %2").arg(QString::fromLocal8Bit(failed), strerror(errno));
    else if (mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0)
        m_error = QStringLiteral("mount tmpfs on %1: %2").arg(QString::fromLocal8Bit(where), strerror(errno));
    else if (!kept.restore(&failed)) {
        m_error = QStringLiteral("bind back %1: %2").arg(QString::fromLocal8Bit(failed), strerror(errno));
        // Taken down here because the destructor leaves an object with an error alone.
        umount2(where.constData(), MNT_DETACH);
    }
    // The working folder, when kept, is entered again in the folder bound back.
    else if (!kept.isEmpty())
        QDir::setCurrent(cwd);
}

PrivateTmpfs::~PrivateTmpfs()
{
    if (m_error.isEmpty())
        umount2(m_where.constData(), MNT_DETACH);
}

PrivateLoopMount::PrivateLoopMount(const QString& image, const QByteArray& where, int megabytes,
                                   const QByteArray& type, bool readOnly, const QStringList& mkfsOptions)
    : m_image(image), m_where(where), m_type(type)
{
    m_error = enterPrivateMountNamespace();
    if (!m_error.isEmpty())
        return;
    QFile file(image);
    // WriteOnly empties an image that exists already; resize then sets the length without writing
    // data. 64 megabytes give 64 << 20 = 67108864 bytes, and the cast to qint64 keeps sizes of
    // 2048 and more from overflowing an int.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20)) {
        m_error = QStringLiteral("cannot make the image %1").arg(image);
        return;
    }
    file.close();
    // The ext tools need -F to accept a regular file instead of a block device; -q silences their
    // progress output. Other types get the caller's options and the image alone.
    const QStringList mkfsArgs = mkfsOptions + (type.startsWith("ext")
                                                    ? QStringList{QStringLiteral("-q"), QStringLiteral("-F"), image}
                                                    : QStringList{image});
    const SandboxResult mkfs = runTool(QStringLiteral("mkfs.") + QString::fromLatin1(type), mkfsArgs);
    if (!mkfs.ok()) {
        m_error = QStringLiteral("mkfs.%1 failed: %2").arg(QString::fromLatin1(type), QString::fromLocal8Bit(mkfs.err));
        return;
    }
    // On failure m_device stays empty and m_error is set; shrinkDisk and remount refuse to work
    // without a device.
    m_device = mountImage(image, where, type, readOnly, &m_error);
}

bool PrivateLoopMount::shrinkDisk(const QString& image, int megabytes) const
{
    QFile file(image);
    // The file is cut first, then --set-capacity makes the loop device take over the new size;
    // until then it still reports the old one.
    return !m_device.isEmpty() && file.resize(qint64(megabytes) << 20) &&
           runTool(QStringLiteral("losetup"), {QStringLiteral("--set-capacity"), m_device}).ok();
}

bool PrivateLoopMount::remount()
{
    // No MNT_DETACH here: a busy file system must make this fail, since a lazy unmount would leave
    // the old one alive while its image is mounted a second time.
    if (m_device.isEmpty() || umount2(m_where.constData(), 0) != 0)
        return false;
    // The mount that replaces the first one goes in its stead.
    QString error;
    // The old loop device went with its mount, so the image may come back on another one.
    m_device = mountImage(m_image, m_where, m_type, false, &error);
    return !m_device.isEmpty();
}

PrivateLoopMount::~PrivateLoopMount()
{
    if (m_error.isEmpty())
        umount2(m_where.constData(), MNT_DETACH);
}

PrivateShortDeviceMount::PrivateShortDeviceMount(const QString& backing, const QByteArray& where, int megabytes,
                                                 int deviceMegabytes, const QByteArray& type)
    : m_backing(backing), m_megabytes(megabytes)
{
    QDir().mkpath(backing);
    // Must be mounted before the image is made inside it. With the defaults a 128 MB image fits a
    // 16 MB tmpfs, because its unwritten parts are holes that take no room.
    m_device = std::make_unique<PrivateTmpfs>(QFile::encodeName(backing), "size=" + QByteArray::number(deviceMegabytes) + 'm');
    if (m_device->error().isEmpty())
        m_mount = std::make_unique<PrivateLoopMount>(backing + QStringLiteral("/disk.img"), where, megabytes, type);
}

QString PrivateShortDeviceMount::error() const
{
    // m_mount exists only when the tmpfs was mounted, so without it the tmpfs holds the reason.
    return m_mount ? m_mount->error() : m_device->error();
}

bool PrivateShortDeviceMount::fillDevice() const
{
    const int fd = open(QFile::encodeName(m_backing + QStringLiteral("/filler")).constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray chunk(1 << 16, 'f');
    // The last successful write may be short; the next one then fails and ends the loop with its
    // errno. The filler file stays, which keeps the device full until remountWithRoom removes it.
    while (write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

bool PrivateShortDeviceMount::remountWithRoom()
{
    if (!m_mount || !m_mount->error().isEmpty())
        return false;
    QFile::remove(m_backing + QStringLiteral("/filler"));
    // Enough for the image without holes plus 16 MB to spare: 128 gives "size=144m".
    const QByteArray room = "size=" + QByteArray::number(m_megabytes + 16) + 'm';
    // MS_REMOUNT changes the limit and keeps the files. It comes before the unmount in remount(),
    // whose write-back needs the new room.
    return mount("tmpfs", QFile::encodeName(m_backing).constData(), nullptr, MS_REMOUNT, room.constData()) == 0 &&
           m_mount->remount();
}

PrivateOverlay::PrivateOverlay(const QByteArray& where) : m_where(where)
{
    // Never removed recursively: while bound it holds the machine's own directory.
    m_original.setAutoRemove(false);
    m_error = enterPrivateMountNamespace();
    if (!m_error.isEmpty())
        return;
    const QByteArray original = QFile::encodeName(m_original.path());
    // Bound aside first: once the tmpfs covers the directory, its entries can no longer be reached
    // by their own path.
    if (!m_original.isValid() || mount(where.constData(), original.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        m_error = QStringLiteral("bind %1 aside: %2").arg(QString::fromLocal8Bit(where), strerror(errno));
        return;
    }
    m_bound = true;
    if (mount("tmpfs", where.constData(), "tmpfs", 0, "mode=0755") != 0) {
        m_error = QStringLiteral("mount tmpfs on %1: %2").arg(QString::fromLocal8Bit(where), strerror(errno));
        return;
    }
    m_covered = true;
    const QDir originalDir(m_original.path());
    // Listed from the bound copy, as the directory itself now shows an empty tmpfs. Hidden and
    // System also bring in dot files, sockets and dangling links.
    for (const QString& name : originalDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = where + '/' + QFile::encodeName(name);
        if (symlink(QFile::encodeName(originalDir.filePath(name)).constData(), link.constData()) != 0) {
            m_error = QStringLiteral("link %1: %2").arg(QString::fromLocal8Bit(link), strerror(errno));
            return;
        }
    }
}

PrivateOverlay::~PrivateOverlay()
{
    // Undone in reverse order; the two flags tell how far the constructor came, so a half-built
    // overlay is taken down too.
    if (m_covered)
        umount2(m_where.constData(), MNT_DETACH);
    const QByteArray original = QFile::encodeName(m_original.path());
    if (m_bound)
        umount2(original.constData(), MNT_DETACH);
    // rmdir removes only an empty directory, so it fails, and deletes nothing, if the bind is
    // still in place.
    rmdir(original.constData());
}
