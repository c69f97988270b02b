#include "updater/tests/InProcessUpdater.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The updater's own cache of proxy credentials, in its default settings store.
using CachedProxyCredentialsTest = InProcessUpdaterTest;

TEST_F(CachedProxyCredentialsTest, SaveReplacesOrAppendsAndKeepsTheFilePrivate)
{
    auto updater = makeUpdater({"check", "-u", "fennick"});
    updater->SaveCachedProxyCredentials("proxy.example", "alice", "first");
    updater->SaveCachedProxyCredentials("other.example", "bob", "b\u00f6b");
    updater->SaveCachedProxyCredentials("proxy.example", "alice2", "second");

    QString user, password;
    ASSERT_TRUE(updater->LoadCachedProxyCredentials("proxy.example", user, password));
    EXPECT_EQ(user, QStringLiteral("alice2"));
    EXPECT_EQ(password, QStringLiteral("second"));
    ASSERT_TRUE(updater->LoadCachedProxyCredentials("other.example", user, password));
    EXPECT_EQ(password, QStringLiteral("b\u00f6b"));
    EXPECT_FALSE(updater->LoadCachedProxyCredentials("Proxy.example", user, password)); // exact host only

    QSettings store;
    EXPECT_EQ(store.value("User Preferences/Proxy/Cashed Data/size").toInt(), 2);
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(store.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An installation's own update neither reads nor writes the cache.
    auto during = makeUpdater({"download", "-u", "fennick", "-ui"});
    EXPECT_FALSE(during->LoadCachedProxyCredentials("proxy.example", user, password));
    during->SaveCachedProxyCredentials("third.example", "carol", "x");
    QSettings reread;
    EXPECT_EQ(reread.value("User Preferences/Proxy/Cashed Data/size").toInt(), 2);
}

} // namespace
