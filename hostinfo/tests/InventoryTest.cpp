// The inventory object: the virtualisation facts from the hypervisor device (a scripted port:
// no driver here), the order of the sections, and the memory limits.
#include "common/HostUtils.h"
#include "hostinfo/CPowerWatcher.h"
#include "hostinfo/VmDrv.h"
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/ScriptedDevicePort.h"

#include <QRegularExpression>

#include <memory>
#include <optional>

namespace {

// Collects the inventory through CDspHostInfo and checks the resulting model, the log and the
// number of requests that reached the scripted port. Answers of the driver are cached for the
// whole process, so tests that go through several answers call resetProcessCaches() and set up a
// new port for each row. The memory test replaces /proc/meminfo through the fixture root instead.
// Model pointers are fetched again after each updateData(), which puts a new model in place.
const char kNode[] = "/dev/zlv_hypervisor";
// The form in which the port records a request, with the code in hexadecimal. count() looks for
// this text to tell how often the driver was asked.
const QString kVtdRequest = QStringLiteral("ioctl 0x%1").arg(ulong(HOST_IOCTL_VTD_STATUS), 0, 16);
const QString kHvtRequest = QStringLiteral("ioctl 0x%1").arg(ulong(HOST_IOCTL_GET_HVT_FEATURES), 0, 16);

class InventoryTest : public HostInfoTest {
protected:
    // The driver answers the VT-d status and the HVT word when given; else it refuses them.
    void driver(std::optional<qint32> vtd, std::optional<quint64> hvt)
    {
        m_port.onOpen(kNode, [](int) { return 0; });
        // The answer is captured by value, since the handler runs long after driver() has returned
        // and its parameters are gone.
        m_port.onRequest(HOST_IOCTL_VTD_STATUS, [vtd](int, void* buffer) {
            if (!vtd)
                return ScriptedDevicePort::fail(EINVAL);
            *static_cast<qint32*>(buffer) = *vtd;
            return 0;
        });
        m_port.onRequest(HOST_IOCTL_GET_HVT_FEATURES, [hvt](int, void* buffer) {
            if (!hvt)
                return ScriptedDevicePort::fail(EINVAL);
            *static_cast<quint64*>(buffer) = *hvt;
            return 0;
        });
    }
    // The level-3 progress lines, in order.
    QStringList progressLines() const
    {
        QStringList lines;
        // Excluding line breaks keeps each match within one log line. Only text since the last
        // mark is searched, so a test can look at a single collection.
        static const QRegularExpression progress(QStringLiteral("--- [^\\n]* ---"));
        for (auto it = progress.globalMatch(m_log.text()); it.hasNext();)
            lines << it.next().captured();
        return lines;
    }

    ScriptedDevicePort m_port;
};

TEST_F(InventoryTest, NothingBeforeTheFirstCollection)
{
    CDspHostInfo info;
    EXPECT_EQ(info.getHostHardwareInfo(), nullptr);
    // refresh() works on an existing model and creates none: without one it logs a single line and
    // returns, leaving no sleep lock behind.
    info.refresh(HIS_ALL);
    EXPECT_EQ(info.getHostHardwareInfo(), nullptr);
    EXPECT_EQ(m_log.count(QStringLiteral("Refresh without host hardware info")), 1) << qPrintable(m_log.text());
    EXPECT_FALSE(CPowerWatcher::isNoSleep());
}

TEST_F(InventoryTest, MaskZeroStillReplacesTheModelAndAsksVtdTwice)
{
    CDspHostInfo info;
    info.updateData(HIS_ALL);
    CHostHardwareInfo* first = info.getHostHardwareInfo();
    ASSERT_NE(first, nullptr);
    // Plants a value that a collection would not produce here. If updateData(0) kept the old
    // object, the 99 would still be there below.
    first->getOsVersion()->setMajor(99);
    m_log.mark();

    info.updateData(0);
    const CHostHardwareInfo* model = info.getHostHardwareInfo();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->getOsVersion()->getMajor(), 0u) << "a new, empty model";
    // No section ran, so 256 is the value a new model starts with and not this machine's memory.
    EXPECT_EQ(model->getMemorySettings()->getHostRamSize(), 256u);
    EXPECT_EQ(progressLines(),
              QStringList({"--- start host info collection ---", "--- start host info refreshing ---"}));
    // The driver is absent: each of the two questions goes to it and fails.
    EXPECT_EQ(m_log.count(QStringLiteral("Failed to get VT-d status")), 2);
    EXPECT_EQ(model->getVtdInitializationCode(), 0);
    EXPECT_FALSE(model->isVtdSupported());
}

