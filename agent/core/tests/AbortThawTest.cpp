// An abort (packet 24) thaws the file systems frozen for a copy at once, before it waits for the
// running migration step it interrupts: a freezer of the test holds a throwaway loop mount frozen,
// as a snapshot does while its copy is slow to go on.

#include "agent/core/tests/OperationsHarness.h"

#include "platform/kestrune/Freezer.h"
#include "testsupport/FrozenMounts.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/Sandbox.h"

#include <QDir>

namespace {

using namespace HandlerTesting;
using Zolvane::Kestrune::CFreezer;
using Zolvane::Kestrune::CWrapError;

// Entered before main: a process with threads cannot enter a mount namespace of its own.
const QString g_privateMounts = enterPrivateMountNamespace();

TEST_F(ConnectedTest, AnAbortThawsTheSourceAtOnce)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    if (!g_privateMounts.isEmpty())
        GTEST_SKIP() << qPrintable(g_privateMounts);
    // The image and the mount lie in a tmpfs of the test: nothing of the machine's is frozen.
    QTemporaryDir work;
    PrivateTmpfs tmpfs(QFile::encodeName(work.path()));
    ASSERT_TRUE(tmpfs.error().isEmpty()) << qPrintable(tmpfs.error());
    const QString mountPoint = work.filePath(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    PrivateLoopMount source(work.filePath(QStringLiteral("source.img")), QFile::encodeName(mountPoint), 16);
    ASSERT_TRUE(source.error().isEmpty()) << qPrintable(source.error());
    ThawOnExit thaw({mountPoint});

    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    // A migration step that holds through its interrupt: the abort's answer waits for it.
    const auto step = std::make_shared<LatchItem>(nullptr, true);
    ASSERT_TRUE(startStep(step));

    // The copy's file system frozen, as its snapshot holds it.
    CFreezer freezer;
    CWrapError error;
    ASSERT_TRUE(freezer.Freeze({{QFile::encodeName(mountPoint), "the source"}}, error)) << error.GetText();
    ASSERT_TRUE(isFrozen(mountPoint));
    ASSERT_TRUE(ask(24));
    ASSERT_TRUE(spinUntil([&] { return step->waitInterrupted(0); })) << "the abort reached the running step";
    EXPECT_FALSE(isFrozen(mountPoint)) << "still frozen while the abort waits for the step";
    step->release(Global::ErrorSuccess);
    EXPECT_EQ(waitForPacket(25).errorCode(), Global::ErrorSuccess);
    EXPECT_FALSE(freezer.Progress());
    EXPECT_EQ(freezer.LostWords(),
              "the file system of the source at " + mountPoint.toStdString() + " was thawed: the client aborted the copy");
    EXPECT_TRUE(m_log.contains(QStringLiteral("Thawed the 1 file systems frozen for the copy: the client aborted the copy")));
}

} // namespace
