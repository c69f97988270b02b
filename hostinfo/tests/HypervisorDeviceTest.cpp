// The hypervisor device: where its descriptor lands, how requests and failures are logged, and
// the request records it is handed. No driver is installed here; a scripted port stands in.
#include "hostinfo/VmDrv.h"
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/Sandbox.h"
#include "testsupport/ScriptedDevicePort.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Drives VmDrv against a scripted port, whose handlers take the place of the driver: a test
// registers one for a request code, makes the call, then checks the return value, what the handler
// saw and the lines in m_log. The fixture already lets this node open, so most tests add only
// their requests. The test of descriptor numbers does its opening in a child process, since it
// changes limits and descriptors that belong to the whole process.
const char kNode[] = "/dev/zlv_hypervisor";

class HypervisorDeviceTest : public HostInfoTest {
protected:
    void SetUp() override
    {
        HostInfoTest::SetUp();
        m_port.onOpen(kNode, [](int) { return 0; });
    }
    ScriptedDevicePort m_port;
};

// Opens the node in a child process under the given soft limit, with the descriptors listed
// taken first; the child prints the descriptor's number (-1 when the open failed).
SandboxResult openUnderLimit(rlim_t softLimit, int busyFrom, int busyTo)
{
    // The limit and the occupied descriptors stay in the child, so rows cannot disturb each other
    // or the test program.
    return Sandbox(0).run([=] {
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // Only the soft limit changes. The structure is read first so that the hard limit is
        // passed back as it was.
        limit.rlim_cur = softLimit;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        // dup2() turns each number in the range into a copy of standard input. A range of 0 to -1
        // runs no turn and occupies nothing.
        for (int fd = busyFrom; fd <= busyTo; ++fd)
            dup2(0, fd);
        const int fd = VmDrv::vm_drv_open(kNode, false);
        if (fd >= 0 && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
            return 3; // would leak into the programs the inventory runs
        printf("%d", fd);
        // Pushes the number out of the stdio buffer before the child ends, as the parent reads it
        // from the output.
        fflush(stdout);
        return 0;
    });
}

TEST_F(HypervisorDeviceTest, DescriptorMovesBelowTheOpenFileLimit)
{
    // The descriptor is expected at the highest free number below the soft limit: 1023 under a
    // limit of 1024, or 1022 when 1023 is taken. With limit 32 and 20 to 31 occupied, the walk
    // down ends at 19.
    const struct {
        rlim_t soft;
        int busyFrom, busyTo;
        int expected;          // the descriptor
        const char* line;      // a line it logs
    } rows[] = {
        {1024, 0, -1, 1023, "reopened to be 1023"},
        {1024, 1023, 1023, 1022, "reopened to be 1022"},
        // Too low a limit: start at 64, which F_DUPFD refuses, and walk down below the limit.
        {32, 0, -1, 31, "get_max_fd() failed: err 0, rlim_curr 32"},
        {32, 20, 31, 19, "reopened to be 19"},
        // Nothing free from 31 down to 16: given up.
        {32, 16, 31, -1, "tulne4111_reopen() failed."},
    };
    for (const auto& row : rows) {
        m_log.mark();
        const SandboxResult result = openUnderLimit(row.soft, row.busyFrom, row.busyTo);
        ASSERT_TRUE(result.ok()) << result;
        // A failed open still exits with 0 and prints -1, so the last row passes the check above.
        // Unreadable output would convert to 0, which no row expects.
        EXPECT_EQ(result.out.toInt(), row.expected) << "limit " << row.soft;
        EXPECT_TRUE(m_log.contains(QString::fromLatin1(row.line))) << row.soft << "\n" << qPrintable(m_log.text());
    }
}

TEST_F(HypervisorDeviceTest, MissingNodeLeavesTheObjectClosed)
{
    // This port has no handler for the node, so the open that the fixture's port would accept
    // fails here.
    ScriptedDevicePort none; // the node is not there: the real answer on this machine
    VmDrv driver(kNode, false);
    EXPECT_FALSE(driver.IsValid());
    quint32 status = 0;
    EXPECT_EQ(driver.Ioctl(HOST_IOCTL_VTD_STATUS, &status, 4, 0), -1);
    EXPECT_TRUE(m_log.contains("VmDrv::Ioctl invalid state"));
    EXPECT_FALSE(driver.InitHypervisor(1, 2, 3));

    // The direct Ioctl() above has already logged "invalid state"; the mark keeps that line out of
    // the checks that follow.
    m_log.mark();
    EXPECT_EQ(CDspHostInfo::HypIoControl(HOST_IOCTL_VTD_STATUS, &status, 4), -1);
    EXPECT_FALSE(m_log.contains("invalid state")) << "callers that test IsValid see no failure";
    EXPECT_FALSE(m_log.contains("failed"));
}

TEST_F(HypervisorDeviceTest, OpenTwiceKeepsTheFirstNode)
{
    VmDrv driver;
    ASSERT_TRUE(driver.Open(kNode, false));
    // True here tells that the device is open, not that the given node is. A caller that wants
    // another node must call Close() first.
    EXPECT_TRUE(driver.Open("/dev/other", false));
    EXPECT_EQ(m_port.count("open /dev/other"), 0);
    driver.Close();
    EXPECT_FALSE(driver.IsValid());
}

TEST_F(HypervisorDeviceTest, RequestsAreLoggedByName)
{
    int answer = 0;
    qint32 status = 0;
    // Answer and status are captured by reference, so one handler serves all rows and each row
    // sets them before its call. It writes into the buffer as a VmMainRequest and is therefore
    // registered for that code only.
    const auto scripted = [&](int, void* buffer) {
        static_cast<VmMainRequest*>(buffer)->status = status;
        return answer;
    };
    m_port.onRequest(HOST_IOCTL_VM_MAIN_REQUEST, scripted);
    m_port.onRequest(0xC0047811, [&](int, void*) { return answer; });
    m_port.onRequest(0xC0DE7899, [&](int, void*) { return answer; });

    // A line is expected when the call fails or when the record comes back with a status other
    // than 0. The word SUCCESS or FAILURE follows the call's answer alone, so a refusal inside the
    // driver reads "SUCCESS(code 0,80000008)".
    const struct {
        unsigned long code;
        int answer;
        qint32 status;
        const char* line; // null: nothing logged
    } rows[] = {
        {0xC0047811, -1, 0, "   HOST_IOCTL_VTD_SUSPEND HOST_IOCTL_VTD_SUSPEND FAILURE(code -1,0)"},
        {0xC0047811, 0, 0, nullptr},
        {0xC0DE7899, -1, 0, "   <undefined> <undefined> FAILURE(code -1,0)"},
        {HOST_IOCTL_VM_MAIN_REQUEST, -1, -1,
         "   HOST_IOCTL_VM_MAIN_REQUEST IOCTL_VTD_ENUM_DEVICES FAILURE(code -1,ffffffff)"},
        // The driver accepted the request and failed it inside.
        {HOST_IOCTL_VM_MAIN_REQUEST, 0, kVmStatusBufferTooSmall,
         "   HOST_IOCTL_VM_MAIN_REQUEST IOCTL_VTD_ENUM_DEVICES SUCCESS(code 0,80000008)"},
        {HOST_IOCTL_VM_MAIN_REQUEST, 0, 0, nullptr},
    };
    VmDrv driver(kNode, false);
    ASSERT_TRUE(driver.IsValid());
    for (const auto& row : rows) {
        m_log.mark();
        answer = row.answer;
        status = row.status;
        // Built anew for every row, because the handler writes its status into the record.
        VmMainRequest request = {IOCTL_VTD_ENUM_DEVICES, 640, 640, nullptr, 0, 0, -1};
        EXPECT_EQ(driver.Ioctl(row.code, &request, 28, 3), row.answer);
        if (row.line) {
            EXPECT_TRUE(m_log.contains(QString::fromLatin1(row.line))) << qPrintable(m_log.text());
            // The size is printed with 16 hexadecimal digits: 28 becomes 0x000000000000001c.
            EXPECT_TRUE(m_log.contains(QStringLiteral("size=0x%1 vcpu=3").arg(28, 16, 16, QLatin1Char('0'))));
        } else {
            EXPECT_TRUE(m_log.text().isEmpty()) << qPrintable(m_log.text());
        }
        if (row.answer != 0) {
            EXPECT_TRUE(m_log.contains(QStringLiteral("vm_drv_ioctl failed with error %1").arg(unsigned(row.answer), 0, 16)));
        }
    }
}

TEST_F(HypervisorDeviceTest, PairedRequestCarriesTheCodeAndTheArgument)
{
    quint64 payload = 0;
    const void* seen = nullptr;
    quint32 seenCode = 0;
    m_port.onRequest(kVmPairedArgumentRequest, [&](int, void* buffer) {
        // Must match the layout Ioctl() builds for this code: a 32-bit code, then a pointer, which
        // on a 64-bit system starts at offset 8 after padding. The handler gets this pair and not
        // the caller's own buffer.
        struct Pair {
            quint32 code;
            void* arg;
        };
        seenCode = static_cast<Pair*>(buffer)->code;
        seen = static_cast<Pair*>(buffer)->arg;
        return 0;
    });
    VmDrv driver(kNode, false);
    EXPECT_EQ(driver.Ioctl(kVmPairedArgumentRequest, &payload, 8, 0), 0);
    EXPECT_EQ(seenCode, quint32(kVmPairedArgumentRequest));
    EXPECT_EQ(seen, &payload) << "a whole pointer, not a cut one";
}

TEST_F(HypervisorDeviceTest, InitHypervisorSendsItsRecord)
{
    // The record as the handler reads it: 8 + 4 + 4 bytes without padding. The first value sent
    // has eight different bytes, so a cut or shifted field would show.
    struct Record {
        quint64 a;
        quint32 b, c;
    } seen = {};
    int answer = 0;
    m_port.onRequest(HOST_IOCTL_INIT_HYPERVISOR, [&](int, void* buffer) {
        seen = *static_cast<Record*>(buffer);
        return answer;
    });
    VmDrv driver(kNode, false);
    EXPECT_TRUE(driver.InitHypervisor(0x1122334455667788ull, 7, 9));
    EXPECT_EQ(seen.a, 0x1122334455667788ull);
    EXPECT_EQ(seen.b, 7u);
    EXPECT_EQ(seen.c, 9u);
    // The handler holds this variable by reference, so the same request is now refused.
    answer = -1;
    EXPECT_FALSE(driver.InitHypervisor(1, 2, 3));
    EXPECT_TRUE(m_log.contains("VmDrv::InitHypervisor: failed to initialize hypervisor: 0xffffffff"));
}

} // namespace
