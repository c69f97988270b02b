// The hardware monitor against the kernel's routing messages in a private network namespace,
// changed by ip(8); the handler's reports are stamped on its own thread.
#include "agent/core/HwMonitor.h"
#include "hostinfo/netconfig/HostInterfaces.h"

#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

qint64 msSince(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration_cast<Ms>(t - start).count();
}

// Runs the event loop, where the reports arrive, for `ms`.
void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The handler's reports with the time each arrived and, optionally, the number of IPv4
// addresses the host listed at that moment.
class Reports {
public:
    explicit Reports(CNetHwMonitorHandler& handler, bool countAddresses = false)
    {
        QObject::connect(&handler, &CNetHwMonitorHandler::changed, &handler, [this, countAddresses] {
            QList<ZlvNet::AddressInfo> list;
            // A list that cannot be read counts as none, which the final count then does not match.
            if (countAddresses)
                static_cast<void>(ZlvNet::getIfaceIpList(list, false));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_times.push_back(Clock::now());
            m_addresses.push_back(list.size());
        }, Qt::DirectConnection);
    }
    std::vector<Clock::time_point> times() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }
    std::vector<int> addresses() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_addresses;
    }
    size_t count() const { return times().size(); }
    // Runs the event loop until there are `n` reports.
    bool waitFor(size_t n, int timeoutMs) const
    {
        const auto end = Clock::now() + Ms(timeoutMs);
        while (count() < n && Clock::now() < end)
            spinFor(5);
        return count() >= n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
    std::vector<int> m_addresses;
};

// ip -batch reading its commands from a pipe, so that each one is sent when the test says.
class IpBatch {
public:
    IpBatch()
    {
        m_ip.start(QStringLiteral("ip"), {"-batch", "-"});
        m_ip.waitForStarted(10000);
    }
    ~IpBatch()
    {
        m_ip.closeWriteChannel();
        if (!m_ip.waitForFinished(10000))
            m_ip.kill();
        m_ip.waitForFinished(2000);
    }
    // The time just before the command went out.
    Clock::time_point send(const QString& command)
    {
        const Clock::time_point now = Clock::now();
        m_ip.write(command.toUtf8() + '\n');
        m_ip.waitForBytesWritten(1000);
        return now;
    }

private:
    QProcess m_ip;
};

QString loAddress(int n)
{
    return QStringLiteral("addr add 127.%1.%2.%3/32 dev lo").arg(1 + n / 65536).arg(n / 256 % 256).arg(n % 256);
}

class HwMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        m_netns.reset(new PrivateNetns);
        ASSERT_TRUE(m_netns->error().isEmpty()) << qPrintable(m_netns->error());
        ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
    }
    void TearDown() override { m_netns.reset(); }

    // Once a change was heard, the handler's socket is bound: changes until one is.
    static void listening(Reports& reports)
    {
        for (int i = 1; i <= 20 && reports.count() == 0; ++i) {
            ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"addr", "add", QStringLiteral("127.200.0.%1/32").arg(i), "dev", "lo"}));
            reports.waitFor(1, 1000);
        }
        ASSERT_GT(reports.count(), 0u);
        spinFor(300);
    }

    TraceLogCapture m_log;
    std::unique_ptr<PrivateNetns> m_netns;
};

TEST_F(HwMonitorTest, ChecksReportAtOnceAndOnlyOneRunsPerMode)
{
    SetLogLevel(2);
    Relocor::IOChannel::HwMonitor monitor;
    QSignalSpy changed(&monitor, &Relocor::IOChannel::HwMonitor::sChanged);

    EXPECT_FALSE(monitor.stopCheck(IOChannel::ModeNetwork));
    EXPECT_FALSE(monitor.stopCheck(IOChannel::ModeUsbCable));
    EXPECT_TRUE(monitor.startCheck(IOChannel::Mode(7)));
    EXPECT_TRUE(monitor.stopCheck(IOChannel::Mode(7)));
    EXPECT_EQ(changed.count(), 0);

    ASSERT_TRUE(monitor.startCheck(IOChannel::ModeNetwork));
    EXPECT_FALSE(monitor.startCheck(IOChannel::ModeNetwork));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<IOChannel::Mode>(), IOChannel::ModeNetwork);

    // The thread is woken, not waited out at the end of its second-long poll, which has at least
    // 800 ms to go.
    spinFor(200);
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(monitor.stopCheck(IOChannel::ModeNetwork));
    EXPECT_LT(stopping.elapsed(), 700);
    EXPECT_FALSE(monitor.stopCheck(IOChannel::ModeNetwork));
    EXPECT_TRUE(monitor.startCheck(IOChannel::ModeNetwork));   // restartable

    // The USB cable check reports at once, then every 3000 ms.
    QElapsedTimer usb;
    usb.start();
    ASSERT_TRUE(monitor.startCheck(IOChannel::ModeUsbCable));
    EXPECT_FALSE(monitor.startCheck(IOChannel::ModeUsbCable));
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(2).at(0).value<IOChannel::Mode>(), IOChannel::ModeUsbCable);
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(changed.last().at(0).value<IOChannel::Mode>(), IOChannel::ModeUsbCable);
    EXPECT_GE(usb.elapsed(), 2800);   // a coarse timer may fire 5 % early
    EXPECT_TRUE(monitor.stopCheck(IOChannel::ModeUsbCable));

    EXPECT_EQ(m_log.count(QStringLiteral("Network hw check is started")), 2);
    EXPECT_EQ(m_log.count(QStringLiteral("Network hw check is stopped")), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("Usb cable check is started")), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("Usb cable check is stopped")), 1);
    SetLogLevel(0);
}

