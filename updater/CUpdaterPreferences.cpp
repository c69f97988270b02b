// The controller's preferences in the product's settings store ("User Preferences/Update", and
// the proxy through the proxy code), and the location of the updater configuration. Nothing of
// the store is read or written during a product installation's own update.

#include "updater/CUpdater.h"

#include "ZolvaneObjects/CUpdaterConfig.h"
#include "common/ZolvaneDirs.h"
#include "updater/UpdaterProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Loads and stores the updater's preferences and works out the path of its configuration file. A
// load settles the download folder first, starting from a default under the home directory that a
// stored value can replace, and then sets up the proxy. The save methods write individual keys of
// the same settings group, while the path getter creates its directory on demand.
QString DefaultDownloadFolder()
{
    const QString home = QDir::homePath();
    const QString folder = home + QStringLiteral("/zolvane");
    return QFileInfo(folder).isDir() ? folder : home;
}

} // namespace

void CUpdater::LoadUserPreferences()
{
    // This value also serves as the fallback when the key is absent. With home /home/ann it is
    // /home/ann/zolvane if that directory exists, otherwise /home/ann.
    m_qsDownloadPath = DefaultDownloadFolder();
    if (!m_options.updateDuringInstallation) {
        QSettings settings;
        m_qsDownloadPath =
            settings.value(QStringLiteral("User Preferences/Update/Download Path"), m_qsDownloadPath).toString();
    }
    LoadProxyPreferences();
}

void CUpdater::SaveIncompleteUpdateFlag(bool incomplete)
{
    if (m_options.updateDuringInstallation)
        return;
    QSettings settings;
    settings.setValue(QStringLiteral("User Preferences/Update/Incomplete Update"), incomplete);
}

void CUpdater::SaveUpdatePreferences()
{
    if (m_options.updateDuringInstallation)
        return;
    QSettings settings;
    settings.setValue(QStringLiteral("User Preferences/Update/Download Path"), m_qsDownloadPath);
    // Without a check in this run, the stored time of the last one stays as it was.
    if (m_bUpdatesChecked)
        settings.setValue(QStringLiteral("User Preferences/Update/Last Checked On"),
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

QString CUpdater::GetUpdaterConfigFilePath() const
{
    const QString dir = ZolvaneDirs::getDispatcherConfigDir();
    // A relative directory would depend on the working directory, so it fails like an empty one.
    // Failure is reported as an empty string.
    if (dir.isEmpty() || QDir::isRelativePath(dir)) {
        PrintError("Can't get valid a directory = [%s]", qPrintable(dir));
        return QString();
    }
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        PrintError("Can not create the %s directory.", qPrintable(dir));
        return QString();
    }
    return QStringLiteral("%1/%2").arg(dir, UPDATER_CONFIG_FILE_NAME);
}
