#pragma once
// The update controller: one object per run, stepping a small state machine on the Qt event loop
// from the first step of the command to its exit code. Each step re-arms the dispatcher through
// a single-shot timer, so the dispatcher is never re-entered. The work is done by the pieces the
// controller owns: the options of the run, the documents, the HTTP client with the download
// session of the file in transfer, the progress output, the signature check and the hotfix
// installer. All of it runs on the thread that runs the event loop.

#include "common/ZlvResult.h"
#include "updater/DownloadProgress.h"
#include "updater/PartialFileDigest.h"
#include "updater/UpdateSignature.h"
#include "updater/UpdateStatus.h"
#include "updater/UpdaterExitCode.h"
#include "updater/UpdaterOptions.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class CHttpClient;
class CHttpResponseHeader;
class CUpdate;
class CUpdProduct;
class CUpdProductVersion;
class CUpdates;
class CUpdaterConfig;
class DownloadFolder;
class DownloadSession;
class ExitCleanup;
class HotfixInstaller;
struct InstallRecord;
class PrivateFolder;
struct HotfixOutcome;
class QAuthenticator;
class QBuffer;
class QIODevice;
class QNetworkProxy;
class QUrl;
class VerifiedCopy;

class CUpdater : public QObject
{
    Q_OBJECT
public:
    explicit CUpdater(const UpdaterOptions& options, QObject* parent = nullptr);
    // Saves the update preferences and the configuration of a run that could read it.
    ~CUpdater() override;

    // The dispatcher runs `delay` ms later with the state it finds then; nothing leaves Exit.
    void SetState(int state, int delay);
    // The first code of a run is the one that counts.
    void FinishWithCode(UpdaterExitCode code);

    // One line on standard error and in the log; the flag and the informative text do not
    // change what is printed.
    void ShowMessage(bool error, const QString& text, const QString& informativeText);
    void ShowRestartMessage(const QString& text, const QString& informativeText);
    void PrintOutputLine(const QString& key, const QString& value);
    static QString GetUpdateStatusName(int status);

    // Switches to the automatic proxy configuration before a fetch when it is in use.
    bool StartProxyAutoConfigIfNeeded(const QString& address);

    // Cached proxy credentials of one proxy host ("Cashed Data"); the store is never read or
    // written during an installation's own update.
    bool LoadCachedProxyCredentials(const QString& proxyHost, QString& user, QString& password);
    void SaveCachedProxyCredentials(const QString& proxyHost, const QString& user, const QString& password);

private slots:
    void HttpRequestFinished(int requestId, bool error);
    void ReadResponseHeader(const CHttpResponseHeader& responseHeader);
    void UpdateDataReadProgress(int bytesRead, int totalBytes);
    void UpdateDataReadProgress64(qint64 bytesRead, qint64 totalBytes);
    void ProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* auth);
    void StartUpdate();
    void BackgroundDownloadFile();
    void CancelDownload();
    void StateMachine();
    void CheckConnection();
    void ShowCheckUpdatesDialog();
    void CheckDownloadingRate();
    void InstallHotfixesFinished();
    void OnProxyAutoConfig(bool found, const QString& proxyHost, uint proxyPort);

