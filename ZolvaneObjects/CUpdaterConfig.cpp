#include "ZolvaneObjects/CUpdaterConfig.h"

#include "common/BuildConfig.h"
#include "common/Locale.h"

// Set up before the programs' entry points run, in this order. The buy link takes the locale
// that the environment gives the process at start-up; a locale chosen later does not change it.
namespace {
const QString s_defaultUpdateUrl =
    QStringLiteral(ZLV_UPDATE_SERVER_BASE) + QStringLiteral("/fennick/v10/zolvane_updates.xml");
const QString s_defaultBuyLink = Locale::getLocalizedWebLink(
    QStringLiteral("http://www.zolvane.invalid/buy-sorvi10-@LOCALE@"), QLocale());
} // namespace

const QString ZOLVANE_FENNICK = QStringLiteral("Zolvane Fennick");
const QString ZOLVANE_TAMROW = QStringLiteral("Zolvane Tamrow");
const QString ZOLVANE_BRISEL = QStringLiteral("Zolvane Brisel");
const QString ZOLVANE_RELOCOR = QStringLiteral("Zolvane Relocor");
const QString ZOLVANE_ARDELLO = QStringLiteral("Zolvane Ardello");
const QString UPDATER_CONFIG_FILE_NAME = QStringLiteral(".zolvane_updater.xml");

QString CUpdaterConfig::defaultUpdateUrl()
{
    return s_defaultUpdateUrl;
}

QString CUpdaterConfig::defaultBuyLink()
{
    return s_defaultBuyLink;
}
