#pragma once
// A block device made slow for the threads a test puts in: a control group of the cgroup v1 blkio
// hierarchy of its own, whose reads of the device are held to a number of bytes a second
// (blkio.throttle.read_bps_device). Its reads really wait in the kernel, as those of a failing or
// far disk do, and nobody can interrupt them. The group goes at the end, its threads back in the
// group they came from. Needs root and the hierarchy at /sys/fs/cgroup/blkio.
//
//     ReadThrottle slow(loop.path(), 4096);
//     ASSERT_TRUE(slow.isValid()) << qPrintable(slow.error());
//     slow.addCurrentThread();   // and the threads it starts from now on

#include <QString>
#include <QStringList>

class ReadThrottle {
public:
    ReadThrottle(const QString& device, quint64 bytesPerSecond);
    ~ReadThrottle();
    ReadThrottle(const ReadThrottle&) = delete;
    ReadThrottle& operator=(const ReadThrottle&) = delete;

    bool isValid() const { return !m_dir.isEmpty() && m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    // The calling thread joins, and the threads it starts later are born in the group.
    bool addCurrentThread();
    // The group's file that takes a whole process ("echo $$ > FILE" joins a shell and what it runs).
    QString processesFile() const;
    // What the group's threads have read of the device so far: bytes, and read requests.
    quint64 bytesRead() const;
    quint64 readsDone() const;

private:
    quint64 readStat(const char* file) const;

    QString m_device;        // "MAJOR:MINOR"
    QString m_parent;        // the group the test came from
    QString m_dir;
    QString m_error;
};
