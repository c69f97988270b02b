// The download half of the user preferences; the proxy half comes with the proxy settings code.

#include "updater/CUpdater.h"

#include <QSettings>

void CUpdater::LoadUserPreferences()
{
    // Download half only; the proxy half comes with the proxy settings code.
    m_qsDownloadPath = DefaultDownloadFolder();
    if (!m_bUpdateDuringInstallation) {
        QSettings settings;
        m_qsDownloadPath =
            settings.value(QStringLiteral("User Preferences/Update/Download Path"), m_qsDownloadPath).toString();
    }
}
