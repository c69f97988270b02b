// USB device names: system and friendly names, the identifier-to-type tables, the reuse of the
// model objects of earlier scans, and the virtual USB devices that stand for host disks.
#include "hostinfo/CDspHostInfo.h"

#include "common/CFileHelper.h"
#include "common/Logger.h"
#include "hostinfo/usbids/UsbIds.h"

#include <QCryptographicHash>

namespace {

const char kTag[] = "zvsHostInfo";
const int kAny = -1;

// The ids are kept as signed ints so that kAny (-1) can stand beside real 16-bit values; in the
// table below only a product is ever left open this way.
struct DeviceTypeRow {
    int vendor;
    int product;
    _ZLV_USB_DEVICE_TYPE type;
};

// First match wins.
const DeviceTypeRow kDeviceTypes[] = {
    {0x05AC, 0x1000, PUDT_BLUETOOTH}, {0x05AC, 0x8203, PUDT_BLUETOOTH}, {0x05AC, 0x8204, PUDT_BLUETOOTH},
    {0x05AC, 0x8205, PUDT_BLUETOOTH}, {0x05AC, 0x8206, PUDT_BLUETOOTH}, {0x05AC, 0x8210, PUDT_BLUETOOTH},
    {0x05AC, 0x8213, PUDT_BLUETOOTH}, {0x05AC, 0x821B, PUDT_BLUETOOTH}, {0x05AC, 0x821F, PUDT_BLUETOOTH},
    {0x05AC, 0x8240, PUDT_COMMUNICATION}, {0x05AC, 0x8242, PUDT_COMMUNICATION},
    {0x05AC, 0x1201, PUDT_APPLE_IPOD}, {0x05AC, 0x1202, PUDT_APPLE_IPOD}, {0x05AC, 0x1203, PUDT_APPLE_IPOD},
    {0x05AC, 0x1204, PUDT_APPLE_IPOD}, {0x05AC, 0x1205, PUDT_APPLE_IPOD}, {0x05AC, 0x1206, PUDT_APPLE_IPOD},
    {0x05AC, 0x1207, PUDT_APPLE_IPOD}, {0x05AC, 0x1208, PUDT_APPLE_IPOD}, {0x05AC, 0x1209, PUDT_APPLE_IPOD},
    {0x05AC, 0x120A, PUDT_APPLE_IPOD}, {0x05AC, 0x1223, PUDT_APPLE_IPOD}, {0x05AC, 0x1224, PUDT_APPLE_IPOD},
    {0x05AC, 0x1225, PUDT_APPLE_IPOD}, {0x05AC, 0x1231, PUDT_APPLE_IPOD}, {0x05AC, 0x1240, PUDT_APPLE_IPOD},
    {0x05AC, 0x1242, PUDT_APPLE_IPOD}, {0x05AC, 0x1243, PUDT_APPLE_IPOD}, {0x05AC, 0x1245, PUDT_APPLE_IPOD},
    {0x05AC, 0x1246, PUDT_APPLE_IPOD}, {0x05AC, 0x1255, PUDT_APPLE_IPOD}, {0x05AC, 0x1260, PUDT_APPLE_IPOD},
    {0x05AC, 0x1261, PUDT_APPLE_IPOD}, {0x05AC, 0x1262, PUDT_APPLE_IPOD}, {0x05AC, 0x1263, PUDT_APPLE_IPOD},
    {0x05AC, 0x1265, PUDT_APPLE_IPOD}, {0x05AC, 0x1266, PUDT_APPLE_IPOD}, {0x05AC, 0x1291, PUDT_APPLE_IPOD},
    {0x05AC, 0x1293, PUDT_APPLE_IPOD}, {0x05AC, 0x1296, PUDT_APPLE_IPOD}, {0x05AC, 0x1299, PUDT_APPLE_IPOD},
    {0x05AC, 0x129E, PUDT_APPLE_IPOD}, {0x05AC, 0x12AA, PUDT_APPLE_IPOD}, {0x05AC, 0x1300, PUDT_APPLE_IPOD},
    {0x05AC, 0x1301, PUDT_APPLE_IPOD}, {0x05AC, 0x1302, PUDT_APPLE_IPOD}, {0x05AC, 0x1303, PUDT_APPLE_IPOD},
    {0x05AC, 0x1290, PUDT_APPLE_IPHONE}, {0x05AC, 0x1292, PUDT_APPLE_IPHONE}, {0x05AC, 0x1294, PUDT_APPLE_IPHONE},
    {0x05AC, 0x1297, PUDT_APPLE_IPHONE}, {0x05AC, 0x129C, PUDT_APPLE_IPHONE}, {0x05AC, 0x12A0, PUDT_APPLE_IPHONE},
    {0x05AC, 0x12A8, PUDT_APPLE_IPHONE},
    {0x05AC, 0x129A, PUDT_APPLE_IPAD}, {0x05AC, 0x129F, PUDT_APPLE_IPAD}, {0x05AC, 0x12A2, PUDT_APPLE_IPAD},
    {0x05AC, 0x12A3, PUDT_APPLE_IPAD}, {0x05AC, 0x12A4, PUDT_APPLE_IPAD}, {0x05AC, 0x12A5, PUDT_APPLE_IPAD},
    {0x05AC, 0x12A6, PUDT_APPLE_IPAD}, {0x05AC, 0x12A9, PUDT_APPLE_IPAD}, {0x05AC, 0x12AB, PUDT_APPLE_IPAD},
    {0x05AC, 0x1402, PUDT_ETHERNET},
    {0x0B95, 0x7720, PUDT_ETHERNET}, {0x0B95, 0x772A, PUDT_ETHERNET},
    {0x13B1, 0x0018, PUDT_ETHERNET},
    {0x2001, 0x3C05, PUDT_ETHERNET},
    {0x05AC, 0x8300, PUDT_VIDEO}, {0x05AC, 0x8501, PUDT_VIDEO}, {0x05AC, 0x8502, PUDT_VIDEO},
    {0x05AC, 0x8505, PUDT_VIDEO}, {0x05AC, 0x850A, PUDT_VIDEO},
    {0x0FCA, kAny, PUDT_RIM_BLACKBERRY},
    {0x091E, 0x0003, PUDT_GARMIN_GPS},
    {0x0BB4, 0x0B04, PUDT_COMMUNICATION},
    {0x07D1, 0x3C03, PUDT_WIRELESS},
    {0x0A5C, 0x200A, PUDT_BLUETOOTH}, {0x0A5C, 0x3502, PUDT_BLUETOOTH}, {0x0A5C, 0x3503, PUDT_BLUETOOTH},
    {0x1310, 0x0001, PUDT_BLUETOOTH},
    {0x045E, 0x0710, PUDT_DISK_STORAGE},
    {0x0DC3, 0x0802, PUDT_SMART_CARD},
    {0x04A9, 0x2225, PUDT_SCANNER},
};
// Pins the row count, so adding or dropping a row fails to compile until the number is changed
// too. The check doesn't compare rows: for a pair listed twice, the first row decides.
static_assert(sizeof kDeviceTypes / sizeof kDeviceTypes[0] == 84, "one row per vendor and product");

// A rule over the three class codes; kAny in a column leaves that code open.
struct InterfaceTypeRow {
    int deviceClass;
    int subClass;
    int protocol;
    _ZLV_USB_DEVICE_TYPE type;
};

// Here too the first match wins, so narrow rows must stand above the open row of their class. With
// 8/2/80 the CD-ROM row is met before the open class 8 row, while 8/6/80 passes it and becomes
// disk storage. Class 3 has no open row: 3/0/0 matches nothing and ends as PUDT_OTHER.
const InterfaceTypeRow kInterfaceTypes[] = {
    {14, kAny, kAny, PUDT_VIDEO},
    {6, kAny, kAny, PUDT_CAMERA},
    {1, kAny, kAny, PUDT_AUDIO},
    {7, kAny, kAny, PUDT_PRINTER},
    {224, 1, 1, PUDT_BLUETOOTH},
    {224, 1, 4, PUDT_BLUETOOTH},
    {224, kAny, kAny, PUDT_WIRELESS},
    {2, kAny, kAny, PUDT_COMMUNICATION},
    {10, kAny, kAny, PUDT_COMMUNICATION},
    {3, 0, 1, PUDT_KEYBOARD},
    {3, 1, 1, PUDT_KEYBOARD},
    {3, 0, 2, PUDT_MOUSE},
    {3, 1, 2, PUDT_MOUSE},
    {11, kAny, kAny, PUDT_SMART_CARD},
    {8, 2, kAny, PUDT_CDROM},
    {8, kAny, kAny, PUDT_DISK_STORAGE},
};

// The wildcard works on the table's side only: `stored` may be kAny, while `value` is compared as
// a plain number.
bool matches(int stored, unsigned int value)
{
    return stored == kAny || stored == int(value);
}

// Replaces each NUL with one blank, so the length stays the same. A NUL left inside would end the
// text early wherever it is passed on as a C string, as the log lines do with qUtf8Printable.
QString withBlanksForNuls(const QString& text)
{
    QString patched = text;
    return patched.replace(QChar(0), QChar(' '));
}

} // namespace

