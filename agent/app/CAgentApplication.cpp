/*
 * Sets up the graphical application and serves its help, about and crash commands. The base class
 * is constructed first, then the controller member, and init() runs last in the constructor body,
 * so the controller is built before the names, settings and help provider exist and must not use
 * them while it is constructed. Later it calls back into showHelp().
 */
#include "agent/app/CAgentApplication.h"

#include "agent/app/CAppSettings.h"
#include "agent/app/kit/Branding.h"
#include "agent/app/kit/CAboutDialog.h"
#include "agent/app/kit/CHelpProvider.h"
#include "agent/app/kit/ProductPaths.h"

#include "common/BuildConfig.h"
#include "common/Locale.h"
#include "common/Logger.h"

#include <QPixmap>

#include <cstdlib>

namespace {
const char kLog[] = "hostshifter";
} // namespace

CAgentApplication::CAgentApplication(int& argc, char** argv)
    : QtSingleApplication(QString::fromLatin1(kApplicationId), argc, argv), m_controller(this)
{
    init();
}

CAgentApplication::~CAgentApplication() = default;

CAppSettings* CAgentApplication::settings() const
{
    return m_settings;
}

void CAgentApplication::init()
{
    // The names come first because CAppSettings builds its storage location from them.
    initApplicationNames();
    m_settings = new CAppSettings(this);
    Locale::initDefaultLocale();
    QString helpPath = Locale::getLocalizedResourcesPath(GetProductPath(PRODUCT_PATH_HELP));
    if (helpPath.isEmpty()) {
        ZLV_LOG(1, kLog, "Localized help path wasn't detected. Use predefined one.");
        helpPath = GetProductPath(PRODUCT_PATH_HELP);
    }
    m_helpProvider = new CHelpProvider(helpPath, this);
}

void CAgentApplication::initApplicationNames()
{
    setApplicationName(QString::fromLatin1(kApplicationId));
    // toUInt() drops leading zeros and turns text that is no number into 0: "0123" and "007" would
    // give 123.7.
    setApplicationVersion(QStringLiteral("%1.%2").arg(QString::fromLatin1(ZLV_VER_BUILD_NUMBER).toUInt())
                              .arg(QString::fromLatin1(ZLV_VER_REVISION).toUInt()));
    setOrganizationName(QStringLiteral("Zolvane Software"));
    setOrganizationDomain(QString::fromUtf8(ZLV_BRAND_ORGANIZATION_DOMAIN));
}

void CAgentApplication::OnCrashItCommand()
{
    abort();
}

void CAgentApplication::showHelp(uint topic, QWidget* window)
{
    // Only the three results tested below bring up a message; any other is passed over silently.
    const int result = m_helpProvider->showHelp(topic);
    if (result == HELP_NO_FOLDER || result == HELP_NO_INDEX || result == HELP_NO_TOPIC)
        showHelpNotFoundMessage(applicationName(), window);
}

void CAgentApplication::showAbout(QWidget* parent)
{
    const QString link = Locale::getLocalizedWebLink(QString::fromUtf8(ZLV_BRAND_SUPPORT_URL), QLocale());
    CAboutDialog::showAboutDialog(QPixmap(QStringLiteral(":Pixmaps/logo_ZR_256.png")), link, parent);
}
