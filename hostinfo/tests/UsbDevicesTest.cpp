// The USB section on fixture sysfs trees: which entries are devices, their system and friendly
// names, states and types, the connect driver's part (a scripted port), the numbering of devices
// of one name, the black list, and the virtual devices of disks.
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/ScriptedDevicePort.h"

#include <QCryptographicHash>
#include <QMap>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// One interface of a fixture device: class, subclass, protocol.
struct Interface {
    // Plain numbers; add() writes them as two hex digits.
    int deviceClass;
    int subClass;
    int protocol;
};

// What add() writes for one device. The defaults describe a high-speed device in configuration 1
// whose class 0 leaves the class to its interfaces, so a test sets only what it is about.
struct FixtureDevice {
    QString name;
    int deviceClass = 0;
    quint16 vendor = 0x0781;
    quint16 product = 0x5567;
    // For the serial, the manufacturer and the product name, null means that the file does not
    // exist, while an empty value makes a file with only a line feed.
    QByteArray serial;
    // The text of the sysfs file, in Mbit/s; "480" appears as "high" in the system name.
    QByteArray speed = "480";
    int devnum = 5;
    QByteArray manufacturer;
    QByteArray productName;
    QList<Interface> interfaces;
    int subClass = 0;
    int protocol = 0;
    int configuration = 1;
};

class UsbDevicesTest : public HostInfoTest {
protected:
    void SetUp() override
    {
        HostInfoTest::SetUp();
        useRoot();
        ASSERT_TRUE(QDir().mkpath(m_root.path() + "/sys/bus/usb/devices"));
        // Asks for no section, so the USB list stays empty until a test fills it.
        m_info.updateData(0);
    }

    // Writes a device as sysfs shows it: one directory for the device and, next to it and not
    // inside, one for each interface, named device:configuration.interface. The stick gives 2-1.4
    // and 2-1.4:1.0. To take a device away, both kinds have to be removed.
    void add(const FixtureDevice& d)
    {
        const QString dir = "/sys/bus/usb/devices/" + d.name + "/";
        // Zero-padded hex with a line feed: 0x781 at width 4 becomes "0781".
        const auto hex = [](int value, int width) { return QByteArray::number(value, 16).rightJustified(width, '0') + "\n"; };
        put(dir + "bDeviceClass", hex(d.deviceClass, 2));
        put(dir + "bDeviceSubClass", hex(d.subClass, 2));
        put(dir + "bDeviceProtocol", hex(d.protocol, 2));
        put(dir + "idVendor", hex(d.vendor, 4));
        put(dir + "idProduct", hex(d.product, 4));
        put(dir + "speed", d.speed + "\n");
        put(dir + "devnum", QByteArray::number(d.devnum) + "\n");
        put(dir + "bConfigurationValue", QByteArray::number(d.configuration) + "\n");
        // This number is decimal and padded with a blank, " 1" for one interface, unlike the hex
        // fields above.
        put(dir + "bNumInterfaces", QByteArray::number(d.interfaces.size()).rightJustified(2, ' ') + "\n");
        if (!d.serial.isNull())
            put(dir + "serial", d.serial + "\n");
        if (!d.manufacturer.isNull())
            put(dir + "manufacturer", d.manufacturer + "\n");
        if (!d.productName.isNull())
            put(dir + "product", d.productName + "\n");
        for (int i = 0; i < d.interfaces.size(); ++i) {
            const QString iface = QString("/sys/bus/usb/devices/%1:%2.%3/").arg(d.name).arg(d.configuration).arg(i);
            put(iface + "bInterfaceClass", hex(d.interfaces[i].deviceClass, 2));
            put(iface + "bInterfaceSubClass", hex(d.interfaces[i].subClass, 2));
            put(iface + "bInterfaceProtocol", hex(d.interfaces[i].protocol, 2));
        }
    }

