// The report runs without a report server: the collection thread and its cancel, the post
// thread's reading of the server's answer and its cancel (against a server that never answers),
// the graphical road up to the report dialog, and the dialog delegates (proxy from the
// environment, messages, help connection). The upload itself runs against nginx in
// report_runs_test.sh.

#include "platform/zlvgui/report/CZolvaneProblemReportDialog.h"
#include "platform/zlvgui/report/CZolvaneWaitForProblemReport.h"
#include "problemreport/runs/CCollectProblemReportThread.h"
#include "problemreport/runs/CProblemReportDialogDelegate.h"
#include "problemreport/runs/CZRProblemReportDialogDelegate.h"
#include "problemreport/runs/CZRProblemReportPostWrap.h"
#include "problemreport/runs/ProblemReporting.h"
#include "common/ZolvaneDirs.h"
#include "problemreport/tests/ReportTestSupport.h"
#include "testsupport/EnvGuard.h"
#include "problemreport/ReportResult.h"
#include "problemreport/ReportServerConfig.h"
#include "testsupport/ModalDialogs.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QSignalSpy>

#include <mutex>

#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 60000;

// Level-3 lines are checked too. Set before any thread starts and never changed after: the
// collection threads read it.
const bool kLogLevelSet = (__log_level = 3, true);

class RunsTest : public ReportTest {
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        ZolvaneDirs::Init(ZolvaneDirs::getBuildExecutionMode(), ZolvaneDirs::InitOptions(), true);
    }
};

// A collection whose build waits for the test: `building` is released when the build starts, the
// build goes on once `release` is. The folder of the report it built is kept in folder().
class HeldCollection : public CCollectProblemReportThread {
public:
    explicit HeldCollection(bool fails = false) : CCollectProblemReportThread(true), m_fails(fails) {}
    ~HeldCollection() override
    {
        release.release();
        wait();
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_folder.clear();
    }

    QSemaphore building;
    QSemaphore release;

    QString folder() const
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        return m_folder;
    }

protected:
    CPackedProblemReport* build() override
    {
        building.release();
        release.acquire();
        if (m_fails)
            return nullptr;
        CPackedProblemReport* report = createProblemReport(true);
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_folder = report ? report->getTempDirPath() : QString();
        return report;
    }

private:
    bool m_fails;
    mutable std::mutex m_folderLock;
    QString m_folder;
};

// Every label text of a window, one per line.
QString labelsOf(QWidget* window)
{
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

} // namespace

// --- collection ------------------------------------------------------------------------------

TEST_F(RunsTest, CollectionOutcomes)
{
    {
        CCollectProblemReportThread thread(true);
        thread.cancel();
        thread.start();
        ASSERT_TRUE(thread.wait(kWaitMs));
        EXPECT_EQ(thread.result(), Global::ErrorCancelled);
        EXPECT_FALSE(thread.report());
    }
    {
        HeldCollection thread(true);
        thread.release.release();
        thread.start();
        ASSERT_TRUE(thread.wait(kWaitMs));
        EXPECT_EQ(thread.result(), Global::ErrorFailed);
        EXPECT_TRUE(m_log->contains("Error : Failed to assembly problem report"));
    }
    EXPECT_TRUE(m_log->contains("Start the problem report collecting"));
    EXPECT_TRUE(m_log->contains("Problem report collecting result, 0x8000005"));
}

TEST_F(RunsTest, CancelWhileBuildingDropsTheReportAndItsFolder)
{
    HeldCollection thread;
    thread.start();
    ASSERT_TRUE(thread.building.tryAcquire(1, kWaitMs));
    thread.cancel();
    thread.release.release();
    ASSERT_TRUE(thread.wait(kWaitMs));
    EXPECT_EQ(thread.result(), Global::ErrorCancelled);
    EXPECT_FALSE(thread.report());
    ASSERT_FALSE(thread.folder().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(thread.folder()));
}

