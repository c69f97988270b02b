#pragma once
// The update controller: one object per run, stepping a small state machine on the Qt event loop
// from the first step of the command to its exit code.

#include <QAuthenticator>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <atomic>

class CUpdaterCommandLine;
class CUpdate;
class CUpdProduct;
class CUpdates;
class CUpdaterConfig;
class CHttpClient;
class CHttpResponseHeader;
class QFile;
class QTimer;
class QElapsedTimer;

// MD5 of the whole file as 32 lower-case hex digits; empty when the file cannot be read.
QString GetFileMd5Hex(const QString& filePath);

class CUpdater : public QObject
{
    Q_OBJECT
public:
    explicit CUpdater(CUpdaterCommandLine* pCommandLine, QObject* parent = nullptr);
    ~CUpdater() override;

    // Every state change goes through a single-shot timer, so the dispatcher never re-enters a step.
    void SetState(int state, int delay);
    // The first code of a run is the one that counts.
    void FinishWithCode(int code);

    void ShowMessage(bool error, const QString& text, const QString& informativeText);
    void ShowRestartMessage(const QString& text, const QString& informativeText);
    void PrintOutputLine(const QString& key, const QString& value);
    static QString GetUpdateStatusName(int status);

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
    void BackgroundDownloadFile();
    void StateMachine();
    void CancelDownload();
    void ShowCheckUpdatesDialog();
    void OnProxyAutoConfig(bool found, const QString& proxyHost, uint proxyPort);
    void CheckConnection();
    void CheckDownloadingRate();
    void StartUpdate();
    void InstallHotfixesFinished();

private:
    void ApplyCommandLine();
    void StartProxyAutoConfig();

    // Steps that the dispatcher calls; their work lives with the list, selection, download,
    // installation and proxy code.
    int LoadUpdaterConfig();
    int DownloadUpdatesDescription(const QString& url);
    int LoadAndCheckUpdatesDescription(const QString& path);
    void ShowUpdatesOrStart(bool downloaded);
    bool ReloadConfigAndSelectUpdates(bool forInstall);
    void DownloadNextUpdate();
    void StartInstallHotfixesThread();
    void RunInstaller();
    void SaveIncompleteUpdateFlag(bool incomplete);
    void LoadUserPreferences();
    // The client's proxy: --proxy-server, else the stored proxy, else http_proxy.
    void LoadProxyPreferences();
    void CreateRunDocuments();
    void ReleaseRunDocuments();
    void FreeRunDocuments();
    void CreateHttpClient();
    void UseAutoConfiguredProxy(const QString& host, uint port);
    void AbortTransfer();
    void CreateFileModeUpdate();
    QString GetUpdaterConfigFilePath();

    // Transfers.
    void SetUpRequest(const QUrl& url);
    void SendHeadRequest(const QString& url);
    void StartRangedDownload(const QString& url, const QString& folder);
    void FinishUpdateFile(QString partialPath); // by value: callers pass m_qsDownloadedFilePath
    void LogDownloadFailure(const CHttpResponseHeader& header);
    int CheckDownloadFolder(qint64 bytes, const QString& folder);
    void SaveUpdatePreferences();
    QString DefaultDownloadFolder() const;

    // Update list and configuration.
    int LoadTemporaryUpdaterConfig();
    void SaveUpdaterConfig();
    void PurgeInsufficientUpdates();
    int LoadUpdatesDescription(const QString& path);
    void MergeUpdatesDescription();
    void MergeUpdates(const QList<CUpdProduct*>& products, CUpdaterConfig* target, bool fromList);
    int ClassifyNewUpdates(const QList<CUpdProduct*>& products, CUpdaterConfig* target);
    bool IsNewApplicableUpdate(const CUpdate* update) const;
    bool HasNewUpdates();
    bool IsOwnProduct(const QString& productName) const;
    static QString GetProductNameForKey(const QString& key);
    QString GetDefaultUpdatesUrl() const;
    void RemoveDescriptionFetchFolder();

    // Selection and information output.
    bool SelectUpdates(bool install);
    void PrintUpdateInfo();
    void PrintUpdateFilePaths();
    void PrintUpdateDescription(const QString& text);
    static QString SelectLocalizedText(const QStringList& list, const QString& locale);
    QList<CUpdate*> PrintedUpdates() const;
    void InitDownloadProgress();
    qint64 GetTotalDownloadSize() const;
    int PrepareDownloadFolder();