    // The model's own list, not a copy; tests also pass it to the lookup calls to be filled.
    QList<CHwUsbDevice*>& devices() { return m_info.getHostHardwareInfo()->usbDevices(); }
    // System name → display name, of the last scan.
    QMap<QString, QString> scan()
    {
        m_info.GetUSBList();
        // The map sorts by system name, so comparisons do not depend on the directory order. Two
        // devices with one system name would count as one.
        QMap<QString, QString> names;
        for (const CHwUsbDevice* device : devices())
            names.insert(device->getDeviceId(), device->getDeviceName());
        return names;
    }
    // Gives null for an unknown id, so a caller that goes on to use the device has to check first.
    const CHwUsbDevice* device(const QString& id)
    {
        for (const CHwUsbDevice* d : devices())
            if (d->getDeviceId() == id)
                return d;
        return nullptr;
    }

    static FixtureDevice stick()
    {
        FixtureDevice d;
        d.name = "2-1.4";
        d.serial = "4C530001231120115142";
        // Mass storage (8) with the SCSI command set (6) over bulk-only transport (80, hex 50):
        // the usual memory stick.
        d.interfaces = {{8, 6, 80}};
        return d;
    }

    CDspHostInfo m_info;
};

TEST_F(UsbDevicesTest, MemoryStickIsAListedDiskWithItsNames)
{
    FixtureDevice d = stick();
    d.manufacturer = "SanDisk";
    d.productName = "Cruzer Blade";
    add(d);
    // Interfaces, root hubs and hubs are no devices of the list.
    FixtureDevice rootHub;
    rootHub.name = "usb2";
    rootHub.deviceClass = 9;
    add(rootHub);
    FixtureDevice hub;
    // This name has the form of an ordinary port, so here only class 9 keeps the entry out of the
    // list.
    hub.name = "2-1";
    hub.deviceClass = 9;
    add(hub);
    put("/sys/bus/usb/devices/2-0:1.0/bInterfaceClass", "09\n");

    // The fields of a system name are port, vendor, product, speed, state, serial and device
    // number.
    EXPECT_EQ(scan(), (QMap<QString, QString>{{"2-1.4|0781|5567|high|--|4C530001231120115142|5", "SanDisk - Cruzer Blade"}}));
    EXPECT_EQ(devices().first()->getUsbType(), PUDT_DISK_STORAGE);
    EXPECT_TRUE(m_info.getHostHardwareInfo()->isUsbSupported());
    EXPECT_EQ(m_log.count("LOOKUP1 <2-1.4|0781|5567|high|--|4C530001231120115142|5> <SanDisk - Cruzer Blade> "
                          "<PUDT_DISK_STORAGE>"),
              1);
    EXPECT_EQ(m_log.count("--- USB info refreshed ---"), 0) << "only a refresh writes the section line";
}

// The two halves of the name fall back separately: first the device's own text, then the name
// table, then the number. With "Thing" given and no manufacturer, the vendor comes from the table
// and "Thing" stays.
TEST_F(UsbDevicesTest, FriendlyNameFallsBackToTheNameTableThenToNumbers)
{
    struct Row {
        QByteArray manufacturer, product;
        quint16 vendor, productId;
        QString expected;
    };
    const Row rows[] = {
        {"Maker", "Thing", 0x046d, 0xc52b, "Maker - Thing"},
        {{}, {}, 0x046d, 0xc52b, "Logitech, Inc. - Unifying Receiver"},
        {{}, "Thing", 0x046d, 0xc52b, "Logitech, Inc. - Thing"},
        {"Maker", {}, 0x046d, 0xffff, "Maker - USB Device FFFF"},
        {{}, {}, 0x0000, 0x0001, "Vendor 0000 - USB Device 0001"},
    };
    int n = 0;
    for (const Row& row : rows) {
        FixtureDevice d;
        // Each row gets its own port and serial, 3-1 with S1 up to 3-5 with S5, so the second loop
        // can rebuild the ids by counting again from 0.
        d.name = QString("3-%1").arg(++n);
        d.vendor = row.vendor;
        d.product = row.productId;
        d.serial = "S" + QByteArray::number(n);
        d.manufacturer = row.manufacturer;
        d.productName = row.product;
        add(d);
    }
    const QMap<QString, QString> names = scan();
    n = 0;
    for (const Row& row : rows) {
        ++n;
        // This function ends the name at the serial; the scan adds the device number, here the
        // fixture's default 5.
        const QString id = CDspHostInfo::CreateUsbSystemName(QString("3-%1").arg(n), row.vendor, row.productId, "high",
                                                             "--", QString("S%1").arg(n))
                           + "|5";
        EXPECT_EQ(names.value(id), row.expected) << qPrintable(id);
    }
    EXPECT_EQ(CDspHostInfo::CreateUsbFriendlyName(0, 0x0000, 0x0001), "Vendor 0000 - USB Device 0001");
}

