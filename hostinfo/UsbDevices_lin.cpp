// The USB section of a refresh: the devices of /sys/bus/usb/devices, the smart-card readers of
// the PC/SC proxy and the USB aliases of disks.
#include "hostinfo/CDspHostInfo.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/deviceport/DevicePort.h"
#include "hostinfo/pcsc/ZlvPCSC.h"

#include <QScopeGuard>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const char kTag[] = "zvsHostInfo";
const char kUsbDevices[] = "/sys/bus/usb/devices";
const char kUsbConnectNode[] = "/dev/zlv_usb_connect";
const int kHubClass = 9;
const int kHidClass = 3;
const int kMassStorageClass = 8;
const int kMaxPortLevels = 6;
const int kMaxSerial = 255;

const char kStatePresent[] = "PR";  // the connect driver knows the device
const char kStateKeyboardMouse[] = "KM";
const char kStateNone[] = "--";

// The first bytes of a sysfs attribute, NUL-ended; false when it does not open.
bool readAttribute(const char* device, const char* attribute, char* buffer, size_t size)
{
    char path[512];
    // A path that would be cut short is refused, since it could name a different attribute.
    if (snprintf(path, sizeof path, "%s/%s/%s", kUsbDevices, device, attribute) >= int(sizeof path))
        return false;
    const int fd = ::open(hostFilePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got;
    do
        got = ::read(fd, buffer, size - 1);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0)
        return false;
    // The read asked for size - 1 bytes, so there is always room for the NUL.
    buffer[got] = '\0';
    return true;
}

// Gives -1 for an attribute that is missing, unreadable or not a number, so callers can test for a
// negative value.
int readAttributeNumber(const char* device, const char* attribute, const char* format)
{
    char text[64];
    int value = -1;
    if (!readAttribute(device, attribute, text, sizeof text) || sscanf(text, format, &value) != 1)
        return -1;
    return value;
}

// The attribute is the speed in Mbit/s as text. Rates outside the table, such as "10000", become
// "unknown".
QString speedWord(const QString& speed)
{
    static const struct {
        const char* speed;
        const char* word;
    } kSpeeds[] = {{"1.5", "low"}, {"12", "full"}, {"480", "high"}, {"5000", "super"}};
    for (const auto& row : kSpeeds)
        if (speed == QLatin1String(row.speed))
            return QLatin1String(row.word);
    return QStringLiteral("unknown");
}

// Subclass 1 is the HID boot interface; protocol 1 is a keyboard and 2 a mouse.
bool isBootKeyboardOrMouse(int deviceClass, int subClass, int protocol)
{
    return deviceClass == kHidClass && subClass == 1 && (protocol == 1 || protocol == 2);
}

// A composite device (class 0): a mass-storage interface makes it a disk; else a boot keyboard
// or mouse interface marks it.
void classifyComposite(const char* device, const char** state, _ZLV_USB_DEVICE_TYPE* type, int* namingClass)
{
    // Both are decimal attributes.
    const int configuration = ReadUsbAttrDec(device, "bConfigurationValue");
    // -1 if the attribute cannot be read; both loops then do nothing and the state ends as "--".
    const int interfaces = ReadUsbAttrDec(device, "bNumInterfaces");
    char name[256];
    // Builds the interface's directory name in `name`: device "1-2", configuration 1, interface 0
    // give "1-2:1.0". False when the name would be cut.
    const auto interfaceDir = [&](int i) {
        return snprintf(name, sizeof name, "%s:%d.%d", device, configuration, i) < int(sizeof name);
    };
    // Goes through all interfaces before the keyboard and mouse pass, so a device offering both is
    // a disk whatever the order of its interfaces.
    for (int i = 0; i < interfaces; ++i) {
        if (!interfaceDir(i))
            continue;
        const unsigned int unknownSubClass = unsigned(-1);
        if (CDspHostInfo::UsbIFC2PUDT(unsigned(ReadUsbAttrHex(name, "bInterfaceClass")), unknownSubClass,
                                      unsigned(ReadUsbAttrHex(name, "bInterfaceProtocol")))
            == PUDT_DISK_STORAGE) {
            *type = PUDT_DISK_STORAGE;
            *namingClass = kMassStorageClass;
            *state = kStateNone;
            return;
        }
    }
    for (int i = 0; i < interfaces; ++i) {
        if (interfaceDir(i)
            && isBootKeyboardOrMouse(ReadUsbAttrHex(name, "bInterfaceClass"), ReadUsbAttrHex(name, "bInterfaceSubClass"),
                                     ReadUsbAttrHex(name, "bInterfaceProtocol"))) {
            *state = kStateKeyboardMouse;
            return;
        }
    }
    *state = kStateNone;
}