TEST_F(RunsTest, ReportKindsByDumpAndFlag)
{
    // The common logs are read from the machine's log folder: the test's own here.
    const PrivateTmpfs varLog("/var/log", "mode=0755");
    ASSERT_TRUE(varLog.error().isEmpty()) << varLog.error().toStdString();
    const QString dump = QStringLiteral("/tmp/hostshifter.4711.lin.lcore");
    ASSERT_TRUE(makeFile(dump, QByteArray("\x7f" "ELF core", 9)));
    makeFile(QStringLiteral("/var/log/zolvane.log"), "system line\n");
    struct Row {
        QString dump;
        _ZLV_PROBLEM_REPORT_TYPE type;
        int dumps;
    } rows[] = {{QString(), PRT_PROBLEM_REPORT, 0}, {dump, PRT_CRASH_REPORT, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dump.toStdString());
        CCollectProblemReportThread thread(row.dump, true);
        thread.start();
        ASSERT_TRUE(thread.wait(kWaitMs));
        ASSERT_EQ(thread.result(), Global::ErrorSuccess);
        const ReportPtr report = thread.report();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->getReportType(), row.type);
        EXPECT_EQ(report->getCrashDumps().size(), row.dumps);
        EXPECT_TRUE(report->getCleanupTempDir());
        // Common logs only: none of the full report's host items.
        EXPECT_TRUE(report->getHostInfo().isEmpty());
        EXPECT_TRUE(report->getInstalledSoftware().isEmpty());
    }
    EXPECT_TRUE(m_log->contains(QStringLiteral("Crash dump file '%1'").arg(dump)));
}

// --- post thread: the server's answer --------------------------------------------------------

struct AnswerRow {
    const char* name;
    ReportResult posted;
    QStringList items;
    ReportResult result;
    QString id;
};