TEST_F(UsbDevicesTest, StatesSpeedsAndSkippedEntries)
{
    struct Row {
        FixtureDevice device;
        QString id;  // empty: not listed
    };
    // The serial is "SN" unless given; passing a null one leaves the file out, which the scan
    // shows as "Empty".
    const auto make = [](const char* name, int cls, QList<Interface> interfaces, const char* speed,
                         QByteArray serial = "SN") {
        FixtureDevice d;
        d.name = name;
        d.deviceClass = cls;
        d.interfaces = interfaces;
        d.speed = speed;
        d.serial = serial;
        return d;
    };
    // Class 3 set on the device itself. Subclass 1 with protocol 1 is a boot keyboard and gives
    // KM; the next one has subclass 0 and stays "--" although its protocol is the same.
    FixtureDevice hidKeyboard = make("1-2", 3, {}, "1.5");
    hidKeyboard.subClass = 1;
    hidKeyboard.protocol = 1;
    FixtureDevice hidOther = make("1-3", 3, {}, "12");
    hidOther.subClass = 0;
    hidOther.protocol = 1;
    // Between them the rows cover the speeds 1.5, 12, 480, 5000 and, as "unknown", 10000. Of the
    // unlisted ones, one has seven port levels where six is the limit, one has port 0, two have
    // malformed names and one is a hub.
    const Row rows[] = {
        // A boot keyboard behind a composite descriptor.
        {make("1-1", 0, {{3, 1, 1}}, "12"), "1-1|0781|5567|full|KM|SN|5"},
        {hidKeyboard, "1-2|0781|5567|low|KM|SN|5"},
        {hidOther, "1-3|0781|5567|full|--|SN|5"},
        // Mass storage wins over a keyboard interface before it; the serial "Empty" when none.
        {make("1-4", 0, {{3, 1, 2}, {8, 2, 80}}, "5000", QByteArray()), "1-4|0781|5567|super|--|Empty|5"},
        {make("1-5", 0xff, {{8, 6, 80}}, "10000"), "1-5|0781|5567|unknown|--|SN|5"},
        // Ten interfaces in configuration 10 (set below): both numbers are decimal.
        {make("1-6", 0, {{1, 1, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0},
                         {1, 2, 0}, {8, 6, 80}},
              "480"),
         "1-6|0781|5567|high|--|SN|5"},
        {make("1-1.2.3.4.5.6", 0, {}, "480"), "1-1.2.3.4.5.6|0781|5567|high|--|SN|5"},
        {make("1-1.2.3.4.5.6.7", 0, {}, "480"), QString()},
        {make("1-0", 0, {}, "480"), QString()},
        {make("x-1", 0, {}, "480"), QString()},
        {make(".1-7", 0, {}, "480"), QString()},
        {make("1-7", 9, {}, "480"), QString()},
    };
    // A copy, because the configuration is changed for one row while the table stays constant.
    for (Row row : rows) {
        if (row.device.name == "1-6")
            row.device.configuration = 10;
        add(row.device);
    }
    put("/sys/bus/usb/devices/1-8/idVendor", "0781\n");  // no class: not a device
    const QMap<QString, QString> names = scan();
    QStringList expected;
    for (const Row& row : rows)
        if (!row.id.isEmpty())
            expected << row.id;
    // The map's keys come out sorted, so the expected ids are sorted too. Comparing the whole
    // lists also catches an entry that should have been left out.
    expected.sort();
    EXPECT_EQ(names.keys(), expected);
    // ASSERT, because the next line uses the pointer.
    ASSERT_NE(device("1-4|0781|5567|super|--|Empty|5"), nullptr);
    EXPECT_EQ(device("1-4|0781|5567|super|--|Empty|5")->getUsbType(), PUDT_DISK_STORAGE);
    // Storage is the last of the ten interfaces, so this type is found only if the scan gets as
    // far as 1-6:10.9.
    EXPECT_EQ(device("1-6|0781|5567|high|--|SN|5")->getUsbType(), PUDT_DISK_STORAGE);
    EXPECT_EQ(device("1-1|0781|5567|full|KM|SN|5")->getUsbType(), PUDT_OTHER);
    // The device states a class of its own, 0xff, so its mass storage interface does not make it a
    // disk.
    EXPECT_EQ(device("1-5|0781|5567|unknown|--|SN|5")->getUsbType(), PUDT_OTHER);
}