// Joins six fields with '|' into the text by which a device is recognized in later scans. A change
// in any field, even speed or state, gives a different name. GetDiskUsbAliases builds the same
// six-field shape by hand, so the two must change together.
QString CDspHostInfo::CreateUsbSystemName(const QString& location, unsigned int vendor, unsigned int product,
                                          const QString& speed, const QString& state, const QString& serial)
{
    // Pads to at least four lower-case hex digits: 0x5AC becomes "05ac".
    const auto hex4 = [](unsigned int id) { return QString("%1").arg(id, 4, 16, QChar('0')); };
    return QString("%1|%2|%3|%4|%5|%6").arg(location, hex4(vendor), hex4(product), speed, state, serial);
}

// Builds "vendor - product" from the identifier tables, with a numeric text for each half that
// isn't found. When neither is known, 0x1234 and 0xABCD give "Vendor 1234 - USB Device ABCD". The
// first argument is ignored.
QString CDspHostInfo::CreateUsbFriendlyName(unsigned int, unsigned int vendor, unsigned int product)
{
    const char* vendorName = findUsbVendor(vendor);
    // Products are looked up under their vendor, so an unknown vendor also means the numeric
    // product text.
    const char* productName = vendorName ? findUsbProduct(vendor, product) : nullptr;
    const QString vendorText = vendorName ? QString::fromUtf8(vendorName) : QString::asprintf("Vendor %04X", vendor);
    const QString productText =
        productName ? QString::fromUtf8(productName) : QString::asprintf("USB Device %04X", product);
    // Both texts go into one arg() call: a "%1" inside a name is then left as it is, where chained
    // calls would replace it.
    return QString("%1 - %2").arg(vendorText, productText);
}

