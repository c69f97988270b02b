// The host-hardware model and the USB preferences: every class passes the document round trip,
// and the inventory's XML names are the ones readers of a report look for.
#include "platform/models/CDispUsbPreferences.h"
#include "platform/models/CHostHardwareInfo.h"
#include "ZolvaneObjects/tests/DocumentRoundTrip.h"

#include <QDomDocument>

namespace {

// Makes a partition with the given number of partitions nested in it. The nesting is one level
// deep, since the inner calls pass 0 children. For "/dev/sda2", index 2 and 2 children, the inner
// ones are "/dev/sda20" with index 3 and "/dev/sda21" with index 4.
CHwHddPartition* samplePartition(const QString& path, quint32 index, int children)
{
    auto* p = new CHwHddPartition;
    p->setSystemName(path);
    p->setSize(-1);                       // signed 64-bit: the extremes survive
    p->setIndex(index);
    p->setType(0x83);
    // The two escaped bytes are one non-ASCII letter in UTF-8, so the name also exercises the text
    // encoding.
    p->setName(QString::fromUtf8("Daten \xc3\xa4"));
    p->setActive(1);
    for (int i = 0; i < children; ++i)
        p->m_lstPartition.append(samplePartition(path + QString::number(i), index + 1 + i, 0));
    return p;
}

CHwHardDisk* sampleDisk()
{
    // The size is the largest unsigned 64-bit number; passing it through a signed or
    // floating-point type on the way would not keep it reliably.
    auto* d = new CHwHardDisk("ST3500418AS ATA (/dev/sda)", 0xFFFFFFFFFFFFFFFFull, 2, "/dev/sda", 0);
    d->setRemovable(true);
    d->setExternal(true);
    d->m_lstPartition.append(samplePartition("/dev/sda1", 1, 0));
    d->m_lstPartition.append(samplePartition("/dev/sda2", 2, 2)); // an extended one with logicals
    return d;
}

CHwUsbDevice* sampleUsb()
{
    auto* u = new CHwUsbDevice;
    u->setDeviceName("Kingston - DataTraveler #2");
    u->setDeviceId("2-1.4|0951|1666|high|--|Empty|5");
    u->setUsbType(PUDT_DISK_STORAGE);
    return u;
}

// The flags are a mix of true and false, and the type differs from what the name suggests: name
// and type are independent fields, and nothing derives one from the other here.
CHwGenericPciDevice* samplePci()
{
    auto* p = new CHwGenericPciDevice;
    p->setDeviceName("Unknown Vendor 1234 Network Card 5678 (3-0-1)");
    p->setDeviceId("3:0:1:1234.5678");
    p->setType(PGD_PCI_DISPLAY);
    p->setPrimary(true);
    p->setSupported(false);
    p->setVtdPrehook(true);
    return p;
}

CHwNetAdapter* sampleAdapter()
{
    auto* a = new CHwNetAdapter(PDE_GENERIC_NETWORK_ADAPTER, "eth0", "eth0", 0x10000002, "00:1C:42:00:00:08", 7,
                                true, "extra");
    // Set after construction, because the constructor takes the generic device kind, which is a
    // different value set from the adapter type.
    a->setNetAdapterType(PHI_WIFI_NET_ADAPTER);
    // One address with a mask and one without; both are plain strings in this list.
    a->setNetAddresses({"10.0.0.5/255.0.0.0", "fe80::1"});
    return a;
}

// Fills every section and puts at least one record into each list, so that a field or list lost in
// the round trip has a value to lose. The sections are filled in place through the pointers the
// inventory hands out. The records are made with new and left to the inventory, so each must be a
// separate object.
CHostHardwareInfo* sampleInventory()
{
    auto* h = new CHostHardwareInfo;
    CHwCpu* cpu = h->getCpu();
    cpu->setModel("AMD EPYC");
    cpu->setNumber(8);
    cpu->setSpeed(2596);
    cpu->setMode(PCM_CPU_MODE_64);
    cpu->setVtxMode(PHT_AMD_V);
    cpu->setHvtNptAvail(true);
    cpu->setHvtUnrestrictedAvail(true);
    // All 32 bits set, and the next value has its top bit set: both exceed the range of a signed
    // 32-bit integer.
    cpu->setFEATURES(0xFFFFFFFF);
    cpu->setEXT_FEATURES(0x80000001);
    cpu->setEXT_80000001_ECX(3);
    cpu->setEXT_80000001_EDX(4);
    cpu->setEXT_80000007_EDX(0x100);
    cpu->setEXT_80000008_EAX(0x3028);
    cpu->setEXT_00000007_EBX(0x807B9);
    cpu->setEXT_0000000D_EAX(1);
    CHwOsVersion* os = h->getOsVersion();
    os->setOsType(PHO_LIN);
    os->setMajor(6);
    os->setMinor(1);
    os->setSubMinor(44);
    os->setStringPresentation("Debian GNU/Linux 12 (bookworm) (6.1.44-amd64)");
    os->setQxRunning(true);
    os->setOsArchitecture("64");
    os->setKernelArchitecture("64");
    CHwMemorySettings* mem = h->getMemorySettings();
    mem->setHostRamSize(24103);
    mem->setMinVmMemory(4);
    mem->setMaxVmMemory(131072);
    mem->setRecommendedMaxVmMemory(20000);
    mem->setMaxReservedMemoryLimit(22564);
    mem->setReservedMemoryLimit(22564);
    h->getNetworkSettings()->setMaxVmNetAdapters(16);
    h->getNetworkSettings()->setMaxHostNetAdapters(16);
    h->setHostNotebookFlag(true);
    h->setVtdSupported(true);
    // A negative value, to cover the sign of this field.
    h->setVtdInitializationCode(-5);
    h->setUsbSupported(true);
    h->setSoundDefaultEnabled(true);
    h->hardDisks().append(sampleDisk());
    // A second call rather than the same pointer again, so the two entries are distinct objects
    // with equal content.
    h->hardDisks().append(sampleDisk());
    h->addOpticalDisk(new CHwGenericDevice(PDE_OPTICAL_DISK, "QEMU DVD-ROM", "/dev/sr0"));
    h->addFloppyDisk(new CHwGenericDevice(PDE_FLOPPY_DISK, "/dev/fd0", "/dev/fd0"));
    h->serialPorts().append(new CHwGenericDevice(PDE_SERIAL_PORT, "/dev/ttyS0", "/dev/ttyS0"));
    h->addParallelPort(new CHwGenericDevice(PDE_PARALLEL_PORT, "/dev/lp0", "/dev/lp0"));
    h->usbDevices().append(sampleUsb());
    h->addGenericPciDevice(samplePci());
    h->addGenericScsiDevice(new CHwGenericDevice(PDE_GENERIC_SCSI_DEVICE, "HP Ultrium", "/dev/sg1"));
    h->addSoundOutputDevice(new CHwGenericDevice(PDE_SOUND_DEVICE, "Default", "-1|1|da39"));
    h->addSoundMixerDevice(new CHwGenericDevice(PDE_MIXER_DEVICE, "None", "-1|0|da39"));
    h->addNetworkAdapter(sampleAdapter());
    return h;
}

// Two identities that differ in index and system name ("2-1.1|..." and "2-1.2|..."), which makes
// their order in the list visible.
CDispUsbPreferences* samplePreferences()
{
    auto* p = new CDispUsbPreferences;
    for (unsigned i = 1; i <= 2; ++i) {
        auto* id = new CDispUsbIdentity;
        id->setFriendlyName("Kingston - DataTraveler");
        id->setIndex(i);
        id->setSystemName(QStringLiteral("2-1.%1|0951|1666|high|--|Empty").arg(i));
        id->setUsbType(PUDT_GARMIN_GPS);
        p->m_lstUsbIdentity.append(id);
    }
    p->setUsbBlackList({"2-1.4|0951|1666|high|--|123", "2-1.5|0951|1666|high|--|123"});
    p->getUsbVirtualDisks()->setUsb(true);
    p->getUsbVirtualDisks()->setThunderbolt(true);
    return p;
}

// One entry for each class under test: its name and a function that returns a new, filled object.
// A class added to the model needs an entry here to be covered by the round trip.
const DocumentClass kClasses[] = {
    describe<CHostHardwareInfo>("CHostHardwareInfo", sampleInventory),
    describe<CHwCpu>("CHwCpu", [] {
        // The section belongs to the inventory, which is destroyed when this lambda returns, so a
        // copy is handed out; the section's own pointer would dangle. The other entries that take
        // a part out of a larger sample do the same.
        std::unique_ptr<CHostHardwareInfo> h(sampleInventory());
        return new CHwCpu(h->getCpu());
    }),
    describe<CHwOsVersion>("CHwOsVersion", [] {
        std::unique_ptr<CHostHardwareInfo> h(sampleInventory());
        return new CHwOsVersion(h->getOsVersion());
    }),
    describe<CHwMemorySettings>("CHwMemorySettings", [] {
        std::unique_ptr<CHostHardwareInfo> h(sampleInventory());
        return new CHwMemorySettings(h->getMemorySettings());
    }),
    describe<CHwNetworkSettings>("CHwNetworkSettings", [] {
        std::unique_ptr<CHostHardwareInfo> h(sampleInventory());
        return new CHwNetworkSettings(h->getNetworkSettings());
    }),
    describe<CHwHardDisk>("CHwHardDisk", sampleDisk),
    describe<CHwHardDisks>("CHwHardDisks", [] {
        auto* l = new CHwHardDisks;
        l->m_lstHardDisk << sampleDisk() << sampleDisk();
        return l;
    }),
    describe<CHwHddPartition>("CHwHddPartition", [] { return samplePartition("/dev/sdb5", 5, 2); }),
    describe<CHwGenericDevice>("CHwGenericDevice",
                               [] { return new CHwGenericDevice(PDE_SERIAL_PORT, "/dev/ttyS1", "/dev/ttyS1"); }),
    describe<CHwGenericDevices>("CHwGenericDevices", [] {
        auto* l = new CHwGenericDevices;
        // The two records differ in name and id, so an exchange of their places can be noticed.
        l->m_lstDevice << new CHwGenericDevice(PDE_SOUND_DEVICE, "a", "1|0|x")
                       << new CHwGenericDevice(PDE_SOUND_DEVICE, "b", "2|0|y");
        return l;
    }),
    describe<CHwUsbDevice>("CHwUsbDevice", sampleUsb),
    describe<CHwUsbDevices>("CHwUsbDevices", [] {
        auto* l = new CHwUsbDevices;
        l->m_lstUsbDevice << sampleUsb();
        return l;
    }),
    describe<CHwGenericPciDevice>("CHwGenericPciDevice", samplePci),
    describe<CHwGenericPciDevices>("CHwGenericPciDevices", [] {
        auto* l = new CHwGenericPciDevices;
        l->m_lstGenericPciDevice << samplePci();
        return l;
    }),
    describe<CHwNetAdapter>("CHwNetAdapter", sampleAdapter),
    describe<CHwNetAdapters>("CHwNetAdapters", [] {
        auto* l = new CHwNetAdapters;
        l->m_lstNetworkAdapter << sampleAdapter() << sampleAdapter();
        return l;
    }),
    describe<CDispUsbPreferences>("CDispUsbPreferences", samplePreferences),
    describe<CDispUsbIdentity>("CDispUsbIdentity", [] {
        std::unique_ptr<CDispUsbPreferences> p(samplePreferences());
        return new CDispUsbIdentity(p->m_lstUsbIdentity.first());
    }),
    describe<CDispUsbVirtualDisks>("CDispUsbVirtualDisks", [] {
        std::unique_ptr<CDispUsbPreferences> p(samplePreferences());
        return new CDispUsbVirtualDisks(p->getUsbVirtualDisks());
    }),
};

// Runs the shared round-trip tests once for each entry of kClasses and names each run through
// documentClassName.
INSTANTIATE_TEST_SUITE_P(Models, DocumentRoundTripTest, ::testing::ValuesIn(kClasses), documentClassName);

// Names of the direct children of the root element, in document order.
QStringList childNames(const QString& text)
{
    QDomDocument doc;
    // EXPECT rather than ASSERT, which needs a function returning void. If the text does not
    // parse, the failure is recorded and the name list stays empty.
    EXPECT_TRUE(doc.setContent(text));
    QStringList names;
    // Steps from element to element, so text and comments between them are passed over, and it
    // does not descend into nested elements.
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names << e.tagName();
    return names;
}

// Readers of a report can count on each of these elements even when there is nothing to put in it.
// The test checks that each occurs exactly once; it neither fixes their order nor rejects further
// elements.
TEST(HostHardwareModel, EmptyInventoryWritesEverySectionAndList)
{
    const CHostHardwareInfo empty;
    const QString text = empty.toString(false, false);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(text));
    EXPECT_EQ(doc.documentElement().tagName(), QStringLiteral("HostHardwareInfo"));
    const QStringList names = childNames(text);
    for (const char* name : {"Cpu", "OsVersion", "MemorySettings", "NetworkSettings", "HardDisks", "OpticalDisks",
                             "FloppyDisks", "SerialPorts", "ParallelPorts", "UsbDevices", "GenericPciDevices",
                             "GenericScsiDevices", "SoundOutputDevices", "SoundMixerDevices", "NetworkAdapters"})
        EXPECT_EQ(names.count(QString::fromLatin1(name)), 1) << name;
}

