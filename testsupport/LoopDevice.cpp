#include "testsupport/LoopDevice.h"

#include "testsupport/Tool.h"

#include <sstream>

LoopDevice::LoopDevice(const QString& file, Mode mode, Scan scan)
{
    QStringList arguments{QStringLiteral("--find"), QStringLiteral("--show")};
    if (mode == ReadOnly)
        arguments << QStringLiteral("--read-only");
    const SandboxResult result = runTool(QStringLiteral("losetup"), arguments << file);
    const QString device = QString::fromUtf8(result.out).trimmed();
    std::ostringstream why;
    if (!result.ok() || !device.startsWith(QLatin1String("/dev/loop"))) {
        why << "losetup: " << result;
        m_error = QString::fromStdString(why.str());
        return;
    }
    m_path = device;
    if (scan == NoPartitions)
        return;
    // Partitions added by hand stay on a loop device after it is detached: those of a test that
    // ended early would make the next one's fail. The kernel here does not read the tables itself.
    m_partitions = true;
    runTool(QStringLiteral("partx"), {QStringLiteral("-d"), m_path});
    const SandboxResult partx = runTool(QStringLiteral("partx"), {QStringLiteral("-a"), m_path});
    if (!partx.ok()) {
        why << "partx -a " << m_path.toStdString() << ": " << partx;
        m_error = QString::fromStdString(why.str());
    }
}

LoopDevice::~LoopDevice()
{
    if (m_partitions)
        runTool(QStringLiteral("partx"), {QStringLiteral("-d"), m_path});
    if (!m_path.isEmpty())
        runTool(QStringLiteral("losetup"), {QStringLiteral("--detach"), m_path});
}