// The bus fills the top byte and each port level takes one hex digit after it, from the left:
// "2-1.4" is 02, then 1 and 4, then zeros, which makes 0x02140000. Six digits are left for ports,
// so a seventh level has no place and is refused.
TEST_F(UsbDevicesTest, LocationIdentifiers)
{
    const struct {
        const char* name;
        bool valid;
        quint32 location;
    } rows[] = {
        {"2-1.4", true, 0x02140000},
        {"1-1", true, 0x01100000},
        {"3-1.2.3.4.5.6", true, 0x03123456},
        {"1-1.2.3.4.5.6.7", false, 0},
        {"usb1", false, 0},
        {"1-0:1.0", false, 0},
        {"2-1.4:1.0", false, 0},
        {"1-0", false, 0},
        {"1-1.", false, 0},
        {"1-a", false, 0},
        {"17", false, 0},
    };
    for (const auto& row : rows) {
        quint32 location = 0;
        EXPECT_EQ(UsbLocationOf(row.name, &location), row.valid) << row.name;
        // The location is compared only for a valid name; for the others nothing is required of
        // it.
        if (row.valid) {
            EXPECT_EQ(location, row.location) << row.name;
        }
    }
}

// The device number is absent in all three rows, so once the driver's node can be opened the id
// ends at the serial. The answer decides only the state: success and ENXIO give PR, while EIO
// leaves the KM found from the interfaces.
TEST_F(UsbDevicesTest, ConnectDriverAnswerSetsTheStateAndDropsTheDeviceNumber)
{
    FixtureDevice keyboard;
    keyboard.name = "4-2";
    keyboard.serial = "KB1";
    keyboard.interfaces = {{3, 1, 1}};
    add(keyboard);

    const QByteArray node = QFile::encodeName(m_root.path()) + "/dev/zlv_usb_connect";
    const struct {
        int error;  // 0: the request succeeds
        const char* id;
    } rows[] = {
        {0, "4-2|0781|5567|high|PR|KB1"},
        {ENXIO, "4-2|0781|5567|high|PR|KB1"},
        {EIO, "4-2|0781|5567|high|KM|KB1"},
    };
    for (const auto& row : rows) {
        ScriptedDevicePort port;
        port.onOpen(node, [](int) { return 0; });
        UsbConnectQuery seen;
        // Filled with a pattern other than zero, so the zero byte expected after "KB1" must come
        // from the request itself.
        memset(&seen, 0xAA, sizeof seen);
        port.onRequest(kUsbConnectQueryRequest, [&](int, void* buffer) {
            memcpy(&seen, buffer, sizeof seen);
            return row.error ? ScriptedDevicePort::fail(row.error) : 0;
        });
        EXPECT_EQ(scan().keys(), QStringList{row.id}) << row.error;
        // Bus 4, port 2, packed as in the location test above.
        EXPECT_EQ(seen.location, 0x04200000u);
        EXPECT_EQ(seen.vendor, 0x0781);
        EXPECT_EQ(seen.product, 0x5567);
        // The length leaves out the closing zero, although that byte is sent as well.
        EXPECT_EQ(seen.serialLength, 3u);
        EXPECT_EQ(QByteArray(seen.serial, 4), QByteArray("KB1\0", 4));
    }

    // A device without a serial is asked with length 0.
    put("/sys/bus/usb/devices/4-2/serial", "");
    ScriptedDevicePort port;
    port.onOpen(node, [](int) { return 0; });
    // 99 is not a possible answer here, so the 0 expected below shows that the request was made.
    quint32 length = 99;
    port.onRequest(kUsbConnectQueryRequest, [&](int, void* buffer) {
        length = static_cast<UsbConnectQuery*>(buffer)->serialLength;
        return 0;
    });
    // "Empty" is only the text for the name; the driver is not sent it as a serial.
    EXPECT_EQ(scan().keys(), QStringList{"4-2|0781|5567|high|PR|Empty"});
    EXPECT_EQ(length, 0u);
}

