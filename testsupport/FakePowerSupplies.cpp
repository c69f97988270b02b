/*
 * Builds the tree in a temporary folder, then points the host root at it.
 */
#include "testsupport/FakePowerSupplies.h"

#include "testsupport/TestFiles.h"

#include "common/HostRoot.h"

#include <QDir>

FakePowerSupplies::FakePowerSupplies(bool mainsOnline)
{
    const QString supplies = m_root.filePath(QStringLiteral("sys/class/power_supply"));
    const QString battery = supplies + QStringLiteral("/BAT0");
    m_mains = supplies + QStringLiteral("/AC");
    // The chain stops at the first failure; folders must precede their files.
    m_valid = m_root.isValid() && QDir().mkpath(battery) && QDir().mkpath(m_mains) &&
              writeFile(battery + QStringLiteral("/type"), "Battery\n") &&
              writeFile(battery + QStringLiteral("/status"), "Discharging\n") &&
              writeFile(m_mains + QStringLiteral("/type"), "Mains\n") && setMainsOnline(mainsOnline);
    // Set even when building failed, so callers check isValid first.
    setHostRoot(m_root.path());
}

FakePowerSupplies::~FakePowerSupplies()
{
    // Resets to an empty root, not the previous one, so these objects must not nest.
    setHostRoot(QString());
}

bool FakePowerSupplies::setMainsOnline(bool online)
{
    return writeFile(m_mains + QStringLiteral("/online"), online ? "1\n" : "0\n");
}
