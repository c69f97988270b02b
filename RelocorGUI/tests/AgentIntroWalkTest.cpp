// zlv-wizardwalk on the live backend in a private network namespace: the agent introduction page
// starts the agent's own server, the wizard's own client logs in through it and the source
// computer is collected from a loop disk; another local user is refused by that server; Back
// undoes it all; Cancel leaves a collection that a slow disk holds up.

#include "testsupport/LinuxDiskImage.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/ReadThrottle.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Settle.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/ToolLines.h"
#include "testsupport/peers/IocClientPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

bool listening()
{
    return toolOutput(QStringLiteral("ss"), {"-ltnH"}).contains(QStringLiteral("127.0.0.1:1622"));
}

class AgentIntroWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        m_netns = std::make_unique<PrivateNetns>(PrivateNetns::LoopbackUp);
        ASSERT_TRUE(m_netns->error().isEmpty()) << qPrintable(m_netns->error());
        ASSERT_TRUE(m_work.isValid());
    }

    // The walk on the live backend, whose disk API sees `disk` only.
    std::unique_ptr<ToolLines> walk(const QString& disk, const QByteArray& script)
    {
        const QString path = m_work.filePath(QStringLiteral("walk.txt"));
        EXPECT_TRUE(writeFile(path, script));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZLV_ZRAGENT_BACKEND"), QStringLiteral("live"));
        env.insert(QStringLiteral("ZLV_KESTRUNE_DISKS"), disk);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("ZLV_ZRAGENT_JOURNAL"));
        return std::make_unique<ToolLines>(QStringLiteral(ZLV_WIZARD_WALK), env,
                                           QStringList{"--side", "0", "--flags", "0x18", "--script", path}, 90000);
    }
    // Waits for the walk's end: its exit code, with the lines of these kinds.
    QStringList finish(ToolLines& w, const QString& kinds = QStringLiteral("page|box|finished|handles"))
    {
        EXPECT_FALSE(w.waitFor(QStringLiteral("handles")).isEmpty()) << qPrintable(w.lines().join('\n') + w.errors());
        EXPECT_EQ(0, w.finish(30000, true)) << qPrintable(w.errors());
        return w.lines().filter(QRegularExpression(QStringLiteral("^(%1) ").arg(kinds)));
    }

    std::unique_ptr<PrivateNetns> m_netns;
    QTemporaryDir m_work;
};

// A computer without a system to boot: the data-disks question. Another local user knocks while
// the wizard's own client is connected and gets nothing.
TEST_F(AgentIntroWalk, BlankDiskAsksAndBackLeavesNothingBehind)
{
    const QString blank = m_work.filePath(QStringLiteral("blank.img"));
    ASSERT_TRUE(writeFile(blank, QByteArray(8 << 20, '\0')));
    ASSERT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), blank}, "label: dos\n"));
    auto w = walk(blank, "wait 6\nanswer 0\nnext\nwait 11 60\npause 6\nback\nwait 6\npause 2\nback\n");

    ASSERT_FALSE(w->waitFor(QStringLiteral("page 11")).isEmpty()) << qPrintable(w->lines().join('\n') + w->errors());
    EXPECT_TRUE(listening());
    const QString login =
        R"({"type": 54, "number": 1, "await": 1, "body": {"HandShake": {"Version": "9"}, "AuthInfo": {"AuthType": "2", "UserId": "65534"}}})";
    const SandboxResult intruder = runTool(QStringLiteral("setpriv"),
                                           {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-",
                                            "127.0.0.1", "1622", "exchange", "--wait", "5", login,
                                            R"({"type": 96, "number": 2})"},
                                           readFile(IocClientPeer::scriptPath()));
    ASSERT_TRUE(intruder.setupError.isEmpty()) << intruder;
    EXPECT_FALSE(intruder.out.contains("\"type\": 55")) << intruder;
    EXPECT_FALSE(intruder.out.contains("\"type\": 97")) << intruder;

    EXPECT_EQ(finish(*w), QStringList({"page 6",
                                       "box 3 \"The source computer cannot be transferred to a Zolvane virtual machine. "
                                       "Do you want to transfer its volumes as Zolvane virtual data disks?\"",
                                       "page 11", "page 6", "finished 100", "handles 0"}))
        << qPrintable(w->lines().join('\n'));
    EXPECT_FALSE(listening());
}

