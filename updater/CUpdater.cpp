/*
 * Drives an updater run as a state machine on the Qt event loop. SetState() stores the next state
 * and queues StateMachine(), which performs that state's step and either queues another or starts
 * work that moves the machine on later. The options choose the first state, the output style and
 * the timeouts. Exit is final: after it, SetState() and FinishWithCode() have no effect, and the
 * queued step leaves the event loop with the status for the exit code. Preferences are loaded at
 * construction and saved at destruction, where root also writes back a configuration that was read
 * properly.
 */
#include "updater/CUpdater.h"

#include "ZolvaneObjects/CUpdaterConfig.h"
#include "common/Logger.h"
#include "common/SecretMask.h"
#include "http/CHttpClient.h"
#include "updater/DownloadFolder.h"
#include "updater/DownloadSession.h"
#include "updater/HotfixInstaller.h"
#include "updater/PrivateFolder.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

namespace {
const char* const LOG_CATEGORY = "patchwarden";
// A background download waits six times as long, 120 s against 20 s, before a silent connection
// counts as lost, and gets ten retries where a foreground one gets none.
const int LOST_CONNECTION_TIMEOUT_MS = 20000;
const int BACKGROUND_LOST_CONNECTION_TIMEOUT_MS = 120000;
const int BACKGROUND_RETRIES = 10;

// Several modes share one name, and with it whatever Qt keeps per application name. An unlisted
// mode gives a null string.
QString SettingsApplicationName(const QString& updateMode)
{
    if (updateMode == QLatin1String("fennick") || updateMode == QLatin1String("zarn") ||
        updateMode == QLatin1String("fennick_wl"))
        return QStringLiteral("Zolvane Fennick");
    if (updateMode == QLatin1String("tamrow"))
        return QStringLiteral("Zolvane Tamrow");
    if (updateMode == QLatin1String("brisel") || updateMode == QLatin1String("brisel_morrent"))
        return QStringLiteral("Zolvane Brisel");
    if (updateMode == QLatin1String("oduna"))
        return QStringLiteral("Zolvane Fennick Sabreth");
    if (updateMode == QLatin1String("qivo"))
        return QStringLiteral("Zolvane Ardello");
    return QString();
}

// The order of the tests sets the priority: a background download is silent even during an
// installation, and formatOutput counts only during an installation.
DownloadProgress::Style ProgressStyle(const UpdaterOptions& options)
{
    if (options.backgroundDownload)
        return DownloadProgress::Style::Silent;
    if (!options.updateDuringInstallation)
        return DownloadProgress::Style::Dots;
    return options.formatOutput ? DownloadProgress::Style::MachineReadable : DownloadProgress::Style::Percentages;
}
} // namespace

