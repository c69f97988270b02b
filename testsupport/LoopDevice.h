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

    explicit LoopDevice(const QString& file, Mode mode = ReadOnly);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    // "/dev/loopN"; empty when no device was made.
    const QString& path() const { return m_path; }
    const QString& error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
};
