// The help provider as the agent runs it: help_probe on a private Xvfb display, whose desktop
// services find a stand-in "xdg-open" first (and only) on PATH that records the address it is
// given. Each run has its own temporary directory (TMPDIR), where the frameset copy goes.

#include "testsupport/TestFiles.h"
#include "testsupport/peers/XvfbDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the help provider in a separate process and judges it by three things: the printed result
// code, the address that reaches the opener, and the files left under the temporary directory. The
// fixture builds a display, a small help folder and a script in place of the desktop's opener;
// show() starts one run and opened() then waits for what the script recorded. show() has to come
// first, since it deletes the record of the run before. The tests cover the rewritten frameset
// copy, the error codes, and a private folder or copy that already exists in an unexpected form.
const char kCopyName[] = "Zolvane Relocor Agent.htm";

// Latin-1 bytes, one line per case of the frame pattern.
const char kFrameset[] =
    "<html><head><title>Hilfe \xE9</title></head>\n"
    "<frameset cols=\"30%,70%\">\n"
    "<frame name=\"toc\" SRC=\"toc.htm\">\n"
    "<frame name=\"Body\" src=\"welcome.htm\">\n"
    "<frame name=\"nav\" Src=\"nav.htm\">\n"
    "<FRAME NAME=\"x\" src=\"x.htm\">\n"
    "<frame name=\"a\" src=\"a.htm\"><frame name=\"BODY\" src=\"b.htm\">\n"
    "<frame  name=\"BODY\"   src=\"c.htm\" scrolling=\"auto\">\n"
    "</frameset></html>\n";

class HelpProviderTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp, and gtest then skips the test body, so the tests can rely
    // on the display and the files. The nobin folder stays empty on purpose: it serves as a PATH
    // without an opener.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_display.start(&error)) << error.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        for (const char* folder : {"help", "bin", "nobin", "tmp"})
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(QLatin1String(folder)));
        ASSERT_TRUE(writeFile(help("index.htm"), QByteArray(kFrameset)));
        ASSERT_TRUE(writeFile(help("5.htm"), QByteArrayLiteral("<p>topic 5</p>\n")));
        const QString opener = path(QStringLiteral("bin/xdg-open"));
        // The script writes to a ".part" file and renames it, so opened() cannot read a
        // half-written address. It calls /bin/mv by its full path because PATH holds just the one
        // test folder. arg() fills the three %1 places and leaves printf's %s alone.
        ASSERT_TRUE(writeFile(opener, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >\"%1.part\" && /bin/mv \"%1.part\" \"%1\"\n")
                                          .arg(record())
                                          .toLocal8Bit()));
        // Without the execute bit the script would not count as a program on PATH, and the runs
        // would look like those without an opener.
        ASSERT_EQ(chmod(QFile::encodeName(opener).constData(), 0755), 0);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString help() const { return path(QStringLiteral("help")); }
    QString help(const char* name) const { return path(QStringLiteral("help/") + QLatin1String(name)); }
    // Lies inside the folder show() passes as TMPDIR, so the probe's private folder stays out of
    // the real temporary directory and goes away with the fixture.
    QString privateFolder() const { return path(QStringLiteral("tmp/.zolvane")); }
    QString copy() const { return privateFolder() + QLatin1Char('/') + QLatin1String(kCopyName); }
    QString record() const { return path(QStringLiteral("opened")); }

    // The probe's result code; -1 when it did not run to its end.
    int show(unsigned topic, const QString& helpDir, bool opener = true)
    {
        // A record left by an earlier run would satisfy opened() at once with the old address.
        QFile::remove(record());
        QProcessEnvironment env = m_display.clientEnvironment();
        // Replaces the whole PATH instead of adding to it, so an opener installed on the machine
        // cannot be found.
        env.insert(QStringLiteral("PATH"), path(opener ? QStringLiteral("bin") : QStringLiteral("nobin")));
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        // These variables tell Qt which desktop it runs on or name a browser. Left in place, they
        // could lead it to another opener than the script.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION",
                                 "BROWSER"})
            env.remove(QLatin1String(name));
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(HELP_PROBE), {helpDir, QString::number(topic)});
        // waitForFinished() is also false when the probe could not be started, so a missing
        // program fails the test here as well as a hang of 60 seconds or a usage error (exit code
        // 2).
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
            ADD_FAILURE() << probe.readAllStandardError().toStdString();
            return -1;
        }
        bool ok = false;
        // Output that is not a number gives -1 too, so an empty line is not mistaken for the
        // result 0.
        const int result = probe.readAllStandardOutput().trimmed().toInt(&ok);
        return ok ? result : -1;
    }

    // The address the stand-in opener was given (it runs detached: wait for it), or empty.
    QString opened(int waitMs = 20000) const
    {
        QElapsedTimer clock;
        clock.start();
        // Polls every 20 ms until the file exists or the time is up. The probe may have ended
        // before the script has written its record.
        while (!QFile::exists(record()) && clock.elapsed() < waitMs)
            QThread::msleep(20);
        return QString::fromLocal8Bit(readFile(record())).trimmed();
    }

    QByteArray target5() const { return (QStringLiteral("file:///") + help("5.htm")).toLatin1(); }

    // Encoded as a URL, so the space in the copy's name is compared as %20.
    static QString address(const QString& file) { return QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded()); }

    XvfbDisplay m_display;
    QTemporaryDir m_dir;
};

