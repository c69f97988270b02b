// The PCI section against a scripted hypervisor driver, the name tables against lspci on this
// machine's own devices.
#include "hostinfo/PciIds.h"
#include "hostinfo/VmDrv.h"
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/ScriptedDevicePort.h"
#include "testsupport/Tool.h"

#include <QRegularExpression>

#include <deque>

namespace {

const char kHypervisorNode[] = "/dev/zlv_hypervisor";

// One entry of the driver's list, laid out by hand: bus, slot, function, unused, vendor and
// device (16 bits), class, subclass, 6 unused, primary flag (32 bits).
QByteArray entry(int bus, int slot, int function, quint16 vendor, quint16 device, int classCode, int subclass,
                 qint32 primary = 0)
{
    // The filler is not zero, so a reader that took bytes 3 or 10 to 15 for data would produce
    // visibly wrong values.
    QByteArray bytes(20, '\x5a');
    bytes[0] = char(bus);
    bytes[1] = char(slot);
    bytes[2] = char(function);
    // The 16-bit fields go in with memcpy in the machine's own byte order, vendor at offset 4 and
    // device at offset 6, as a driver on the same machine would leave them.
    memcpy(bytes.data() + 4, &vendor, 2);
    memcpy(bytes.data() + 6, &device, 2);
    bytes[8] = char(classCode);
    bytes[9] = char(subclass);
    memcpy(bytes.data() + 16, &primary, 4);
    return bytes;
}

// One scripted reply to a list request. The length is kept apart from the list so that a test can
// report more bytes than it delivers.
struct DriverAnswer {
    qint32 status;
    QByteArray list;
    int length = -1;   // the returned length; -1: the list's size
};

// Plays the hypervisor driver through a scripted port: it answers the VT-d status from m_vtdStatus
// and the list requests from m_answers, and records the buffer size of each list request in
// m_offered. Tests set these up and call run().
class PciDevicesTest : public HostInfoTest {
protected:
    void SetUp() override
    {
        HostInfoTest::SetUp();
        useRoot();
        m_port.onOpen(hostFilePath(kHypervisorNode), [](int) { return 0; });
        // The status is read from the member at the time of the request, so a test can change it
        // between runs without registering the handler again.
        m_port.onRequest(HOST_IOCTL_VTD_STATUS, [this](int, void* buffer) {
            *static_cast<qint32*>(buffer) = m_vtdStatus;
            return 0;
        });
        m_port.onRequest(HOST_IOCTL_VM_MAIN_REQUEST, [this](int, void* buffer) {
            auto* request = static_cast<VmMainRequest*>(buffer);
            // word1 is the size of the buffer offered. The checks that follow hold the caller to
            // the rest of the protocol: the size repeated in word2 and the status preset to -1, so
            // that a driver that wrote nothing cannot pass for success.
            m_offered.push_back(request->word1);
            EXPECT_EQ(request->code, quint32(IOCTL_VTD_ENUM_DEVICES));
            EXPECT_EQ(request->word2, request->word1);
            EXPECT_EQ(request->status, -1);
            // Answers are used up in order, but the last one stays and serves every further
            // request. A single "too small" answer therefore repeats without end. The queue must
            // not be empty when a request arrives.
            const DriverAnswer answer = m_answers.size() > 1 ? m_answers.front() : m_answers.back();
            if (m_answers.size() > 1)
                m_answers.pop_front();
            const int length = answer.length < 0 ? answer.list.size() : answer.length;
            // The copy stops at the offered size even if the list is longer, while the reported
            // length below goes out as scripted.
            memcpy(request->buffer, answer.list.constData(), std::min<size_t>(answer.list.size(), request->word1));
            request->length = quint32(length);
            request->status = answer.status;
            return 0;
        });
    }

