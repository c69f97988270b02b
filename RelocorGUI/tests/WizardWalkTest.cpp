// zlv-wizardwalk on a private Xvfb display with openbox: the agent-side wizard left with Back
// (its own press, and xdotool's on the real button) and closed with wmctrl while its first page
// works, over the migration-agent library's scenario backend: the pages, the result, the session's
// handles all freed, and the page's roll-back in the journal.

#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolLines.h"
#include "testsupport/Tool.h"
#include "testsupport/ZrAgentScenario.h"
#include "testsupport/peers/XvfbDisplay.h"

#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const int kLineWaitMs = 60000;

class WalkProcess : public ToolLines {
public:
    WalkProcess(const QProcessEnvironment& env, const QStringList& arguments)
        : ToolLines(QStringLiteral(ZLV_WIZARD_WALK), env, arguments, kLineWaitMs)
    {
    }
    int finish() { return ToolLines::finish(30000, true); }
};

class WizardWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_display.start(&error)) << error.toStdString();
        ASSERT_TRUE(m_work.isValid());
        m_openbox.setProcessEnvironment(m_display.clientEnvironment());
        m_openbox.start(QStringLiteral("openbox"), {QStringLiteral("--config-file"), QStringLiteral("/dev/null")});
        ASSERT_TRUE(m_openbox.waitForStarted(10000));
    }
    void TearDown() override
    {
        m_openbox.terminate();
        if (!m_openbox.waitForFinished(5000))
            m_openbox.kill();
    }

    std::unique_ptr<WalkProcess> walk(const QByteArray& script)
    {
        const QString path = m_work.filePath(QStringLiteral("walk.txt"));
        EXPECT_TRUE(writeFile(path, script));
        return std::make_unique<WalkProcess>(m_display.clientEnvironment(),
                                             QStringList{"--side", "0", "--flags", "0x18", "--script", path});
    }
    QStringList displayArgs() const { return {}; }
    bool x(const QString& tool, const QStringList& arguments)
    {
        QProcess p;
        p.setProcessEnvironment(m_display.clientEnvironment());
        p.start(tool, arguments);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    ZrAgentScenario m_scenario;
    XvfbDisplay m_display;
    QTemporaryDir m_work;
    QProcess m_openbox;
};

TEST_F(WizardWalkTest, BackOnTheFirstPageRollsItBackAndLeavesWith100)
{
    auto w = walk("wait 6\nback\n");
    ASSERT_FALSE(w->waitFor(QStringLiteral("finished")).isEmpty()) << qPrintable(w->lines().join('\n') + w->errors());
    EXPECT_EQ(w->finish(), 0) << qPrintable(w->errors());
    EXPECT_EQ(w->lines().filter(QRegularExpression("^(page|finished|handles) ")),
              QStringList({"page 6", "finished 100", "handles 0"}));
    // The page was rolled back before the wizard ended, and the library was ended.
    EXPECT_EQ(m_scenario.calls("ZlvZRVMigration_ClearComputer").size(), 1);
    EXPECT_EQ(m_scenario.calls("ZlvZRVApi_Deinit").size(), 1);
}

TEST_F(WizardWalkTest, XdotoolOnTheRealBackButtonAndWmctrlClose)
{
    {
        auto w = walk("wait 6\npause 90\n");
        const QString window = w->waitFor(QStringLiteral("window ")).section(' ', 1);
        ASSERT_FALSE(window.isEmpty()) << qPrintable(w->errors());
        ASSERT_FALSE(w->waitFor(QStringLiteral("item wizardCancelButton")).isEmpty()) << qPrintable(w->lines().join('\n'));
        const QRect back = w->item(QStringLiteral("wizardBackButton"));
        ASSERT_FALSE(back.isEmpty()) << qPrintable(w->lines().join('\n'));
        ASSERT_TRUE(x(QStringLiteral("xdotool"), {"mousemove", "--window", window, QString::number(back.center().x()),
                                                  QString::number(back.center().y()), "click", "1"}));
        EXPECT_EQ(w->waitFor(QStringLiteral("finished")), QStringLiteral("finished 100"))
            << qPrintable(w->lines().join('\n') + w->errors());
        EXPECT_EQ(w->waitFor(QStringLiteral("handles")), QStringLiteral("handles 0"));
        EXPECT_EQ(w->finish(), 0);
    }
    {
        auto w = walk("wait 6\npause 90\n");
        ASSERT_FALSE(w->waitFor(QStringLiteral("item wizardCancelButton")).isEmpty()) << qPrintable(w->errors());
        ASSERT_TRUE(x(QStringLiteral("wmctrl"), {"-c", "Zolvane Relocor Agent"}));
        EXPECT_EQ(w->waitFor(QStringLiteral("finished")), QStringLiteral("finished 2"))
            << qPrintable(w->lines().join('\n') + w->errors());
        EXPECT_EQ(w->waitFor(QStringLiteral("handles")), QStringLiteral("handles 0"));
        EXPECT_EQ(w->finish(), 0);
    }
    EXPECT_EQ(m_scenario.calls("ZlvZRVMigration_ClearComputer").size(), 2);
}

} // namespace
