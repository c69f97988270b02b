// Neighbour entries through scripted requests on a fixture /proc/net/arp, and the announcement
// tool played by a script.

#include "hostinfo/netconfig/tests/NetconfigFixture.h"

#include "hostinfo/netconfig/ArpEntries.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <sys/stat.h>

namespace {

// The same address as 02:00:00:aa:bb:cc in the table rows below.
const unsigned char kMac[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};

// Reads the protocol address of the request, which must be an IPv4 one.
QString ipOf(const arpreq* request)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&request->arp_pa)->sin_addr, text, sizeof(text));
    return QString::fromLatin1(text);
}

} // namespace

class ArpTest : public NetconfigTest {
protected:
    // Requests seen: "set|del IP DEV FLAGS".
    QStringList requests;

    // Scripts the set and delete requests. A nonzero failDeleteWith is the error number for
    // deletes that lack the published flag. Calling it again replaces the handlers, so a test can
    // change the error midway.
    void recordRequests(int failDeleteWith = 0)
    {
        const auto record = [this](const char* kind, void* b) {
            const arpreq* rq = static_cast<const arpreq*>(b);
            requests << QStringLiteral("%1 %2 %3 0x%4")
                            .arg(QLatin1String(kind), ipOf(rq), QString::fromLatin1(rq->arp_dev))
                            .arg(rq->arp_flags, 0, 16);
        };
        // The handlers hold a copy of record, because they run after this function has returned.
        port.onRequest(SIOCSARP, [record](int, void* b) {
            record("set", b);
            return 0;
        });
        // The request is recorded before the outcome is chosen, so a refused attempt and its retry
        // both appear in the list.
        port.onRequest(SIOCDARP, [record, failDeleteWith](int, void* b) {
            record("del", b);
            const arpreq* rq = static_cast<const arpreq*>(b);
            // The entry is published: only a request with the published flag finds it.
            if (failDeleteWith && !(rq->arp_flags & ATF_PUBL))
                return ScriptedDevicePort::fail(failDeleteWith);
            return 0;
        });
    }

    // The rows follow a heading line like the kernel's own, which the reader has to pass over.
    void writeArpTable(const QByteArray& rows)
    {
        writeFile(QStringLiteral("/proc/net/arp"),
                  "IP address       HW type     Flags       HW address            Mask     Device\n" + rows);
    }
};

// The flags 0x6 are ATF_COM (0x2) and ATF_PERM (0x4): a complete entry that does not expire.
TEST_F(ArpTest, AddMakesACompletePermanentEntry)
{
    recordRequests();
    unsigned char mac[6];
    memcpy(mac, kMac, 6);
    EXPECT_EQ(arp_add("10.0.0.7", "eth1", mac), 0);
    EXPECT_EQ(requests, QStringList{QStringLiteral("set 10.0.0.7 eth1 0x6")});

    EXPECT_EQ(ZlvNet::addArp(QStringLiteral("10.0.0.8"), QStringLiteral("eth1"), QStringLiteral("02-00-00-aa-bb-cc")),
              NetResult::Ok);
    // Two bytes are no hardware address, so the call fails before a request is made and the list
    // stays at two entries.
    EXPECT_EQ(ZlvNet::addArp(QStringLiteral("10.0.0.8"), QStringLiteral("eth1"), QStringLiteral("02:00")), NetResult::Failed);
    EXPECT_EQ(requests.size(), 2);

    // Takes the place of the recording handler. The address is well formed here, so the failure
    // comes from the request itself.
    port.onRequest(SIOCSARP, [](int, void*) { return ScriptedDevicePort::fail(ENODEV); });
    EXPECT_EQ(ZlvNet::addArp(QStringLiteral("10.0.0.9"), QStringLiteral("eth9"), QStringLiteral("020000aabbcc")),
              NetResult::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("SIOCSARP : No such device")));
}