private:
    // The first state of the command.
    int FirstState() const;
    void StartProxyAutoConfig();

    // Update list and configuration.
    void CreateRunDocuments();
    int LoadUpdaterConfig();
    int LoadTemporaryUpdaterConfig();
    // Whether a save reports each record it drops as not installed and its own failure, or
    // nothing while installations go on: the final save reports the records, and the caller
    // says what a failure means for the update it records.
    enum class PurgeReport { Reported, Quiet };
    // False when the file could not be written; m_qsRecordError tells why.
    bool SaveUpdaterConfig(PurgeReport report = PurgeReport::Reported);
    bool WriteUpdaterConfig(PurgeReport report = PurgeReport::Reported);
    void PurgeInsufficientUpdates(PurgeReport report);
    // Folders of earlier runs that were killed: what their installers did is reported and, when
    // they installed their update, recorded; then the folders go.
    void TakeOverLeftoverFolders();
    bool SettleLeftoverInstallation(const QString& folder, const InstallRecord& record);
    // The files of a private folder kept for the next run: the record of the installation and
    // the installer's end.
    static QStringList InstallationNoteFiles();
    void RecordLeftoverUpdate(const QString& updateList);
    int DownloadUpdatesDescription(const QString& url);
    int LoadUpdatesDescription(const QString& path);
    // A list file named with --descr: deleted once read as a list, and only if it is still the
    // regular file it was.
    int LoadGivenUpdatesDescription(const QString& path);
    ZLV_RESULT ReadUpdatesDescription(QIODevice* device, const QString& path, bool fetched);
    int LoadAndCheckUpdatesDescription(const QString& path);
    // What a list from outside may not decide: the status of an update (new until this computer
    // records otherwise) and local files (an update comes from its server).
    void RestrictUpdateList();
    void RemoveDescriptionFetchFolder();
    void MergeUpdatesDescription();
    void MergeUpdates(const QList<CUpdProduct*>& products, CUpdaterConfig* target, bool fromList);
    UpdateKind ClassifyNewUpdates(const QList<CUpdProduct*>& products, CUpdaterConfig* target);
    bool IsNewApplicableUpdate(const CUpdate* update) const;
    // With --uuid-list, only the updates it names are taken from the list.
    bool IsNamedUpdate(const CUpdate& update) const;
    // False, after saying which, when --uuid-list names an update the run does not take.
    bool AllNamedUpdatesTaken();
    bool HasNewUpdates();
    // A version record without updates, numbered as the one given.
    static CUpdProductVersion* NewVersionLike(const CUpdProductVersion& version);
    bool IsOwnProduct(const QString& productName) const;
    static QString GetProductNameForKey(const QString& key);
    QString GetDefaultUpdatesUrl() const;
    QString GetUpdateMatchKey() const;
    QString GetUpdaterConfigFilePath() const;

    // Selection and information output.
    void ShowUpdatesOrStart(bool downloaded);
    void CreateFileModeUpdate();
    bool SelectUpdates(bool install);
    bool ReloadConfigAndSelectUpdates(bool install);
    QList<CUpdate*> PrintedUpdates() const;
    void PrintUpdateInfo();
    void PrintUpdateFilePaths();
    void PrintUpdateDescription(const QString& text);
    static QString SelectLocalizedText(const QStringList& list, const QString& locale);
    // The update's name as the screen shows it: one line, its controls escaped.
    static QString ShownName(const CUpdate& update);
    void InitDownloadProgress();
    qint64 GetTotalDownloadSize() const;
    UpdaterExitCode PrepareDownloadFolder();

    // Transfers.
    void SetUpRequest(const QUrl& url);
    void StartWatchdog();
    void SendHeadRequest(const QString& url);
    void DownloadNextUpdate();
    void StartRangedDownload(const QString& url, const QString& folder);
    // The download folder, opened at its first use and held for the rest of the run; null with
    // *why when it cannot be reached.
    std::shared_ptr<DownloadFolder> HeldDownloadFolder(const QString& folder, QString* why);
    void FinishUpdateFile(std::unique_ptr<DownloadSession> session);
    void UpdateFileDownloaded(const QString& path);
    enum class SignatureUse { UpdateFile, UpdateList };
    void FetchSignature(const QString& fileUrl, SignatureUse use);
    void FinishSignatureFetch(bool error);
    // Ends the run as one whose update list cannot be read, saying why.
    void RefuseUpdateList(const QString& why);
    void GoToNextUpdate();
    void LogDownloadFailure(const CHttpResponseHeader& header);
    UpdaterExitCode CheckDownloadFolder(qint64 bytes, const QString& folder);
    QString CurrentUpdateCheckSum() const;

    // Preferences and proxy.
    void LoadUserPreferences();
    void LoadProxyPreferences();
    void SaveUpdatePreferences();
    void SaveIncompleteUpdateFlag(bool incomplete);

    // Installation.
    void RunInstaller();
    InstallRecord MakeInstallRecord(const CUpdate& update, const QString& command, bool hotfix) const;
    bool SaveInstalledUpdates();
    // An update whose installer succeeded: marked installed in its private folder, then recorded.
    // When the record cannot be written the folder is kept, so the next run that can write records
    // the update without running anything; false after saying so.
    bool RecordInstalled(const CUpdate& update, VerifiedCopy& copy);
    // Before updates are downloaded for an installation and before each installer: whether the
    // record could take them, said in words when it could not.
    bool CanRecordInstalled(const QList<CUpdate*>& updates);
    // The one sentence of an installed update whose record could not be written.
    void ReportNotRecorded(const QStringList& updates);
    // The same of updates installed by earlier runs: said by every run until one can write it.
    void ReportNotYetRecorded(const QStringList& updates);
    static QString DescribedUpdate(const CUpdate& update);
    int CheckHotfixMapping();
    void StartInstallHotfixesThread();
    void InstallNextHotfix();
    void HotfixInstalled(const HotfixOutcome& outcome);
    void ReportInstallationStopped();

    const UpdaterOptions m_options;
    const UpdateSignature m_signature;
    int m_nState = 0;
    UpdaterExitCode m_nExitCode = UpdaterExitCode::Success;
    QString m_qsMatchKey;
    QString m_qsUpdaterConfigPath;

    // Documents of the run; the work list points into the candidate configuration, or at the
    // update made for --file.
    std::unique_ptr<CUpdates> m_pUpdates;
    std::unique_ptr<CUpdaterConfig> m_pUpdaterConfig;
    std::unique_ptr<CUpdaterConfig> m_pTempUpdaterConfig;
    std::unique_ptr<CUpdate> m_pFileUpdate;
    QList<CUpdate*> m_lstSelectedUpdates;
    CUpdate* m_pCurrentUpdate = nullptr;
    UpdateKind m_nSelectedUpdateType = UpdateKind::None;
    bool m_bConfigValid = false;
    bool m_bRecordFailed = false; // the record could not be written, and the run said so
    QString m_qsRecordError;      // why the last write of the record failed
    bool m_bHasDownloadedUpdate = false;
    bool m_bUpdatesChecked = false;
    QString m_qsListUrl;          // where the update list comes from, for messages
    QByteArray m_listText;        // a fetched list, as its signature was checked over it
    std::unique_ptr<PrivateFolder> m_pDescrFetchFolder; // of a fetched update list
    std::unique_ptr<ExitCleanup> m_descrFetchCleanup;
    // Names of the files an installation run downloaded into the held folder, given to the sudo
    // user once it is over.
    QStringList m_lstFilesForSudoUser;

    // Transfers.
    PartialFileDigest m_partialDigest; // outlives the sessions that feed it
    std::unique_ptr<CHttpClient> m_pHttp;
    std::shared_ptr<DownloadFolder> m_pDownloadFolder;
    std::unique_ptr<DownloadSession> m_pDownload;
    std::unique_ptr<QBuffer> m_pSignatureBody; // set while a signature is fetched
    SignatureUse m_eSignatureUse = SignatureUse::UpdateFile;
    int m_nHttpGetId = -1;
    bool m_bCanceled = false;
    QString m_qsCurrentUrl;
    QString m_qsDownloadPath;
    QString m_qsDownloadedFilePath;
    qint64 m_nUpdateFileSize = 0;
    DownloadProgress m_progress;
    QTimer m_connectionTimer;
    QElapsedTimer m_lostConnectionClock;
    int m_nLostConnectionTimeout;
    QTimer m_rateTimer;
    int m_nBackgroundRetries;

    // Proxy.
    int m_nProxyTryCount;
    bool m_bTypedPasswordSent = false; // the last challenge was answered with a typed password
    bool m_bAutoProxyConfig = false;
    QString m_qsProxyPac;
    QString m_qsAutoConfigUrl;
    int m_nStateBeforeAutoConfig = 0;

    // Hotfixes: installed one by one by the installer, recorded here as each ends.
    std::unique_ptr<HotfixInstaller> m_pHotfixInstaller;
    int m_nNextHotfix = 0;
    UpdaterExitCode m_nHotfixRunCode = UpdaterExitCode::Success;
    bool m_bHotfixScriptFailed = false;
    bool m_bRestartRequired = false;
};
