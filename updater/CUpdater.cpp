#include "updater/CUpdater.h"

#include "common/Logger.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {
const char* const LOG_CATEGORY = "patchwarden";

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
} // namespace

QString GetFileMd5Hex(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

CUpdater::CUpdater(CUpdaterCommandLine* pCommandLine, QObject* parent)
    : QObject(parent)
    , m_pCommandLine(pCommandLine)
{
    m_qsUpdateMode = m_pCommandLine->GetOptionValue(UpdaterOption::Update);
    CreateRunDocuments();
    CreateHttpClient();

    m_pConnectionTimer = new QTimer(this);
    connect(m_pConnectionTimer, &QTimer::timeout, this, &CUpdater::CheckConnection);
    m_pLostConnectionTimeout = new QElapsedTimer();
    m_pRateTimer = new QTimer(this);
    connect(m_pRateTimer, &QTimer::timeout, this, &CUpdater::CheckDownloadingRate);

    ApplyCommandLine();

    QCoreApplication::setOrganizationName(QStringLiteral("Zolvane Software"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zolvane.com"));
    QCoreApplication::setApplicationName(SettingsApplicationName(m_qsUpdateMode));

    LoadUserPreferences();
    LoadProxyPreferences();
}

CUpdater::~CUpdater()
{
    SaveUpdatePreferences();
    ReleaseRunDocuments();
    if (m_pDownloadFile) {
        // A partial file is the next run's starting point; an unfinished update list is not.
        m_pDownloadFile->close();
        if (!HasCurrentUpdate())
            QFile::remove(m_qsOpenFilePath);
        delete m_pDownloadFile;
        m_pDownloadFile = nullptr;
    }
    if (m_pInstallHotfixesThread) {
        m_pInstallHotfixesThread->wait();
        delete m_pInstallHotfixesThread;
    }
    FreeRunDocuments();
    delete m_pLostConnectionTimeout;
}

void CUpdater::ApplyCommandLine()
{
    using namespace UpdaterOption;
    const CUpdaterCommandLine& cmd = *m_pCommandLine;

    const QString mode = cmd.GetOptionValue(Mode);
    if (mode == QLatin1String("silent"))
        m_nInteractiveMode = 3;
    else if (mode == QLatin1String("muffle"))
        m_nInteractiveMode = 2;
    else if (mode == QLatin1String("low"))
        m_nInteractiveMode = 1;
    else
        m_nInteractiveMode = 0;

    m_bForkOfUpdater = cmd.HasOption(ForkOfUpdater);
    m_bStartedByGui = cmd.HasOption(StartedByGui);
    m_bHideNoUpdatesMessage = cmd.HasOption(HideNoUpdatesMessage);
    m_bJustInstall = cmd.HasOption(JustInstall);

    if (cmd.HasOption(ProxyTryCount))
        m_nProxyTryCount = cmd.GetOptionValue(ProxyTryCount).toInt(nullptr, 10);

    m_bUpdateDuringInstallation = cmd.HasOption(UpdateDuringInstallation);
    if (m_bUpdateDuringInstallation)
        m_nProxyTryCount = 1;

    m_bBackgroundDownload = cmd.HasOption(BackgroundDownload);
    if (m_bBackgroundDownload) {
        m_nLostConnectionTimeout = 120000;
        m_nBackgroundRetries = 10;
    }

    const QString& command = cmd.GetCommand();
    if (command == QLatin1String("download") || command == QLatin1String("install"))
        m_qsConfigPath = cmd.GetOptionValue(Config);
    if (m_qsConfigPath.isEmpty()) {
        m_qsUrl = cmd.GetOptionValue(Url);
        if (m_qsUrl.isEmpty())
            m_qsDescrPath = cmd.GetOptionValue(Descr);
    }
    m_qsPath = cmd.GetOptionValue(Path);

    const QString uuids = cmd.GetOptionValue(UuidList);
    if (!uuids.isEmpty())
        m_lstUuids = uuids.split(UUID_LIST_SEPARATOR);

    m_qsUpdaterConfigPath = GetUpdaterConfigFilePath();

    if (command == QLatin1String("check"))
        m_nState = UpdaterState::LoadConfig;
    else if (command == QLatin1String("download"))
        m_nState = m_qsConfigPath.isEmpty() ? UpdaterState::LoadConfig : UpdaterState::SelectForDownload;
    else if (command == QLatin1String("install"))
        m_nState = (!m_qsConfigPath.isEmpty() || !cmd.GetOptionValue(File).isEmpty())
                       ? UpdaterState::SelectForInstall
                       : UpdaterState::LoadConfig;

    m_qsMatchKey = GetUpdateMatchKey();
    ZLV_LOG(3, LOG_CATEGORY, "current uuid = %s", qPrintable(m_qsMatchKey));
}

void CUpdater::SetState(int state, int delay)
{
    if (m_nState == UpdaterState::Exit)
        return;
    m_nState = state;
    // Precise: a coarse timer of seconds may fire up to 5 % early, and the pauses are promised.
    QTimer::singleShot(delay, Qt::PreciseTimer, this, &CUpdater::StateMachine);
}

void CUpdater::FinishWithCode(int code)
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
        if (m_qsUpdateMode == QLatin1String("file")) {
            CreateFileModeUpdate();
            SetState(UpdaterState::QueryFileSize, 0);
        } else if (LoadUpdaterConfig() < 0) {
            ShowMessage(true,
                        tr("Updating failed as there was an error reading the Zolvane Updater configuration file."),
                        tr("Contact the Zolvane support team for assistance."));
            FinishWithCode(7);
        } else if (!m_qsDescrPath.isEmpty()) {
            SetState(UpdaterState::LoadUpdatesDescription, 0);
        } else {
            // The fetch moves the machine on when it completes.
            DownloadUpdatesDescription(m_qsUrl);
        }
        break;

    case UpdaterState::LoadUpdatesDescription:
        if (LoadAndCheckUpdatesDescription(m_qsDescrPath) == 0)
            SetState(UpdaterState::ShowUpdates, 0);
        else if (m_bHasDownloadedUpdate)
            SetState(UpdaterState::DownloadsComplete, 0);
        else
            SetState(UpdaterState::NoUpdates, 0);
        break;

    case UpdaterState::ShowUpdates:
        ShowUpdatesOrStart(false);
        break;

    case UpdaterState::SelectForDownload:
        if (ReloadConfigAndSelectUpdates(false))
            SetState(UpdaterState::QueryFileSize, 0);
        else
            FinishWithCode(1);
        break;

    case UpdaterState::QueryFileSize:
    case UpdaterState::DownloadFile:
        DownloadNextUpdate();
        break;

    case UpdaterState::DownloadFailed:
        FinishWithCode(8);
        break;

    case UpdaterState::Finished:
        FinishWithCode(0);
        break;

    case UpdaterState::DownloadsComplete:
        if (m_pCommandLine->GetCommand() == QLatin1String("download"))
            FinishWithCode(0);
        else
            ShowUpdatesOrStart(true);
        break;

    case UpdaterState::SelectForInstall:
        if (ReloadConfigAndSelectUpdates(true))
            SetState(UpdaterState::Install, 0);
        else
            FinishWithCode(1);
        break;

    case UpdaterState::Install:
        if (m_nSelectedUpdateType == 1)
            StartInstallHotfixesThread();
        else
            RunInstaller();
        break;

    case UpdaterState::Exit:
        if (m_nExitCode == 19)
            ShowMessage(true, tr("This update cannot be installed."),
                        tr("The update might have been downloaded not properly. Try to download it again."));
        else if (m_nExitCode == 24)
            ShowMessage(true, tr("Unable to connect to the Zolvane Update site."),
                        tr("Please check your Internet connection and try again."));
        QCoreApplication::exit(m_nExitCode);
        break;

    case UpdaterState::NoUpdates:
        SaveIncompleteUpdateFlag(false);
        if (m_bUpdateDuringInstallation) {
            FinishWithCode(1);
        } else {
            ShowMessage(false, tr("You have the latest version of the Zolvane Software."), QString());
            FinishWithCode(4);
        }
        break;

    case UpdaterState::ProxyAutoConfig:
        StartProxyAutoConfig();
        break;

    case UpdaterState::ProxyAutoConfigDone:
        if (m_nExitCode != 0) {
            ShowMessage(true, tr("Automatic configuration of the proxy settings failed."),
                        tr("Check the settings or contact the Zolvane support team for assistance."));
            FinishWithCode(m_nExitCode);
        } else {
            SetState(m_nStateBeforeAutoConfig, 0);
        }
        break;

    case UpdaterState::HostUnreachable:
        FinishWithCode(25);
        break;

    case UpdaterState::RangeNotSatisfiable:
        FinishWithCode(27);
        break;

    case UpdaterState::FileOpenDenied:
        FinishWithCode(13);
        break;

    default:
        break;
    }
}

bool CUpdater::StartProxyAutoConfigIfNeeded(const QString& address)
{
    if (!m_bAutoProxyConfig || address == m_qsAutoConfigUrl)
        return false;
    m_qsAutoConfigUrl = address;
    m_nStateBeforeAutoConfig = m_nState;
    SetState(UpdaterState::ProxyAutoConfig, 0);
    return true;
}

void CUpdater::StartProxyAutoConfig()
{
    // This platform has no way to discover a proxy configuration script.
    OnProxyAutoConfig(false, QString(), 0);
}

void CUpdater::OnProxyAutoConfig(bool found, const QString& proxyHost, uint proxyPort)
{
    if (found) {
        UseAutoConfiguredProxy(proxyHost, proxyPort);
        m_nExitCode = 0;
    } else {
        PrintError("Proxy auto configuration failed. URL : %s. PAC : %s", qPrintable(m_qsAutoConfigUrl),
                   qPrintable(m_qsProxyPac));
        m_nExitCode = 23;
    }
    SetState(UpdaterState::ProxyAutoConfigDone, 0);
}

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

void CUpdater::PrintOutputLine(const QString& key, const QString& value)
{
    const QByteArray line = (key + value).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString CUpdater::GetUpdateStatusName(int status)
{
    switch (status) {
    case 0: return tr("Ready To Download");
    case 1: return tr("Installed");
    case 2: return tr("Downloaded");
    case 3: return tr("Canceled Install");
    case 4: return tr("Canceled Download");
    default: return tr("Unknown");
    }
}

void CUpdater::CancelDownload()
{
    m_bCanceled = true;
    AbortTransfer();
}

void CUpdater::ShowCheckUpdatesDialog()
{
}