bool readPort(const char* text, const char** end, unsigned int* port)
{
    // strtoul would accept leading blanks and a sign, so the first character has to be a digit.
    if (*text < '0' || *text > '9')
        return false;
    char* stop = nullptr;
    // Cleared first because strtoul sets errno on overflow but does not reset it on success.
    errno = 0;
    const unsigned long value = strtoul(text, &stop, 10);
    if (errno != 0 || value > 0xFFFFFFFFul)
        return false;
    *port = unsigned(value);
    *end = stop;
    return true;
}

} // namespace

int ReadUsbAttrHex(const char* device, const char* attribute)
{
    return readAttributeNumber(device, attribute, "%x");
}

int ReadUsbAttrDec(const char* device, const char* attribute)
{
    return readAttributeNumber(device, attribute, "%d");
}

// Cuts at the first newline, then drops trailing blanks and control characters: "ABC \n" becomes
// "ABC". Bytes above 0x7F are kept as Latin-1. At most 255 bytes are read, and a missing attribute
// gives a null string.
QString ReadUsbAttrString(const char* device, const char* attribute)
{
    char text[256];
    if (!readAttribute(device, attribute, text, sizeof text))
        return QString();
    text[strcspn(text, "\n")] = '\0';
    size_t length = strlen(text);
    while (length > 0) {
        const unsigned char last = static_cast<unsigned char>(text[length - 1]);
        if (last != ' ' && last != '\t' && last >= 0x20 && last != 0x7F)
            break;
        --length;
    }
    return QString::fromLatin1(text, int(length));
}

// Packs a sysfs device name into 32 bits: the bus in the top byte, then four bits for each port
// level from the hub down. "1-2.3" is 0x01000000 | 2 << 20 | 3 << 16 = 0x01230000. *location is
// written only on success.
bool UsbLocationOf(const char* name, quint32* location)
{
    int bus = 0;
    // Leaves out dot entries, interface directories such as "1-2:1.0", root hubs such as "usb1"
    // and names that do not start with a bus number.
    if (name[0] == '.' || strchr(name, ':') || strncmp(name, "usb", 3) == 0 || sscanf(name, "%d-", &bus) != 1)
        return false;
    const char* cursor = strchr(name, '-');
    if (!cursor)
        return false;
    quint32 value = quint32(bus) << 24;
    int level = 0;
    do {
        unsigned int port = 0;
        // Six levels use up the 24 bits below the bus; a seventh would need a negative shift. The
        // cursor moves to the character after the number, which has to be a dot or the end of the
        // name.
        if (++level > kMaxPortLevels || !readPort(cursor + 1, &cursor, &port))
            return false;
        value |= port << (24 - 4 * level);
    } while (*cursor == '.');
    if (*cursor != '\0' || (value & 0x00FFFFFF) == 0)
        return false;
    *location = value;
    return true;
}