// Checks the refusals made before a socket is opened: an IPv6 text, an IPv4 text with a part above
// 255, and a device name too long for the request.
TEST_F(ArpTest, AddressesThatAreNotIPv4)
{
    unsigned char mac[6];
    memcpy(mac, kMac, 6);
    EXPECT_EQ(arp_add("fd00::9", "eth1", mac), -1);
    // Family 2 is AF_INET. The count is checked again at the end and covers all three calls.
    EXPECT_EQ(port.count(QStringLiteral("socket 2")), 0);
    EXPECT_TRUE(log.text().isEmpty()) << "an IPv6 text is refused silently";

    EXPECT_EQ(arp_add("10.0.0.300", "eth1", mac), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("invalid ip address 10.0.0.300")));
    EXPECT_EQ(arp_add("10.0.0.7", "averyverylongname", mac), -1);
    EXPECT_EQ(port.count(QStringLiteral("socket 2")), 0);
}

TEST_F(ArpTest, DeleteRemovesEveryEntryOfTheAddressOnTheDevice)
{
    recordRequests();
    writeArpTable("10.0.0.7         0x1         0x6         02:00:00:aa:bb:cc     *        eth1\n"
                  "10.0.0.8         0x1         0x2         02:00:00:aa:bb:cc     *        eth0\n"
                  "10.0.0.9         0x1         0x2         02:00:00:aa:bb:cd     *        eth1\n"
                  "10.0.0.10        0x1         0x2         02:00:00:AA:BB:CC     *        eth1\n"
                  "10.0.0.11        0x1         0x2         02:00:00:aa:bb        *        eth1\n"
                  "10.0.0.12        0x1         0x6         02:00:00:aa:bb:cc     *        eth10\n");
    EXPECT_EQ(ZlvNet::delArp(QStringLiteral("10.9.9.9"), QStringLiteral("eth1"), QStringLiteral("02:00:00:AA:BB:CC")),
              NetResult::Ok);
    EXPECT_EQ(requests, (QStringList{QStringLiteral("del 10.0.0.7 eth1 0x6"), QStringLiteral("del 10.0.0.10 eth1 0x2")}));
}

// The first delete carries the row's flags 0x6 and gets ENXIO; the second adds ATF_PUBL (0x8),
// making 0xe, and succeeds. Since the retry worked, no error line may be logged.
TEST_F(ArpTest, PublishedEntryIsRetriedOnceWithThePublishedFlag)
{
    recordRequests(ENXIO);
    writeArpTable("10.0.0.7         0x1         0x6         02:00:00:aa:bb:cc     *        eth1\n");
    unsigned char mac[6];
    memcpy(mac, kMac, 6);
    EXPECT_EQ(arp_del_by_hwaddr("eth1", mac), 0);
    EXPECT_EQ(requests, (QStringList{QStringLiteral("del 10.0.0.7 eth1 0x6"), QStringLiteral("del 10.0.0.7 eth1 0xe")}));
    EXPECT_FALSE(log.contains(QStringLiteral("SIOCDARP")));

    // Another error is not retried; the result is that of the last matching line.
    requests.clear();
    recordRequests(EPERM);
    EXPECT_EQ(arp_del_by_hwaddr("eth1", mac), -1);
    EXPECT_EQ(requests.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("SIOCDARP : Operation not permitted")));

    // Without a table nothing can be looked up, so the call fails, and delArp passes that on as
    // Failed.
    QFile::remove(rootPath(QStringLiteral("/proc/net/arp")));
    EXPECT_EQ(arp_del_by_hwaddr("eth1", mac), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("open/proc/net/arp : No such file or directory")));
    EXPECT_EQ(ZlvNet::delArp(QString(), QStringLiteral("eth1"), QStringLiteral("02:00:00:aa:bb:cc")), NetResult::Failed);
}