    // Installation.
    int CheckHotfixMapping();
    // Detached signature beside the file against the configured public key; the reason on failure.
    bool VerifyUpdateSignature(const QString& filePath, QString* reason) const;
    void FetchUpdateSignature(const QString& fileUrl, const QString& localPath);

    class CInstallProgressThread : public QThread
    {
    public:
        std::atomic<bool> m_bStop{false};
        bool m_bSilent = false;
    protected:
        void run() override;
    };
    class CInstallHotfixesThread : public QThread
    {
    public:
        explicit CInstallHotfixesThread(CUpdater* owner) : m_pUpdater(owner) {}
    protected:
        void run() override;
    private:
        CUpdater* m_pUpdater;
    };

    // The work list as the transfers see it.
    bool HasQueuedUpdate() const;
    QString QueuedUpdateUrl() const;
    void TakeQueuedUpdate();
    bool HasCurrentUpdate() const;
    QString CurrentUpdateUrl() const;
    QString CurrentUpdateName() const;
    QString CurrentUpdateCheckSum() const;
    bool CurrentUpdateNeedsCheckSum() const;
    void MarkCurrentUpdateDownloaded(const QString& path);
    void DropCurrentUpdate();
    QString GetProductVersion() const;
    QString GetUpdateMatchKey();

    CUpdaterCommandLine* m_pCommandLine;
    QString m_qsUpdateMode;
    int m_nInteractiveMode = 0;
    QString m_qsMatchKey;
    CUpdates* m_pUpdates = nullptr;
    CUpdaterConfig* m_pUpdaterConfig = nullptr;
    CUpdaterConfig* m_pTempUpdaterConfig = nullptr;
    QList<CUpdate*> m_lstSelectedUpdates;
    QStringList m_lstUuids;
    int m_nState = 0;
    QString m_qsUpdaterConfigPath;
    CUpdate* m_pCurrentUpdate = nullptr;
    QTimer* m_pConnectionTimer = nullptr;
    QElapsedTimer* m_pLostConnectionTimeout = nullptr;
    QFile* m_pDownloadFile = nullptr;
    QString m_qsOpenFilePath; // path of m_pDownloadFile, which is opened through its descriptor
    CHttpClient* m_pHttp = nullptr;
    int m_nHttpGetId = -1;
    bool m_bCanceled = false;
    QString m_qsDownloadPath;
    QString m_qsDownloadedFilePath;
    QString m_qsCurrentUrl;
    QString m_qsConfigPath;
    QString m_qsDescrPath;
    QString m_qsUrl;
    QString m_qsPath;
    bool m_bHasDownloadedUpdate = false;
    bool m_bUpdatesChecked = false;
    bool m_bJustInstall = false;
    qint64 m_nTotalDownloadSize = 0;
    qint64 m_nDownloadedSize = 0;
    int m_nUpdatesToDownload = 0;
    int m_nLastPercent = 0;
    qint64 m_nLastProgressTime = 0;
    bool m_bHideNoUpdatesMessage = false;
    bool m_bUpdateDuringInstallation = false;
    int m_nExitCode = 0;
    qint64 m_nUpdateFileSize = 0;
    qint64 m_nStartDownloadByte = 0;
    bool m_bBackgroundDownload = false;
    int m_nLostConnectionTimeout = 20000;
    bool m_bForkOfUpdater = false;
    bool m_bStartedByGui = false;
    int m_nBackgroundRetries = 0;
    int m_nSelectedUpdateType = 3;
    bool m_bAutoProxyConfig = false;
    QString m_qsProxyPac;
    QString m_qsAutoConfigUrl;
    int m_nStateBeforeAutoConfig = 0;
    int m_nProxyTryCount = 3;
    // The last credentials handed to the proxy; side requests go through the same proxy with them.
    QString m_qsProxyAuthUser;
    QString m_qsProxyAuthPassword;
    QTimer* m_pRateTimer = nullptr;
    qint64 m_nReceivedBytes = 0;
    quint32 m_nDownloadRate = 0;
    quint32 m_nEstimatedTime = 0;
    bool m_bConfigValid = false;
    int m_nHotfixExitCode = 0;
    bool m_bRestartRequired = false;
    CInstallHotfixesThread* m_pInstallHotfixesThread = nullptr;
    CUpdate* m_pFileUpdate = nullptr; // the update made for --file; owned
    QString m_qsDescrFetchFolder;     // private folder of a fetched update list
};