TEST_F(HwMonitorTest, OneChangeIsReportedOnceAfterItSettles)
{
    CNetHwMonitorHandler handler;
    Reports reports(handler);
    handler.Start();
    IpBatch ip;
    ASSERT_NO_FATAL_FAILURE(listening(reports));
    const size_t before = reports.count();
    const Clock::time_point sent = ip.send(loAddress(1));
    ASSERT_TRUE(reports.waitFor(before + 1, 5000));
    spinFor(1500);
    handler.Stop();
    ASSERT_EQ(reports.count(), before + 1);
    const qint64 after = msSince(sent, reports.times().back());
    EXPECT_GE(after, 100);
    EXPECT_LT(after, 1500);   // 100 ms on an idle machine
}

// The times of day, in ms, at which the handler's thread logged the messages it read.
std::vector<qint64> messageTimes(const QString& log)
{
    static const QRegularExpression line(QStringLiteral("^\\S+ (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3}) .*NET SOCKET MESSAGE"),
                                         QRegularExpression::MultilineOption);
    std::vector<qint64> times;
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        times.push_back(((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) *
                            1000 + m.captured(4).toLongLong());
    }
    return times;
}

// Ten bursts without a quiet 100 ms are reported at once; the count then starts again: twelve
// bursts make a report for the first ten and one after the quiet for the last two. Waiting for
// quiet only would make one report; a count that does not start again, three.
TEST_F(HwMonitorTest, TenBurstsInQuickSuccessionAreReportedWithoutWaiting)
{
    CNetHwMonitorHandler handler;
    Reports reports(handler);
    handler.Start();
    IpBatch ip;
    ASSERT_NO_FATAL_FAILURE(listening(reports));
    // Each burst goes once the handler has read the one before, so none joins another. A loaded
    // machine may still hold one back for the quiet time; the handler's own log times show it, and
    // such a run is repeated.
    for (int attempt = 0, base = 0; attempt < 10; ++attempt, base += 12) {
        spinFor(300);
        const size_t before = reports.count();
        m_log.mark();
        for (int i = 0; i < 12; ++i) {
            ip.send(loAddress(100 + base + i));
            const auto deadline = Clock::now() + Ms(10000);
            while (messageTimes(m_log.text()).size() <= size_t(i) && Clock::now() < deadline) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(Ms(1));
            }
        }
        // Quiet until the last report is in.
        size_t seen = 0;
        do {
            seen = reports.count();
            spinFor(1200);
        } while (seen != reports.count());
        const std::vector<qint64> times = messageTimes(m_log.text());
        qint64 widestGap = 0;
        for (size_t i = 1; i < times.size(); ++i)
            widestGap = std::max(widestGap, times[i] - times[i - 1]);
        ASSERT_EQ(times.size(), 12u) << qPrintable(m_log.text());
        if (widestGap >= 80)
            continue;
        EXPECT_EQ(reports.count() - before, 2u) << "attempt " << attempt;
        handler.Stop();
        return;
    }
    handler.Stop();
    FAIL() << "no run kept its bursts within 80 ms of each other";
}