    // The section's devices after one run with the driver's answers.
    QList<CHwGenericPciDevice*> run(std::deque<DriverAnswer> answers, unsigned int flags = 0)
    {
        m_answers = std::move(answers);
        // The flags have to be set before updateData(), which is the call that builds the list. A
        // later run on the same m_info gives a new list instead of adding to the old one.
        m_info.setRefreshFlags(flags);
        m_info.updateData(HIS_PCI_DEVICES);
        return m_info.getHostHardwareInfo()->genericPciDevices();
    }

    ScriptedDevicePort m_port;
    qint32 m_vtdStatus = 1;
    std::deque<DriverAnswer> m_answers;
    std::vector<quint32> m_offered;
    CDspHostInfo m_info;
};

TEST_F(PciDevicesTest, OnlyVtdStatusOneAsksTheDriver)
{
    const DriverAnswer one = {0, entry(1, 0, 0, 0x1234, 0x5678, 2, 0)};
    for (qint32 status : {0, 2, -1, kVtdStatusNotAsked}) {
        // The status is remembered for the whole process. Without the reset the first value, 0,
        // would answer for the other rounds as well.
        CDspHostInfo::resetProcessCaches();
        m_vtdStatus = status;
        EXPECT_TRUE(run({one}).isEmpty()) << status;
    }
    // An empty result could also come from a list that was fetched and dropped; this shows that no
    // list request was made at all.
    EXPECT_TRUE(m_offered.empty());

    // Without the driver the status is never known.
    {
        CDspHostInfo::resetProcessCaches();
        // This port has no handlers and takes the place of m_port until the block ends, so the
        // status request finds no driver.
        ScriptedDevicePort noDriver;
        EXPECT_TRUE(run({one}).isEmpty());
        EXPECT_EQ(noDriver.count(QStringLiteral("ioctl 0x%1").arg(HOST_IOCTL_VM_MAIN_REQUEST, 0, 16)), 0);
    }

    CDspHostInfo::resetProcessCaches();
    m_vtdStatus = 1;
    // The counterpart to the rounds above: the same answer does yield a device once the status is
    // 1.
    EXPECT_EQ(run({one}).size(), 1);
}

TEST_F(PciDevicesTest, BufferGrowsWhileTheDriverAsksForMore)
{
    const QByteArray two = entry(1, 0, 0, 0x1234, 0x5678, 2, 0) + entry(2, 0, 0, 0x1234, 0x5679, 2, 0);
    // 59 bytes: two whole entries and a cut one.
    const auto devices = run({{kVmStatusBufferTooSmall, {}}, {kVmStatusBufferTooSmall, {}}, {0, two + QByteArray(19, 0), 59}});
    // The buffer grows by 640 bytes, room for 32 entries of 20 bytes, each time the driver calls
    // it too small. The third answer is then accepted: 59 / 20 gives two entries, and the 19 bytes
    // left over are ignored.
    EXPECT_EQ(m_offered, (std::vector<quint32>{640, 1280, 1920}));
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[1]->getDeviceId(), "2:0:0:1234.5679");
}

TEST_F(PciDevicesTest, ListIsBoundedByTheBuffer)
{
    // A length beyond the buffer reads only what the buffer holds: 640 / 20 entries.
    QByteArray full;
    for (int i = 0; i < 32; ++i)
        full += entry(i, 0, 0, 0x1234, 0x5678, 2, 0);
    // The reported length of 1048576 would stand for 52428 entries, but the buffer of 640 bytes
    // was filled with 32.
    EXPECT_EQ(run({{0, full, 1 << 20}}).size(), 32);

    // A driver that is never satisfied stops the growth at 1 MiB.
    m_log.mark();
    // Sizes from the run above would otherwise remain in the vector and make the check for
    // emptiness below meaningless.
    m_offered.clear();
    EXPECT_TRUE(run({{kVmStatusBufferTooSmall, full}}).isEmpty());
    ASSERT_FALSE(m_offered.empty());
    // The last size offered is the largest multiple of 640 within the limit: 1638 * 640 = 1048320.
    // One more step would give 1048960, which is beyond 1048576.
    EXPECT_EQ(m_offered.back(), 1048576u / 640 * 640);
    EXPECT_TRUE(m_log.contains("[HostInfo] PCI device list larger than 1048576 bytes: not listed"));
}