TEST_F(UsbDevicesTest, DevicesOfOneNameAreNumberedAndKeptAcrossScans)
{
    FixtureDevice a = stick();
    a.name = "1-1";
    a.serial = "A";
    a.manufacturer = "Acme";
    a.productName = "Stick";
    // Same maker, product and numbers, but another port and serial: two devices that would share
    // one display name.
    FixtureDevice b = a;
    b.name = "1-2";
    b.serial = "B";
    add(a);
    add(b);
    const QMap<QString, QString> first = scan();
    // Which one is first follows the directory order.
    QStringList shown = first.values();
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"Acme - Stick", "Acme - Stick #2"}));
    const CHwUsbDevice* objectA = device("1-1|0781|5567|high|--|A|5");

    // The same devices again: the same objects and names. A moved to another port keeps its name.
    QDir(m_root.path() + "/sys/bus/usb/devices/1-2").removeRecursively();
    // The interface directory lies beside the device's, so it has to be removed separately.
    QDir(m_root.path() + "/sys/bus/usb/devices/1-2:1.0").removeRecursively();
    b.name = "1-3";
    add(b);
    const QMap<QString, QString> second = scan();
    // Compares addresses: a device found again keeps its object, so pointers to it held elsewhere
    // stay good across a scan.
    EXPECT_EQ(device("1-1|0781|5567|high|--|A|5"), objectA);
    // The port is part of the id, so the id is new, but the identity goes by the serial. The name
    // therefore stays, with its "#2" if it had one.
    EXPECT_EQ(second.value("1-3|0781|5567|high|--|B|5"), first.value("1-2|0781|5567|high|--|B|5"));
    EXPECT_EQ(second.size(), 2);
}

