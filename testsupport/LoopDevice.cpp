#include "testsupport/LoopDevice.h"

#include "testsupport/Tool.h"

#include <sstream>

LoopDevice::LoopDevice(const QString& file, Mode mode)
{
    QStringList arguments{QStringLiteral("--find"), QStringLiteral("--show")};
    if (mode == ReadOnly)
        arguments << QStringLiteral("--read-only");
    const SandboxResult result = runTool(QStringLiteral("losetup"), arguments << file);
    const QString device = QString::fromUtf8(result.out).trimmed();
    if (result.ok() && device.startsWith(QLatin1String("/dev/loop"))) {
        m_path = device;
        return;
    }
    std::ostringstream why;
    why << "losetup: " << result;
    m_error = QString::fromStdString(why.str());
}

LoopDevice::~LoopDevice()
{
    if (isValid())
        runTool(QStringLiteral("losetup"), {QStringLiteral("--detach"), m_path});
}