TEST_F(PciDevicesTest, DevicesAreNamedAndClassified)
{
    // The rows rest on these facts about the name list: vendor 1234 has no name, 8086 has one, and
    // its device fffe has none. Should a newer list change that, the test stops here and not at a
    // puzzling name further down.
    ASSERT_EQ(pciVendorName(0x1234), nullptr) << "the list now names vendor 1234";
    ASSERT_NE(pciVendorName(0x8086), nullptr);
    ASSERT_EQ(pciDeviceName(0x8086, 0xfffe), nullptr);
    const QString intel = QString::fromUtf8(pciVendorName(0x8086));
    // A device found in the list goes by its listed name. Otherwise the name is made of the
    // vendor, a word for the class and the device number: class 2 is a network card, 3 a video
    // card, 4 a sound card for subclasses 1 and 3 but a plain "Device" for 0. Location numbers are
    // decimal, vendor and device are four hex digits with leading zeros, as in 0abc.000f. Bus 255
    // checks that the byte is read as unsigned.
    const struct {
        QByteArray entry;
        QString name;
        QString id;
        _ZLV_GENERIC_PCI_DEVICE_CLASS type;
    } rows[] = {
        {entry(3, 0, 1, 0x1234, 0x5678, 2, 0), "Unknown Vendor 1234 Network Card 5678 (3-0-1)", "3:0:1:1234.5678",
         PGD_PCI_NETWORK},
        {entry(0, 3, 0, 0x1af4, 0x1041, 2, 0), "Red Hat, Inc. Virtio 1.0 network device (0-3-0)", "0:3:0:1af4.1041",
         PGD_PCI_NETWORK},
        {entry(255, 31, 7, 0x8086, 0xfffe, 4, 1), intel + " Sound Card fffe (255-31-7)", "255:31:7:8086.fffe",
         PGD_PCI_SOUND},
        {entry(1, 2, 3, 0x8086, 0xfffe, 4, 3), intel + " Sound Card fffe (1-2-3)", "1:2:3:8086.fffe", PGD_PCI_SOUND},
        {entry(1, 2, 4, 0x8086, 0xfffe, 4, 0), intel + " Device fffe (1-2-4)", "1:2:4:8086.fffe", PGD_PCI_OTHER},
        {entry(0, 0, 0, 0x0abc, 0x000f, 1, 6), "Unknown Vendor 0abc Device 000f (0-0-0)", "0:0:0:0abc.000f",
         PGD_PCI_OTHER},
        {entry(9, 0, 0, 0x1234, 0x0001, 3, 0), "Unknown Vendor 1234 Video Card 0001 (9-0-0)", "9:0:0:1234.0001",
         PGD_PCI_DISPLAY},
    };
    QByteArray list;
    for (const auto& row : rows)
        list += row.entry;
    const auto devices = run({{0, list}});
    // Rows and devices are compared by index below, which needs equal counts and the driver's
    // order.
    ASSERT_EQ(devices.size(), int(std::size(rows)));
    for (int i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i]->getDeviceName(), rows[i].name);
        EXPECT_EQ(devices[i]->getDeviceId(), rows[i].id);
        EXPECT_EQ(devices[i]->getType(), rows[i].type) << qPrintable(rows[i].name);
        EXPECT_FALSE(devices[i]->isPrimary());
    }
}