// Walks through three cases in one folder: topic 0 opens the index itself, topic 5 has a page and
// opens the copy, and topic 9 has no 9.htm and goes back to the index.
TEST_F(HelpProviderTest, TopicsOpenInsideTheFramesetAndMissingOnesFallBackToTheIndex)
{
    EXPECT_EQ(show(0, help()), 0);
    EXPECT_EQ(opened(), address(help("index.htm")));
    EXPECT_FALSE(QFileInfo::exists(privateFolder())) << "topic 0 made a copy";

    EXPECT_EQ(show(5, help()), 0);
    EXPECT_EQ(opened(), address(copy()));
    struct stat folder;
    // lstat() does not follow links, so a link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(lstat(QFile::encodeName(privateFolder()).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0700.
    EXPECT_EQ(folder.st_mode & 07777, mode_t(0700));

    auto target = [this](const char* page) { return (QStringLiteral("file:///") + help(page)).toLatin1(); };
    // Shows which lines change. The toc frame gets a full address and a lower-case src, and the
    // Body frame gets the topic's page whatever the case of its name. "Src" and the upper-case
    // FRAME line stay as they were. The two frames on one line both come out as the first one, and
    // the last line loses its extra spaces but keeps scrolling. The byte \xE9 must pass through
    // unchanged.
    const QByteArray expected =
        "<html><head><title>Hilfe \xE9</title></head>\n"
        "<frameset cols=\"30%,70%\">\n"
        "<frame name=\"toc\" src=\"" + target("toc.htm") + "\">\n"
        "<frame name=\"Body\" src=\"" + target("5.htm") + "\">\n"
        "<frame name=\"nav\" Src=\"nav.htm\">\n"
        "<FRAME NAME=\"x\" src=\"x.htm\">\n"
        "<frame name=\"a\" src=\"" + target("a.htm") + "\"><frame name=\"a\" src=\"" +
        target("a.htm") + "\">\n"
        "<frame name=\"BODY\" src=\"" + target("5.htm") + "\" scrolling=\"auto\">\n"
        "</frameset></html>\n";
    EXPECT_EQ(readFile(copy()), expected);
    // Hidden files are listed as well, so a temporary file left beside the copy would show up.
    EXPECT_EQ(QDir(privateFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QLatin1String(kCopyName)}));

    // The copy for topic 5 still exists at this point, and it must not be opened for a topic
    // without a page.
    EXPECT_EQ(show(9, help()), 0);
    EXPECT_EQ(opened(), address(help("index.htm")));
}

// Pins the result codes: 1 for a missing help folder, 2 for a missing index and 5 for no opener.
// The index is removed last because the opener cases need it. Topic 5 gives 2 even though 5.htm is
// still there.
TEST_F(HelpProviderTest, AMissingFolderIndexOrOpenerIsReportedAndNothingOpens)
{
    EXPECT_EQ(show(5, path(QStringLiteral("no-help"))), 1);
    EXPECT_EQ(show(0, path(QStringLiteral("no-help"))), 1);
    EXPECT_EQ(show(5, help(), false), 5);
    EXPECT_EQ(show(0, help(), false), 5);
    ASSERT_TRUE(QFile::remove(help("index.htm")));
    EXPECT_EQ(show(5, help()), 2);
    EXPECT_EQ(show(0, help()), 2);
    // Nothing is expected to arrive, so the wait would run to its end; half a second replaces the
    // default 20.
    EXPECT_TRUE(opened(500).isEmpty());
}

TEST_F(HelpProviderTest, APlantedPrivateFolderIsNotUsedAndAPlantedCopyIsReplaced)
{
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The private folder's name is now a link to a folder elsewhere. The run must still succeed,
    // but with the index and without a copy.
    ASSERT_TRUE(QFile::link(elsewhere, privateFolder()));
    EXPECT_EQ(show(5, help()), 0);
    EXPECT_EQ(opened(), address(help("index.htm")));
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "written through a planted link";
    // Removes the link, not the folder it points to, and frees the name for the next case.
    ASSERT_TRUE(QFile::remove(privateFolder()));

    // Giving a folder to another user needs root, so this case is left out in an ordinary run.
    if (geteuid() == 0) {
        ASSERT_TRUE(QDir().mkdir(privateFolder()));
        ASSERT_EQ(chown(QFile::encodeName(privateFolder()).constData(), 65534, 65534), 0);
        EXPECT_EQ(show(5, help()), 0);
        EXPECT_EQ(opened(), address(help("index.htm")));
        EXPECT_TRUE(QDir(privateFolder()).isEmpty()) << "written into another user's folder";
        // The mkdir() further down fails if the name is still taken.
        ASSERT_TRUE(QDir(privateFolder()).removeRecursively());
    }

    // Our own folder with a link planted at the copy's name: the link goes, its target stays.
    const QString victim = path(QStringLiteral("victim"));
    ASSERT_TRUE(writeFile(victim, QByteArrayLiteral("keep")));
    ASSERT_TRUE(QDir().mkdir(privateFolder()));
    ASSERT_TRUE(QFile::link(victim, copy()));
    EXPECT_EQ(show(5, help()), 0);
    EXPECT_EQ(opened(), address(copy()));
    // Writing through the link would have replaced this text. Together with the next two checks it
    // shows that the copy became a new, regular file with the topic's page in it.
    EXPECT_EQ(readFile(victim), QByteArrayLiteral("keep"));
    EXPECT_FALSE(QFileInfo(copy()).isSymLink());
    EXPECT_TRUE(readFile(copy()).contains(target5())) << readFile(copy()).toStdString();
}

} // namespace
