#include "testsupport/EnvGuard.h"
#include "testsupport/TraceLogCapture.h"
#include "updater/ProxyPasswordCipher.h"
#include "updater/ProxySettings.h"
#include "ZolvaneObjects/CDispUserCachedData.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

int FileMode(const QString& path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class ProxySettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        env.set("ZOLVANE_CONFIG_DIR", dir.path().toUtf8());
        env.unset("http_proxy");
        env.unset("https_proxy");
        store.reset(new QSettings(dir.path() + "/store/updater.conf", QSettings::IniFormat));
    }

    QTemporaryDir dir;
    EnvGuard env;
    TraceLogCapture log;
    std::unique_ptr<QSettings> store;
};

struct EnvironmentCase {
    const char* value;
    const char* host;
    int port;
    const char* user;
    const char* password;
};

TEST_F(ProxySettingsTest, EnvironmentProxy)
{
    const EnvironmentCase cases[] = {
        {"http://proxy.example:3128", "proxy.example", 3128, "", ""},
        {"http://alice:s3cr3t@proxy.example:8080", "proxy.example", 8080, "alice", "s3cr3t"},
        {"proxy.example", "proxy.example", 0, "", ""},
        // A trailing "/" or a path is no part of the proxy's address.
        {"http://proxy.example:3128/", "proxy.example", 3128, "", ""},
        {"http://bob:pa/ss@proxy.example:3128/some/path", "proxy.example", 3128, "bob", "pa/ss"},
        {"", "", 0, "", ""},
        {"http://proxy.example:port", "", 0, "", ""},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("http_proxy", c.value);
        qputenv("https_proxy", "http://other:1");
        QString host = "x", user = "x", password = "x";
        int port = -5;
        ASSERT_TRUE(GetProxyFromEnvironment(host, port, user, password, false));
        EXPECT_EQ(host, QString(c.host));
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(user, QString(c.user));
        EXPECT_EQ(password, QString(c.password));
    }
    qunsetenv("http_proxy");
    QString host = "untouched", user, password;
    int port = 7;
    EXPECT_FALSE(GetProxyFromEnvironment(host, port, user, password, false));
    EXPECT_EQ(host, QStringLiteral("untouched"));
    EXPECT_EQ(port, 7);
}

TEST_F(ProxySettingsTest, StoredProxy)
{
    const QString stored = BfEncrypt(QStringLiteral("p\u00e4ssword"));
    ASSERT_FALSE(stored.isEmpty());
    ASSERT_TRUE(QFile::exists(dir.path() + "/proxy-cipher.conf"));

    QString host, user, password;
    int port = 0;
    EXPECT_FALSE(ReadProxySettings(*store, host, port, user, password, false, false)); // not enabled

    store->setValue("User Preferences/Proxy/Proxy Enabled", true);
    store->setValue("User Preferences/Proxy/Proxy Http Host", "proxy.example");
    EXPECT_FALSE(ReadProxySettings(*store, host, port, user, password, false, false)); // no port

    store->setValue("User Preferences/Proxy/Proxy Http Port", "3129");
    store->setValue("User Preferences/Proxy/Proxy Http Username", "alice");
    store->setValue("User Preferences/Proxy/Proxy Http Password", stored);
    ASSERT_TRUE(ReadProxySettings(*store, host, port, user, password, false, false));
    EXPECT_EQ(host, QStringLiteral("proxy.example"));
    EXPECT_EQ(port, 3129);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty()); // authorisation not enabled

    store->setValue("User Preferences/Proxy/Proxy Http Autorization Enabled", true);
    store->setValue("User Preferences/Proxy/Proxy Do Not Use Common Server", true);
    store->setValue("User Preferences/Proxy/Proxy Https Host", "secure.example");
    store->setValue("User Preferences/Proxy/Proxy Https Port", "443");
    ASSERT_TRUE(ReadProxySettings(*store, host, port, user, password, false, false));
    EXPECT_EQ(host, QStringLiteral("proxy.example"));
    EXPECT_EQ(user, QStringLiteral("alice"));
    EXPECT_EQ(password, QStringLiteral("p\u00e4ssword"));
    ASSERT_TRUE(ReadProxySettings(*store, host, port, user, password, true, false));
    EXPECT_EQ(host, QStringLiteral("secure.example"));

    store->setValue("User Preferences/Proxy/Proxy Http Port", "none");
    ASSERT_TRUE(ReadProxySettings(*store, host, port, user, password, false, false));
    EXPECT_EQ(port, 0);
}

TEST_F(ProxySettingsTest, CachedCredentialsRoundTrip)
{
    // Non-ASCII passwords come back as they went in.
    const QString password = QStringLiteral("gr\u00fc\u00dfe \u20ac");
    EXPECT_EQ(Base64DecodeString(Base64EncodeString(password)), password);
    EXPECT_EQ(Base64EncodeString(QStringLiteral("secret")), QStringLiteral("c2VjcmV0"));

    CDispUserCachedData document;
    for (const char* host : {"one.example", "two.example"}) {
        auto* entry = new CDispUserCachedPasword();
        entry->setProxyServerName(host);
        entry->setProxyServerUser(QStringLiteral("user@") + host);
        entry->setProxyServerPassword(Base64EncodeString(password));
        document.m_lstUserCachedPasword.append(entry);
    }
    ASSERT_TRUE(RestrictSettingsFileAccess(*store));
    EXPECT_EQ(FileMode(store->fileName()), 0600);
    EXPECT_TRUE(WriteCachedProxyCredentials(*store, document));
    store->sync();
    EXPECT_EQ(FileMode(store->fileName()), 0600);

    // The stored shape that other programs read.
    QSettings reread(store->fileName(), QSettings::IniFormat);
    EXPECT_EQ(reread.value("User Preferences/Proxy/Cashed Data/size").toInt(), 2);
    EXPECT_EQ(reread.value("User Preferences/Proxy/Cashed Data/2/Proxy Server Name").toString(),
              QStringLiteral("two.example"));

    // Writing fewer entries replaces the array.
    CDispUserCachedData loaded;
    ReadCachedProxyCredentials(reread, loaded);
    ASSERT_EQ(loaded.m_lstUserCachedPasword.size(), 2);
    EXPECT_EQ(loaded.m_lstUserCachedPasword[1]->getProxyServerUser(), QStringLiteral("user@two.example"));
    EXPECT_EQ(Base64DecodeString(loaded.m_lstUserCachedPasword[0]->getProxyServerPassword()), password);
    delete loaded.m_lstUserCachedPasword.takeFirst();
    WriteCachedProxyCredentials(reread, loaded);
    ReadCachedProxyCredentials(reread, document);
    ASSERT_EQ(document.m_lstUserCachedPasword.size(), 1);
    EXPECT_EQ(document.m_lstUserCachedPasword[0]->getProxyServerName(), QStringLiteral("two.example"));
}

TEST_F(ProxySettingsTest, ConvertStoredPasswords)
{
    store->setValue("User Preferences/Proxy/Proxy Http Password", Base64EncodeString("plain"));
    ConvertStoredProxyPasswords(*store);
    EXPECT_FALSE(store->contains("User Preferences/Proxy/Proxy Https Password"));
    EXPECT_EQ(BfDecrypt(store->value("User Preferences/Proxy/Proxy Http Password").toString()),
              QStringLiteral("plain"));
}

} // namespace
