/*
 * Turns libvirt's domain XML into a VmCfg and back, and edits its devices in between. readDomain
 * moves the SDK's settings from the metadata onto the device elements and the boot elements of
 * bootable devices into cfg->boot; writeDomain does the reverse on a copy. A device is known by
 * its kind and its index among the devices of that kind in document order, so settings, boot
 * entries and lookups all rest on devicesOf. A QDomElement is a handle on a shared node: changing
 * an element that a lookup returned changes the document itself.
 */
#include "platform/sdk/DomainXml.h"

#include <algorithm>

namespace sdk {

const char kFriendlyNameAttr[] = "zlv-friendly-name";
const char kEnabledAttr[] = "zlv-enabled";
const char kAutoApplyAttr[] = "zlv-auto-apply";

namespace {

// Used both to write the settings and to find them again, so with another value the settings
// stored in existing domains would no longer be found.
const QString kNamespace = QStringLiteral("urn:x-zolvane:sdk");
// The attributes moved between device elements and metadata. One that is set on a device but not
// listed here would stay on the device element in the XML handed to libvirt.
const char* const kOwnAttrs[] = {kFriendlyNameAttr, kEnabledAttr, kAutoApplyAttr};
// The kinds whose boot elements become boot entries. Their order here decides between devices of
// different kinds with the same boot order.
const int kBootable[] = {ZDE_FLOPPY_DISK, ZDE_OPTICAL_DISK, ZDE_HARD_DISK, ZDE_GENERIC_NETWORK_ADAPTER};

QDomElement devicesElement(const QDomDocument& doc)
{
    return doc.documentElement().firstChildElement(QStringLiteral("devices"));
}

// Collects the elements before the caller acts on them, so callers may remove each one while
// iterating; a removed element has no next sibling to go on from.
QList<QDomElement> children(const QDomElement& parent, const QString& tag)
{
    QList<QDomElement> list;
    for (QDomElement e = parent.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag))
        list.append(e);
    return list;
}

bool isKind(const QDomElement& e, int kind)
{
    // A disk element without a device attribute is a hard disk, which is libvirt's default. Other
    // values, such as lun, match no kind and are not counted in any index.
    const QString device = e.attribute(QStringLiteral("device"), QStringLiteral("disk"));
    switch (kind) {
    case ZDE_FLOPPY_DISK: return e.tagName() == QLatin1String("disk") && device == QLatin1String("floppy");
    case ZDE_OPTICAL_DISK: return e.tagName() == QLatin1String("disk") && device == QLatin1String("cdrom");
    case ZDE_HARD_DISK: return e.tagName() == QLatin1String("disk") && device == QLatin1String("disk");
    case ZDE_GENERIC_NETWORK_ADAPTER: return e.tagName() == QLatin1String("interface");
    case ZDE_SERIAL_PORT: return e.tagName() == QLatin1String("serial");
    default: return false;
    }
}

// Matches by namespace and local name, so the prefix in the text does not matter. This needs a
// document parsed with namespace processing, as readDomain does.
QDomElement metadataSdk(const QDomDocument& doc)
{
    const QDomElement metadata = doc.documentElement().firstChildElement(QStringLiteral("metadata"));
    for (QDomElement e = metadata.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.namespaceURI() == kNamespace && e.localName() == QLatin1String("sdk"))
            return e;
    }
    return QDomElement();
}

// The SDK's settings come back onto their device elements.
void takeOwnSettings(QDomDocument& doc)
{
    QDomElement sdk = metadataSdk(doc);
    if (sdk.isNull())
        return;
    for (QDomElement e = sdk.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QList<QDomElement> devices = devicesOf(doc, e.attribute(QStringLiteral("kind")).toInt());
        const int index = e.attribute(QStringLiteral("index")).toInt();
        // An entry whose device is gone, for example index 2 when two disks are left, is dropped
        // with its settings.
        if (index < 0 || index >= devices.size())
            continue;
        for (const char* attr : kOwnAttrs) {
            if (e.hasAttribute(QLatin1String(attr)))
                devices.at(index).toElement().setAttribute(QLatin1String(attr), e.attribute(QLatin1String(attr)));
        }
    }
    // The block goes once its settings are on the devices, or putOwnSettings would add a second
    // one beside it. Metadata of other programs stays; only an element left empty is removed.
    QDomNode metadata = sdk.parentNode();
    metadata.removeChild(sdk);
    if (!metadata.hasChildNodes())
        metadata.parentNode().removeChild(metadata);
}

