#pragma once
// A loop device on a file for the life of the object (losetup --find --show), detached at the
// end. Needs root; isValid tells whether the device was made, error why not.
//
//     LoopDevice loop(image, LoopDevice::ReadOnly);
//     ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());

#include <QString>

class LoopDevice {
public:
    enum Mode { ReadWrite, ReadOnly };
    // Partitions: the partition devices of the file's table (/dev/loopNp1 ...) are made, after
    // those that an earlier user of the number left are taken away, and go with the loop device.
    enum Scan { NoPartitions, Partitions };

    explicit LoopDevice(const QString& file, Mode mode = ReadOnly, Scan scan = NoPartitions);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool isValid() const { return !m_path.isEmpty() && m_error.isEmpty(); }
    // "/dev/loopN"; empty when no device was made.
    const QString& path() const { return m_path; }
    const QString& error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    bool m_partitions = false;
};
