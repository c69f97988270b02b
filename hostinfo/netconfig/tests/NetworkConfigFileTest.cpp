// The network configuration file through its states (present, missing, damaged, taken from the
// older location, patched) in a private configuration folder, and the library settings taken
// from a configuration. The empty-folder runs of the probe, a read-only folder and mode 0 with a
// real default route are in netns_test.sh.
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/NetworkConfigFile.h"
#include "hostinfo/netconfig/NetworkSettings.h"
#include "hostinfo/netconfig/tests/NetconfigFixture.h"
#include "hostinfo/netconfig/tests/NetworkSamples.h"
#include "testsupport/EnvGuard.h"

#include <QDateTime>

#include <sys/stat.h>

namespace {

using namespace ZlvNet;

// Adds a second temporary folder for the configuration files, separate from the fixture root that
// holds /proc and /sys. The mode set by each test decides which file name in it is used:
// network.xml, network.fennick.xml or network.oduna.xml.
class ConfigFileStatesTest : public NetconfigTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_dir.path()));
    }

    QString file(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // The placeholder text keeps a file that cannot be opened apart from one that is empty.
    QByteArray read(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
    void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // A configuration of the networks, as a file's text.
    static QByteArray textOf(const QList<CVirtualNetwork*>& networks)
    {
        CZolvaneNetworkConfig config;
        networksOf(config) = networks;
        return config.toString(true, true).toUtf8();
    }
    // Identifies one particular writing of a file. Rewriting in place changes the modification
    // time and replacing the file by a rename changes the inode, so equal stamps mean that neither
    // happened. A failed stat leaves the zeros of the initialised struct.
    static QString stamp(const QString& path)
    {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return QStringLiteral("%1/%2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
    }

    QTemporaryDir m_dir;
    EnvGuard env;
};

// Two runs in the same folder. The first finds just network.xml and must copy it to
// network.fennick.xml unchanged, the second must fall back to the defaults. The new file is
// removed in between, since the second run would otherwise load it and never look at the older
// one.
TEST_F(ConfigFileStatesTest, ModeOneTakesTheFileOfModeZero)
{
    setMode(ZAM_FENNICK_MAC);
    const QByteArray older = textOf({hostOnlyNet("Old", 1), bridgedNet("LAN", "00:1C:42:00:00:01")});
    write(file("network.xml"), older);

    CZolvaneNetworkConfig config;
    bool changed = false;
    ASSERT_EQ(InitNetworkConfig(config, changed), NetResult::Ok);
    EXPECT_TRUE(changed);
    EXPECT_EQ(idsOf(networksOf(config)), QStringList({"Old", "LAN"})) << "no defaults";
    // Loaded into a separate object so that the comparison covers what was written to disk, not
    // what InitNetworkConfig left in memory.
    CZolvaneNetworkConfig copied;
    ASSERT_EQ(copied.loadFromFile(file("network.fennick.xml"), true), 0u);
    EXPECT_EQ(copied.toString(true, true).toUtf8(), older);
    EXPECT_EQ(read(file("network.xml")), older);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Network config file does not exist. Try to load config from previous location to provide compatibility.")));

    // A damaged older file: the defaults of mode 1, nothing converted.
    QFile::remove(file("network.fennick.xml"));
    // Cut off after the opening tag, so the text is not well-formed XML.
    write(file("network.xml"), "<ZolvaneNetworkConfig>");
    CZolvaneNetworkConfig fresh;
    ASSERT_EQ(InitNetworkConfig(fresh, changed), NetResult::Ok);
    EXPECT_TRUE(changed);
    EXPECT_EQ(idsOf(networksOf(fresh)), QStringList({"Shared", "Host-Only"}));
    EXPECT_TRUE(log.contains(QStringLiteral("No ZF3 configuration exists or conversion failed. Creating new ") +
                             file("network.fennick.xml")));
    EXPECT_EQ(read(file("network.xml")), QByteArray("<ZolvaneNetworkConfig>")) << "the older file is left alone";
}

TEST_F(ConfigFileStatesTest, DamagedFileIsMovedAsideNeverOverwritten)
{
    // Reading alone reports the XML error. InitNetworkConfig goes further and tries to rename the
    // damaged file, and it must not write defaults while that rename has not succeeded.
    setMode(ZAM_ODUNA);
    const QString path = file("network.oduna.xml");
    write(path, "<ZolvaneNetworkConfig><VirtualNetworks>");
    CZolvaneNetworkConfig probe;
    ASSERT_EQ(ReadNetworkConfig(probe), asNetResult(ZLV_E_XML_LOAD));
    EXPECT_TRUE(log.contains(QStringLiteral("(0x80000036 : ZLV_E_XML_LOAD  ): Failed to load network configuration file ") +
                             path + QStringLiteral(". Error")));

    // Every backup name of the next seconds is taken: the file stays, nothing is written.
    const QDateTime now = QDateTime::currentDateTime();
    // Directories occupy the names, one for each of four seconds, so the rename still fails if the
    // clock moves on during the test. Starting at 12:00:58 they cover 58, 59, 00 and 01, as
    // addSecs carries into the next minute.
    for (int s = 0; s < 4; ++s)
        ASSERT_TRUE(QDir().mkpath(path + ".BACKUP." + now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"))));
    CZolvaneNetworkConfig config;
    // Starts as true so that the check below proves the call resets it on failure.
    bool changed = true;
    EXPECT_EQ(InitNetworkConfig(config, changed), NetResult::Failed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(read(path), QByteArray("<ZolvaneNetworkConfig><VirtualNetworks>"));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR in NetworkConfig recovering: Can't rename '") + path + "' ==> '"));
}

TEST_F(ConfigFileStatesTest, UnwritableFolderReportsTheFailure)
{
    setMode(ZAM_ODUNA);
    // Overrides the folder from SetUp with a subfolder that is never created. The defaults must
    // still be in the object although the result is Failed, and the last check shows that the
    // missing folder was not created on the way.
    env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("missing"))));
    CZolvaneNetworkConfig config;
    bool changed = true;
    EXPECT_EQ(InitNetworkConfig(config, changed), NetResult::Failed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(idsOf(networksOf(config)), QStringList({"Shared", "Host-Only"})) << "filled in memory";
    EXPECT_TRUE(log.contains(QStringLiteral("Can't write network configuration to file ") + m_dir.path() +
                             "/missing/network.oduna.xml"));
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(ConfigFileStatesTest, ModeZeroSavesOnlyARepairedBinding)
{
    setMode(ZAM_TAMROW);
    FakeIface eth0;
    // Makes the address 02:00:00:00:00:A0, which the repaired binding must show at the end.
    eth0.mac[5] = 0xA0;
    scriptInterfaces({{"eth0", eth0}});
    writeNetDev({QStringLiteral("eth0")});

    const QString path = file("network.xml");
    // The LAN network is bound to a card that no scripted interface has. That specific address is
    // left as it is and does not count as a change.
    write(path, textOf({hostOnlyNet("Host-Only", 0, true, true), bridgedNet("LAN", "00:1C:42:00:00:01")}));
    const QString before = stamp(path);
    CZolvaneNetworkConfig config;
    bool changed = true;
    ASSERT_EQ(InitNetworkConfig(config, changed), NetResult::Ok);
    EXPECT_FALSE(changed);
    EXPECT_EQ(stamp(path), before) << "nothing written for a NAT repair";

    // Here the binding is FF:FF:FF:FF:FF:FF, which is replaced by the address of eth0, the one
    // interface available. This change is reported and reaches the file.
    write(path, textOf({hostOnlyNet("Host-Only", 0), bridgedNet("Any", "FF:FF:FF:FF:FF:FF")}));
    ASSERT_EQ(InitNetworkConfig(config, changed), NetResult::Ok);
    EXPECT_TRUE(changed);
    CZolvaneNetworkConfig saved;
    ASSERT_EQ(saved.loadFromFile(path, true), 0u);
    EXPECT_EQ(networksOf(saved).at(1)->getBoundCardMac(), QStringLiteral("02:00:00:00:00:A0"));
}

// The flags text has 25 characters but 27 bytes in UTF-8, as each of the two umlauts takes two
// bytes. Copying 25 bytes would lose the final "=1" and the tap value with it. The getters take no
// configuration, so they show what the last InitConfigLibrary call left behind.
TEST(ConfigLibrary, SettingsFromTheConfiguration)
{
    CZolvaneNetworkConfig config;
    // The tap key after non-ASCII text: a character count instead of the byte count cuts it off.
    config.setSystemFlags(QString::fromUtf8("name=\xc3\xa4\xc3\xa4;devices.net.tap=1"));
    config.setIPv6Enabled(false);
    InitConfigLibrary(&config);
    EXPECT_EQ(SfGetUINT32("devices.net.tap", 0), 1u);
    EXPECT_EQ(SfGetUINT64("devices.net.tap", 0), 1u);
    EXPECT_FALSE(isTapEnabled()) << "not offered on this platform";
    EXPECT_FALSE(isIPv6Enabled());

    config.setSystemFlags(QString());
    config.setIPv6Enabled(true);
    InitConfigLibrary(&config);
    // The fallback 5 differs from the earlier value 1, so getting 5 proves that the flags of the
    // first configuration were dropped and not merged.
    EXPECT_EQ(SfGetUINT32("devices.net.tap", 5), 5u);
    EXPECT_TRUE(isIPv6Enabled());
    InitConfigLibrary(nullptr);
}

} // namespace