TEST_F(InventoryTest, SectionsRunInTheirOrder)
{
    CDspHostInfo info;
    info.updateData(HIS_ALL);
    // Compares the whole list, so a missing, repeated or moved section fails the test. A new
    // section needs its line added here at its place.
    EXPECT_EQ(progressLines(), QStringList({"--- start host info collection ---", "--- OS info collected ---",
                                            "--- host info collected ---", "--- start host info refreshing ---",
                                            "--- CPU info refreshed ---", "--- memory info refreshed ---",
                                            "--- HDD info refreshed ---", "--- USB info refreshed ---",
                                            "--- PCI info refreshed ---", "--- SCSI info collected ---",
                                            "--- printer info refreshed ---", "--- sound info refreshed ---",
                                            "--- CD info refreshed ---",
                                            "--- COM info refreshed ---", "--- FDD info refreshed ---",
                                            "--- LPT info refreshed ---", "--- NET info refreshed ---"}));
    EXPECT_FALSE(CPowerWatcher::isNoSleep()) << "the no-sleep lock is released";

    // The disks bring the USB devices with them (their virtual devices stand for disks).
    m_log.mark();
    info.updateData(HIS_HARD_DISKS);
    EXPECT_TRUE(progressLines().contains("--- USB info refreshed ---"));

    // Progress lines cost nothing at the default level.
    m_log.mark();
    SetLogLevel(2);
    info.updateData(HIS_CPU | HIS_MEMORY);
    EXPECT_TRUE(progressLines().isEmpty());
}

TEST_F(InventoryTest, VtdStatusRows)
{
    // The codes -5, -1, 0 and 1 are passed on unchanged. The values just outside, -6 and 2, give
    // code 0 and yet count as supported; only a status of 0 means not supported.
    const struct {
        qint32 status;
        int code;
        bool supported;
    } rows[] = {{-5, -5, true}, {-1, -1, true}, {0, 0, false}, {1, 1, true}, {-6, 0, true}, {2, 0, true}};
    for (const auto& row : rows) {
        // Without the reset the first row's -5 would be served from the cache to all later rows.
        CDspHostInfo::resetProcessCaches();
        ScriptedDevicePort port;
        port.onOpen(kNode, [](int) { return 0; });
        port.onRequest(HOST_IOCTL_VTD_STATUS, [&](int, void* buffer) {
            *static_cast<qint32*>(buffer) = row.status;
            return 0;
        });
        CDspHostInfo info;
        info.updateData(0);
        EXPECT_EQ(info.getHostHardwareInfo()->getVtdInitializationCode(), row.code) << row.status;
        EXPECT_EQ(info.getHostHardwareInfo()->isVtdSupported(), row.supported) << row.status;
        info.updateData(0);
        // Two collections ran on this row's own port, and the second took the status from the
        // cache.
        EXPECT_EQ(port.count(kVtdRequest), 1) << "asked once per process";
    }
}

TEST_F(InventoryTest, VtdStatusUnknownWithoutTheDriver)
{
    driver(std::nullopt, std::nullopt);
    CDspHostInfo info;
    info.updateData(0);
    EXPECT_EQ(info.getHostHardwareInfo()->getVtdInitializationCode(), 0);
    EXPECT_FALSE(info.getHostHardwareInfo()->isVtdSupported());
    EXPECT_EQ(CDspHostInfo::GetVtdStatus(), kVtdStatusNotAsked);
    // Two requests come from updateData(0) and the third from the GetVtdStatus() call above.
    // Failures are not cached, unlike an answer.
    EXPECT_EQ(m_port.count(kVtdRequest), 3) << "a refused question is asked again";
}

