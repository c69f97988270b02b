/*
 * Slows reads of one block device by making a child of the process's own blkio control group and
 * writing a byte rate into it. Threads join by having their ids written to the group's tasks file,
 * and the counters are read back from its statistics files. The destructor moves the threads to
 * the parent group, since a group with members cannot be removed.
 */
#include "testsupport/ReadThrottle.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char kHierarchy[] = "/sys/fs/cgroup/blkio";

bool writeText(const QString& path, const QByteArray& text)
{
    // Unbuffered, so the text reaches the kernel in one write and a refusal shows in that write's
    // result.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(text) == text.size();
}

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The blkio group of this process, from /proc/self/cgroup ("7:blkio:/some/group").
QString ownGroup()
{
    // The second field may name several controllers, as in "4:cpu,cpuacct:/", so it is split at
    // commas. No blkio line gives an empty string, which the constructor reports as an error.
    for (const QByteArray& line : readText(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() == 3 && fields[1].split(',').contains("blkio"))
            return QString::fromLocal8Bit(fields[2]);
    }
    return QString();
}

} // namespace

ReadThrottle::ReadThrottle(const QString& device, quint64 bytesPerSecond)
{
    struct stat st;
    if (stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        m_error = QStringLiteral("%1 is no block device").arg(device);
        return;
    }
    // st_rdev is the number of the device the node stands for; st_dev would be that of the file
    // system holding the node.
    m_device = QStringLiteral("%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    const QString group = ownGroup();
    m_parent = QString::fromLatin1(kHierarchy) + group;
    if (group.isEmpty() || !QFile::exists(m_parent + QStringLiteral("/blkio.throttle.read_bps_device"))) {
        m_error = QStringLiteral("no blkio control group with read throttling at %1").arg(m_parent);
        return;
    }
    static std::atomic<int> count{0};
    // The process id and a counter keep the names of several throttles apart.
    const QString dir =
        m_parent + QStringLiteral("/zlv-read-throttle-%1-%2").arg(getpid()).arg(count.fetch_add(1));
    if (!QDir().mkdir(dir)) {
        m_error = QStringLiteral("cannot make the control group %1").arg(dir);
        return;
    }
    // Set only once the group exists and before the limit is written, so the destructor removes
    // the group even when the limit is refused.
    m_dir = dir;
    if (!writeText(m_dir + QStringLiteral("/blkio.throttle.read_bps_device"),
                   QStringLiteral("%1 %2").arg(m_device).arg(bytesPerSecond).toLatin1()))
        m_error = QStringLiteral("cannot throttle %1 in %2").arg(device, m_dir);
}

ReadThrottle::~ReadThrottle()
{
    if (m_dir.isEmpty())
        return;
    // Its threads go back (those that ended are gone from the list); a thread still in a read moves
    // too, and the empty group can then go.
    QElapsedTimer clock;
    clock.start();
    do {
        // The list is read again on each round, because a member may have started another thread
        // meanwhile. The tasks file takes one id per write.
        for (const QByteArray& task : readText(m_dir + QStringLiteral("/tasks")).split('\n'))
            if (!task.trimmed().isEmpty())
                writeText(m_parent + QStringLiteral("/tasks"), task.trimmed());
        if (rmdir(QFile::encodeName(m_dir).constData()) == 0)
            return;
        // After ten seconds of retries the group is left behind, so that a test cannot hang here.
        QThread::msleep(50);
    } while (clock.elapsed() < 10000);
}

bool ReadThrottle::addCurrentThread()
{
    // The tasks file takes thread ids; the process id would move the main thread instead.
    return isValid() && writeText(m_dir + QStringLiteral("/tasks"), QByteArray::number(qint64(syscall(SYS_gettid))));
}

QString ReadThrottle::processesFile() const
{
    return m_dir + QStringLiteral("/cgroup.procs");
}

quint64 ReadThrottle::readStat(const char* file) const
{
    // "7:2 Read 12288" among the device's lines.
    for (const QByteArray& line : readText(m_dir + QLatin1Char('/') + QLatin1String(file)).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // For device "7:2" the line "7:2 Read 12288" gives 12288. Lines of other devices or
        // operations are passed over, and no matching line counts as 0.
        if (fields.size() == 3 && fields[0] == m_device.toLatin1() && fields[1] == "Read")
            return fields[2].toULongLong();
    }
    return 0;
}

quint64 ReadThrottle::bytesRead() const
{
    return readStat("blkio.throttle.io_service_bytes");
}

quint64 ReadThrottle::readsDone() const
{
    return readStat("blkio.throttle.io_serviced");
}
