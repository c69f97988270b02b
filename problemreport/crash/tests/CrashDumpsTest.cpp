// Dump names, the dump folder's checks, the environment switch and the first-crash filter.

#include "problemreport/crash/CrashDumps.h"

#include "common/Logger.h"
#include "problemreport/crash/CrashHandler.h"
#include "testsupport/Sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points separate the fields of a dump name, so those inside the version become dashes:
// "1.2.3-456" turns into "1-2-3-456". The directory of the executable is dropped. A null tag and
// an empty one give the same name, with no empty field between two points.
TEST(CrashDumpName, FieldsJoinedWithPoints)
{
    const struct {
        const char* executable;
        const char* version;
        const char* tag;
        qint64 pid;
        const char* expected;
    } rows[] = {
        {"/usr/bin/hostshifter", "1.2.3-456", nullptr, 4242, "hostshifter.1-2-3-456.4242.lin.lcore"},
        {"/opt/t/lcore_crashme", "10.0.2-27712", nullptr, 7, "lcore_crashme.10-0-2-27712.7.lin.lcore"},
        // The program's name ends at its first point.
        {"/opt/my.app.bin", "1.0", nullptr, 12, "my.1-0.12.lin.lcore"},
        {"/opt/agent", "1.0", "night", 12, "agent.1-0.night.12.lin.lcore"},
        {"/opt/agent", "1.0", "", 12, "agent.1-0.12.lin.lcore"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(crashDumpFileName(row.executable, row.version, row.tag, row.pid), QString::fromLatin1(row.expected))
            << row.executable << " " << (row.tag ? row.tag : "(no tag)");
}

// The value "10" counts as off while "1" does not, so a plain comparison with "0" would not pass
// these rows. Case does not matter for "off". An unset variable and an empty one both leave the
// handler on.
TEST(CrashHandlerSwitch, OffValues)
{
    const struct {
        const char* value;
        bool off;
    } rows[] = {
        {"off", true}, {"Off", true}, {"OFF", true}, {"0", true}, {"10", true},
        {"1", false},  {"yes", false}, {"", false},  {nullptr, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isCrashHandlerTurnedOff(row.value), row.off) << (row.value ? row.value : "(unset)");
}

TEST(CrashFilter, OnlyTheFirstCrashIsDumped)
{
    // The filter keeps its state in the caller's integer: the first call finds 0 and lets the
    // crash through, later calls with the same pointer refuse.
    int counter = 0;
    EXPECT_TRUE(ZolvaneBreakpad::FilterCallback(&counter));
    EXPECT_FALSE(ZolvaneBreakpad::FilterCallback(&counter));
    EXPECT_FALSE(ZolvaneBreakpad::FilterCallback(&counter));
    // With no counter there is nothing to remember an earlier crash by, so the filter lets this
    // one through, even after the refusals above.
    EXPECT_TRUE(ZolvaneBreakpad::FilterCallback(nullptr));
}

// Dumps of every user meet in one folder: it is made sticky and world-writable, and an existing
// one is taken only when nobody else could have planted or could swap what is in it.
TEST(CrashDumpFolder, MadeOrChecked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    // An id that differs from the user running the test. It is used for chown, which the row below
    // reaches only as root.
    const uid_t stranger = geteuid() == 0 ? 65534 : geteuid() + 1;

    const struct {
        const char* name;
        bool usable;
        // The folder's path is passed in; rows that need a second folder capture `base` instead.
        // chmod follows mkdir where the exact mode matters, because the umask cuts the mode given
        // to mkdir.
        std::function<bool(const QByteArray&)> prepare;   // false: the row cannot be set up here
    } rows[] = {
        {"missing/with/parents", true, [](const QByteArray&) { return true; }},
        {"sticky", true, [](const QByteArray& p) { return mkdir(p.constData(), 0700) == 0 && chmod(p.constData(), 01777) == 0; }},
        {"private", true, [](const QByteArray& p) { return mkdir(p.constData(), 0700) == 0; }},
        {"group-writable", false, [](const QByteArray& p) { return mkdir(p.constData(), 0700) == 0 && chmod(p.constData(), 0770) == 0; }},
        {"world-writable", false, [](const QByteArray& p) { return mkdir(p.constData(), 0700) == 0 && chmod(p.constData(), 0777) == 0; }},
        {"stranger's", false,
         [stranger](const QByteArray& p) {
             // The root check comes first, so another user leaves the row before anything is made.
             // The mode is the one the "sticky" row is accepted with, so the owner alone decides
             // the refusal.
             return geteuid() == 0 && mkdir(p.constData(), 0700) == 0 && chmod(p.constData(), 01777) == 0 && chown(p.constData(), stranger, 0) == 0;
         }},
        {"link", false,
         [&base](const QByteArray& p) { return mkdir((base + "/target").constData(), 01777) == 0 &&
                    symlink((base + "/target").constData(), p.constData()) == 0; }},
        {"file", false, [](const QByteArray& p) { return QFile(QString::fromLocal8Bit(p)).open(QIODevice::WriteOnly); }},
    };
    for (const auto& row : rows) {
        const QByteArray path = base + "/" + row.name;
        if (!row.prepare(path)) {
            // Root can set up every row, so a failure there is a real error. For other users the
            // row is left out.
            if (geteuid() == 0)
                ADD_FAILURE() << "cannot set up " << row.name;
            continue;
        }
        EXPECT_EQ(prepareCrashDumpFolder(path), row.usable) << row.name;
    }

    // The first row had to make three levels. Each must have exactly 01777: a bare mkdir under a
    // umask of 022 would leave 01755 and fail here. The mask 07777 keeps the sticky bit in the
    // comparison.
    struct stat st;
    for (const char* made : {"/missing", "/missing/with", "/missing/with/parents"}) {
        ASSERT_EQ(lstat((base + made).constData(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 01777u) << made;
    }
}

// A second installation changes nothing: same handler, and its tag and callbacks are ignored.
TEST(CrashHandlerInstall, SecondCallReturnsTheFirstHandler)
{
    // Installing a handler changes the whole process, so it is done in the sandbox with a /tmp of
    // its own. The lambda's number tells which step failed: 1 the first installation, 2 the
    // second, 3 a changed name or folder.
    ZLV_SKIP_UNLESS_SANDBOX();
    const SandboxResult result = Sandbox(Sandbox::Mount).tmpfs("/tmp", "mode=1777").run([] {
        log_set_file("/tmp", "trace.log");
        CrashLayer::ExceptionHandler* first =
            InstallCrashHandler(nullptr, ZolvaneBreakpad::GenFilenameCallback, onCrashDumpWritten,
                                ZolvaneBreakpad::FilterCallback);
        char* name = nullptr;
        char* folder = nullptr;
        if (!first || !ZolvaneBreakpad::GenFilenameCallback(folder, name))
            return 1;
        // A deep copy of the characters, so it stays valid when `name` is freed below. The
        // callback's strings belong to the caller and go back with free().
        const QByteArray before = name;
        // Had this tag been taken, the name would gain a field and no longer equal `before`.
        CrashLayer::ExceptionHandler* second = InstallCrashHandler("tag", nullptr, nullptr, nullptr);
        free(name);
        free(folder);
        if (second != first || !ZolvaneBreakpad::GenFilenameCallback(folder, name))
            return 2;
        return before == name && QByteArray(folder) == "/tmp/zolvane_crash_dumps" ? 0 : 3;
    });
    EXPECT_TRUE(result.ok()) << result;
}

} // namespace