void CDspHostInfo::GetUSBList()
{
    QList<CHwUsbDevice*>& devices = m_pHostHwInfo->usbDevices();
    // The last scan's list is set aside, because matching devices are looked up in it and a device
    // in the middle of a reset is recognised by it.
    QList<CHwUsbDevice*> previous = devices;
    devices.clear();
    // Runs on every return, so it clears `previous` only after the PC/SC and disk steps below have
    // used it too.
    const auto deletePrevious = qScopeGuard([&previous] { CHostHardwareInfo::clearList(previous); });

    const QByteArray devicesDir = hostFilePath(kUsbDevices);
    DIR* dir = opendir(devicesDir.constData());
    if (!dir) {
        m_pHostHwInfo->setUsbSupported(false);
        return;
    }
    m_pHostHwInfo->setUsbSupported(true);
    // May fail to open. The state then comes from the device's descriptors, and the device number
    // becomes part of the system name.
    const DeviceFd driver = DeviceFd::open(hostFilePath(kUsbConnectNode).constData(), O_RDONLY);
    bool touchDirectory = false;

    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        quint32 location = 0;
        if (!UsbLocationOf(name, &location))
            continue;
        // Negative when the attribute cannot be read, as for a device unplugged during the walk.
        int deviceClass = ReadUsbAttrHex(name, "bDeviceClass");
        if (deviceClass < 0 || deviceClass == kHubClass)
            continue;

        const quint16 vendor = quint16(ReadUsbAttrHex(name, "idVendor"));
        const quint16 product = quint16(ReadUsbAttrHex(name, "idProduct"));
        QString serial = ReadUsbAttrString(name, "serial");
        UsbConnectQuery query;
        memset(&query, 0, sizeof query);
        query.location = location;
        query.vendor = vendor;
        query.product = product;
        // Cut to 255 bytes before the copy into the query. It is taken before the "Empty"
        // placeholder is put in, so the driver sees length 0 for a device without a serial number.
        const QByteArray serialBytes = serial.toLatin1().left(kMaxSerial);
        query.serialLength = quint32(serialBytes.size());
        memcpy(query.serial, serialBytes.constData(), size_t(serialBytes.size()));
        if (serial.isEmpty())
            serial = QStringLiteral("Empty");

        const char* state = kStateNone;
        _ZLV_USB_DEVICE_TYPE type = PUDT_OTHER;
        // ENXIO from the driver counts like success. In both cases the state is "PR" and the class
        // checks below are not made, so the type stays PUDT_OTHER.
        if (driver.isValid() && (driver.ioctl(kUsbConnectQueryRequest, &query) == 0 || errno == ENXIO)) {
            state = kStatePresent;
        } else if (deviceClass == kHidClass) {
            if (isBootKeyboardOrMouse(deviceClass, ReadUsbAttrHex(name, "bDeviceSubClass"),
                                      ReadUsbAttrHex(name, "bDeviceProtocol")))
                state = kStateKeyboardMouse;
        } else if (deviceClass == 0) {
            // Can change deviceClass to mass storage, which from here on only affects the
            // generated friendly name.
            classifyComposite(name, &state, &type, &deviceClass);
        }

        const QString speed = speedWord(ReadUsbAttrString(name, "speed"));
        QString manufacturer = ReadUsbAttrString(name, "manufacturer");
        QString productName = ReadUsbAttrString(name, "product");
        QString systemName = CreateUsbSystemName(QString::fromLatin1(name), vendor, product, speed,
                                                 QLatin1String(state), serial);
        if (manufacturer.isEmpty() || productName.isEmpty()) {
            // Stands in only for the part the device does not report; the text before " - " is the
            // manufacturer and the text after it the product.
            const QString generated = CreateUsbFriendlyName(unsigned(deviceClass), vendor, product);
            if (manufacturer.isEmpty())
                manufacturer = generated.section(" - ", 0, 0);
            if (productName.isEmpty())
                productName = generated.section(" - ", 1, 1);
        }
        const QString friendlyName = QString("%1 - %2").arg(manufacturer, productName);

        const int devnum = ReadUsbAttrDec(name, "devnum");
        if (devnum < 0)
            continue;
        if (devnum == 0) {
            // Between a reset and its new number: keep the device only as the last scan knew it.
            const CHwUsbDevice* known = nullptr;
            for (const CHwUsbDevice* device : previous) {
                // Only the first six fields are compared, because without the driver a seventh,
                // the device number, follows them and changes with a reset.
                if (device->getDeviceId().section('|', 0, 5) == systemName) {
                    known = device;
                    break;
                }
            }
            if (!known) {
                // The device is left out of this scan; the touch itself waits until the walk over
                // the directory is finished.
                touchDirectory = true;
                continue;
            }
            if (!driver.isValid())
                systemName = known->getDeviceId();
        } else if (!driver.isValid()) {
            systemName += QString("|%1").arg(devnum);
        }
        LookupOrCreateUSBDevice(previous, devices, systemName, friendlyName, type);
    }
    closedir(dir);

    // Both add to the same list and match against the same `previous`, so they come before the
    // guard clears it.
    GetPCSCList(previous, devices);
    GetDiskUsbAliases(previous, devices);
    if (touchDirectory && utimes(devicesDir.constData(), nullptr) != 0)
        ZLV_LOG(2, kTag, "USB: cannot touch %s: %m", kUsbDevices);
}

void CDspHostInfo::GetPCSCList(QList<CHwUsbDevice*>& previous, QList<CHwUsbDevice*>& devices)
{
    char* names = nullptr;
    int length = 0;
    if (ZlvPCSCQuery(&names, &length) != 0)
        return;
    // The query hands over memory that free() releases, also when the list is rejected below.
    const auto release = qScopeGuard([names] { free(names); });
    // A list of NUL-ended names ended by one more NUL; anything else is not walked.
    if (length < 3 || names[length - 1] != '\0' || names[length - 2] != '\0')
        return;
    // The bound leaves out the final NUL. "A\0BC\0\0" has length 6: "A" is read at 0, "BC" at 2,
    // and position 5 ends the loop. An empty name before that ends it too.
    for (int pos = 0; pos < length - 1;) {
        const int size = int(strnlen(names + pos, size_t(length - 1 - pos)));
        if (size == 0)
            break;
        const QString reader = QString::fromUtf8(names + pos, size);
        // Six fields like those of a real device, with the reader's name in the first and in place
        // of the serial number. All four arguments go into one arg() call, so a '%1' inside a
        // reader's name is not replaced.
        const QString systemName = QString("%1@%2|%3|%4").arg("VIRTUAL@CCID", reader, "b71d|fffa|full|--", reader);
        LookupOrCreateUSBDevice(previous, devices, systemName, QString("%1 - %2").arg("Proxy CCID", reader),
                                PUDT_SMART_CARD);
        pos += size + 1;
    }
}
