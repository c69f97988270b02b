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

#include <QDir>
#include <QJsonArray>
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
        ASSERT_TRUE(m_display.startWindowManager(&error)) << error.toStdString();
        ASSERT_TRUE(m_work.isValid());
    }

    std::unique_ptr<WalkProcess> walk(const QByteArray& script, const QStringList& more = {"--side", "0", "--flags", "0x18"})
    {
        const QString path = m_work.filePath(QStringLiteral("walk.txt"));
        EXPECT_TRUE(writeFile(path, script));
        return std::make_unique<WalkProcess>(m_display.clientEnvironment(), more + QStringList{"--script", path});
    }
    // The text tesseract reads in a picture.
    QString ocr(const QString& picture)
    {
        QProcess p;
        // One thread: its OpenMP workers spin for minutes on a busy machine.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("tesseract"), {picture, QStringLiteral("stdout")});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput()).simplified();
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

// The client's wizard to an external-storage copy: the method page's button, the copy chosen in
// Qt's own file dialog by typing its path, then the VM profile page; the pages' pictures read back.
TEST_F(WizardWalkTest, ClientChoosesACopyInTheFileDialog)
{
    m_scenario.use(R"({"source": {"computer": {"vmName": "Win7", "vmConfigOsType": 2054,
                                                "os": {"type": 2, "version": 2054}}}})");
    const QString copy = m_work.filePath(QStringLiteral("copy/Win7.zvs"));
    ASSERT_TRUE(QDir().mkpath(m_work.filePath(QStringLiteral("copy"))));
    ASSERT_TRUE(writeFile(copy, "<config/>"));
    const QString shots = m_work.filePath(QStringLiteral("shots"));
    auto w = walk("wait 2\npause 1\nset btnWithinExtStor checked true\nnext\nwait 5\npause 1\nclick m_pbChoose\n"
                  "ready next 60\nnext\nwait 9\npause 1\nnext\nwait 11\n",
                  {"--side", "1", "--flags", "0", "--shots", shots});
    ASSERT_FALSE(w->waitFor(QStringLiteral("page 5")).isEmpty()) << qPrintable(w->lines().join('\n') + w->errors());
    // Qt's dialog opens with its own title; its file name field has the focus.
    QProcess search;
    search.setProcessEnvironment(m_display.clientEnvironment());
    search.start(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "^Open$"});
    ASSERT_TRUE(search.waitForFinished(30000)) << "no file dialog";
    const QString dialog = QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(x(QStringLiteral("xdotool"), {"windowactivate", "--sync", dialog}));
    ASSERT_TRUE(x(QStringLiteral("xdotool"), {"type", "--delay", "20", copy}));
    ASSERT_TRUE(x(QStringLiteral("xdotool"), {"key", "Return"}));
    ASSERT_FALSE(w->waitFor(QStringLiteral("page 11")).isEmpty()) << qPrintable(w->lines().join('\n') + w->errors());
    EXPECT_EQ(w->finish(), 0) << qPrintable(w->errors());
    EXPECT_EQ(w->lines().filter(QRegularExpression("^(page|handles) ")),
              QStringList({"page 2", "page 5", "page 9", "page 11", "handles 0"}));
    const QList<QJsonObject> configured = m_scenario.calls("ZlvZRVMigration_SetZlvConfigFile");
    ASSERT_EQ(configured.size(), 1);
    EXPECT_EQ(configured[0].value("args").toArray().at(1).toString(), copy);
    // The session's start-up stores the first profile; Next stores the one shown, the same.
    const QList<QJsonObject> profiles = m_scenario.calls("ZlvZRVMigration_SetVmProfileType");
    ASSERT_EQ(profiles.size(), 2);
    EXPECT_EQ(profiles[1].value("args").toArray().at(1).toInt(), 0);

    const struct {
        int page;
        const char* text;
    } pictures[] = {{2, "Migration Method"}, {5, "Preparing to Copy"}, {9, "primarily use Windows"}};
    for (const auto& picture : pictures) {
        const QString read = ocr(QDir(shots).filePath(QStringLiteral("page-%1.png").arg(picture.page)));
        EXPECT_TRUE(read.contains(QLatin1String(picture.text))) << picture.page << ": " << qPrintable(read);
    }
}

} // namespace
