#include "platform/sysutils/PowerBattery.h"

#include "common/HostRoot.h"
#include "common/Logger.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>


namespace {

const char kLog[] = "SysUtils";

// An attribute of a supply: its first line, read in one capped read (sysfs reports no size).
QByteArray attribute(const QString& supply, const char* name)
{
    QFile file(supply + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    QByteArray text = file.read(256);
    const int eol = text.indexOf('\n');
    if (eol >= 0)
        text.truncate(eol);
    return text.trimmed();
}

} // namespace

namespace Utils {

err_status_t GetPowerBatteryStatus(bool& onExternalPower)
{
    onExternalPower = false;
    const QString root = QFile::decodeName(hostFilePath("/sys/class/power_supply"));
    QDir dir(root);
    if (!dir.exists()) {
        // No supply class at all: nothing runs on a battery.
        onExternalPower = true;
        return Global::ErrorSuccess;
    }
    if (!dir.isReadable()) {
        ZLV_LOG(0, kLog, "Can't list the power supplies in '%s'", qUtf8Printable(root));
        return Global::ErrorFailed;
    }
    bool battery = false;
    bool external = false;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        const QString supply = dir.filePath(name);
        const QByteArray type = attribute(supply, "type");
        if (type == "Battery") {
            // A device's battery (a mouse, a headset) says so; the computer's own says nothing
            // or "System".
            if (attribute(supply, "scope") != "Device")
                battery = true;
        } else if (!type.isEmpty() && attribute(supply, "online") == "1") {
            external = true;
        }
    }
    onExternalPower = external || !battery;
    return Global::ErrorSuccess;
}

} // namespace Utils
