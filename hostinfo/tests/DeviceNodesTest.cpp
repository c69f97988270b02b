// The device node probes on fixture roots: the directory scan and its name pattern, the SCSI
// identification and the names made of it, and the optical, generic SCSI, floppy, parallel and
// serial probes. No such hardware answers here: a scripted port answers the requests by node.
#include "hostinfo/DeviceNodes.h"
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/ScriptedDevicePort.h"

#include <QMap>

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/lp.h>
#include <linux/serial.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

namespace {

// INQUIRY data with the device type and blank-padded identification fields.
QByteArray inquiry(unsigned char type, const char* vendor, const char* product)
{
    // Byte 0 is the type, the vendor takes bytes 8 to 15, the product 16 to 31 and the revision 32
    // to 35. Longer names are truncated, so the data keeps its 36 bytes.
    QByteArray data(36, '\0');
    data[0] = char(type);
    data.replace(8, 8, QByteArray(vendor).leftJustified(8, ' ', true));
    data.replace(16, 16, QByteArray(product).leftJustified(16, ' ', true));
    data.replace(32, 4, "1.00");
    return data;
}

// The fields of one SG_IO request, as the scripted device saw them.
struct SgRequest {
    QString node;
    int interfaceId;
    int direction;
    QByteArray command;
    unsigned int length;
    unsigned int senseLength;
    bool senseBuffer;
    unsigned int timeout;
};

// Plain files under a fixture root stand for device nodes, and the scripted port answers requests
// by the path behind the descriptor. Tests fill m_inquiry for the nodes that should answer and
// read m_sg to see what was asked.
class DeviceNodesTest : public HostInfoTest {
protected:
    void SetUp() override
    {
        HostInfoTest::SetUp();
        useRoot();
        m_port.onRequest(SG_IO, [this](int fd, void* buffer) {
            auto* request = static_cast<sg_io_hdr_t*>(buffer);
            const QString node = nodeOf(fd);
            // Recorded before the answer is chosen, so nodes that fail the request appear as well.
            // The command bytes are copied, because the request belongs to the caller and is gone
            // when the test looks.
            m_sg.append({node, request->interface_id, request->dxfer_direction,
                         QByteArray(reinterpret_cast<const char*>(request->cmdp), request->cmd_len),
                         request->dxfer_len, request->mx_sb_len, request->sbp != nullptr, request->timeout});
            const auto answer = m_inquiry.constFind(node);
            // A node without scripted data opens normally and then fails its request, which is how
            // tests model a silent device.
            if (answer == m_inquiry.constEnd())
                return ScriptedDevicePort::fail(EIO);
            // Bounded by the caller's buffer as well as by the data, as a real transfer would be.
            memcpy(request->dxferp, answer->constData(), qMin<size_t>(request->dxfer_len, answer->size()));
            return 0;
        });
        m_info.updateData(0);
    }

    // The host path of a descriptor's node: a fixture file, or a real node it links to.
    QString nodeOf(int fd) const
    {
        // Reads the descriptor's link in /proc, which names the file that was really opened. A
        // node reached through a symbolic link is thus reported as its target.
        return hostPathOf(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)));
    }
    QStringList sgNodes() const
    {
        QStringList nodes;
        for (const SgRequest& request : m_sg)
            nodes << request.node;
        return nodes;
    }
    void node(const QString& hostPath) { put(hostPath, QByteArray()); }

    CHostHardwareInfo& model() { return *m_info.getHostHardwareInfo(); }

    // Renders devices as "type id [name]" for comparison. Sorting is for the tests whose check
    // should not depend on the order of the list.
    static QStringList ids(const QList<CHwGenericDevice*>& devices, bool sorted = false)
    {
        QStringList out;
        for (const CHwGenericDevice* device : devices)
            out << QStringLiteral("%1 %2 [%3]").arg(device->getDeviceType()).arg(device->getDeviceId(),
                                                                                 device->getDeviceName());
        if (sorted)
            out.sort();
        return out;
    }

    ScriptedDevicePort m_port;
    QMap<QString, QByteArray> m_inquiry;   // answers by host path
    QList<SgRequest> m_sg;
    CDspHostInfo m_info;
};