// A Linux computer on a loop disk: no question, and the session's configuration lists the loop's
// partitions with sfdisk's sizes and dumpe2fs's used space.
TEST_F(AgentIntroWalk, LinuxDiskIsDescribedAsItsToolsSeeIt)
{
    const LinuxDiskImage image(m_work.path());
    ASSERT_TRUE(image.error().isEmpty()) << qPrintable(image.error());
    const LoopDevice loop(image.path(), LoopDevice::ReadOnly);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    auto w = walk(loop.path(), "wait 6\nnext\nwait 11 60\nsyscfg\nback\nwait 6\npause 2\nback\n");

    QStringList expected{"page 6", "page 11", QStringLiteral("disk 1 %1").arg(LinuxDiskImage::kSize)};
    for (const LinuxDiskImage::Partition& p : image.partitions())
        expected << QStringLiteral("layout 1 %1 %2 %3").arg(p.number).arg(p.size).arg(p.fsUsed());
    expected << QStringList{"page 6", "finished 100", "handles 0"};
    EXPECT_EQ(finish(*w, QStringLiteral("page|box|disk|layout|finished|handles")), expected)
        << qPrintable(w->lines().join('\n'));
    EXPECT_FALSE(listening());
}

// A computer whose disk's reads crawl (2 KiB a second, where its description reads about 4 MB):
// Cancel while it is being collected leaves at once, not when the collection would end, half an
// hour later. The box names the read of the disk that had begun, which nobody can interrupt;
// nothing listens any more, and once the disk answers again the program ends.
TEST_F(AgentIntroWalk, CancelLeavesACollectionThatASlowDiskHoldsUp)
{
    const LinuxDiskImage image(m_work.path());
    ASSERT_TRUE(image.error().isEmpty()) << qPrintable(image.error());
    const LoopDevice loop(image.path(), LoopDevice::ReadOnly);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    auto slow = std::make_unique<ReadThrottle>(loop.path(), 2048);
    if (!slow->isValid())
        GTEST_SKIP() << qPrintable(slow->error());
    const QString go = m_work.filePath(QStringLiteral("go"));
    // The walk joins the slow group itself, with the threads it starts from then on.
    auto w = walk(loop.path(), "wait 6\nrun echo $PPID > " + slow->processesFile().toUtf8() + "\nnext\nwaitfile " +
                                   go.toUtf8() + " 120\ncancel\npause 120\n");
    // Some way into the collection: a few reads done, more under way.
    ASSERT_TRUE(pollUntil([&] { return slow->readsDone() >= 3; }, 120000)) << qPrintable(w->lines().join('\n') + w->errors());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(writeFile(go, QByteArray()));

    ASSERT_EQ(w->waitFor(QStringLiteral("finished")), QStringLiteral("finished 2")) << qPrintable(w->lines().join('\n') + w->errors());
    EXPECT_LT(clock.elapsed(), 30000) << "Cancel waited for the disk";
    EXPECT_LT(slow->bytesRead(), quint64(1) << 20) << "most of the description was still to be read";
    EXPECT_FALSE(listening());
    const QStringList boxes = w->lines().filter(QRegularExpression(QStringLiteral("^(box|detail) ")));
    if (!boxes.isEmpty()) {
        EXPECT_EQ(boxes.value(0), QStringLiteral("box 0 \"The collection of information about the computer was stopped.\""));
        EXPECT_EQ(boxes.value(1),
                  QStringLiteral("detail \"A read of %1 had begun and cannot be interrupted: it ends by itself when the "
                                 "disk answers. It only reads, and nothing waits for it or uses what it reads; nothing "
                                 "else of the migration is left.\"")
                      .arg(loop.path()));
    }

    // The disk answers again: the read left ends, and the program with it.
    slow.reset();
    EXPECT_EQ(finish(*w, QStringLiteral("page|finished|handles")), QStringList({"page 6", "finished 2", "handles 0"}))
        << qPrintable(w->lines().join('\n'));
    EXPECT_FALSE(listening());
}

} // namespace