// More messages than the socket buffer holds: the dropped ones count as a change, and the last
// report sees every address.
TEST_F(HwMonitorTest, AFloodIsReportedWithItsFinalState)
{
    QTemporaryDir dir;
    QFile batch(dir.filePath(QStringLiteral("flood")));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    constexpr int kAddresses = 2000;
    for (int i = 0; i < kAddresses; ++i)
        batch.write(loAddress(1000 + i).toUtf8() + '\n');
    batch.close();

    CNetHwMonitorHandler handler;
    Reports reports(handler, true);
    handler.Start();
    ASSERT_NO_FATAL_FAILURE(listening(reports));
    const size_t before = reports.count();
    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"-batch", batch.fileName()}));
    ASSERT_TRUE(reports.waitFor(before + 1, 5000));
    // Quiet for well over the settle time.
    size_t seen = 0;
    while (seen != reports.count()) {
        seen = reports.count();
        spinFor(1500);
    }
    handler.Stop();
    QList<ZlvNet::AddressInfo> final;
    ASSERT_EQ(ZlvNet::getIfaceIpList(final, false), NetResult::Ok);
    EXPECT_GT(final.size(), kAddresses);
    EXPECT_EQ(reports.addresses().back(), final.size());
}

// The voluntary context switches of one of this process's threads.
qint64 wakeUps(const QString& tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

TEST_F(HwMonitorTest, AnIdleNetworkCostsNothing)
{
    CNetHwMonitorHandler handler;
    Reports reports(handler);
    const QStringList before = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    handler.Start();
    QStringList added = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : before)
        added.removeAll(tid);
    ASSERT_NO_FATAL_FAILURE(listening(reports));
    // The handler's thread is the new one waiting in poll(2) (a sanitizer may start one of its own).
    QString thread;
    for (int i = 0; i < 100 && thread.isEmpty(); ++i, spinFor(20)) {
        for (const QString& tid : added) {
            QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
            if (call.open(QIODevice::ReadOnly) && call.readAll().startsWith(QByteArray::number(SYS_poll) + ' '))
                thread = tid;
        }
    }
    ASSERT_FALSE(thread.isEmpty());
    const size_t reported = reports.count();
    rusage cpuBefore = {};
    getrusage(RUSAGE_SELF, &cpuBefore);
    const qint64 wokenBefore = wakeUps(thread);
    spinFor(10000);
    const qint64 wokenAfter = wakeUps(thread);
    rusage cpuAfter = {};
    getrusage(RUSAGE_SELF, &cpuAfter);
    handler.Stop();
    const auto cpuUs = [](const rusage& r) {
        return qint64(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    EXPECT_EQ(reports.count(), reported);
    // The thread sleeps a second at a time. Counted in its wake-ups: on a loaded machine each one
    // costs more processor time, a few ms rather than microseconds; a loop that does not sleep
    // costs the whole ten seconds.
    ASSERT_GE(wokenBefore, 0);
    EXPECT_LT(wokenAfter - wokenBefore, 20);
    EXPECT_LT(cpuUs(cpuAfter) - cpuUs(cpuBefore), 500000);
}

// Messages dropped while no descriptor is left: the dropped ones are reported, the socket that
// had to be closed is tried again (once a second, logging nothing) until it opens. While the
// descriptors are out the test only sleeps: ip floods from a child started before.
TEST_F(HwMonitorTest, ASocketThatCannotBeReopenedIsRetried)
{
    QTemporaryDir dir;
    QFile batch(dir.filePath(QStringLiteral("flood")));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    for (int i = 0; i < 3000; ++i)
        batch.write(loAddress(5000 + i).toUtf8() + '\n');
    batch.close();

    CNetHwMonitorHandler handler;
    Reports reports(handler);
    handler.Start();
    ASSERT_NO_FATAL_FAILURE(listening(reports));
    const size_t before = reports.count();

    QProcess flood;
    flood.start(QStringLiteral("sh"), {"-c", "sleep 1 && exec ip -batch \"$0\"", batch.fileName()});
    ASSERT_TRUE(flood.waitForStarted(10000));
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    std::this_thread::sleep_for(Ms(4000));
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(flood.waitForFinished(10000));
    EXPECT_EQ(flood.exitCode(), 0);
    ASSERT_TRUE(reports.waitFor(before + 1, 5000));

    // Within the next retry the socket is open and hears the next change.
    spinFor(1500);
    const size_t afterFlood = reports.count();
    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"addr", "add", "127.9.0.1/32", "dev", "lo"}));
    EXPECT_TRUE(reports.waitFor(afterFlood + 1, 5000));
    handler.Stop();
    EXPECT_EQ(m_log.count(QStringLiteral("Failed to bind netlink_sock")), 0);
    EXPECT_EQ(m_log.count(QStringLiteral("setsockopt for SO_RCVBUF failed")), 0);
}

} // namespace