// One record class serves several lists: each record is written under its list and read back
// into the same list, not into the first list of that class.
TEST(HostHardwareModel, GenericDevicesStayInTheirLists)
{
    CHostHardwareInfo h;
    // Only one optical disk but two serial ports, so records that slipped into another list would
    // change the sizes checked below.
    h.addOpticalDisk(new CHwGenericDevice(PDE_OPTICAL_DISK, "dvd", "/dev/sr0"));
    h.serialPorts().append(new CHwGenericDevice(PDE_SERIAL_PORT, "com", "/dev/ttyS0"));
    h.serialPorts().append(new CHwGenericDevice(PDE_SERIAL_PORT, "com2", "/dev/ttyS1"));

    // Read into a fresh inventory, so whatever it holds afterwards comes from the text.
    CHostHardwareInfo read;
    ASSERT_EQ(read.fromString(h.toString(false, false)), ZLV_S_OK) << qPrintable(read.GetErrorMessage());
    ASSERT_EQ(read.opticalDisks().size(), 1);
    EXPECT_EQ(read.opticalDisks().first()->getDeviceId(), QStringLiteral("/dev/sr0"));
    ASSERT_EQ(read.serialPorts().size(), 2);
    // The second port is still second: order within a list survives too.
    EXPECT_EQ(read.serialPorts().at(1)->getDeviceName(), QStringLiteral("com2"));
    // This list holds the same record class but was given nothing, so it must stay empty.
    EXPECT_TRUE(read.floppyDisks().isEmpty());
}

TEST(HostHardwareModel, ClearingAListDeletesEachRecordOnce)
{
    CHostHardwareInfo h;
    auto* device = new CHwGenericDevice(PDE_SOUND_DEVICE, "x", "y");
    // Three entries but only two objects, as the same pointer is in the list twice.
    h.soundOutputDevices() << device << device << new CHwGenericDevice(PDE_SOUND_DEVICE, "z", "w");
    CHostHardwareInfo::clearList(h.soundOutputDevices()); // a second delete would trip the sanitizer
    // The entries go along with the objects, so no pointer to a deleted record stays behind.
    EXPECT_TRUE(h.soundOutputDevices().isEmpty());
    // indexOf gives -1 when the text is not found: the cleared list still writes its element.
    EXPECT_NE(h.toString(false, false).indexOf(QStringLiteral("SoundOutputDevices")), -1);
}

} // namespace