TEST_F(DeviceNodesTest, NamePatternOfTheDirectoryScan)
{
    // Chosen as near misses: no digit, one and two digits, a bare prefix, a hidden name, and a
    // name that itself contains a question mark.
    for (const char* name : {"ttyS0", "ttyS9", "ttyS10", "ttyS", "sda", "sdaa", "sg", "sg12", "ac", "abc", "abcbc",
                             "abd", "hd?", ".hidden"})
        node(QStringLiteral("/scan/%1").arg(QLatin1String(name)));
    const struct {
        // A question mark takes exactly one character, so "ttyS?" refuses both ttyS and ttyS10. A
        // star may take none, so "sg*" accepts sg. With "a*c" the star stops at the first c,
        // leaving "bc" of abcbc unmatched.
        const char* pattern;
        QStringList kept;
    } rows[] = {
        {"ttyS?", {"ttyS0", "ttyS9"}},
        {"sd?", {"sda"}},
        {"sg*", {"sg", "sg12"}},
        // '*' runs to the first occurrence of the next character and never looks further.
        {"a*c", {"abc", "ac"}},
        {"?d?", {"hd?", "sda"}},
        {nullptr, {".hidden", "abc", "abcbc", "abd", "ac", "hd?", "sda", "sdaa", "sg", "sg12", "ttyS", "ttyS0",
                   "ttyS10", "ttyS9"}},
    };
    for (const auto& row : rows) {
        m_info.BuildDirList("/scan/", row.pattern);
        QStringList kept = m_info.scanList();
        if (!row.pattern)
            kept.sort(); // the collation of punctuation follows the locale
        EXPECT_EQ(kept, row.kept) << (row.pattern ? row.pattern : "(none)");
    }
    // Each scan starts empty and forgets its pattern.
    m_info.BuildDirList("/no/such/dir", "*");
    EXPECT_TRUE(m_info.scanList().isEmpty());
    // With the pattern forgotten any ordinary name passes, but the parent directory entry is
    // refused even then.
    EXPECT_EQ(m_info.NameFilter("anything"), 1);
    EXPECT_EQ(m_info.NameFilter(".."), 0);
    m_info.BuildDirList("/scan/", "sd?");
    m_info.BuildDirList(nullptr, "*");
    EXPECT_EQ(m_info.scanList(), QStringList{"sda"}) << "no directory: nothing done";
}

// Three outcomes: identified disks give product, vendor and path, silent ones give just the path,
// and nodes that cannot be opened give an empty string.
TEST_F(DeviceNodesTest, DiskDisplayNames)
{
    node("/dev/sda");
    node("/dev/sdb");
    m_inquiry["/dev/sda"] = inquiry(0, "ATA", "ST3500418AS");
    EXPECT_EQ(GetDiskDisplayName("/dev/sda"), QStringLiteral("ST3500418AS ATA (/dev/sda)"));
    EXPECT_EQ(GetDiskDisplayName("/dev/sdb"), QStringLiteral("/dev/sdb")) << "opens, does not answer";
    EXPECT_EQ(GetDiskDisplayName("/dev/sdc"), QString()) << "cannot be opened";
    EXPECT_TRUE(m_log.contains("Unable to open resolved disk name /dev/sdc"));

    // Two requests for three calls: /dev/sdc never opened, so nothing was sent to it.
    ASSERT_EQ(sgNodes(), QStringList({"/dev/sda", "/dev/sdb"}));
    const SgRequest& request = m_sg.first();
    EXPECT_EQ(request.interfaceId, 'S');
    EXPECT_EQ(request.direction, SG_DXFER_FROM_DEV);
    // A six-byte INQUIRY, operation code 0x12, with the allocation length 0x24 in its fifth byte.
    // That equals the 36 bytes of the transfer checked next.
    EXPECT_EQ(request.command, QByteArray::fromHex("120000002400"));
    EXPECT_EQ(request.length, 36u);
    EXPECT_EQ(request.senseLength, 0u);
    EXPECT_FALSE(request.senseBuffer);
    // The SG interface counts this in milliseconds, so a drive gets 20 seconds to answer.
    EXPECT_EQ(request.timeout, 20000u);

    // The level-2 line is written only at level 2 and above.
    SetLogLevel(L_WARN);
    // The line for /dev/sdc is already in the log, so the check below has to look only at what
    // follows this mark.
    m_log.mark();
    EXPECT_EQ(GetDiskDisplayName("/dev/sdd"), QString());
    EXPECT_FALSE(m_log.contains("Unable to open resolved disk name"));
}