// Tells whether a reported name is worth showing. Empty names are refused, and so are names
// containing one of the texts below in any letter case, such as "USB Composite Device".
bool CDspHostInfo::CheckUsbFriendlyName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const char* unusable : {"composite device", "port_#", "zolvane usb device"})
        if (name.contains(QLatin1String(unusable), Qt::CaseInsensitive))
            return false;
    return true;
}

// Classifies by vendor and product alone. 0x05AC/0x12A8 gives PUDT_APPLE_IPHONE, and 0x0FCA gives
// PUDT_RIM_BLACKBERRY whatever the product; a pair without a row gives PUDT_OTHER.
_ZLV_USB_DEVICE_TYPE CDspHostInfo::UsbDEV2PUDT(unsigned int vendor, unsigned int product)
{
    for (const DeviceTypeRow& row : kDeviceTypes)
        if (matches(row.vendor, vendor) && matches(row.product, product))
            return row.type;
    return PUDT_OTHER;
}

// Classifies by class, subclass and protocol, using the order of kInterfaceTypes; PUDT_OTHER means
// that no row fits.
_ZLV_USB_DEVICE_TYPE CDspHostInfo::UsbIFC2PUDT(unsigned int deviceClass, unsigned int subClass, unsigned int protocol)
{
    for (const InterfaceTypeRow& row : kInterfaceTypes)
        if (matches(row.deviceClass, deviceClass) && matches(row.subClass, subClass) && matches(row.protocol, protocol))
            return row.type;
    return PUDT_OTHER;
}