TEST_F(PciDevicesTest, PrimaryVideoCardOnlyWhenAsked)
{
    // Three cases in one list: a primary video card, a second video card that is not primary, and
    // a network card whose primary field is 7, which shows that a value other than 1 also counts
    // as primary.
    const QByteArray list = entry(1, 0, 0, 0x1234, 0x0001, 3, 0, 1) + entry(2, 0, 0, 0x1234, 0x0002, 3, 0) +
                            entry(3, 0, 0, 0x1234, 0x0003, 2, 0, 7);
    auto devices = run({{0, list}});
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0]->getDeviceId(), "2:0:0:1234.0002");
    EXPECT_EQ(devices[1]->getDeviceId(), "3:0:0:1234.0003");
    EXPECT_TRUE(devices[1]->isPrimary()) << "a primary card of another class is listed";

    // With the refresh flag set, the same list keeps its primary video card, and it comes first
    // because the driver's order is preserved.
    devices = run({{0, list}}, 1);
    ASSERT_EQ(devices.size(), 3);
    EXPECT_TRUE(devices[0]->isPrimary());
}

TEST_F(PciDevicesTest, PrehookFlagFollowsTheList)
{
    // The hook file writes bus, slot and function in hex: a.1f.7 is bus 10, slot 31, function 7.
    // The entry 3.0.0 must not match function 1 of the same slot.
    put("/etc/zolvane/vtd.hook", "prehook_list=3.0.0,a.1f.7\n");
    const auto devices = run({{0, entry(3, 0, 0, 0x1234, 1, 2, 0) + entry(3, 0, 1, 0x1234, 1, 2, 0) +
                                      entry(10, 31, 7, 0x1234, 1, 2, 0)}});
    ASSERT_EQ(devices.size(), 3);
    EXPECT_TRUE(devices[0]->isVtdPrehook());
    EXPECT_FALSE(devices[1]->isVtdPrehook());
    EXPECT_TRUE(devices[2]->isVtdPrehook());
}

TEST_F(PciDevicesTest, SupportedVideoCardsByNameWithoutTheLocation)
{
    // The name must match a supported card exactly once a location such as " (1-0-0)" at its end
    // is removed. Different capitals or an added "rev 2" make it fail, and a name without a
    // location matches as it is.
    const struct {
        _ZLV_GENERIC_PCI_DEVICE_CLASS type;
        const char* name;
        bool supported;
    } rows[] = {
        {PGD_PCI_DISPLAY, "nVidia Corporation Quadro FX 4800 (1-0-0)", true},
        {PGD_PCI_DISPLAY, "nVidia Corporation Quadro FX 3800", true},
        {PGD_PCI_DISPLAY, "NVIDIA Corporation Quadro FX 4800 (1-0-0)", false},
        {PGD_PCI_DISPLAY, "nVidia Corporation Quadro FX 4800 rev 2 (1-0-0)", false},
        {PGD_PCI_DISPLAY, "Unknown Vendor 1234 Video Card 0001 (9-0-0)", false},
        // Other classes keep the model's default.
        {PGD_PCI_NETWORK, "Unknown Vendor 1234 Network Card 0001 (9-0-0)", true},
    };
    for (const auto& row : rows) {
        // A new device for each row, so that the network row shows the default value and not the
        // result of an earlier row.
        CHwGenericPciDevice device;
        device.setType(row.type);
        device.setDeviceName(QString::fromLatin1(row.name));
        CDspHostInfo::GenericPciDeviceSupport(&device);
        EXPECT_EQ(device.isSupported(), row.supported) << row.name;
    }

    // pci.ids spells the cards with their chip: no listed card is ever supported.
    const auto devices = run({{0, entry(1, 0, 0, 0x10de, 0x05fe, 3, 0)}});
    ASSERT_EQ(devices.size(), 1);
    // A listed device takes the table's text as it stands, with nothing but the location added.
    EXPECT_EQ(devices[0]->getDeviceName(), QString::fromUtf8(pciDeviceName(0x10de, 0x05fe)) + " (1-0-0)");
    EXPECT_FALSE(devices[0]->isSupported());
}