class PostAnswerTest : public RunsTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(PostAnswerTest, StatusOkAloneDelivers)
{
    const AnswerRow& row = GetParam();
    CZRProblemReportPostWrap post{ReportPtr()};
    post.onComplete(row.posted, row.items);
    EXPECT_EQ(post.result(), row.result);
    EXPECT_EQ(post.reportId(), row.id);
    EXPECT_TRUE(m_log->contains("Sending report finished: err=0x"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PostAnswerTest,
    ::testing::Values(AnswerRow{"ok", ReportResult::Ok, {"status=OK", "a1b2c3"}, ReportResult::Ok, "a1b2c3"},
                      AnswerRow{"fail", ReportResult::Ok, {"status=FAIL", "x"}, ReportResult::NotAccepted, "x"},
                      AnswerRow{"no_status", ReportResult::Ok, {"a1b2c3"}, ReportResult::NotAccepted, "a1b2c3"},
                      AnswerRow{"last_of_each_kind", ReportResult::Ok, {"status=FAIL", "id1", "status=OK", "id2"},
                                ReportResult::Ok, "id2"},
                      AnswerRow{"late_fail", ReportResult::Ok, {"status=OK", "id1", "status=FAIL"},
                                ReportResult::NotAccepted, "id1"},
                      AnswerRow{"case_sensitive", ReportResult::Ok, {"Status=OK"}, ReportResult::NotAccepted, "Status=OK"},
                      AnswerRow{"post_failed", ReportResult::ConnectionRefused, {}, ReportResult::ConnectionRefused,
                                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The id of the thread that logged the first line holding `text`; empty when none did.
QString loggingThread(const QString& log, const QString& text)
{
    static const QRegularExpression ids(QStringLiteral("/[^/ ]*:\\d+:(\\d+)/ "));
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (line.contains(text))
            return ids.match(line).captured(1);
    return QString();
}

// terminate() from another thread: the post is cancelled in its own thread, where its timer and
// connection live. A server in a namespace of the test's own takes the connection and never
// answers, so the post waits in its handshake when terminate() comes.
TEST_F(RunsTest, TerminateCancelsThePostInItsOwnThread)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    QTemporaryDir dir;
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    const QString nsswitch = dir.filePath(QStringLiteral("nsswitch.conf"));
    ASSERT_TRUE(writeFile(hosts, "127.0.0.1 " ZLV_REPORT_SERVER_HOST "\n"));
    ASSERT_TRUE(writeFile(nsswitch, "hosts: files\n"));
    // The fixture's mount namespace is the process's own.
    for (const QString& file : {hosts, nsswitch}) {
        const QByteArray target = "/etc/" + QFileInfo(file).fileName().toUtf8();
        ASSERT_EQ(0, mount(QFile::encodeName(file).constData(), target.constData(), nullptr, MS_BIND, nullptr))
            << strerror(errno);
    }
    struct Unmount {
        ~Unmount() { umount2("/etc/hosts", MNT_DETACH), umount2("/etc/nsswitch.conf", MNT_DETACH); }
    } unmount;
    PrivateNetns netns;
    ASSERT_TRUE(netns.error().isEmpty()) << qPrintable(netns.error());
    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address)) << strerror(errno);
    ASSERT_EQ(0, listen(server, 4));

    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    CZRProblemReportPostWrap post{report};
    post.start();
    pollfd connection{server, POLLIN, 0};
    ASSERT_EQ(1, poll(&connection, 1, kWaitMs)) << "the post never connected";
    post.terminate();
    ASSERT_TRUE(post.wait(kWaitMs));
    close(server);
    EXPECT_EQ(post.result(), ReportResult::PackCancelled);
    const QString poster = loggingThread(m_log->text(), QStringLiteral("Problem report finished post with result 0X80000275"));
    EXPECT_FALSE(poster.isEmpty()) << m_log->text().toStdString();
    EXPECT_EQ(poster, loggingThread(m_log->text(), QStringLiteral("Sending report finished: err=0x80000275")));
}

// --- graphical road --------------------------------------------------------------------------

TEST_F(RunsTest, CancelInTheWaitDialogStopsTheRun)
{
    HeldCollection thread;
    whenModalShown([&](QWidget* modal) {
        EXPECT_TRUE(qobject_cast<CZolvaneWaitForProblemReport*>(modal));
        // Cancel while the report is being built; the collection starts from the dialog's loop.
        auto* poll = new QTimer(modal);
        QObject::connect(poll, &QTimer::timeout, modal, [&thread, modal, poll] {
            if (!thread.building.tryAcquire())
                return;
            poll->stop();
            QMetaObject::invokeMethod(modal, "reject");
            thread.release.release();
        });
        poll->start(10);
    });
    EXPECT_FALSE(execProblemReportDialogs(thread));
    EXPECT_EQ(thread.result(), Global::ErrorCancelled);
    EXPECT_TRUE(m_log->contains("Error : Problem report collecting failed with error 0x8000005"));
    EXPECT_FALSE(QFileInfo::exists(thread.folder()));
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<CZolvaneProblemReportDialog*>(window));
}

TEST_F(RunsTest, CollectedReportGoesToTheDialogAndStays)
{
    HeldCollection thread;
    thread.release.release();
    QString title;
    QStringList files;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CZolvaneProblemReportDialog*>(window);
            if (!dialog || !dialog->isVisible())
                continue;
            poll.stop();
            title = dialog->windowTitle();
            for (QListWidgetItem* item : dialog->findChild<QListWidget*>()->findItems(QStringLiteral("*"), Qt::MatchWildcard))
                files << item->text();
            dialog->reject();
        }
    });
    poll.start(20);
    EXPECT_TRUE(execProblemReportDialogs(thread));
    EXPECT_EQ(title, QStringLiteral("Problem Report for %1").arg(QCoreApplication::applicationName()));
    EXPECT_TRUE(files.contains(QStringLiteral("Report.xml"))) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(thread.folder() + QStringLiteral("/Report.xml")));
}

// --- delegates -------------------------------------------------------------------------------

struct ProxyRow {
    const char* name;
    const char* httpsProxy; // null: unset
    const char* httpProxy;
    bool found;
    QString host;
    quint16 port;
    QString user;
    QString password;
};