// Puts a shell script in the place of the announcement tool under the fixture root, so the tests
// see the real command line and decide how the tool ends.
class ArpToolTest : public NetconfigTest {
protected:
    // The tool writes its arguments, one a line, beside itself, then does what `body` says.
    void writeTool(const QByteArray& body)
    {
        const QString path = rootPath(QStringLiteral("/usr/sbin/zlv_arpsend"));
        writeFile(QStringLiteral("/usr/sbin/zlv_arpsend"),
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n" + body + "\n");
        // The script is started as a program, so it needs the execute bit.
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0755), 0);
    }
    // A tool that never ran gives "(not run)", which differs from the empty list of one started
    // without arguments. Splitting drops empty parts, so the last newline adds no entry, but an
    // empty argument would vanish too.
    QStringList toolArguments()
    {
        QFile f(rootPath(QStringLiteral("/usr/sbin/argv")));
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("(not run)")};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// updateArp returns false on success and true on failure. An empty hardware address leaves out
// both -S and -s; otherwise each is followed by the same address. A nonzero exit code is logged in
// brackets, along with what the tool wrote to its two outputs.
TEST_F(ArpToolTest, ArgumentsAndExitCodes)
{
    writeTool("exit 0");
    EXPECT_FALSE(ZlvNet::updateArp(QStringLiteral("10.0.0.5"), QString(), QStringLiteral("eth0")));
    EXPECT_EQ(toolArguments(), (QStringList{"-U", "-w1", "-c1", "-e", "10.0.0.5", "-i", "10.0.0.5", "eth0"}));
    EXPECT_TRUE(log.contains(QStringLiteral("/usr/sbin/zlv_arpsend -U -w1 -c1 -e 10.0.0.5 -i 10.0.0.5 eth0")));

    writeTool("echo said; echo complained >&2; exit 3");
    log.mark();
    EXPECT_TRUE(ZlvNet::updateArp(QStringLiteral("10.0.0.5"), QStringLiteral("02:00:00:aa:bb:cc"), QStringLiteral("eth0")));
    EXPECT_EQ(toolArguments(), (QStringList{"-U", "-w1", "-c1", "-S", "02:00:00:aa:bb:cc", "-s", "02:00:00:aa:bb:cc", "-e",
                                            "10.0.0.5", "-i", "10.0.0.5", "eth0"}));
    EXPECT_TRUE(log.contains(QStringLiteral("/usr/sbin/zlv_arpsend utility failed: /usr/sbin/zlv_arpsend -U -w1 -c1 -S "
                                            "02:00:00:aa:bb:cc -s 02:00:00:aa:bb:cc -e 10.0.0.5 -i 10.0.0.5 eth0 [3]\\n"
                                            "out=said\\n\\nerr=complained\n")))
        << log.text().toStdString();

    // A tool that cannot be started ends in the same log line as one that hangs.
    QFile::remove(rootPath(QStringLiteral("/usr/sbin/zlv_arpsend")));
    log.mark();
    EXPECT_TRUE(ZlvNet::updateArp(QStringLiteral("10.0.0.5"), QString(), QStringLiteral("eth0")));
    EXPECT_TRUE(log.contains(QStringLiteral("/usr/sbin/zlv_arpsend tool not responding. Terminate it now.")));
}

// The lower bound sits a little under five seconds to allow for timer rounding. The upper one is
// well below the tool's 60 seconds of sleep, so passing it means the call did not wait for the
// tool to end by itself.
TEST_F(ArpToolTest, AToolThatHangsIsKilledAfterFiveSeconds)
{
    // The exec makes sleep take over the shell's process, so the number written to the file is
    // that of the process which has to be killed.
    writeTool("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 60");
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(ZlvNet::updateArp(QStringLiteral("10.0.0.5"), QString(), QStringLiteral("eth0")));
    EXPECT_GE(timer.elapsed(), 4900);
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_TRUE(log.contains(QStringLiteral("tool not responding. Terminate it now.")));
    QFile pidFile(rootPath(QStringLiteral("/usr/sbin/pid")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const int pid = pidFile.readAll().trimmed().toInt();
    // Zero must be ruled out, because kill(0, 0) asks about the caller's own process group and
    // would succeed.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and just tests for existence. A killed child that nobody waited for
    // still exists, so a failure here shows that the tool was also reaped.
    EXPECT_NE(kill(pid, 0), 0) << "the tool is gone";
}
