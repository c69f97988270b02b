/*
 * Reads a libvirt domain XML text into a VM configuration. Both numbers and the devices element
 * must be found before anything is stored. Memory, processor count and the hvm flag are then set,
 * followed by the disks and the network adapters in document order. A disk that cannot be used
 * ends the reading with false, while devices that do not matter here are logged and passed over.
 */
#include "agent/core/xen/XenDomainDescription.h"

#include <QDomDocument>

#include "agent/core/xen/XenVmProvider.h"
#include "common/Logger.h"
#include "platform/agentmodel/CVmConfiguration.h"

namespace {

const char kLog[] = "AgentCore";
constexpr auto kBridgeAdapter = ZNA_BRIDGED;
constexpr auto kOtherAdapter = ZNA_HOST_ONLY;

// False when the disk makes the whole description fail; a skipped one is true.
bool readDisk(const QDomElement& disk, const QString& text, CVmHardware& hardware)
{
    if (!disk.hasAttribute(QStringLiteral("device"))) {
        ZLV_LOG(3, kLog, "no device - skip");
        return true;
    }
    const QString device = disk.attribute(QStringLiteral("device"));
    if (device != QLatin1String("disk")) {
        ZLV_LOG(3, kLog, "device not disk: %s", qUtf8Printable(device));
        return true;
    }
    // The device kind was checked first, so a CD drive without a medium is skipped above, while a
    // hard disk without a source fails the whole description.
    const QDomElement source = disk.firstChildElement(QStringLiteral("source"));
    if (source.isNull()) {
        ZLV_LOG(3, kLog, "No source: %s", qUtf8Printable(text));
        return false;
    }
    // An image file is named by "file", a block device by "dev"; "file" wins when both are
    // present.
    const bool hasFile = source.hasAttribute(QStringLiteral("file"));
    if (!hasFile && !source.hasAttribute(QStringLiteral("dev"))) {
        ZLV_LOG(3, kLog, "No file: %s", qUtf8Printable(text));
        return false;
    }
    const QString path = source.attribute(hasFile ? QStringLiteral("file") : QStringLiteral("dev"));
    ZLV_LOG(0, kLog, "found disk '%s'", qUtf8Printable(path));
    auto* hardDisk = new CVmHardDisk;
    hardDisk->setSystemName(path);
    hardware.addHardDisk(hardDisk);
    return true;
}

// The decimal number of a child element of the root; false after a log line naming it.
bool readNumber(const QDomElement& root, const char* name, const QString& text, qint32* value)
{
    // Looks at direct children of the root, so an element of the same name deeper in the tree is
    // not taken.
    const QDomElement element = root.firstChildElement(QLatin1String(name));
    if (element.isNull()) {
        ZLV_LOG(3, kLog, "No %s: %s", name, qUtf8Printable(text));
        return false;
    }
    if (qstrcmp(name, "memory") == 0)
        ZLV_LOG(3, kLog, "Memory: %s", qUtf8Printable(element.text()));
    // The whole text must be a decimal number that fits 32 bits: "2048" passes, "2048k" and
    // 2147483648 fail. On failure the value becomes 0.
    bool ok = false;
    *value = element.text().toInt(&ok, 10);
    if (!ok)
        ZLV_LOG(3, kLog, "Failed parse %s: %s", name, qUtf8Printable(element.text()));
    return ok;
}

}   // namespace

bool readDomainDescription(const QString& text, CVmConfiguration& configuration)
{
    QDomDocument document(QStringLiteral("mydocument"));
    if (!document.setContent(text)) {
        ZLV_LOG(3, kLog, "Failed to parse Xen Vm xml: %s", qUtf8Printable(text));
        return false;
    }
    const QDomElement root = document.documentElement();

    // Taken as KiB and stored as whole MB: 4194304 gives 4096, and a value below 1024 gives 0.
    qint32 kibibytes = 0;
    qint32 cpus = 0;
    if (!readNumber(root, "memory", text, &kibibytes) || !readNumber(root, "vcpu", text, &cpus))
        return false;

    const QDomElement devices = root.firstChildElement(QStringLiteral("devices"));
    if (devices.isNull()) {
        ZLV_LOG(3, kLog, "No devices: %s", qUtf8Printable(text));
        return false;
    }
    // Negative counts are no hardware: they are stored as 0.
    setVmMemoryMb(configuration, quint32(qMax(0, kibibytes / 1024)));
    setVmCpuCount(configuration, quint32(qMax(0, cpus)));

    // The flag is set here but not cleared: with no builder element, or another text in it, the
    // configuration keeps what it had.
    const QDomElement builder = root.firstChildElement(QStringLiteral("builder"));
    if (!builder.isNull() && builder.text() == QLatin1String("hvm"))
        setVmHvm(configuration);

    CVmHardware& hardware = vmHardware(configuration);
    for (QDomElement disk = devices.firstChildElement(QStringLiteral("disk")); !disk.isNull();
         disk = disk.nextSiblingElement(QStringLiteral("disk"))) {
        // Disks added before the failing one stay in the configuration, and no adapter is read.
        if (!readDisk(disk, text, hardware))
            return false;
    }
    for (QDomElement interface = devices.firstChildElement(QStringLiteral("interface")); !interface.isNull();
         interface = interface.nextSiblingElement(QStringLiteral("interface"))) {
        if (!interface.hasAttribute(QStringLiteral("type"))) {
            ZLV_LOG(3, kLog, "no type - skip");
            continue;
        }
        auto* adapter = new CVmGenericNetworkAdapter;
        // An exact "bridge" gives a bridged adapter; another type, such as "network", gives a
        // host-only one.
        adapter->setEmulatedType(interface.attribute(QStringLiteral("type")) == QLatin1String("bridge")
                                     ? kBridgeAdapter
                                     : kOtherAdapter);
        hardware.addNetworkAdapter(adapter);
    }
    return true;
}
