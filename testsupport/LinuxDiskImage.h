#pragma once
// A 64 MiB disk image of a small Linux computer, made by the real tools: an MBR table by sfdisk
// with a primary ext4 partition (1, label "root") that holds a system with a boot loader, an
// extended partition (2) and a logical ext4 partition (5, label "data") that holds a system
// without one. Each file system is made by mkfs.ext4 -d from a small tree and written at its
// partition's place. What sfdisk -J and dumpe2fs -h say of them is kept as the truth.
//
//     LinuxDiskImage disk(dir.path());
//     ASSERT_TRUE(disk.error().isEmpty()) << qPrintable(disk.error());

#include <QList>
#include <QString>

class LinuxDiskImage {
public:
    struct Partition {
        quint32 number = 0;
        quint64 start = 0;      // bytes from the disk's start (sfdisk -J)
        quint64 size = 0;       // bytes (sfdisk -J)
        quint64 fsTotal = 0;    // block count x block size (dumpe2fs -h)
        quint64 fsFree = 0;     // free blocks x block size (dumpe2fs -h)
        quint64 fsUsed() const { return fsTotal - fsFree; }
    };

    static constexpr quint64 kSize = 64ull << 20;
    // PRETTY_NAME of partition 1's system; NAME and VERSION of partition 5's.
    static const char kRootSystem[];
    static const char kDataSystem[];

    explicit LinuxDiskImage(const QString& dir);

    const QString& error() const { return m_error; }
    const QString& path() const { return m_path; }
    // The ext4 partitions 1 and 5, in that order.
    const QList<Partition>& partitions() const { return m_partitions; }

private:
    bool build(const QString& dir);

    QString m_path;
    QString m_error;
    QList<Partition> m_partitions;
};