// A number of 0 keeps a device that the previous scan knew, as the same object and under its old
// id ending in 5. One not known before is left out until it has a number.
TEST_F(UsbDevicesTest, DeviceNumberZeroKeepsOnlyAKnownDevice)
{
    FixtureDevice d = stick();
    add(d);
    EXPECT_EQ(scan().keys(), QStringList{"2-1.4|0781|5567|high|--|4C530001231120115142|5"});
    const CHwUsbDevice* known = devices().first();

    put("/sys/bus/usb/devices/2-1.4/devnum", "0\n");
    EXPECT_EQ(scan().keys(), QStringList{"2-1.4|0781|5567|high|--|4C530001231120115142|5"});
    EXPECT_EQ(devices().first(), known);

    // Unknown with number 0: not listed, and the directory is touched so that a watcher looks again.
    const QString dir = m_root.path() + "/sys/bus/usb/devices";
    struct stat before;
    ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &before), 0);
    // A new serial makes this a different device, so the one known so far no longer matches.
    put("/sys/bus/usb/devices/2-1.4/serial", "OTHER\n");
    // The directory is set far back in time. Otherwise a touch within the same second would not
    // show in st_mtime, which counts whole seconds.
    const timespec old = {1000000000, 0};
    const timespec times[2] = {old, old};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(dir).constData(), times, 0), 0);
    EXPECT_TRUE(scan().isEmpty());
    struct stat after;
    ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &after), 0);
    EXPECT_GT(after.st_mtime, old.tv_sec);

    // Text that is not a number does not get the device listed either.
    put("/sys/bus/usb/devices/2-1.4/devnum", "x\n");
    EXPECT_TRUE(scan().isEmpty());
}

TEST_F(UsbDevicesTest, WithoutSysfsUsbTheListIsEmptyAndUnsupported)
{
    add(stick());
    // Fills the list first, so that the empty one below shows the old entries being dropped.
    EXPECT_EQ(scan().size(), 1);
    QDir(m_root.path() + "/sys/bus/usb").removeRecursively();
    EXPECT_TRUE(scan().isEmpty());
    EXPECT_FALSE(m_info.getHostHardwareInfo()->isUsbSupported());
}

TEST_F(UsbDevicesTest, NulInANameIsPatchedAndLoggedOnce)
{
    QList<CHwUsbDevice*> previous;
    // Called directly because the zero character has to be inside the name itself. It is replaced
    // by a blank, "A B".
    m_info.LookupOrCreateUSBDevice(previous, devices(), QString("1-1|0781|5567|high|--|A") + QChar(0) + "B",
                                   "Maker - Stick", PUDT_OTHER);
    ASSERT_EQ(devices().size(), 1);
    EXPECT_EQ(devices().first()->getDeviceId(), "1-1|0781|5567|high|--|A B");
    EXPECT_EQ(m_log.count("LOOKUP0 system   name was patched <1-1|0781|5567|high|--|A B>"), 1);
    // The friendly name had no zero character, so there is no message about it.
    EXPECT_EQ(m_log.count("LOOKUP0 friendly name"), 0);
}

// Two devices at different ports report the same vendor, product and serial, so the serial cannot
// tell them apart. It goes on the black list, and from then on the port counts.
TEST_F(UsbDevicesTest, TwinsWithOneSerialAreToldApartByLocation)
{
    QList<CHwUsbDevice*> none;
    QList<CHwUsbDevice*>& list = devices();
    m_info.LookupOrCreateUSBDevice(none, list, "1-1|0781|5567|high|--|SAME", "Acme - Stick", PUDT_OTHER);
    m_info.LookupOrCreateUSBDevice(none, list, "1-2|0781|5567|high|--|SAME", "Acme - Stick", PUDT_OTHER);
    CUsbAuthenticNameList& names = m_info.getUsbAuthentic();
    // Port and speed differ from both twins, so the entry covers vendor, product and serial only.
    EXPECT_TRUE(names.CheckBlackList("9-9|0781|5567|full|--|SAME"));
    // A fresh scan that reuses the second: the first is named again, now by its location.
    QList<CHwUsbDevice*> previous = list;
    // Clears only the list of pointers. The objects are now held by "previous", where the lookups
    // look for them.
    list.clear();
    m_info.LookupOrCreateUSBDevice(previous, list, "1-1|0781|5567|high|--|SAME", "Acme - Stick", PUDT_OTHER);
    m_info.LookupOrCreateUSBDevice(previous, list, "1-2|0781|5567|high|--|SAME", "Acme - Stick", PUDT_OTHER);
    ASSERT_EQ(list.size(), 2);
    // A reused object is moved out of "previous", so what remained there after a scan would be the
    // devices no longer present.
    EXPECT_TRUE(previous.isEmpty());
    EXPECT_NE(list[0]->getDeviceName(), list[1]->getDeviceName());
    // False because this serial is already on the list, whatever the port and speed.
    EXPECT_FALSE(names.AddToBlackList("1-3|0781|5567|low|--|SAME"));
}

