#include "common/Locale.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

class LocaleTest : public ::testing::Test {
protected:
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    TraceLogCapture log;
    EnvGuard env;
};

TEST_F(LocaleTest, DefaultLocaleFromEnvironment)
{
    const struct {
        const char* language;  // null: unset
        const char* lang;      // null: unset
        const char* expected;
    } rows[] = {
        {"de:fr", nullptr, "de_DE"},
        {"nl:fr", nullptr, "fr_FR"},
        {nullptr, "pt_PT.UTF-8", "en_US"},
        {nullptr, "pt_BR.UTF-8", "pt_BR"},
        {nullptr, "zh_TW.UTF-8", "zh_TW"},
        {nullptr, "zh_CN.UTF-8", "zh_CN"},
        {"", "de_DE.UTF-8", "en_US"},      // LANGUAGE set wins, even empty
        {"C:ja", nullptr, "ja_JP"},
        {"pt:fr", nullptr, "pt_BR"},       // Qt's country for plain Portuguese is Brazil
        {"pt_PT:es_MX", nullptr, "es_ES"}, // any country of a supported language
        {nullptr, nullptr, "en_US"},
        {nullptr, "C", "en_US"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.language ? row.language : "-") + " / " + (row.lang ? row.lang : "-"));
        if (row.language)
            env.set("LANGUAGE", row.language);
        else
            env.unset("LANGUAGE");
        if (row.lang)
            env.set("LANG", row.lang);
        else
            env.unset("LANG");
        Locale::initDefaultLocale();
        EXPECT_EQ(QLocale().name(), QString(row.expected));
    }
}

TEST_F(LocaleTest, EnvironmentLanguages)
{
    env.set("LANGUAGE", "de::fr");
    EXPECT_EQ(Locale::getEnvironmentLanguages(), QStringList() << "de" << "" << "fr" << "en_US" << "en");
    env.set("LANGUAGE", "");
    EXPECT_EQ(Locale::getEnvironmentLanguages(), QStringList() << "" << "en_US" << "en");
    env.unset("LANGUAGE");
    env.set("LANG", "en_GB.UTF-8");
    EXPECT_EQ(Locale::getEnvironmentLanguages(), QStringList() << "en_GB" << "en_US" << "en");
    env.unset("LANG");
    EXPECT_EQ(Locale::getEnvironmentLanguages(), QStringList() << "en_US" << "en");
}

TEST_F(LocaleTest, WebLinks)
{
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(Locale::getLocalizedWebLink("http://h/@LOCALE@/a/@LOCALE@", de), QString("http://h/de_DE/a/de_DE"));
    EXPECT_EQ(Locale::getLocalizedWebLink("http://h/@locale@/a", de), QString("http://h/@locale@/a"));
    EXPECT_EQ(Locale::getLocalizedWebLink("http://h/plain", de), QString("http://h/plain"));
    EXPECT_EQ(Locale::getLocalizedLanguageWebLink("http://h/@LANGUAGE@/x/@LANGUAGE@", de),
              QString("http://h/de/x/de"));
    EXPECT_EQ(Locale::getLocalizedLanguageWebLink("http://h/@LOCALE@", de), QString("http://h/@LOCALE@"));
}

TEST_F(LocaleTest, LocalizedResources)
{
    QTemporaryDir res;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(Locale::getLocalizedResourcesPath(res.path()).isNull());
    ASSERT_TRUE(QDir(res.path()).mkdir("de"));
    EXPECT_EQ(Locale::getLocalizedResourcesPath(res.path()), res.filePath("de"));
    ASSERT_TRUE(QDir(res.path()).mkdir("de_DE"));
    EXPECT_EQ(Locale::getLocalizedResourcesPath(res.path()), res.filePath("de_DE"));
    EXPECT_EQ(getLocalizedResourcesDir(res.path()), res.filePath("de_DE"));
    EXPECT_TRUE(Locale::getLocalizedResourcesPath(res.filePath("missing")).isNull());

    // A relative directory gives an absolute path.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(res.path()));
    EXPECT_EQ(Locale::getLocalizedResourcesPath("."), res.filePath("de_DE"));
    QDir::setCurrent(cwd);

    // No argument: the product's resources directory, absent on a build machine.
    if (!QDir("/usr/share/zolvane-fennick/resources").exists()) {
        EXPECT_TRUE(Locale::getLocalizedResourcesPath().isNull());
    }
}

} // namespace
