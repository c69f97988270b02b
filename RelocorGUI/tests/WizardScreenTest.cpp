// zlv-wizardwalk on the screens the agent's users meet (testsupport/ScreenReading.h), under a
// private Xvfb display with openbox, over the scenario backend: every page the wizard can show
// (the USB cable's page cannot be reached) and the dialogs its pages open that could be larger
// than a screen (the volume selection, the file dialog of a copy). On each, the walk reads where
// the controls lie, each scrolled into sight first: every window lies on the screen and every
// control shows whole. On a screen large enough the window keeps its 1000 x 561 and nothing
// scrolls. Read from the widgets' and items' geometry, not from pictures. In a network namespace of
// the test's own, where the agent's own server listens.

#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/ScreenReading.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolLines.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/ZrAgentScenario.h"
#include "testsupport/peers/XvfbDisplay.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A Windows computer without reconfiguration data: the installation files, automatic logon,
// documents, destination and licence pages all show.
const char kWindowsSource[] = R"({"source": {
    "computer": {"name": "PC1", "copyInstallFilesStatus": "0x8000000",
                 "os": {"type": 2, "version": "0x809", "fullName": "Windows XP Professional", "x64": false,
                        "reconfigData": 0},
                 "user": {"name": "jdoe", "domain": "PC1", "displayName": "John Doe"}},
    "disks": [{"number": 1, "size": 8589934592, "devName": "/dev/sda",
               "layouts": [{"type": 1, "size": 8589934592, "partitionNumber": 1, "fsType": 5, "total": 8589934592,
                            "free": 8000000000, "used": 10000000,
                            "os": [{"type": 2, "fullName": "Windows XP Professional", "active": true}]}]}]},
  "notify": {"ZlvZRVMigration_ConnectComputer": [[1, "0x8000000", 0], [3, "0x8000000", 0]],
             "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 0]],
             "ZlvZRVMigration_CollectDocItemsTree": [[19, "0x8000000", 0]]}})";

// Data disks only, whose migration runs long enough to read its page, then ends.
const char kDataDisks[] = R"({"source": {
    "computer": {"name": "PC1", "migrateAsData": 1, "migrationState": 1},
    "disks": [{"number": 1, "size": 8589934592, "devName": "/dev/sda",
               "layouts": [{"type": 1, "size": 8589934592, "partitionNumber": 1, "fsType": 5, "total": 8589934592,
                            "free": 8000000000, "used": 10000000}]}]},
  "notify": {"ZlvZRVMigration_ConnectComputer": [[1, "0x8000000", 0], [3, "0x8000000", 0]],
             "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 0]],
             "ZlvZRVMigration_CollectDocItemsTree": [[19, "0x8000000", 0]],
             "ZlvZRVMigration_Migrate": [[13, "0x8000000", 0], [9, "0x8000000", 15000]]}})";

// A copy on external storage for the client's wizard.
const char kClientCopy[] = R"({"source": {"computer": {"vmName": "Win7", "vmConfigOsType": 2054,
                                                        "os": {"type": 2, "version": 2054}}}})";

const char kWizardWindow[] = "CContentWindow";

// What a walk read: the page each reading was made on ("11+SelectVolumesDlg" with a dialog).
struct Walked {
    QStringList places;
    QList<ScreenReading> readings;
    QString lines;
};

class WizardScreen : public ::testing::TestWithParam<ScreenSetting> {
protected:
    void SetUp() override
    {
        // The agent's own server listens on its fixed port: a network of the test's own.
        ZLV_SKIP_UNLESS_SANDBOX();
        m_netns = std::make_unique<PrivateNetns>(PrivateNetns::LoopbackUp);
        ASSERT_TRUE(m_netns->error().isEmpty()) << qPrintable(m_netns->error());
        const ScreenSetting& screen = GetParam();
        m_display = std::make_unique<XvfbDisplay>(screen.width, screen.height);
        QString error;
        ASSERT_TRUE(m_display->start(&error)) << error.toStdString();
        ASSERT_TRUE(m_display->startWindowManager(&error)) << error.toStdString();
        ASSERT_TRUE(m_work.isValid());
    }

    Walked walk(const QByteArray& scenario, const QStringList& arguments, const QByteArray& script)
    {
        m_scenario.use(scenario);
        const QString path = m_work.filePath(QStringLiteral("walk.txt"));
        EXPECT_TRUE(writeFile(path, script));
        ToolLines w(QStringLiteral(ZLV_WIZARD_WALK), GetParam().scaled(m_display->clientEnvironment()),
                    arguments + QStringList{"--script", path}, 120000);
        EXPECT_FALSE(w.waitFor(QStringLiteral("handles")).isEmpty()) << qPrintable(w.lines().join('\n') + w.errors());
        EXPECT_EQ(w.finish(30000, true), 0) << qPrintable(w.errors());
        Walked walked;
        walked.lines = w.lines().join(QLatin1Char('\n'));
        QString page;
        QStringList reading;
        for (const QString& line : w.lines()) {
            if (line.startsWith(QLatin1String("page ")))
                page = line.mid(5);
            else if (line == QLatin1String("controls end")) {
                const ScreenReading read = parseScreenReading(reading);
                QString place = page;
                for (const ScreenWindow& window : read.windows)
                    if (window.name != QLatin1String(kWizardWindow))
                        place += QLatin1Char('+') + window.name;
                walked.places << place;
                walked.readings << read;
                reading.clear();
            } else if (!reading.isEmpty() || line.startsWith(QLatin1String("screen ")))
                reading << line;
        }
        return walked;
    }

