// zlv-wizardwalk on the live backend in a private network namespace: the agent introduction page
// starts the agent's own server, the wizard's own client logs in through it and the source
// computer is collected; another local user is refused by that server; Back undoes it all.

#include "testsupport/EnvGuard.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/ToolLines.h"
#include "testsupport/peers/IocClientPeer.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

bool listening()
{
    return toolOutput(QStringLiteral("ss"), {"-ltnH"}).contains(QStringLiteral("127.0.0.1:1622"));
}

TEST(AgentIntroWalk, LiveCollectionAndBackLeaveNothingBehind)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    PrivateNetns netns;
    ASSERT_TRUE(netns.error().isEmpty()) << qPrintable(netns.error());
    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // A computer without a system to boot: the data-disks question.
    const QString script = work.filePath(QStringLiteral("walk.txt"));
    ASSERT_TRUE(writeFile(script, "wait 6\nanswer 0\nnext\nwait 11 60\npause 6\nback\nwait 6\npause 2\nback\n"));
    // The agent's disk API sees a blank disk, not this machine's.
    const QString blank = work.filePath(QStringLiteral("blank.img"));
    ASSERT_TRUE(writeFile(blank, QByteArray(8 << 20, '\0')));
    ASSERT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), blank}, "label: dos\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZLV_ZRAGENT_BACKEND"), QStringLiteral("live"));
    env.insert(QStringLiteral("ZLV_KESTRUNE_DISKS"), blank);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("ZLV_ZRAGENT_JOURNAL"));
    ToolLines walk(QStringLiteral(ZLV_WIZARD_WALK), env, {"--side", "0", "--flags", "0x18", "--script", script}, 90000);

    ASSERT_FALSE(walk.waitFor(QStringLiteral("page 11")).isEmpty()) << qPrintable(walk.lines().join('\n') + walk.errors());
    EXPECT_TRUE(listening());

    // Another local user, while the wizard's own client is connected: nothing is answered.
    const QString login =
        R"({"type": 54, "number": 1, "await": 1, "body": {"HandShake": {"Version": "9"}, "AuthInfo": {"AuthType": "2", "UserId": "65534"}}})";
    const QString battery = R"({"type": 96, "number": 2})";
    const SandboxResult intruder = runTool(QStringLiteral("setpriv"),
                                           {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-",
                                            "127.0.0.1", "1622", "exchange", "--wait", "5", login, battery},
                                           readFile(IocClientPeer::scriptPath()));
    ASSERT_TRUE(intruder.setupError.isEmpty()) << intruder;
    EXPECT_FALSE(intruder.out.contains("\"type\": 55")) << intruder;
    EXPECT_FALSE(intruder.out.contains("\"type\": 97")) << intruder;

    ASSERT_FALSE(walk.waitFor(QStringLiteral("handles")).isEmpty()) << qPrintable(walk.lines().join('\n') + walk.errors());
    EXPECT_EQ(0, walk.finish(30000, true)) << qPrintable(walk.errors());
    EXPECT_EQ(walk.lines().filter(QRegularExpression("^(page|box|finished|handles) ")),
              QStringList({"page 6", "box 3 \"The source computer cannot be transferred to a Zolvane virtual machine. Do "
                           "you want to transfer its volumes as Zolvane virtual data disks?\"",
                           "page 11", "page 6", "finished 100", "handles 0"}))
        << qPrintable(walk.lines().join('\n'));
    EXPECT_FALSE(listening());
}

} // namespace