CUpdater::CUpdater(const UpdaterOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_signature(UpdateSignature::configured())
    , m_progress(ProgressStyle(options), options.updateDuringInstallation && options.formatOutput)
    , m_nLostConnectionTimeout(options.backgroundDownload ? BACKGROUND_LOST_CONNECTION_TIMEOUT_MS
                                                          : LOST_CONNECTION_TIMEOUT_MS)
    , m_nBackgroundRetries(options.backgroundDownload ? BACKGROUND_RETRIES : 0)
    , m_nProxyTryCount(options.proxyTryCount)
{
    CreateRunDocuments();

    // The signals are connected before the constructor does anything that could lead to a request,
    // so no reply can go unheard.
    m_pHttp = std::make_unique<CHttpClient>();
    connect(m_pHttp.get(), &CHttpClient::requestFinished, this, &CUpdater::HttpRequestFinished);
    connect(m_pHttp.get(), &CHttpClient::dataReadProgress64, this, &CUpdater::UpdateDataReadProgress64);
    connect(m_pHttp.get(), &CHttpClient::responseHeaderReceived, this, &CUpdater::ReadResponseHeader);
    connect(m_pHttp.get(), &CHttpClient::proxyAuthenticationRequired, this, &CUpdater::ProxyAuthenticationRequired);

    // The waits of a run are exact: a coarse timer may fire up to 5 % early.
    m_connectionTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_connectionTimer, &QTimer::timeout, this, &CUpdater::CheckConnection);
    m_rateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_rateTimer, &QTimer::timeout, this, &CUpdater::CheckDownloadingRate);

    m_qsUpdaterConfigPath = GetUpdaterConfigFilePath();
    // Only stores the state. The step itself runs once StateMachine() is called.
    m_nState = FirstState();
    m_qsMatchKey = GetUpdateMatchKey();
    ZLV_LOG(3, LOG_CATEGORY, "current uuid = %s", qPrintable(m_qsMatchKey));

    // A default-constructed QSettings picks its store by these names, so they are set before the
    // preferences are loaded.
    QCoreApplication::setOrganizationName(QStringLiteral("Zolvane Software"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zolvane.com"));
    QCoreApplication::setApplicationName(SettingsApplicationName(m_options.updateMode));

    LoadUserPreferences();
}

CUpdater::~CUpdater()
{
    SaveUpdatePreferences();
    // A run that could not read the record never overwrites it; only root may write it.
    if (m_bConfigValid && IsRunningAsRoot())
        SaveUpdaterConfig();
    m_lstSelectedUpdates.clear();
    // A partial file is the next run's starting point; an unfinished update list is not.
    if (m_pDownload && m_pDownload->kind() == DownloadSession::Kind::WholeFile)
        m_pDownload->discard();
    RemoveDescriptionFetchFolder();
    // The installation is over: root runs none of these any more.
    for (const QString& name : m_lstFilesForSudoUser)
        m_pDownloadFolder->giveToSudoUser(name);
}

// A configuration path lets a download or an install go straight to selecting its updates. Install
// does the same for a bare file, whereas Download looks at configPath alone and leaves a single
// file to the LoadConfig step.
int CUpdater::FirstState() const
{
    switch (m_options.action) {
    case UpdaterOptions::Action::Check:
        return UpdaterState::LoadConfig;
    case UpdaterOptions::Action::Download:
        return m_options.configPath.isEmpty() ? UpdaterState::LoadConfig : UpdaterState::SelectForDownload;
    case UpdaterOptions::Action::Install:
        return m_options.configPath.isEmpty() && m_options.file.isEmpty() ? UpdaterState::LoadConfig
                                                                          : UpdaterState::SelectForInstall;
    case UpdaterOptions::Action::Other:
        break;
    }
    return 0;
}

// The state changes at once, but its step runs from the event loop even with a delay of 0, so the
// caller finishes first. A queued call is not withdrawn by a later one: two calls in a row run
// StateMachine() twice, both times with the newest state. Queue one transition per step.
void CUpdater::SetState(int state, int delay)
{
    if (m_nState == UpdaterState::Exit)
        return;
    m_nState = state;
    // Precise: a coarse timer of seconds may fire up to 5 % early, and the pauses are promised.
    QTimer::singleShot(delay, Qt::PreciseTimer, this, &CUpdater::StateMachine);
}

// The guard stands before the assignment, so a late failure cannot replace the exit code of a run
// that is already ending.
void CUpdater::FinishWithCode(UpdaterExitCode code)
{
    if (m_nState == UpdaterState::Exit)
        return;
    m_nExitCode = code;
    SetState(UpdaterState::Exit, 0);
}

void CUpdater::StateMachine()
{
    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d", m_nState);

    switch (m_nState) {
    case UpdaterState::LoadConfig:
        // A single file needs neither the configuration nor an update list: an update is made up
        // for it and its size is queried next.
        if (m_options.isSingleFile()) {
            CreateFileModeUpdate();
            SetState(UpdaterState::QueryFileSize, 0);
        } else if (LoadUpdaterConfig() < 0) {
            ShowMessage(true,
                        tr("Updating failed as there was an error reading the Zolvane Updater configuration file."),
                        tr("Contact the Zolvane support team for assistance."));
            FinishWithCode(UpdaterExitCode::ConfigurationUnreadable);
        } else if (m_nState == UpdaterState::Exit) {
            // What killed runs installed could not be recorded: the run ends here.
        } else if (!m_options.listPath.isEmpty()) {
            // A list path in the options takes the place of the fetch, so the next step can be
            // queued right away.
            m_qsListUrl = m_options.listPath;
            SetState(UpdaterState::LoadUpdatesDescription, 0);
        } else {
            // The fetch moves the machine on when it completes.
            DownloadUpdatesDescription(m_options.listUrl);
        }
        break;

    case UpdaterState::LoadUpdatesDescription:
        // A nonzero result need not end the run: an update that was downloaded earlier can still
        // be offered through DownloadsComplete.
        if (LoadAndCheckUpdatesDescription(m_options.listPath) == 0)
            SetState(UpdaterState::ShowUpdates, 0);
        else if (m_bHasDownloadedUpdate)
            SetState(UpdaterState::DownloadsComplete, 0);
        else
            SetState(UpdaterState::NoUpdates, 0);
        break;

    case UpdaterState::ShowUpdates:
        // The argument tells the two callers apart: false here, before downloading, and true from
        // DownloadsComplete.
        ShowUpdatesOrStart(false);
        break;

    case UpdaterState::SelectForDownload:
        if (ReloadConfigAndSelectUpdates(false))
            SetState(UpdaterState::QueryFileSize, 0);
        else
            FinishWithCode(UpdaterExitCode::Failure);
        break;

    case UpdaterState::QueryFileSize:
    case UpdaterState::DownloadFile:
        DownloadNextUpdate();
        break;

    case UpdaterState::DownloadFailed:
        FinishWithCode(UpdaterExitCode::DownloadFailed);
        break;

    case UpdaterState::Finished:
        FinishWithCode(UpdaterExitCode::Success);
        break;

    case UpdaterState::DownloadsComplete:
        // A pure download ends here with success, while the other actions go on to the updates now
        // on disk.
        if (m_options.action == UpdaterOptions::Action::Download)
            FinishWithCode(UpdaterExitCode::Success);
        else
            ShowUpdatesOrStart(true);
        break;

    case UpdaterState::SelectForInstall:
        if (ReloadConfigAndSelectUpdates(true))
            SetState(UpdaterState::Install, 0);
        else
            FinishWithCode(UpdaterExitCode::Failure);
        break;

    case UpdaterState::Install:
        // One kind stands for the whole selection: Hotfix takes the thread, and any other value
        // takes the installer.
        if (m_nSelectedUpdateType == UpdateKind::Hotfix)
            StartInstallHotfixesThread();
        else
            RunInstaller();
        break;

    case UpdaterState::Exit:
        // These two codes get their message here. Other endings, such as an unreadable
        // configuration, print theirs before calling FinishWithCode().
        if (m_nExitCode == UpdaterExitCode::ChecksumMismatch)
            ShowMessage(true, tr("This update cannot be installed."),
                        tr("The update might have been downloaded not properly. Try to download it again."));
        else if (m_nExitCode == UpdaterExitCode::WrongSizeConnectionOpen)
            ShowMessage(true, tr("Unable to connect to the Zolvane Update site."),
                        tr("Please check your Internet connection and try again."));
        QCoreApplication::exit(ExitStatus(m_nExitCode));
        break;

    case UpdaterState::NoUpdates:
        // Cleared before the branch, so both endings leave the flag off. During an installation,
        // having no updates counts as Failure and prints nothing; otherwise the user is told and
        // the code is NoNewUpdate.
        SaveIncompleteUpdateFlag(false);
        if (m_options.updateDuringInstallation) {
            FinishWithCode(UpdaterExitCode::Failure);
        } else {
            ShowMessage(false, tr("You have the latest version of the Zolvane Software."), QString());
            FinishWithCode(UpdaterExitCode::NoNewUpdate);
        }
        break;

    case UpdaterState::ProxyAutoConfig:
        StartProxyAutoConfig();
        break;

    case UpdaterState::ProxyAutoConfigDone:
        // m_nExitCode doubles as the result of the proxy search, written by OnProxyAutoConfig().
        // On success the machine returns to the state that the search interrupted.
        if (m_nExitCode != UpdaterExitCode::Success) {
            ShowMessage(true, tr("Automatic configuration of the proxy settings failed."),
                        tr("Check the settings or contact the Zolvane support team for assistance."));
            FinishWithCode(m_nExitCode);
        } else {
            SetState(m_nStateBeforeAutoConfig, 0);
        }
        break;

    // This state and the two after it merely turn a failure into its exit code.
    case UpdaterState::HostUnreachable:
        FinishWithCode(UpdaterExitCode::ConnectionLost);
        break;

    case UpdaterState::RangeNotSatisfiable:
        FinishWithCode(UpdaterExitCode::RangeNotSatisfiable);
        break;

    case UpdaterState::FileOpenDenied:
        FinishWithCode(UpdaterExitCode::AccessDenied);
        break;

    default:
        break;
    }
}

// Returns true when the search takes over; the caller should then leave the state alone, as the
// machine comes back to it after a success. Only the last address is remembered: a second call for
// A returns false, which prevents an endless search, but A after B is tried again.
bool CUpdater::StartProxyAutoConfigIfNeeded(const QString& address)
{
    if (!m_bAutoProxyConfig || address == m_qsAutoConfigUrl)
        return false;
    m_qsAutoConfigUrl = address;
    // Has to be saved before SetState() overwrites m_nState.
    m_nStateBeforeAutoConfig = m_nState;
    SetState(UpdaterState::ProxyAutoConfig, 0);
    return true;
}

// Reports "not found" at once, so the ProxyAutoConfigDone step prints its message and ends the run
// with ProxyAutoConfigFailed.
void CUpdater::StartProxyAutoConfig()
{
    // This platform has no way to discover a proxy configuration script.
    OnProxyAutoConfig(false, QString(), 0);
}

void CUpdater::OnProxyAutoConfig(bool found, const QString& proxyHost, uint proxyPort)
{
    if (found) {
        m_pHttp->setProxy(proxyHost, int(proxyPort));
        m_nExitCode = UpdaterExitCode::Success;
    } else {
        // Both addresses may carry a password, so they are masked before they reach the output.
        PrintError("Proxy auto configuration failed. URL : %s. PAC : %s", qPrintable(maskUrlPassword(m_qsAutoConfigUrl)),
                   qPrintable(maskUrlPassword(m_qsProxyPac)));
        m_nExitCode = UpdaterExitCode::ProxyAutoConfigFailed;
    }
    SetState(UpdaterState::ProxyAutoConfigDone, 0);
}

// Only the main text is printed; the flag and the informative text are accepted but ignored. The
// text goes through "%s", so a percent sign in a translation is not taken for a format.
void CUpdater::ShowMessage(bool error, const QString& text, const QString& informativeText)
{
    Q_UNUSED(error);
    Q_UNUSED(informativeText);
    PrintError("%s", text.toUtf8().constData());
}

void CUpdater::ShowRestartMessage(const QString& text, const QString& informativeText)
{
    ShowMessage(false, text, informativeText);
}

// The leading :: in the body selects the free function. Without it the method would call itself
// without end.
void CUpdater::PrintOutputLine(const QString& key, const QString& value)
{
    ::PrintOutputLine(key, value);
}

// A value outside the five named cases reads "Unknown", so callers get a printable text for any
// number.
QString CUpdater::GetUpdateStatusName(int status)
{
    switch (status) {
    case UpdateStatus::ReadyToDownload: return tr("Ready To Download");
    case UpdateStatus::Installed: return tr("Installed");
    case UpdateStatus::Downloaded: return tr("Downloaded");
    case UpdateStatus::CanceledInstall: return tr("Canceled Install");
    case UpdateStatus::CanceledDownload: return tr("Canceled Download");
    default: return tr("Unknown");
    }
}

// The flag is set first, so whatever abort() sets off already finds the run marked as canceled.
void CUpdater::CancelDownload()
{
    m_bCanceled = true;
    m_pHttp->abort();
}

void CUpdater::ShowCheckUpdatesDialog()
{
}
