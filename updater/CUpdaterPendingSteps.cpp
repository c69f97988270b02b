// Steps whose work belongs to the update list, selection, download, installation and proxy code.
// TODO(lead): each function here moves to its own file as that code lands; until then a step
// fails the way its real counterpart fails when it cannot do its work.

#include "updater/CUpdater.h"

#include "common/Logger.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"

#include <QDir>
#include <QSettings>

namespace {
const char* const LOG_CATEGORY = "patchwarden";

void LogPending(const char* step)
{
    ZLV_LOG(0, LOG_CATEGORY, "%s is not available in this build", step);
}
} // namespace

void CUpdater::CreateRunDocuments() {}
void CUpdater::ReleaseRunDocuments() {}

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

// Until the update documents are merged, the work list holds the one file of update mode "file".
bool CUpdater::HasQueuedUpdate() const { return !m_lstPendingFileUrls.isEmpty(); }
QString CUpdater::QueuedUpdateUrl() const { return m_lstPendingFileUrls.value(0); }
void CUpdater::TakeQueuedUpdate() { m_qsPendingCurrentUrl = m_lstPendingFileUrls.takeFirst(); }
bool CUpdater::HasCurrentUpdate() const { return !m_qsPendingCurrentUrl.isEmpty(); }
QString CUpdater::CurrentUpdateUrl() const { return m_qsPendingCurrentUrl; }
QString CUpdater::CurrentUpdateName() const { return QString(); }
QString CUpdater::CurrentUpdateCheckSum() const { return QString(); }
// The file named with --file comes with no checksum; updates from a list always need one.
bool CUpdater::CurrentUpdateNeedsCheckSum() const { return m_qsUpdateMode != QLatin1String("file"); }
void CUpdater::MarkCurrentUpdateDownloaded(const QString&) {}
void CUpdater::DropCurrentUpdate() { m_qsPendingCurrentUrl.clear(); }

QString CUpdater::GetProductVersion() const
{
    const QString version = m_pCommandLine->GetOptionValue(UpdaterOption::Version);
    return version.isEmpty() ? GetUpdaterVersion() : version;
}

QString CUpdater::GetUpdateMatchKey()
{
    m_qsMatchKey = QStringLiteral("%1.%2.%3.%4.%5")
                       .arg(m_qsUpdateMode, GetProductVersion(), QStringLiteral("en_US"), QStringLiteral("zolvane"),
                            QStringLiteral("lin"));
    return m_qsMatchKey;
}

int CUpdater::LoadUpdaterConfig()
{
    LogPending("Reading the updater configuration");
    return -1;
}

int CUpdater::DownloadUpdatesDescription(const QString&)
{
    LogPending("Fetching the update list");
    SetState(UpdaterState::DownloadFailed, 0);
    return 0;
}

int CUpdater::LoadAndCheckUpdatesDescription(const QString&)
{
    LogPending("Reading the update list");
    FinishWithCode(9);
    return 1;
}

void CUpdater::ShowUpdatesOrStart(bool)
{
    LogPending("Update selection");
    FinishWithCode(11);
}

bool CUpdater::ReloadConfigAndSelectUpdates(bool)
{
    LogPending("Update selection");
    return false;
}

void CUpdater::StartInstallHotfixesThread()
{
    LogPending("Hotfix installation");
    FinishWithCode(18);
}

void CUpdater::RunInstaller()
{
    LogPending("Installation");
    FinishWithCode(18);
}

void CUpdater::CreateFileModeUpdate()
{
    m_lstPendingFileUrls = QStringList{m_pCommandLine->GetOptionValue(UpdaterOption::File)};
    m_qsDownloadPath = m_pCommandLine->GetOptionValue(UpdaterOption::Path);
}