    // Every control in reach; on a large screen the window's own size and no scroll bar.
    void expectInReach(const Walked& walked)
    {
        for (int i = 0; i < walked.readings.size(); ++i) {
            SCOPED_TRACE(walked.places[i].toStdString());
            const ScreenReading& reading = walked.readings[i];
            EXPECT_EQ(unreachable(reading).join(QLatin1Char('\n')), QString()) << qPrintable(walked.lines);
            const auto wizard = std::find_if(reading.windows.begin(), reading.windows.end(), [](const ScreenWindow& w) {
                return w.name == QLatin1String(kWizardWindow);
            });
            ASSERT_NE(wizard, reading.windows.end());
            const ScreenWindow& window = *wizard;
            if (GetParam().large()) {
                EXPECT_EQ(window.inside.size(), QSize(1000, 561));
                for (const ScreenWindow& shown : reading.windows)
                    EXPECT_TRUE(shown.scrollBars.isEmpty()) << qPrintable(shown.name);
            } else {
                EXPECT_LT(window.inside.width(), 1000);
            }
        }
    }

    std::unique_ptr<PrivateNetns> m_netns;
    std::unique_ptr<XvfbDisplay> m_display;
    ZrAgentScenario m_scenario;
    QTemporaryDir m_work;
};

// The agent's pages up to the licence notice, with the volume selection of the destination page.
TEST_P(WizardScreen, AgentPagesForAWindowsComputer)
{
    const QString destination = m_work.filePath(QStringLiteral("destination"));
    ASSERT_TRUE(QDir().mkpath(destination));
    const Walked walked = walk(kWindowsSource, {"--side", "0", "--flags", "0x18"},
                               "wait 6\ncontrols\nnext\nwait 10\ncontrols\nnext\nwait 7\ncontrols\nnext\n"
                               "wait 8\ncontrols\nnext\nwait 11\nset m_frmVmLocation path " + destination.toUtf8() +
                                   "\ncontrols\nclick m_customizeButton\ncontrols\ndismiss\nnext\nwait 12\ncontrols\n");
    EXPECT_EQ(walked.places, QStringList({"6", "10", "7", "8", "11", "11+SelectVolumesDlg", "12"})) << qPrintable(walked.lines);
    expectInReach(walked);
}

// The destination of data disks, the migration's progress and its summary.
TEST_P(WizardScreen, AgentPagesOfAMigration)
{
    const QString destination = m_work.filePath(QStringLiteral("destination"));
    ASSERT_TRUE(QDir().mkpath(destination));
    const Walked walked = walk(kDataDisks, {"--side", "0", "--flags", "0x18"},
                               "wait 6\nnext\nwait 11\nset m_frmVmLocation path " + destination.toUtf8() +
                                   "\ncontrols\nnext\nwait 13\ncontrols\nwait 14 120\ncontrols\n");
    EXPECT_EQ(walked.places, QStringList({"11", "13", "14"})) << qPrintable(walked.lines);
    expectInReach(walked);
}

// The client's method, network, copy and profile pages, with the file dialog of the copy.
TEST_P(WizardScreen, ClientPages)
{
    const QString copy = m_work.filePath(QStringLiteral("copy/Win7.zvs"));
    ASSERT_TRUE(QDir().mkpath(m_work.filePath(QStringLiteral("copy"))));
    ASSERT_TRUE(writeFile(copy, "<config/>"));
    const Walked walked = walk(kClientCopy, {"--side", "1", "--flags", "0"},
                               "wait 2\ncontrols\nset btnWithinNet checked true\nnext\nwait 3\ncontrols\nback\nwait 2\n"
                               "set btnWithinExtStor checked true\nnext\nwait 5\ncontrols\nclick m_pbChoose\ncontrols\n"
                               "choose " + copy.toUtf8() + "\nready next 60\nnext\nwait 9\ncontrols\n");
    EXPECT_EQ(walked.places, QStringList({"2", "3", "5", "5+QFileDialog", "9"})) << qPrintable(walked.lines);
    expectInReach(walked);
}

INSTANTIATE_TEST_SUITE_P(Screens, WizardScreen, ::testing::ValuesIn(kScreenSettings),
                         [](const ::testing::TestParamInfo<ScreenSetting>& info) { return std::string(info.param.name); });

} // namespace
