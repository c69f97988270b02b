// The live backend's ZlvZRVMigration_SetZlvConfigFile on real files: a VM configuration gives the
// VM's name and guest version; anything else is refused and changes nothing.

#include "platform/zragent/zragent.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Builds small VM configurations, writes them to a temporary folder and feeds them to a
// client-side migration on the live backend. The fixture selects the backend before Init, then
// makes the agent and the migration, and undoes in reverse what succeeded. The test first loads a
// good file, then offers a series of bad paths and reads the name and version back after each one,
// so a refused file that altered the state would show at once.
QByteArray vmConfig(const QByteArray& general)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VmConfiguration><Settings><General>" + general +
           "</General></Settings><Hardware><Hdd><SystemName>Disk1.hdd</SystemName></Hdd></Hardware></VmConfiguration>\n";
}

class ZrAgentConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.set("ZLV_ZRAGENT_BACKEND", "live");
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_GE(ZlvZRVApi_Init(0, 0, nullptr), 0);
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so this flag and the zero
        // handles tell it which steps have something to undo.
        m_initialised = true;
        ASSERT_GE(ZlvZRAgent_Create(&m_agent), 0);
        ASSERT_GE(ZlvZRVMigration_Create(m_agent, 0, ZRV_SIDE_CLIENT, &m_migration), 0);
    }
    void TearDown() override
    {
        if (m_migration)
            ZlvZRVHandle_Free(m_migration);
        if (m_agent)
            ZlvZRVHandle_Free(m_agent);
        if (m_initialised)
            ZlvZRVApi_Deinit();
    }
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(writeFile(path, content));
        return path;
    }
    QString vmName()
    {
        // The size goes in as the buffer's capacity in bytes. Any result but ZRV_S_OK gives a null
        // QString, which differs from the expected name.
        char name[64] = {};
        ZLV_UINT32 size = sizeof name;
        return ZlvZRVMigration_GetVmName(m_migration, name, &size) == ZRV_S_OK ? QString::fromUtf8(name) : QString();
    }

    EnvGuard m_env;
    QTemporaryDir m_dir;
    bool m_initialised = false;
    ZRV_HANDLE m_agent = 0;
    ZRV_HANDLE m_migration = 0;
};

TEST_F(ZrAgentConfigFileTest, ReadsTheVmsNameAndGuestVersion)
{
    ZLV_UINT32 version = 0;
    EXPECT_EQ(ZRV_E_WRONG_STATE, ZlvZRVMigration_GetVmConfigOsType(m_migration, &version)) << "no file named yet";

    const QString path = file("config.zvs", vmConfig("<Name>Disk1</Name><OsType>9</OsType><OsVersion>2310</OsVersion>"));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_SetZlvConfigFile(m_migration, path.toUtf8().constData()));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_GetVmConfigOsType(m_migration, &version));
    EXPECT_EQ(2310u, version);
    EXPECT_EQ(QStringLiteral("Disk1"), vmName());

    // Refused files leave the first one's values.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.zvs")));
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a setter that simply opened the path would hang the test.
    ASSERT_EQ(0, ::mkfifo(m_dir.filePath(QStringLiteral("pipe.zvs")).toUtf8().constData(), 0600));
    const struct {
        const char* name;
        QString path;
    } refused[] = {
        {"missing", m_dir.filePath(QStringLiteral("gone.zvs"))},
        {"folder", m_dir.filePath(QStringLiteral("folder.zvs"))},
        {"pipe, not waited on", m_dir.filePath(QStringLiteral("pipe.zvs"))},
        {"not XML", file("text.zvs", "Disk1 2310\n")},
        {"another document", file("other.zvs", "<SomethingElse/>\n")},
        {"no VM name", file("bare.zvs", vmConfig("<OsVersion>2310</OsVersion>"))},
        {"larger than a configuration", file("huge.zvs", vmConfig("<Name>" + QByteArray(2 << 20, 'x') + "</Name>"))},
        {"empty path", QString()},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(ZRV_E_INVALID_ARG, ZlvZRVMigration_SetZlvConfigFile(m_migration, r.path.toUtf8().constData())) << r.name;
        // Clearing the variable makes sure that 2310 comes from this call and is not left over
        // from the previous round.
        version = 0;
        EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_GetVmConfigOsType(m_migration, &version)) << r.name;
        EXPECT_EQ(2310u, version) << r.name;
        EXPECT_EQ(QStringLiteral("Disk1"), vmName()) << r.name;
    }
}

} // namespace