TEST_F(DeviceNodesTest, OpticalDrivesAnswerAsType5AndLinksAreNotListedTwice)
{
    for (const char* name : {"sr0", "sr1", "sr2", "sda", "hdc", "srx", "sdaa"})
        node(QStringLiteral("/dev/%1").arg(QLatin1String(name)));
    // A second name for sr0. The scan must skip the link, or the same drive would be listed twice.
    link("/dev/scd0", "sr0");
    // 23 bytes from the vendor field: the product's last character is not part of the name.
    m_inquiry["/dev/sr0"] = inquiry(5, "HL-DT-ST", "DVD-ROM DRIVE XY");
    m_inquiry["/dev/hdc"] = inquiry(5, "TSSTcorp", "CDDVDW SH-224DB");
    m_inquiry["/dev/sr1"] = inquiry(5, "ACME", "DVD");
    // Byte 12 directly follows the 4 letters of ACME in the vendor field. The name ends at this
    // NUL, so the product DVD does not appear.
    m_inquiry["/dev/sr1"][12] = '\0';
    m_inquiry["/dev/sda"] = inquiry(0, "ATA", "ST3500418AS");
    // This node and sdaa would answer as optical drives, so they would be listed if the name
    // patterns let them through.
    m_inquiry["/dev/srx"] = inquiry(5, "NEVER", "ASKED");
    m_inquiry["/dev/sdaa"] = inquiry(5, "NEVER", "ASKED");

    m_info.GetCDList();
    // Vendor and product run together without a separator: TSSTcorp fills all 8 bytes of its field
    // and the product follows at once.
    EXPECT_EQ(ids(model().opticalDisks(), true),
              QStringList({"5 /dev/hdc [TSSTcorpCDDVDW SH-224DB]", "5 /dev/sr0 [HL-DT-STDVD-ROM DRIVE X]",
                           "5 /dev/sr1 [ACME]"}));
    QStringList asked = sgNodes();
    asked.sort();
    // The disk and the silent sr2 were asked but not listed, which shows that the answer decides
    // and not the name.
    EXPECT_EQ(asked, QStringList({"/dev/hdc", "/dev/sda", "/dev/sr0", "/dev/sr1", "/dev/sr2"}));

    // A root without a /dev directory: the scan logs the error number and returns.
    setHostRoot(m_root.path() + "/none");
    m_info.GetCDList();
    EXPECT_TRUE(m_log.contains(QStringLiteral("opendir for (/dev) failed: %1").arg(ENOENT)));
}

// Only the tape on sg1 remains. Types 0, 5 and 12 are left out, sg4 does not answer, and sg5 is a
// link to a node already seen.
TEST_F(DeviceNodesTest, GenericScsiLeavesOutDisksOpticalDrivesAndArrays)
{
    for (const char* name : {"sg0", "sg1", "sg2", "sg3", "sg4", "sda"})
        node(QStringLiteral("/dev/%1").arg(QLatin1String(name)));
    link("/dev/sg5", "sg1");
    m_inquiry["/dev/sg0"] = inquiry(0, "ATA", "ST3500418AS");
    m_inquiry["/dev/sg1"] = inquiry(1, "HP", "Ultrium 5-SCSI");
    m_inquiry["/dev/sg2"] = inquiry(5, "HL-DT-ST", "DVDRAM");
    m_inquiry["/dev/sg3"] = inquiry(12, "DELL", "PERC H710");

    m_info.GetScsiList();
    // The 18 is the model's own device type and not the SCSI type 1 from the answer. The blanks
    // after HP are the padding of the vendor field, which is kept inside the name.
    EXPECT_EQ(ids(model().genericScsiDevices()), QStringList({"18 /dev/sg1 [HP      Ultrium 5-SCSI]"}));
    EXPECT_EQ(sgNodes(), QStringList({"/dev/sg0", "/dev/sg1", "/dev/sg2", "/dev/sg3", "/dev/sg4"}));
}