TEST(PciNames, TablesAreSortedAndEnded)
{
    for (int i = 1; i < pci_ids_count; ++i) {
        // Pairs compare by vendor first and by device within a vendor. The order must be strict,
        // so a repeated pair fails too.
        ASSERT_TRUE(std::make_pair(pci_ids[i - 1].vendor, pci_ids[i - 1].device) <
                    std::make_pair(pci_ids[i].vendor, pci_ids[i].device)) << i;
    }
    for (int i = 1; i < pci_ven_ids_count; ++i)
        ASSERT_LT(pci_ven_ids[i - 1].vendor, pci_ven_ids[i].vendor) << i;
    // The counts leave out the closing row: the entry at index count exists and has a null name.
    EXPECT_EQ(pci_ids[pci_ids_count].name(), nullptr);
    EXPECT_EQ(pci_ven_ids[pci_ven_ids_count].name(), nullptr);
    // A low bound, to notice a table that was generated empty or cut short.
    EXPECT_GT(pci_ids_count, 10000);
    EXPECT_GT(pci_ven_ids_count, 2000);
    // The first and the last rows are found: the search covers the ends.
    EXPECT_STREQ(pciDeviceName(pci_ids[0].vendor, pci_ids[0].device), pci_ids[0].name());
    const PciDeviceName& last = pci_ids[pci_ids_count - 1];
    EXPECT_STREQ(pciDeviceName(last.vendor, last.device), last.name());
}

// The dump tool's pci-name against lspci reading the same list, for every device of this machine.
TEST(PciNames, DumpToolNamesThisMachinesDevicesAsLspci)
{
    // lspci is pointed at the same list file with its hardware database turned off, so that names
    // from elsewhere on the machine cannot cause differences. The -mm form puts the fields in
    // quotes.
    const QStringList lspci = {QStringLiteral("-O"), QStringLiteral("hwdb.disable=1"), QStringLiteral("-i"),
                               QStringLiteral(ZLV_PCI_IDS_FILE), QStringLiteral("-mm")};
    const SandboxResult names = runTool(QStringLiteral("lspci"), lspci);
    // The same listing with numbers in place of names. Both runs list the devices in the same
    // order, so line i of one belongs to line i of the other.
    const SandboxResult numbers = runTool(QStringLiteral("lspci"), lspci + QStringList{QStringLiteral("-n")});
    ASSERT_TRUE(names.ok()) << names;
    ASSERT_TRUE(numbers.ok()) << numbers;
    const QStringList nameLines = QString::fromUtf8(names.out).split('\n', Qt::SkipEmptyParts);
    const QStringList numberLines = QString::fromUtf8(numbers.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(nameLines.size(), numberLines.size());
    if (nameLines.isEmpty())
        GTEST_SKIP() << "no PCI devices visible";

    // slot "class" "vendor" "device" ...
    const QRegularExpression fields(QStringLiteral("^\\S+ \"[^\"]*\" \"([^\"]*)\" \"([^\"]*)\""));
    // The pattern passes over the slot and the quoted class and captures vendor and device, which
    // are names in one output and hex numbers in the other.
    for (int i = 0; i < nameLines.size(); ++i) {
        const auto named = fields.match(nameLines[i]);
        const auto numbered = fields.match(numberLines[i]);
        ASSERT_TRUE(named.hasMatch() && numbered.hasMatch()) << qPrintable(nameLines[i]);
        const SandboxResult ours = runTool(QStringLiteral(HOSTINFO_DUMP),
                                           {QStringLiteral("pci-name"), numbered.captured(1), numbered.captured(2)});
        ASSERT_TRUE(ours.ok()) << ours;
        // lspci falls back to "Device dddd" where the list has no name; we give none.
        const bool unnamed = named.captured(2) == QLatin1String("Device ") + numbered.captured(2);
        const QString expected = unnamed ? QString() : named.captured(1) + ' ' + named.captured(2);
        // chopped(1) takes off the newline that ends the tool's output, so a device without a name
        // must leave an empty string.
        EXPECT_EQ(QString::fromUtf8(ours.out).chopped(1), expected) << qPrintable(nameLines[i]);
    }
}

} // namespace