TEST_F(InventoryTest, HardwareVirtualisationRows)
{
    // Only the code is wanted here, and a null buffer is accepted for that.
    const int vendor = CDspHostInfo::GetCpuVendor(nullptr);
    ASSERT_NE(vendor, 0) << "the suite runs on Intel or AMD";
    // Code 2 stands for AMD, as the last test of this file shows, so the expected mode follows the
    // processor the suite runs on.
    const _ZLV_CPU_HVT on = vendor == 2 ? PHT_AMD_V : PHT_VT_X;
    // Bit 0 says present, and bit 1 overrides everything: 1 turns the mode on, 3 turns it off
    // again. 0x805 is 0x800 + 4 + 1 and brings both extra features, while 0x807 adds bit 1 and
    // loses them along with the mode.
    const struct {
        std::optional<quint64> hvt;
        _ZLV_CPU_HVT mode;
        bool npt, unrestricted;
    } rows[] = {
        {1, on, false, false},
        {0x805, on, true, true},
        {3, PHT_NONE, false, false}, // present but not usable
        {0x807, PHT_NONE, false, false},
        {0, PHT_NONE, false, false},
        {std::nullopt, PHT_NONE, false, false},
    };
    for (const auto& row : rows) {
        CDspHostInfo::resetProcessCaches();
        m_log.mark();
        ScriptedDevicePort port;
        port.onOpen(kNode, [](int) { return 0; });
        port.onRequest(HOST_IOCTL_GET_HVT_FEATURES, [&](int, void* buffer) {
            if (!row.hvt)
                return ScriptedDevicePort::fail(ENOTTY);
            *static_cast<quint64*>(buffer) = *row.hvt;
            return 0;
        });
        CDspHostInfo info;
        info.updateData(HIS_CPU);
        const CHwCpu* cpu = info.getHostHardwareInfo()->getCpu();
        // Stands in for a refused request only in the failure messages; no check compares it in
        // that case.
        const quint64 word = row.hvt.value_or(0);
        EXPECT_EQ(cpu->getVtxMode(), row.mode) << std::hex << word;
        EXPECT_EQ(cpu->isHvtNptAvail(), row.npt) << std::hex << word;
        EXPECT_EQ(cpu->isHvtUnrestrictedAvail(), row.unrestricted) << std::hex << word;
        if (row.hvt) {
            EXPECT_EQ(CDspHostInfo::GetHvtFeatures(), word);
            // The collection asked once, and the direct GetHvtFeatures() call just before was
            // served from the cache.
            EXPECT_EQ(port.count(kHvtRequest), 1) << "cached once the driver answered";
        } else {
            // Callers of GetHvtFeatures() can tell a refusal from a word of 0, although the
            // processor section shows PHT_NONE for both.
            EXPECT_EQ(CDspHostInfo::GetHvtFeatures(), kHvtFeaturesUnknown);
            EXPECT_TRUE(m_log.contains("Failed to get HVT features"));
            // This log line carries the request code in decimal, unlike the port's record in
            // kHvtRequest.
            EXPECT_TRUE(m_log.contains(QStringLiteral("Ioctl %1 failed").arg(ulong(HOST_IOCTL_GET_HVT_FEATURES))));
        }
    }
}

TEST_F(InventoryTest, MemoryLimits)
{
    useRoot();
    // Up to 3072 the limit is 70 percent of the memory, rounded down to a multiple of 4: 1048
    // gives 733.6 and so 732. A total of 239 gets the limit of 240. From 4096 on, a fixed amount
    // is held back instead: 1024 at 4096 and 8192, 1536 at 16384 and 32768, 2048 at 65536.
    const struct {
        unsigned int totalMiB;
        unsigned int reserved;
    } rows[] = {{239, 168},    {240, 168},    {1000, 700},     {1048, 732},    {2000, 1400},
                {3072, 2148},  {4096, 3072},  {8192, 7168},    {16384, 14848}, {32768, 31232},
                {65536, 63488}};
    for (const auto& row : rows) {
        // MemTotal is not the first line, so it has to be found by name. The row's MiB are written
        // as kB: 1000 becomes 1024000.
        put("/proc/meminfo", QStringLiteral("MemFree:  1 kB\nMemTotal:       %1 kB\n").arg(row.totalMiB * 1024ull).toLatin1());
        CDspHostInfo info;
        info.updateData(HIS_MEMORY);
        const CHwMemorySettings* memory = info.getHostHardwareInfo()->getMemorySettings();
        EXPECT_EQ(memory->getHostRamSize(), row.totalMiB);
        EXPECT_EQ(memory->getMinVmMemory(), 4u);
        // The upper bound depends on the real processor and not on the fixture file: 131072 with
        // the long mode, 8192 without it.
        EXPECT_EQ(memory->getMaxVmMemory(), CDspHostInfo::IsProcessorSupportIA32e() ? 131072u : 8192u);
        EXPECT_EQ(memory->getReservedMemoryLimit(), row.reserved) << row.totalMiB;
        EXPECT_EQ(memory->getMaxReservedMemoryLimit(), row.reserved) << row.totalMiB;
        const unsigned int recommended = memory->getRecommendedMaxVmMemory();
        EXPECT_LE(recommended, row.reserved) << row.totalMiB;
        EXPECT_LE(recommended, memory->getMaxVmMemory());
        // The general recommendation for this much memory applies until it would pass the reserved
        // limit, which then takes its place.
        EXPECT_EQ(recommended, qMin(row.reserved, HostUtils::GetRecommendedMaxVmMemory(row.totalMiB))) << row.totalMiB;
    }
}

TEST_F(InventoryTest, ThisMachineHasLongMode)
{
    // The suite runs on 64-bit x86 hosts, whose processors all have the long mode.
    EXPECT_TRUE(CDspHostInfo::IsProcessorSupportIA32e());
    EXPECT_EQ(CDspHostInfo::getMaxVmMem(), 131072u);
    // Twelve characters of the vendor name and the terminator.
    unsigned char vendor[13];
    // Filled with a visible character so that a zero at the end can only have been written by
    // GetCpuVendor(). The strcmp() below relies on that terminator.
    memset(vendor, 'x', sizeof vendor);
    const int code = CDspHostInfo::GetCpuVendor(vendor);
    EXPECT_EQ(vendor[12], '\0');
    EXPECT_EQ(code, strcmp(reinterpret_cast<char*>(vendor), "AuthenticAMD") == 0 ? 2 : 1);
}

} // namespace