// Moves the settings off the devices into one metadata block, with an entry per device that has
// any. A second hard disk with zlv-enabled set gives an entry with kind ZDE_HARD_DISK and index 1.
// It strips the attributes from the document it is given, so writeDomain passes a copy.
void putOwnSettings(QDomDocument& doc)
{
    QDomElement sdk = doc.createElementNS(kNamespace, QStringLiteral("zlv:sdk"));
    for (int kind : {ZDE_FLOPPY_DISK, ZDE_OPTICAL_DISK, ZDE_HARD_DISK, ZDE_GENERIC_NETWORK_ADAPTER, ZDE_SERIAL_PORT}) {
        const QList<QDomElement> devices = devicesOf(doc, kind);
        for (int i = 0; i < devices.size(); ++i) {
            QDomElement device = devices.at(i);
            QDomElement entry;
            for (const char* attr : kOwnAttrs) {
                if (!device.hasAttribute(QLatin1String(attr)))
                    continue;
                // Made at the first attribute found, so a device without settings leaves no entry.
                if (entry.isNull()) {
                    entry = doc.createElementNS(kNamespace, QStringLiteral("zlv:device"));
                    entry.setAttribute(QStringLiteral("kind"), kind);
                    entry.setAttribute(QStringLiteral("index"), i);
                    sdk.appendChild(entry);
                }
                entry.setAttribute(QLatin1String(attr), device.attribute(QLatin1String(attr)));
                device.removeAttribute(QLatin1String(attr));
            }
        }
    }
    if (!sdk.hasChildNodes())
        return;
    QDomElement root = doc.documentElement();
    QDomElement metadata = root.firstChildElement(QStringLiteral("metadata"));
    if (metadata.isNull())
        metadata = root.insertAfter(doc.createElement(QStringLiteral("metadata")),
                                    root.firstChildElement(QStringLiteral("name"))).toElement();
    metadata.appendChild(sdk);
}

} // namespace

// Looks at the targets of all disk elements, whatever their kind, since they share one set of
// names. With hda and hdc in use, the prefix hd gives hdb.
QString freeTarget(const QDomDocument& doc, const QString& prefix)
{
    QStringList used;
    for (const QDomElement& disk : children(devicesElement(doc), QStringLiteral("disk")))
        used.append(disk.firstChildElement(QStringLiteral("target")).attribute(QStringLiteral("dev")));
    for (char c = 'a'; c <= 'z'; ++c) {
        const QString name = prefix + QLatin1Char(c);
        if (!used.contains(name))
            return name;
    }
    return QString();
}

// The order of this list defines the index used throughout: position 0 is the first device of the
// kind under the devices element.
QList<QDomElement> devicesOf(const QDomDocument& doc, int kind)
{
    QList<QDomElement> list;
    const QDomElement devices = devicesElement(doc);
    for (QDomElement e = devices.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (isKind(e, kind))
            list.append(e);
    }
    return list;
}

QDomElement deviceElement(const VmCfg& cfg, int kind, unsigned index)
{
    const QList<QDomElement> list = devicesOf(cfg.doc, kind);
    // The comparison is unsigned, so an index too large for an int is refused before the cast.
    return index < unsigned(list.size()) ? list.at(int(index)) : QDomElement();
}

// On false the boot list is unchanged, but cfg->doc may already have been replaced, so the
// configuration is of use only after true.
bool readDomain(const QString& text, VmCfg* cfg)
{
    // The second argument turns on namespace processing, which metadataSdk needs to find the
    // settings.
    if (!cfg->doc.setContent(text, true) || cfg->doc.documentElement().tagName() != QLatin1String("domain"))
        return false;
    takeOwnSettings(cfg->doc);
    struct Found {
        unsigned order;
        BootEntry entry;
    };
    QList<Found> found;
    for (int kind : kBootable) {
        const QList<QDomElement> devices = devicesOf(cfg->doc, kind);
        for (int i = 0; i < devices.size(); ++i) {
            QDomElement device = devices.at(i);
            const QDomElement boot = device.firstChildElement(QStringLiteral("boot"));
            if (boot.isNull())
                continue;
            BootEntry entry;
            entry.type = kind;
            entry.index = unsigned(i);
            entry.inUse = true;
            // A missing or unreadable order counts as 0 and sorts first.
            found.append({boot.attribute(QStringLiteral("order")).toUInt(), entry});
            // From here on cfg->boot alone holds the order. A boot element left on the device
            // would make writeDomain take the device as already placed and skip its entry.
            device.removeChild(boot);
        }
    }
    // Stable, so equal orders keep the order of kBootable and then of the document. A disk with
    // order 2 and a network interface with order 1 become sequence 1 and sequence 0.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.order < b.order; });
    cfg->boot.clear();
    for (int i = 0; i < found.size(); ++i) {
        found[i].entry.sequence = unsigned(i);
        cfg->boot.append(found.at(i).entry);
    }
    return true;
}

