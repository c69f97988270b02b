// The installed-software list: the command runner and both collector forms against stand-in
// package managers first on PATH (printing, failing, silent, hanging) and the real dpkg.

#include "problemreport/CInstalledSoftwareCollector.h"
#include "problemreport/CProblemReportUtils.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <signal.h>

namespace {

const char kTerminated[] = "not finished in time, will be terminated";
const char kKilled[] = "not finished in time, will be killed";

class SoftwareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = CInstalledSoftwareCollector::timeouts();
        m_env.set("PATH", QFile::encodeName(m_bin.path()) + ":/usr/bin:/bin");
    }
    void TearDown() override { CInstalledSoftwareCollector::timeouts() = m_saved; }

    // A stand-in program: a shell script body that records its pid.
    void tool(const QString& name, const QByteArray& body)
    {
        const QString path = m_bin.filePath(name);
        ASSERT_TRUE(writeFile(path, "#!/bin/sh\necho $$ >> " + QFile::encodeName(m_bin.filePath("pids")) + "\n" + body));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Whether a stand-in started through us is still alive.
    bool anyAlive() const
    {
        for (const QByteArray& pid : readFile(m_bin.filePath("pids")).split('\n')) {
            if (!pid.isEmpty() && kill(pid.toInt(), 0) == 0)
                return true;
        }
        return false;
    }

    QTemporaryDir m_bin;
    EnvGuard m_env;
    TraceLogCapture m_log;
    SoftwareCommandTimeouts m_saved;
};

} // namespace

TEST(SoftwareTimeouts, Defaults)
{
    const SoftwareCommandTimeouts t;
    EXPECT_EQ(t.startMs, 30000);
    EXPECT_EQ(t.finishMs, 180000);
    EXPECT_EQ(t.terminateMs, 60000);
    EXPECT_EQ(t.collectorMs, 180000);
    EXPECT_EQ(t.killWaitMs, 30000);
    EXPECT_EQ(CInstalledSoftwareCollector::commands(), QStringList({"rpm -qa", "dpkg --get-selections"}));
}

TEST_F(SoftwareTest, SyncCommandResults)
{
    tool("quiet", "exit 0\n");
    tool("fails", "echo partial; exit 1\n");
    tool("prints", "printf 'a b\\n'\n");
    const struct {
        const char* command;
        bool ok;
        const char* output;
    } rows[] = {
        {"quiet", false, ""},
        {"fails", false, "partial\n"},
        {"prints", true, "a b\n"},
        {"no-such-program-here", false, ""},
        {"prints ; rm -rf /nonexistent", true, "a b\n"},
    };
    for (const auto& row : rows) {
        QString output;
        EXPECT_EQ(CProblemReportUtils::executeShellCommandSync(row.command, output), row.ok) << row.command;
        EXPECT_EQ(output, row.output) << row.command;
    }
    EXPECT_FALSE(m_log.contains(kTerminated));
    EXPECT_FALSE(m_log.contains(kKilled));
}

TEST_F(SoftwareTest, HangingCommandIsTerminatedThenKilled)
{
    CInstalledSoftwareCollector::timeouts().finishMs = 300;
    CInstalledSoftwareCollector::timeouts().terminateMs = 300;
    tool("polite", "exec sleep 600\n");
    tool("stubborn", "trap '' TERM\nexec sleep 600\n");

    QString output;
    EXPECT_FALSE(CProblemReportUtils::executeShellCommandSync("polite", output));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Command 'polite' %1").arg(kTerminated)));
    EXPECT_FALSE(m_log.contains(kKilled));
    EXPECT_FALSE(anyAlive());

    EXPECT_FALSE(CProblemReportUtils::executeShellCommandSync("stubborn", output));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Command 'stubborn' %1").arg(kKilled)));
    EXPECT_FALSE(anyAlive());
}