class ProxyTest : public RunsTest, public ::testing::WithParamInterface<ProxyRow> {};

TEST_P(ProxyTest, ProxyOfTheHttpsAddressFromItsVariable)
{
    const ProxyRow& row = GetParam();
    EnvGuard env;
    for (auto variable : {std::make_pair("https_proxy", row.httpsProxy), std::make_pair("http_proxy", row.httpProxy)}) {
        if (variable.second)
            env.set(variable.first, variable.second);
        else
            env.unset(variable.first);
    }
    CProblemReportDialogDelegate delegate;
    QSignalSpy detected(&delegate, &CProblemReportDelegate::proxyDetected);
    delegate.detectProxy();
    ASSERT_EQ(detected.count(), 1);
    const auto proxy = detected.first().first().value<QNetworkProxy>();
    if (row.found) {
        EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
        EXPECT_TRUE(m_log->contains(QStringLiteral("Network proxy is detected, host = '%1', port = %2").arg(row.host).arg(row.port)));
    } else {
        EXPECT_EQ(proxy.type(), QNetworkProxy::DefaultProxy);
        EXPECT_TRUE(m_log->contains("Network proxy is not detected"));
    }
    EXPECT_EQ(proxy.hostName(), row.host);
    EXPECT_EQ(proxy.port(), row.port);
    EXPECT_EQ(proxy.user(), row.user);
    EXPECT_EQ(proxy.password(), row.password);
    EXPECT_TRUE(m_log->contains("Report url: https://"));
    if (!row.password.isEmpty()) {
        EXPECT_FALSE(m_log->contains(row.password));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProxyTest,
    ::testing::Values(
        ProxyRow{"user_and_password", "http://alice:Secr3tPw@127.0.0.1:3128", nullptr, true, "127.0.0.1", 3128, "alice", "Secr3tPw"},
        ProxyRow{"host_and_port", "proxy.invalid:8080", nullptr, true, "proxy.invalid", 8080, "", ""},
        ProxyRow{"only_http_proxy_set", nullptr, "http://bob:pw@127.0.0.1:3128", false, "", 0, "", ""},
        ProxyRow{"set_but_empty", "", nullptr, true, "", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunsTest, DelegateMessages)
{
    CProblemReportDialogDelegate delegate;
    const QString app = QCoreApplication::applicationName();
    EXPECT_EQ(delegate.getWindowTitle(), QStringLiteral("Problem Report for %1").arg(app));

    delegate.showMessageById(15141, nullptr);
    EXPECT_TRUE(m_log->contains("Unknown message id 3b25"));

    QString shown;
    QString title;
    auto read = [&](QWidget* box) {
        shown = labelsOf(box);
        title = box->windowTitle();
        box->close();
    };
    whenModalShown(read);
    delegate.showMessageById(PRM_POST_REPORT_FAILED, nullptr);
    EXPECT_EQ(title, app);
    EXPECT_TRUE(shown.contains("Unable to send the problem report.")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Please check your network settings and try again.")) << shown.toStdString();

    QSignalSpy closed(&delegate, &CProblemReportDelegate::closeReportDialog);
    whenModalShown(read);
    delegate.reportPosted(QStringLiteral("ab12cd"), nullptr);
    EXPECT_TRUE(shown.contains("Your problem report has been sent to the Zolvane Support team with ID AB12CD."))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("Thank you for sending a report to Zolvane."));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(m_log->contains("Problem report ab12cd was successfully delivered to Zolvane"));
}

TEST_F(RunsTest, HelpNeedsTheGraphicalApplicationsSlot)
{
    // The test's application has no showHelp slot, as the console application has none.
    CZRProblemReportDialogDelegate delegate;
    EXPECT_TRUE(m_log->contains("Warning : Unable to connect 'showHelp' signal."));
    QSignalSpy help(&delegate, &CZRProblemReportDialogDelegate::showHelp);
    delegate.helpRequested();
    ASSERT_EQ(help.count(), 1);
    EXPECT_EQ(help.first().first().toUInt(), 32637u);
}