TEST_F(DeviceNodesTest, FloppyScanStopsAtTheFirstDriveThatFails)
{
    for (const char* name : {"fd0", "fd1", "fd2", "fd3", "fd10"})
        node(QStringLiteral("/dev/%1").arg(QLatin1String(name)));
    // Drive flags by node; a node without flags fails the request.
    QMap<QString, unsigned long> flags{{"/dev/fd0", 0}, {"/dev/fd1", 2}, {"/dev/fd3", 0}, {"/dev/fd10", 0}};
    QStringList asked;
    // The handler refers to local variables of this test, so it must not be called once the test
    // body has ended.
    m_port.onRequest(FDGETDRVSTAT, [&](int fd, void* buffer) {
        asked << nodeOf(fd);
        auto* state = static_cast<floppy_drive_struct*>(buffer);
        // The probe has to clear the structure before its request. Leftover bytes make the request
        // fail here, and fd0 would then be missing from the list.
        const bool zeroed = QByteArray(static_cast<const char*>(buffer), sizeof *state) ==
                            QByteArray(sizeof *state, '\0');
        if (!zeroed || !flags.contains(asked.last()))
            return ScriptedDevicePort::fail(EIO);
        state->flags = flags.value(asked.last());
        return 0;
    });
    m_info.GetFDDList();
    EXPECT_EQ(ids(model().floppyDisks()), QStringList({"3 /dev/fd0 [/dev/fd0]"})) << "flags 2 are skipped";
    // A drive that is skipped for its flags does not end the scan, but the failure at fd2 does, so
    // fd3 is never reached.
    EXPECT_EQ(asked, QStringList({"/dev/fd0", "/dev/fd1", "/dev/fd2"}));

    // A node that cannot be opened ends the scan too.
    CHostHardwareInfo::clearList(model().floppyDisks());
    flags["/dev/fd1"] = 0;
    m_port.onOpen(QFile::encodeName(m_root.path() + "/dev/fd1"), [](int) { return ScriptedDevicePort::fail(ENXIO); });
    asked.clear();
    m_info.GetFDDList();
    EXPECT_EQ(ids(model().floppyDisks()), QStringList({"3 /dev/fd0 [/dev/fd0]"}));
    // The open of fd1 already fails, so no request reaches it, and fd2 is not tried.
    EXPECT_EQ(asked, QStringList({"/dev/fd0"}));
}

TEST_F(DeviceNodesTest, ParallelPortsThatAnswerTheirStatus)
{
    // The ports are found through these directories, and the number is then used for the lp node:
    // parport0 leads to /dev/lp0.
    for (const char* name : {"parport0", "parport1", "parport2", "parport10"})
        node(QStringLiteral("/proc/sys/dev/parport/%1/autoprobe").arg(QLatin1String(name)));
    node("/dev/lp0");
    node("/dev/lp2");
    node("/dev/lp10");
    QStringList asked;
    m_port.onRequest(LPGETSTATUS, [&](int fd, void* buffer) {
        asked << nodeOf(fd);
        // The status must be preset to -1 by the probe, otherwise even lp0 fails here. The node
        // lp2 is opened and asked but refuses, so it is not listed.
        if (*static_cast<int*>(buffer) != -1 || asked.last() != "/dev/lp0")
            return ScriptedDevicePort::fail(EIO);
        *static_cast<int*>(buffer) = 0x90;
        return 0;
    });
    m_info.GetLPTList();
    EXPECT_EQ(ids(model().parallelPorts()), QStringList({"11 /dev/lp0 [/dev/lp0]"}));
    EXPECT_EQ(asked, QStringList({"/dev/lp0", "/dev/lp2"})) << "lp1 is missing, parport10 is no match";
}

