// The pre-hook list file and the hook driver's status, with a scripted driver node.
#include "hostinfo/CVtdSetup.h"
#include "hostinfo/VmDrv.h"
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/Sandbox.h"
#include "testsupport/ScriptedDevicePort.h"

#include <sys/stat.h>

namespace {

const char kList[] = "/etc/zolvane/vtd.hook";
const char kHookNode[] = "/dev/zlv_vtdhook";

// Runs the list code on files under `m_root` and the driver code on `m_port`. The folder is made
// here because addDevPrehook() fails without it.
class VtdSetupTest : public HostInfoTest {
protected:
    void SetUp() override
    {
        HostInfoTest::SetUp();
        useRoot();
        ASSERT_TRUE(QDir().mkpath(m_root.path() + "/etc/zolvane"));
    }
    QString listPath() const { return m_root.path() + kList; }
    QByteArray list() const { return readFile(listPath()); }
    // Identifies the file behind the path, so a test can tell a replaced file from one written in
    // place. Gives 0 when there is no file.
    ino_t inode() const
    {
        struct stat st = {};
        return stat(QFile::encodeName(listPath()).constData(), &st) == 0 ? st.st_ino : 0;
    }
    // A driver node that answers the status request with `answer` in the status word.
    void scriptDriver(qint32 answer)
    {
        m_port.onOpen(hostFilePath(kHookNode), [](int) { return 0; });
        m_port.onRequest(kVtdHookStatusRequest, [this, answer](int, void* buffer) {
            auto* request = static_cast<VtdHookRequest*>(buffer);
            // Copied before the answer goes in, so `m_seen` shows what the caller sent and not the
            // status written back.
            m_seen = *request;
            request->status = answer;
            return 0;
        });
    }