QString writeDomain(const VmCfg& cfg)
{
    // Assigning a QDomDocument shares its nodes, so only a deep clone keeps the changes below out
    // of cfg.
    QDomDocument doc = cfg.doc.cloneNode(true).toDocument();
    putOwnSettings(doc);

    QList<BootEntry> order;
    for (const BootEntry& entry : cfg.boot) {
        if (entry.inUse)
            order.append(entry);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const BootEntry& a, const BootEntry& b) { return a.sequence < b.sequence; });
    // Orders start at 1, and a number is spent only when a device gets it, so skipped entries
    // leave no gap. Sequences 0, 3 and 5, the middle one naming a device that is gone, give orders
    // 1 and 2.
    unsigned next = 1;
    for (const BootEntry& entry : order) {
        const QList<QDomElement> devices = devicesOf(doc, entry.type);
        if (entry.index >= unsigned(devices.size()))
            continue;
        QDomElement device = devices.at(int(entry.index));
        // A device named by two boot entries boots at the earlier place.
        if (!device.firstChildElement(QStringLiteral("boot")).isNull())
            continue;
        QDomElement boot = doc.createElement(QStringLiteral("boot"));
        boot.setAttribute(QStringLiteral("order"), next++);
        device.appendChild(boot);
    }
    // True once at least one device got an order; otherwise the list of the OS section stays in
    // force.
    if (next > 1) {
        // libvirt takes per-device boot orders only without the older list of the OS section.
        QDomElement os = doc.documentElement().firstChildElement(QStringLiteral("os"));
        for (const QDomElement& boot : children(os, QStringLiteral("boot")))
            os.removeChild(boot);
    }
    // The console twin of the first serial port is made anew from the port itself.
    QDomElement devices = devicesElement(doc);
    // A console whose target has no type counts as serial. Consoles of another type, such as
    // virtio, are kept.
    for (const QDomElement& console : children(devices, QStringLiteral("console"))) {
        if (console.firstChildElement(QStringLiteral("target")).attribute(QStringLiteral("type"), QStringLiteral("serial"))
            == QLatin1String("serial"))
            devices.removeChild(console);
    }
    return doc.toString(2);
}

// Serves optical drives and serial ports. The returned element is already part of cfg->doc, so the
// caller can go on to fill it in. No boot entry is made for it.
QDomElement createDevice(VmCfg* cfg, int kind)
{
    QDomDocument& doc = cfg->doc;
    QDomElement devices = devicesElement(doc);
    if (devices.isNull())
        devices = doc.documentElement().appendChild(doc.createElement(QStringLiteral("devices"))).toElement();
    QDomElement device;
    if (kind == ZDE_OPTICAL_DISK) {
        device = doc.createElement(QStringLiteral("disk"));
        device.setAttribute(QStringLiteral("type"), QStringLiteral("file"));
        device.setAttribute(QStringLiteral("device"), QStringLiteral("cdrom"));
        QDomElement target = doc.createElement(QStringLiteral("target"));
        target.setAttribute(QStringLiteral("dev"), freeTarget(doc, QStringLiteral("hd")));
        target.setAttribute(QStringLiteral("bus"), QStringLiteral("ide"));
        device.appendChild(target);
        device.appendChild(doc.createElement(QStringLiteral("readonly")));
    } else if (kind == ZDE_SERIAL_PORT) {
        device = doc.createElement(QStringLiteral("serial"));
        device.setAttribute(QStringLiteral("type"), QStringLiteral("pty"));
        QDomElement target = doc.createElement(QStringLiteral("target"));
        // Counted before the new port is inserted, so with two ports present the new one gets port
        // 2.
        target.setAttribute(QStringLiteral("port"), devicesOf(doc, kind).size());
        device.appendChild(target);
    } else {
        return QDomElement();
    }
    // The new device goes behind the last of its kind, so the indexes in boot entries and held by
    // callers stay right.
    const QList<QDomElement> same = devicesOf(doc, kind);
    if (same.isEmpty())
        devices.appendChild(device);
    else
        devices.insertAfter(device, same.last());
    return device;
}

// An index with no device changes nothing, neither the document nor the boot list.
void removeDevice(VmCfg* cfg, int kind, unsigned index)
{
    QDomElement device = deviceElement(*cfg, kind, index);
    if (device.isNull())
        return;
    device.parentNode().removeChild(device);
    // Boot entries of the kind past the removed device move up with their devices.
    for (int i = cfg->boot.size() - 1; i >= 0; --i) {
        BootEntry& entry = cfg->boot[i];
        if (entry.type != kind)
            continue;
        if (entry.index == index)
            cfg->boot.removeAt(i);
        else if (entry.index > index)
            --entry.index;
    }
}

// The first unix channel with the agent's name decides; if it has no source path the result is
// empty, even when a later channel would match.
QString guestAgentSocket(const QString& domainXml)
{
    QDomDocument doc;
    if (!doc.setContent(domainXml))
        return QString();
    for (const QDomElement& channel : children(devicesElement(doc), QStringLiteral("channel"))) {
        const QDomElement target = channel.firstChildElement(QStringLiteral("target"));
        if (channel.attribute(QStringLiteral("type")) == QLatin1String("unix")
            && target.attribute(QStringLiteral("name")) == QLatin1String("org.qemu.guest_agent.0"))
            return channel.firstChildElement(QStringLiteral("source")).attribute(QStringLiteral("path"));
    }
    return QString();
}

} // namespace sdk