TEST_F(DeviceNodesTest, SerialPortsOfOneDigitWithAUart)
{
    // ttyS0 is a terminal without a UART: the kernel itself refuses the request.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString pts = QString::fromLocal8Bit(ptsname(master));
    link("/dev/ttyS0", pts);
    // Creates numbers up to 31, though the scan should look at one digit only. ttyS10 even has a
    // UART below, so it would be listed if it were asked.
    for (int i = 1; i < 32; ++i)
        node(QStringLiteral("/dev/ttyS%1").arg(i));
    node("/dev/ttyUSB0");
    node("/dev/ttyUSB10");

    QMap<QString, int> uart{{"/dev/ttyS1", PORT_16550A}, {"/dev/ttyS2", PORT_UNKNOWN}, {"/dev/ttyUSB0", PORT_16550A},
                            {"/dev/ttyS10", PORT_16550A}};
    QStringList asked;
    m_port.onRequest(TIOCGSERIAL, [&](int fd, void* buffer) {
        const QString node = nodeOf(fd);
        asked << node;
        // The descriptor resolves to the pseudo-terminal behind the ttyS0 link. Passing the
        // request on yields the kernel's own ENOTTY, which the log check at the end expects.
        if (node == pts)
            return m_port.systemRequest(fd, TIOCGSERIAL, buffer);
        if (!uart.contains(node))
            return ScriptedDevicePort::fail(ENOTTY);
        static_cast<serial_struct*>(buffer)->type = uart.value(node);
        return 0;
    });
    m_info.GetCOMList();
    // Held open until the probe is done, because the slave end is usable only while its master
    // exists.
    close(master);

    // ttyS2 answers with PORT_UNKNOWN and is left out, so an answer alone is not enough: the UART
    // type has to be a known one.
    EXPECT_EQ(ids(model().serialPorts()), QStringList({"10 /dev/ttyS1 [/dev/ttyS1]", "10 /dev/ttyUSB0 [/dev/ttyUSB0]"}));
    QStringList expected{pts};
    for (int i = 1; i < 10; ++i)
        expected << QStringLiteral("/dev/ttyS%1").arg(i);
    // All one-digit ttyS nodes are asked in order, the first under its resolved name, and then the
    // USB port.
    EXPECT_EQ(asked, expected << "/dev/ttyUSB0");
    // The log names the path as it was scanned, /dev/ttyS0, and not the terminal it links to.
    EXPECT_TRUE(m_log.contains(QStringLiteral("Ioctl TIOCGSERIAL failed for (/dev/ttyS0) with code %1").arg(ENOTTY)))
        << qPrintable(m_log.text());
}

// Every node section empties its list first: a second refresh lists each device once.
TEST_F(DeviceNodesTest, ARefreshReplacesTheNodeLists)
{
    for (const char* name : {"sr0", "sg1", "fd0", "lp0", "ttyS1"})
        node(QStringLiteral("/dev/%1").arg(QLatin1String(name)));
    node("/proc/sys/dev/parport/parport0/autoprobe");
    m_inquiry["/dev/sr0"] = inquiry(5, "HL-DT-ST", "DVDRAM");
    m_inquiry["/dev/sg1"] = inquiry(1, "HP", "Ultrium");
    // Success without touching the buffer leaves the flags at the zeros the probe put there, which
    // counts as a usable drive.
    m_port.onRequest(FDGETDRVSTAT, [](int, void*) { return 0; });
    m_port.onRequest(LPGETSTATUS, [](int, void*) { return 0; });
    m_port.onRequest(TIOCGSERIAL, [](int, void* buffer) {
        static_cast<serial_struct*>(buffer)->type = PORT_16550A;
        return 0;
    });
    const quint64 mask = HIS_OPTICAL_DISKS | HIS_SCSI_DEVICES | HIS_FLOPPY_DISKS | HIS_PARALLEL_PORTS | HIS_SERIAL_PORTS;
    // The first pass shows that each probe finds its one device. A section that only appended
    // would report 2 on the second pass.
    for (int run = 0; run < 2; ++run) {
        m_info.refresh(mask);
        EXPECT_EQ(ids(model().opticalDisks()).size(), 1) << run;
        EXPECT_EQ(ids(model().genericScsiDevices()).size(), 1) << run;
        EXPECT_EQ(ids(model().floppyDisks()).size(), 1) << run;
        EXPECT_EQ(ids(model().parallelPorts()).size(), 1) << run;
        EXPECT_EQ(ids(model().serialPorts()).size(), 1) << run;
    }
}

} // namespace