TEST_F(UsbDevicesTest, IdentityRules)
{
    CUsbAuthenticNameList names;
    // sameIds compares vendor and product, with certain products of one vendor counted as equal,
    // such as 05ac with 1000 and 8205 but not 8501. sameDevice needs the serial as well; for
    // "Empty" the port decides instead, and a trailing device number is ignored. An id whose
    // vendor is not hex equals nothing, not even itself.
    const struct {
        const char* a;
        const char* b;
        bool sameIds;
        bool sameDevice;
    } rows[] = {
        {"1-1|05ac|1000|full|--|X", "2-1|05ac|8205|full|--|X", true, true},
        {"1-1|05ac|1000|full|--|X", "1-1|05ac|8501|full|--|X", false, false},
        {"1-1|0fca|0001|full|--|X", "1-1|0fca|0006|full|--|X", true, true},
        {"1-1|0781|5567|full|--|X", "2-2|0781|5567|full|--|Y", true, false},
        {"1-1|0781|5567|full|--|Empty", "1-1|0781|5567|full|--|Empty|7", true, true},
        {"1-1|0781|5567|full|--|Empty", "2-1|0781|5567|full|--|Empty", true, false},
        {"1-1|zzzz|5567|full|--|X", "1-1|zzzz|5567|full|--|X", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(names.IsDevicesIdEqual(row.a, row.b), row.sameIds) << row.a << " " << row.b;
        EXPECT_EQ(names.IsTheSameDevice(row.a, row.b), row.sameDevice) << row.a << " " << row.b;
    }

    // The type is passed in and may be changed by the call, so it is set again before a lookup
    // that depends on it.
    _ZLV_USB_DEVICE_TYPE type = PUDT_DISK_STORAGE;
    EXPECT_EQ(names.LookupName("1-1|0781|5567|full|--|A", "Stick", type), "Stick");
    type = PUDT_OTHER;
    EXPECT_EQ(names.LookupName("1-2|0781|5567|full|--|B", "Stick", type), "Stick #2");
    // Another port but serial A again: the first identity is found, so the name comes back without
    // a number.
    EXPECT_EQ(names.LookupName("1-9|0781|5567|full|--|A", "Stick", type), "Stick");
    EXPECT_EQ(type, PUDT_DISK_STORAGE) << "a device of no type takes its identity's";
    // A definite type that differs from the stored one is reported in the log.
    type = PUDT_CDROM;
    names.LookupName("1-9|0781|5567|full|--|A", "Stick", type);
    EXPECT_EQ(m_log.count("Conflicting usb device type (14, 13)"), 1);

    // A copy of other preferences replaces the identities.
    CUsbAuthenticNameList other;
    other.SetUsbPreferences(names.GetUsbPreferences());
    type = PUDT_OTHER;
    // The second device gets "#2" without the first being looked up here, so the number comes from
    // the copied identities. The size of 2 below shows that no new one was added.
    EXPECT_EQ(other.LookupName("1-2|0781|5567|full|--|B", "Stick", type), "Stick #2");
    EXPECT_EQ(other.GetUsbPreferences().m_lstUsbIdentity.size(), 2);
}

TEST_F(UsbDevicesTest, TypeTablesAndUsableNames)
{
    EXPECT_EQ(CDspHostInfo::UsbIFC2PUDT(8, 6, 80), PUDT_DISK_STORAGE);
    EXPECT_EQ(CDspHostInfo::UsbIFC2PUDT(8, 2, 0), PUDT_CDROM);
    // unsigned(-1) stands for an unknown subclass: class 8 still counts as a disk, while class 3
    // below stays without a type.
    EXPECT_EQ(CDspHostInfo::UsbIFC2PUDT(8, unsigned(-1), 80), PUDT_DISK_STORAGE);
    EXPECT_EQ(CDspHostInfo::UsbIFC2PUDT(3, unsigned(-1), 1), PUDT_OTHER);
    // Class and subclass are the same as in the next line; only the protocol separates the two
    // types.
    EXPECT_EQ(CDspHostInfo::UsbIFC2PUDT(224, 1, 4), PUDT_BLUETOOTH);
    EXPECT_EQ(CDspHostInfo::UsbIFC2PUDT(224, 1, 2), PUDT_WIRELESS);
    EXPECT_EQ(CDspHostInfo::UsbIFC2PUDT(255, 0, 0), PUDT_OTHER);
    EXPECT_EQ(CDspHostInfo::UsbDEV2PUDT(0x0FCA, 0x1234), PUDT_RIM_BLACKBERRY);
    EXPECT_EQ(CDspHostInfo::UsbDEV2PUDT(0x05AC, 0x8205), PUDT_BLUETOOTH);
    EXPECT_EQ(CDspHostInfo::UsbDEV2PUDT(0x05AC, 0x12A8), PUDT_APPLE_IPHONE);
    EXPECT_EQ(CDspHostInfo::UsbDEV2PUDT(0x04A9, 0x2225), PUDT_SCANNER);
    // One past the scanner entry above, so the neighbouring product must not be taken in with it.
    EXPECT_EQ(CDspHostInfo::UsbDEV2PUDT(0x04A9, 0x2226), PUDT_OTHER);
    // Texts that do not name a particular device are refused, among them the empty one and a port
    // and hub location.
    for (const char* bad : {"", "USB Composite Device", "Port_#0001.Hub_#0002", "ZOLVANE USB DEVICE"})
        EXPECT_FALSE(CDspHostInfo::CheckUsbFriendlyName(bad)) << bad;
    EXPECT_TRUE(CDspHostInfo::CheckUsbFriendlyName("SanDisk - Cruzer Blade"));
}

TEST_F(UsbDevicesTest, RemovableDiskGetsAVirtualUsbDeviceWhenAskedFor)
{
    auto* disk = new CHwHardDisk("Fixture Disk", 1 << 20, 0, "/dev/sdz", 0);
    disk->setRemovable(true);
    m_info.getHostHardwareInfo()->hardDisks().append(disk);
    QList<CHwUsbDevice*> previous;

    // The disk is already in the model, so the empty result is due to the preferences alone.
    m_info.GetDiskUsbAliases(previous, devices());
    EXPECT_TRUE(devices().isEmpty()) << "the preferences ask for none by default";

    CDispUsbPreferences prefs;
    prefs.getUsbVirtualDisks()->setRemovable(true);
    // The preferences are handed over as a whole; changing "prefs" before this call has no effect
    // on the list of names.
    m_info.getUsbAuthentic().SetUsbPreferences(prefs);
    m_info.GetDiskUsbAliases(previous, devices());
    const QString hash = QCryptographicHash::hash("Fixture Disk", QCryptographicHash::Sha1).toHex();
    ASSERT_EQ(devices().size(), 1);
    // The disk has no USB numbers of its own, so the id is built from its name: the hash stands in
    // both the port field and the serial field, and the device node follows after "@".
    EXPECT_EQ(devices().first()->getDeviceId(),
              "VIRTUAL@MSC@" + hash + "|b71d|fff7|unknown|--|" + hash + "@/dev/sdz");
    EXPECT_EQ(devices().first()->getDeviceName(), "Fixture Disk");
    EXPECT_EQ(devices().first()->getUsbType(), PUDT_DISK_STORAGE);
}

} // namespace
