// Where the wizard finds the updater, the update lists and the landing page.

#include "RelocorGUI/ProductLinks.h"
#include "RelocorGUI/WizardSettings.h"

#include "common/ZolvaneDirs.h"
#include "testsupport/EnvGuard.h"

#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Compares the update list address, the landing page link and the updater path with values built
// from the same macros and ZolvaneDirs calls. The environment variable is cleared before the
// built-in addresses are checked, then set to show that it replaces the one for an empty key.
TEST(ProductLinks, UpdateListsByProductKey)
{
    EnvGuard env;
    env.unset("ZLV_PRODUCT_UPDATES_URL");
    EXPECT_EQ(GetProductUpdatesUrl(QString()), QStringLiteral(ZLV_PRODUCT_UPDATES_URL));
    EXPECT_EQ(GetProductUpdatesUrl(QStringLiteral("relocor")), QStringLiteral(ZLV_PRODUCT_UPDATES_URL));
    EXPECT_EQ(GetProductUpdatesUrl(QStringLiteral("fennick")), ZolvaneDirs::getDefaultUpdateUrl(ZAM_FENNICK_MAC));
    EXPECT_EQ(GetProductUpdatesUrl(QStringLiteral("nonesuch")), QStringLiteral("Unknown"));
    env.set("ZLV_PRODUCT_UPDATES_URL", "http://127.0.0.1:8080/list.xml");
    EXPECT_EQ(GetProductUpdatesUrl(QString()), QStringLiteral("http://127.0.0.1:8080/list.xml"));
}

TEST(ProductLinks, LandingPageTakesNoLanguageForEnglish)
{
    const QString page = QStringLiteral(ZLV_PROMO_LANDING_PAGE_URL);
    // The expected links are made by replacing this placeholder. If it were absent, the
    // replacement would change nothing and the comparison would no longer test the language.
    ASSERT_TRUE(page.contains(QLatin1String("/@LANGUAGE@/")));
    const QLocale saved;
    for (const auto& [locale, language] : {std::pair{"de_DE", "de/"}, std::pair{"fr_FR", "fr/"}, std::pair{"en_US", ""},
                                           std::pair{"en_GB", ""}}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        // The placeholder goes together with its trailing slash: "/@LANGUAGE@/" becomes "/de/" for
        // German and a single "/" for English. The copy keeps `page` intact for the next locale.
        EXPECT_EQ(getPromoLandingPageLink(), QString(page).replace("@LANGUAGE@/", QString::fromLatin1(language)))
            << locale;
    }
    QLocale::setDefault(saved);
}

TEST(ProductLinks, UpdaterPaths)
{
    EXPECT_EQ(FindZlvUpdaterPath(false),
              ZolvaneDirs::getUpdaterUtilityPath(QCoreApplication::applicationDirPath(), QStringLiteral("ctl")));
    EXPECT_TRUE(FindZlvUpdaterPath(true).endsWith(QLatin1String("/lib/tests/patchwarden_relocor")))
        << FindZlvUpdaterPath(true).toStdString();
}

} // namespace
