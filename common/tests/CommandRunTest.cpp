/*
 * Runs generated shell scripts through the HostUtils command runners and checks the returned
 * verdict, the captured standard output and the trace log. Each test writes its scripts into a
 * private temporary directory, so exit codes, crashes, slow tools and argument lists are under its
 * control. The last test puts fake mount tools first in PATH to see the arguments the PRAM helpers
 * pass. PATH belongs to the whole process, so that test has to put it back.
 */
#include "common/HostUtils.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

class CommandRunTest : public ::testing::Test {
protected:
    // A /bin/sh script in the test directory; returns its path.
    QString script(const QString& name, const QByteArray& body)
    {
        // The name becomes part of the returned path, so a log message that quotes the path can be
        // tied to one script.
        const QString file = m_dir.filePath(name);
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(writeFile(file, "#!/bin/sh\n" + body));
        // Without the owner's execute bit the kernel refuses to start the file, whatever its #!
        // line says.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file;
    }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
};

TEST_F(CommandRunTest, ExitCodesAndOutput)
{
    // Two rules show in the rows: what was printed before a failure is still delivered, as
    // "partial\n" for exit code 3, and a signal death is logged with other words than a non-zero
    // exit.
    const struct {
        const char* name;
        QByteArray body;
        bool ok;
        QString output;
        const char* logged; // nullptr: nothing logged
    } cases[] = {
        {"ok", "printf 'line one\\nzwei \\303\\274\\n'\n", true, QString::fromUtf8("line one\nzwei \xc3\xbc\n"), nullptr},
        {"silent-ok", "exit 0\n", true, "", nullptr},
        {"exit3", "echo partial; echo oops >&2; exit 3\n", false, "partial\n", "returned exit code: '3' !"},
        {"exit3-quiet", "exit 3\n", false, "", "returned exit code: '3' !"},
        {"crash", "echo before; kill -SEGV $$\n", false, "before\n", "was crashed !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = script(c.name, c.body);
        // The old text must be gone after each run. The silent-ok row expects "" and so fails if
        // the runner merely appends or leaves the string alone.
        QString output = "stale";
        EXPECT_EQ(HostUtils::RunCmdLineUtility(file, output), c.ok);
        EXPECT_EQ(output, c.output);
        if (c.logged) {
            // The log keeps growing over the loop, and a count of 1 holds because the quoted path
            // differs per case.
            EXPECT_EQ(m_log.count(QString("'%1' %2").arg(file, c.logged)), 1);
        }
    }
    // The tool's own line feed stays inside the one line.
    EXPECT_EQ(m_log.count("returned with error: 'oops\\n' !"), 1);
    // Of the five scripts, exit3 alone writes to stderr, so a total of one shows that no error
    // line is logged for an empty stderr.
    EXPECT_EQ(m_log.count("returned with error"), 1);
}

TEST_F(CommandRunTest, MissingProgramLeavesOutputAlone)
{
    QString output = "untouched";
    const QString missing = m_dir.filePath("no-such-program");
    // The flag is there to show that the message quotes the whole command line and not just the
    // program.
    EXPECT_FALSE(HostUtils::RunCmdLineUtility(missing + " --flag", output));
    EXPECT_EQ(output, QString("untouched"));
    EXPECT_EQ(m_log.count("Cannot execute '" + missing + " --flag' !"), 1);
    EXPECT_FALSE(HostUtils::RunCmdLineUtility(QString(), output));
}

TEST_F(CommandRunTest, TimeOutKillsOwnProcessButNotTheCallers)
{
    // With exec, sleep takes over the shell's process, so killing that one process ends it. A
    // plain child sleep would survive the shell and keep the output pipe open.
    const QString slow = script("slow", "echo started\nexec sleep 30\n");
    QString output;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(HostUtils::RunCmdLineUtility(slow, output, 300));
    // Far above the 300 ms limit to allow for a busy machine, yet well below the 30 s that the
    // script would sleep if it were not killed.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(output, QString("started\n"));
    EXPECT_EQ(m_log.count("Timeout at finish '" + slow + "' !"), 1);

    QProcess mine;
    EXPECT_FALSE(HostUtils::RunCmdLineUtility(slow, output, 300, &mine));
    // With a process supplied by the caller, a timeout still returns false but leaves the child
    // running. Ending it is then up to the caller, as the next two lines do.
    EXPECT_EQ(mine.state(), QProcess::Running);
    mine.kill();
    mine.waitForFinished();
}

TEST_F(CommandRunTest, ArgumentVectorKeepsEveryArgumentWhole)
{
    const QString echoArgs = script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    // Each entry would change if a shell or a splitter touched it: spaces, both quote kinds, a
    // variable, a command separator and an empty argument, which must come out as [].
    const QStringList arguments = {"a b", "it's", "\"q\"", "$HOME", "; rm -rf x", ""};
    QString output;
    ASSERT_TRUE(HostUtils::RunCmdLineUtility(echoArgs, arguments, output));
    EXPECT_EQ(output, QString("[a b][it's][\"q\"][$HOME][; rm -rf x][]"));

    // The one-string form splits like a command line, still without a shell.
    ASSERT_TRUE(HostUtils::RunCmdLineUtility(echoArgs + " one \"two three\" $HOME", output));
    EXPECT_EQ(output, QString("[one][two three][$HOME]"));
}

TEST_F(CommandRunTest, OnStartedSeesTheRunningProcess)
{
    // The script blocks in read until a line arrives on its standard input, so the run can end
    // with this output only if the callback gets a process that is ready for writing.
    const QString reader = script("reader", "read line; echo \"got $line\"\n");
    QString output;
    ASSERT_TRUE(HostUtils::RunCmdLineUtility(reader, QStringList(), output, 0, nullptr, [](QProcess* p) {
        p->write("hello\n");
        p->closeWriteChannel();
    }));
    EXPECT_EQ(output, QString("got hello\n"));
}

TEST_F(CommandRunTest, FramedOutputsOfEveryCommand)
{
    const QString good = script("good", "echo good output\n");
    const QString bad = script("bad", "echo bad output; exit 1\n");
    // The failing command comes first to show that the run goes on after it and that blocks keep
    // the order of the list.
    EXPECT_EQ(HostUtils::RunCmdLinesFramed({bad, good}),
              "\n======= FAILED: " + bad + " =======\nbad output\n" + "\n======= " + good +
                  " =======\ngood output\n");
    EXPECT_TRUE(HostUtils::RunCmdLinesFramed({}).isNull());
    EXPECT_TRUE(HostUtils::GetAllProcesses(true).startsWith("\n======= ps auxf =======\nUSER"));
}

TEST_F(CommandRunTest, HostReports)
{
    const QString info = HostUtils::GetMoreHostInfo();
    EXPECT_TRUE(info.startsWith(toolOutput("uname", {"-a"}) + "\n"));
    EXPECT_TRUE(HostUtils::GetMountInfo().contains(" on / "));
}

TEST_F(CommandRunTest, PramMountCommandsAreArgumentVectors)
{
    // A stand-in "mount" first in PATH records the vector it gets.
    const QString record = m_dir.filePath("argv");
    // arg() replaces %1 and leaves %s for the script's printf. One argument per line makes the
    // argument borders visible in the record.
    script("mount", QString("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n").arg(record).toUtf8());
    // Records its arguments like the fake mount, but the exit status of 32 must make UmountPram
    // return false.
    script("umount", QString("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\nexit 32\n").arg(record).toUtf8());
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + savedPath);

    // Neither level of this path exists, so MountPram has to create both. The blanks and quotes
    // would break the argument if it went through a command string.
    const QString dir = m_dir.filePath("new dir/with \"quotes\" and 'more'");
    EXPECT_TRUE(HostUtils::MountPram(true, dir));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    // The first parameter decides about "noload," in front of the pram_name option; the other
    // arguments are the same in both calls.
    EXPECT_EQ(QString::fromUtf8(readFile(record)), "-o\nnoload,pram_name=vm\n-t\npram\nnone\n" + dir + "\n");
    EXPECT_TRUE(HostUtils::MountPram(false, dir));
    EXPECT_EQ(QString::fromUtf8(readFile(record)), "-o\npram_name=vm\n-t\npram\nnone\n" + dir + "\n");

    EXPECT_FALSE(HostUtils::UmountPram(dir));
    EXPECT_EQ(QString::fromUtf8(readFile(record)), dir + "\n");
    qputenv("PATH", savedPath);

    // The directory cannot be made below a file.
    ASSERT_TRUE(writeFile(m_dir.filePath("file"), "x"));
    EXPECT_FALSE(HostUtils::MountPram(false, m_dir.filePath("file/dir")));
}

} // namespace