// Adds one scanned device to `devices`, reusing the object from `previous` that has the same
// system name, or creating one. A reused pointer moves from one list to the other, so what remains
// in `previous` afterwards are the devices not met again so far.
void CDspHostInfo::LookupOrCreateUSBDevice(QList<CHwUsbDevice*>& previous, QList<CHwUsbDevice*>& devices,
                                           const QString& systemName, const QString& friendlyName,
                                           _ZLV_USB_DEVICE_TYPE type)
{
    // From here on the patched texts are used. The patched system name is also what gets stored as
    // the device id, so the comparison with `previous` still matches at the next scan.
    const QString sys = withBlanksForNuls(systemName);
    const QString friendly = withBlanksForNuls(friendlyName);
    if (sys != systemName)
        log_release("", kTag, 0, "LOOKUP0 system   name was patched <%s>", qUtf8Printable(sys));
    if (friendly != friendlyName)
        log_release("", kTag, 0, "LOOKUP0 friendly name was patched <%s>", qUtf8Printable(friendly));

    QString name;
    CHwUsbDevice* device = nullptr;
    for (CHwUsbDevice* known : previous) {
        if (known->getDeviceId() == sys) {
            device = known;
            break;
        }
    }
    if (device) {
        // Takes the pointer out of the list without deleting the object, which lives on in
        // `devices`. Left in, it could be matched a second time and be placed twice.
        previous.removeAll(device);
        name = m_usbAuthentic.LookupName(sys, friendly, type);
    }

    // Looks for a device already placed in this scan whose ids and serial equal the new one's.
    // Only the first such device is handled.
    for (CHwUsbDevice* placed : devices) {
        if (!UsbName::sameIdsAndSerial(placed->getDeviceId(), sys))
            continue;
        const bool added = m_usbAuthentic.AddToBlackList(sys);
        if (device && added) {
            // The pair is told apart by location from now on: the earlier device is named again.
            _ZLV_USB_DEVICE_TYPE placedType = type;
            // The lookup gets its own copy of the type, so nothing it does to that variable can
            // reach `type`, which is stored in the new entry below.
            const QString renamed = m_usbAuthentic.LookupName(placed->getDeviceId(), friendly, placedType);
            placed->setDeviceName(renamed);
            ZLV_LOG(2, kTag, "LOOKUP2 <%s> <%s>", qUtf8Printable(placed->getDeviceId()), qUtf8Printable(renamed));
        }
        break;
    }

    // A new device is named only here, after the duplicate check, so its lookup already runs with
    // the blacklist entry made above.
    if (!device) {
        device = new CHwUsbDevice;
        name = m_usbAuthentic.LookupName(sys, friendly, type);
    }
    ZLV_LOG(2, kTag, "LOOKUP1 <%s> <%s> <%s>", qUtf8Printable(sys), qUtf8Printable(name),
            qUtf8Printable(ZLV_USB_DEVICE_TYPE_to_QString(type)));
    // Name and type are written on reused objects too, so they follow the current scan and not the
    // earlier one.
    device->setDeviceId(sys);
    device->setDeviceName(name);
    device->setUsbType(type);
    devices.append(device);
}

// Decides whether a disk also appears as a virtual USB device. Root devices never do, and without
// a preferences record no disk does.
bool CDspHostInfo::isDiskUsbAliasNeeded(CHwHardDisk* disk)
{
    const QString id = disk->getDeviceId();
    const CDispUsbVirtualDisks* wanted = m_usbAuthentic.GetUsbPreferences().getUsbVirtualDisks();
    if (CFileHelper::isRootDevice(id) || !wanted)
        return false;
    // The first bus that fits has the last word. A removable USB disk with the USB switch off is
    // refused here and doesn't get a second chance through the removable switch below.
    if (CFileHelper::isUsbDevice(id))
        return wanted->isUsb();
    if (CFileHelper::isFireWireDevice(id))
        return wanted->isFireWire();
    if (CFileHelper::isThunderboltDevice(id))
        return wanted->isThunderbolt();
    return disk->isRemovable() && wanted->isRemovable();
}

// Adds a virtual USB device for each disk the preferences ask for, through the same lookup as real
// devices, so these objects are reused between scans as well.
void CDspHostInfo::GetDiskUsbAliases(QList<CHwUsbDevice*>& previous, QList<CHwUsbDevice*>& devices)
{
    for (CHwHardDisk* disk : m_pHostHwInfo->hardDisks()) {
        if (!isDiskUsbAliasNeeded(disk))
            continue;
        // The hash turns a disk name of any length and content into 40 hex digits, so a '|' in the
        // name can't add a field to the system name.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(disk->getDeviceName().toUtf8(), QCryptographicHash::Sha1).toHex());
        // The result reads "VIRTUAL@MSC@<hash>|b71d|fff7|unknown|--|<hash>@<device id>": location,
        // vendor, product, speed, state and serial, as in CreateUsbSystemName. The device id in
        // the serial keeps two disks with equal names apart.
        const QString sys = QString("%1@%2|%3|%4@%5").arg("VIRTUAL@MSC", hash, "b71d|fff7|unknown|--", hash,
                                                          disk->getDeviceId());
        LookupOrCreateUSBDevice(previous, devices, sys, disk->getDeviceName(), PUDT_DISK_STORAGE);
    }
}