    ScriptedDevicePort m_port;
    VtdHookRequest m_seen = {};
};

bool operator==(const VtdHookRequest& a, const VtdHookRequest& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(VtdSetupTest, ListIsReadFromTheFirstLine)
{
    using Entries = QList<_vtd_dev_cfg>;
    const struct {
        const char* file;  // null: no file
        Entries entries;
    } rows[] = {
        {nullptr, {}},
        {"prehook_list=a.1f.7\n", {{10, 31, 7}}},
        {"prehook_list=3.0.0,4.0.1\nprehook_list=5.0.0\n", {{3, 0, 0}, {4, 0, 1}}},
        {"prehook_list=\n", {}},
        {"prehook_list=1.2\n", {}},
        {"prehook_list=1.2,3.4.5,6.7.8.9\n", {{3, 4, 5}}},
        {"prehook_list=zz.1.2", {{0, 1, 2}}},
        {"other=1.2.3\n", {{1, 2, 3}}},   // the key is not checked
        {"prehook_list=1.2.3=4\n", {}},
        {"1.2.3\n", {}},
        {"", {}},
    };
    for (const auto& row : rows) {
        QFile::remove(listPath());
        if (row.file)
            put(kList, row.file);
        const Entries read = CVtdSetup::readDeviceList();
        EXPECT_TRUE(read == row.entries) << (row.file ? row.file : "(no file)") << " read " << read.size();
    }
}

TEST_F(VtdSetupTest, AddAndDeleteRewriteTheWholeFile)
{
    ASSERT_TRUE(CVtdSetup::addDevPrehook(3, 0, 0));
    EXPECT_EQ(list(), "prehook_list=3.0.0\n");
    ASSERT_TRUE(CVtdSetup::addDevPrehook(10, 31, 7));
    const ino_t before = inode();
    // Adds a device already listed. The text stays the same, so only the inode can show a new
    // write; the old file still holds its number while the new one is made, so the two differ.
    ASSERT_TRUE(CVtdSetup::addDevPrehook(3, 0, 0));
    EXPECT_EQ(list(), "prehook_list=3.0.0,a.1f.7\n") << "one entry per device";
    EXPECT_NE(inode(), before) << "rewritten, as a new file renamed over the old";
    EXPECT_TRUE(CVtdSetup::isDevPrehook(10, 31, 7));
    EXPECT_FALSE(CVtdSetup::isDevPrehook(10, 31, 6));

    ASSERT_TRUE(CVtdSetup::delDevPrehook(3, 0, 0));
    // Deleting a device that is not listed succeeds and leaves the list as it was.
    ASSERT_TRUE(CVtdSetup::delDevPrehook(1, 1, 1));
    EXPECT_EQ(list(), "prehook_list=a.1f.7\n");
    ASSERT_TRUE(CVtdSetup::delDevPrehook(10, 31, 7));
    // Removing the last device leaves an empty file, not a key without entries and not a missing
    // file.
    EXPECT_TRUE(QFileInfo::exists(listPath()));
    EXPECT_EQ(list(), "");
    EXPECT_EQ(QDir(m_root.path() + "/etc/zolvane").entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left behind";
}

TEST_F(VtdSetupTest, UnwritableListIsReportedAndKept)
{
    m_log.mark();
    ASSERT_TRUE(QDir(m_root.path() + "/etc/zolvane").removeRecursively());
    EXPECT_FALSE(CVtdSetup::addDevPrehook(1, 2, 3));
    EXPECT_TRUE(m_log.contains("Unable to open vtd.hook config file '/etc/zolvane/vtd.hook': "));

    // A read-only directory, which root too cannot write.
    ZLV_SKIP_UNLESS_SANDBOX();
    put(kList, "prehook_list=3.0.0\n");
    m_log.mark();
    const QString folder = m_root.path() + "/etc/zolvane";
    const SandboxResult result = Sandbox(Sandbox::Mount).bind(folder, folder, Sandbox::ReadOnly).run([] {
        // The `||` reaches the delete only when the add has failed, so 0 means that both failed,
        // each with a log line of its own.
        return CVtdSetup::addDevPrehook(1, 2, 3) || CVtdSetup::delDevPrehook(3, 0, 0) ? 1 : 0;
    });
    ASSERT_TRUE(result.ok()) << result;
    EXPECT_EQ(m_log.count("Unable to open vtd.hook config file '/etc/zolvane/vtd.hook': "), 2);
    EXPECT_EQ(list(), "prehook_list=3.0.0\n");
}

TEST_F(VtdSetupTest, HookStatusFromTheDriverAnswer)
{
    // The answers -1 and 3 count as not hooked too, but without a log line, which sets them apart
    // from VTD_DRIVER_NOT_HOOKED.
    const struct {
        qint32 answer;
        int status;
        const char* line;  // null: none
    } rows[] = {
        {VTD_DRIVER_HOOKED, HOOK_STATUS_HOOKED, "[CVtdSetup::GetHookStatus]\t {4,37,9} - HOOK_STATUS_HOOKED"},
        {VTD_DRIVER_NOT_HOOKED, HOOK_STATUS_NOT_HOOKED, "[CVtdSetup::GetHookStatus]\t {4,37,9} - HOOK_STATUS_NOT_HOOKED"},
        {VTD_DRIVER_INSTALLED, HOOK_STATUS_DRIVER_INSTALLED,
         "[CVtdSetup::GetHookStatus]\t {4,37,9} - HOOK_STATUS_DRIVER_INSTALLED"},
        {-1, HOOK_STATUS_NOT_HOOKED, nullptr},
        {3, HOOK_STATUS_NOT_HOOKED, nullptr},
    };
    for (const auto& row : rows) {
        scriptDriver(row.answer);
        // Starts the log check afresh for this row; a line from an earlier row would break the
        // rows that expect none.
        m_log.mark();
        // 0x25 is 100101 in binary and its low five bits give 5; 9 is 1001 and its low three give
        // 1. The log still shows the numbers as passed, {4,37,9}.
        EXPECT_EQ(CVtdSetup::GetHookStatus(4, 0x25, 9), row.status) << row.answer;
        // Device 0x25 goes out in five bits, function 9 in three.
        EXPECT_TRUE(m_seen == (VtdHookRequest{4, 5, 1, 0, -1}));
        if (row.line)
            EXPECT_TRUE(m_log.contains(QString::fromLatin1(row.line))) << qPrintable(m_log.text());
        else
            EXPECT_FALSE(m_log.contains("GetHookStatus")) << qPrintable(m_log.text());
    }
}

TEST_F(VtdSetupTest, HookDeviceAsksForARebootUnlessTheDriverHasIt)
{
    CVtdSetup setup;
    bool reboot = true;

    // No driver here: every device counts as not hooked, and is recorded for the next start.
    EXPECT_EQ(CVtdSetup::GetHookStatus(1, 0, 0), HOOK_STATUS_NOT_HOOKED);
    EXPECT_EQ(setup.HookDevice(3, 0, 1, &reboot, nullptr), 0);
    EXPECT_TRUE(reboot);
    EXPECT_TRUE(m_log.contains("Device hook failed {3.0.1} (Requesting reboot)"));
    EXPECT_EQ(list(), "prehook_list=3.0.1\n");

    scriptDriver(VTD_DRIVER_HOOKED);
    EXPECT_EQ(setup.HookDevice(4, 0, 0, &reboot, nullptr), HOOK_STATUS_HOOKED);
    EXPECT_FALSE(reboot);
    EXPECT_TRUE(m_log.contains("Device already hooked {4.0.0}"));

    scriptDriver(VTD_DRIVER_INSTALLED);
    // Set again so that the check below shows HookDevice() clearing it.
    reboot = true;
    EXPECT_EQ(setup.HookDevice(5, 0, 0, &reboot, nullptr), 0);
    EXPECT_FALSE(reboot);
    EXPECT_EQ(list(), "prehook_list=3.0.1\n") << "only a device the driver did not take is recorded";
    // Unhooking returns 0 but leaves the list alone, so 3.0.1 stays on it; delDevPrehook() is what
    // takes a device off.
    EXPECT_EQ(setup.UnhookDevice(3, 0, 1, &reboot, nullptr), 0);
    EXPECT_EQ(list(), "prehook_list=3.0.1\n");
}

} // namespace
