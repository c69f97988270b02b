/*
 * Works out the updater's path, a product's update address and the promotional link, and logs each
 * result. The functions share no state and can be called in any order. The addresses start from
 * built-in constants, the settings library or, for the desktop product, an environment variable.
 */
#include "RelocorGUI/ProductLinks.h"

#include "RelocorGUI/WizardSettings.h"

#include "common/Locale.h"
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>

namespace {

const char kLog[] = "zrmas";
const char kLanguage[] = "@LANGUAGE@";

} // namespace

QString FindZlvUpdaterPath(bool fromLibFolder)
{
    const QString appDir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    if (!fromLibFolder) {
        const QString path = ZolvaneDirs::getUpdaterUtilityPath(appDir, QStringLiteral("ctl"), ZAM_UNKNOWN);
        log_release("", kLog, 2, "Updater file = '%s'", qPrintable(path));
        return path;
    }
    const QString path = QDir::cleanPath(appDir + QStringLiteral("../../lib/%1/%2")
                                                      .arg(QDir(appDir).dirName(), QStringLiteral("patchwarden_relocor")));
    log_release("", kLog, 2, "ZRV Updater file = '%s'", qPrintable(path));
    return path;
}

QString GetProductUpdatesUrl(const QString& productKey)
{
    // Built on the first call and matched by exact spelling. Two keys share the ZAM_BRISEL_MORRENT
    // mode and so get the same address.
    static const QHash<QString, _ZLV_APPLICATION_MODE> kProducts = {
        {QStringLiteral("tamrow"), ZAM_TAMROW},        {QStringLiteral("fennick"), ZAM_FENNICK_MAC},
        {QStringLiteral("fennick_wl"), ZAM_FENNICK_WL}, {QStringLiteral("brisel"), ZAM_BRISEL_MORRENT},
        {QStringLiteral("brisel_morrent"), ZAM_BRISEL_MORRENT}, {QStringLiteral("oduna"), ZAM_ODUNA},
        {QStringLiteral("zarn"), ZAM_FENNICK_ZARN_OBSOLETE},
    };
    QString url;
    if (productKey.isEmpty() || productKey == QLatin1String("relocor")) {
        // The variable wins over the built-in address; set but empty, it counts as not set.
        const QByteArray configured = qgetenv("ZLV_PRODUCT_UPDATES_URL");
        url = configured.isEmpty() ? QStringLiteral(ZLV_PRODUCT_UPDATES_URL) : QString::fromUtf8(configured);
    } else if (kProducts.contains(productKey)) {
        // Looked up only after contains(), since value() on a missing key would return a default
        // mode instead of reporting it.
        url = ZolvaneDirs::getDefaultUpdateUrl(kProducts.value(productKey));
    } else {
        url = QStringLiteral("Unknown");
    }
    log_release("", kLog, 3, "Updater url = %s", qPrintable(url));
    return url;
}

QString getPromoLandingPageLink()
{
    const QString link = QStringLiteral(ZLV_PROMO_LANDING_PAGE_URL);
    log_release("", kLog, 3, "ZF promo link (not localized, sign is URL encoded) [%s].", qPrintable(link));
    QString localized = Locale::getLocalizedLanguageWebLink(link, QLocale());
    QString english = link;
    english.replace(QLatin1String(kLanguage), QLatin1String("en"));
    // English is recognised by the result: if the localised link equals the one with "en" filled
    // in, the original link is taken again and its placeholder cut out.
    if (localized == english) {
        localized = link;
        const QString segment = QLatin1String(kLanguage) + QLatin1Char('/');
        // The slash goes with the placeholder where one follows, so "a/@LANGUAGE@/b" becomes "a/b"
        // without an empty segment.
        localized.remove(localized.contains(segment) ? segment : QLatin1String(kLanguage));
    }
    log_release("", kLog, 3, "ZF promo link [%s].", qPrintable(localized));
    return localized;
}