TEST_F(SoftwareTest, SyncListTakesTheFirstManagerThatAnswers)
{
    const QByteArray dpkg = toolOutput("/usr/bin/dpkg", {"--get-selections"}).toUtf8();
    ASSERT_FALSE(dpkg.isEmpty());
    const struct {
        const char* rpm; // null: no rpm on PATH but the system's
        const char* dpkg; // null: the real dpkg
        QByteArray expected;
    } rows[] = {
        {"echo kernel-5.14\n", "echo never\n", "kernel-5.14\n"},
        {"exit 0\n", nullptr, dpkg},
        {"echo broken; exit 2\n", nullptr, dpkg},
        {nullptr, nullptr, dpkg},
        {"exit 1\n", "exit 1\n", ""},
    };
    for (const auto& row : rows) {
        QFile::remove(m_bin.filePath("rpm"));
        QFile::remove(m_bin.filePath("dpkg"));
        if (row.rpm)
            tool("rpm", row.rpm);
        if (row.dpkg)
            tool("dpkg", row.dpkg);
        EXPECT_EQ(CInstalledSoftwareCollector::getInstalledSoftwareListSync().toUtf8(), row.expected)
            << (row.rpm ? row.rpm : "system rpm");
    }
}

namespace {

// The collected texts, in order, and whether the collector still lived when each arrived.
struct Collection {
    explicit Collection(CInstalledSoftwareCollector* collector) : guard(collector)
    {
        QObject::connect(collector, &CInstalledSoftwareCollector::collected, [this](const QString& text) {
            texts << text;
            aliveAtSignal << !guard.isNull();
        });
    }
    bool wait(int count, int ms = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (texts.size() < count && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return texts.size() >= count;
    }
    QPointer<CInstalledSoftwareCollector> guard;
    QStringList texts;
    QList<bool> aliveAtSignal;
};

} // namespace

TEST_F(SoftwareTest, CollectorUsesTheFirstCommandThatStarts)
{
    tool("rpm", "echo from-rpm; exit 3\n");
    tool("dpkg", "echo never\n");
    CInstalledSoftwareCollector collector;
    Collection result(&collector);
    ASSERT_TRUE(collector.start());
    EXPECT_TRUE(collector.isRunning());
    EXPECT_FALSE(collector.start());
    ASSERT_TRUE(result.wait(1));
    EXPECT_EQ(result.texts, QStringList{"from-rpm\n"});
    EXPECT_FALSE(collector.isRunning());

    // Nothing startable: false, and no signal.
    m_env.set("PATH", "/nonexistent");
    CInstalledSoftwareCollector none;
    Collection nothing(&none);
    EXPECT_FALSE(none.start());
    QCoreApplication::processEvents();
    EXPECT_TRUE(nothing.texts.isEmpty());
}

TEST_F(SoftwareTest, CollectorFallsThroughToDpkgAndDeletesItselfAfterTheSignal)
{
    tool("dpkg", "echo from-dpkg\n");
    m_env.set("PATH", QFile::encodeName(m_bin.path())); // no rpm at all
    auto* collector = new CInstalledSoftwareCollector;
    collector->setDeletionOnComplete(true);
    Collection result(collector);
    ASSERT_TRUE(collector->start());
    ASSERT_TRUE(result.wait(1));
    EXPECT_EQ(result.texts, QStringList{"from-dpkg\n"});
    EXPECT_EQ(result.aliveAtSignal, QList<bool>{true});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(result.guard.isNull());
}

TEST_F(SoftwareTest, CollectorTimerKillsAHangingCommand)
{
    CInstalledSoftwareCollector::timeouts().collectorMs = 300;
    tool("rpm", "echo early\nexec sleep 600\n");
    CInstalledSoftwareCollector collector;
    Collection result(&collector);
    ASSERT_TRUE(collector.start());
    ASSERT_TRUE(result.wait(1));
    EXPECT_EQ(result.texts, QStringList{QString()});
    EXPECT_FALSE(anyAlive());
}
