#pragma once
// The product the running program belongs to (its application mode) and every path derived from it.
// Static members only; the mode is set once at program start and read from any thread afterwards.

#include <QDir>
#include <QFlags>
#include <QPair>
#include <QString>
#include <QStringList>

// Held in a 32-bit int; 0xffff means not set.
enum _ZLV_APPLICATION_MODE {
    ZAM_TAMROW = 0,
    ZAM_FENNICK_MAC = 1,
    ZAM_BRISEL_MORRENT = 2,
    ZAM_ODUNA = 3,
    ZAM_FENNICK_ZARN_OBSOLETE = 4,
    ZAM_FENNICK_WL = 5,
    ZAM_TESSIL = 6,
    ZAM_UNKNOWN = 0xffff,
};

class ZolvaneDirs {
public:
    ZolvaneDirs() = delete;

    enum InitOption {
        InitAppStoreMode = 1,
    };
    Q_DECLARE_FLAGS(InitOptions, InitOption)

    // A user whose virtual-machine folder is asked for.
    struct UserInfo {
        UserInfo() = default;
        UserInfo(const QString& name, const QString& home) : userName(name), homePath(home) {}
        bool hasName() const { return !userName.isEmpty(); }
        void logInfo() const;

        QString userName;
        QString homePath;
    };

    // Application mode and initialisation.
    static bool Init(_ZLV_APPLICATION_MODE mode, InitOptions options = InitOptions(), bool force = false);
    static _ZLV_APPLICATION_MODE getAppExecuteMode();
    static const char* getAppModeName(_ZLV_APPLICATION_MODE mode);
    static const char* getAppExecuteModeName();
    static bool isAppStoreMode();
    static bool isSingleBundleMode();
    static _ZLV_APPLICATION_MODE getBuildExecutionMode();
    // (mode, options) named by the first line of path + ".params"; (0xffff, 0) when it cannot tell.
    static QPair<int, int> getExecuteModeFromParamsFile(const QString& path);
    static bool isRunningFromBuildDir();
    static QString getAppGuiName(_ZLV_APPLICATION_MODE mode);
    static QString getAppSwitcherAppName();
    static QString getProductDirName();
    static QString getDispatcherServiceName();

    // Configuration directory and files.
    static QString getDispatcherConfigDir();
    static QString getDispatcherConfigFilePath();
    static QString getDispatcherVmCatalogueFilePath();
    static QString getNetworkConfigFilePath(_ZLV_APPLICATION_MODE mode);
    static QString getNetworkConfigFilePath();
    static QString getConfigScriptsDir();
    static QString getSampleVmConfigPath(const QString& name);
    static QString getDispatcherTesterConfigPath();
    static QString getZf3NetworkSettingsPath();

    // Logs.
    static QString getSystemLogPath();
    static QString getClientLogPath();
    static QString getProductLogPath(_ZLV_APPLICATION_MODE mode);
    static QString getSandboxContainerDir();
    static QString getSandboxLogPath();
    static QString getMounterLogPath();
    static QString getMigrationLogPath();
    static QStringList getInstallationLogFilePaths();
    static QString getQivoAgentInstallLogPath();
    static void setLogDirectory(const char* directory);
    static void useClientLog(bool flag);

    // Crash dumps and crash-report directories.
    static QString getCrashDumpsPath();
    static QStringList getSubDirsPaths(const QString& directory);
    static QStringList prepareMacOSCrashPathsList(const QString& sRootDir);
    static QStringList getCrashReportUserLogPathsList(const QString& homeDir);
    static QStringList getCrashReportSystemLogPathsList();

    // Runtime files of the product's daemons; empty in single-bundle and App Store modes.
    static QString getRuntimeFilePath(const QString& fileName);
    static QString getDispatcherSocketPath();
    static QString getPCSCShmPath();
    static QString getPCSCSocketPath();
    static QString getPCSCBinPath();
    static QString getNatDaemonPidPath();
    static QString getNatDaemonProxyPidPath();
    static QString getParentalControlSocketPath(const QString& user);
    static QString getCeiProgramDisableFlagPath();
    static QString getCeiProgramEnableFlagPath();

    // User and product directories.
    static QString getEffectiveUserHomeDir();
    static QString getCallerUserPreferencesDir();
    static QString getUserPreferencesDir(const QString& homeDir);
    static QString getSystemTempDir();
    static QString getTempDir();
    static QString getProductLibDir();
    static QString getFennickShareDir();
    static QString getDefaultResourcesDir();
    static QString getScriptsDir();
    static QString getDriversDir();

    // Programs and update lists. A mode of 0xffff means the current mode.
    static QString getUpdaterUtilityPath(const QString& productName, const QString& unused,
                                         _ZLV_APPLICATION_MODE mode = ZAM_UNKNOWN);
    static QString getDefaultUpdateUrl(_ZLV_APPLICATION_MODE mode);

    // Virtual-machine folders.
    static QString getDefaultVmCatalogue(_ZLV_APPLICATION_MODE mode, const UserInfo* user);
    static QString getCommonDefaultVmCatalogue();
    static QString getUserDefaultVmCatalogue(const UserInfo* user);
    static QString getBackupsDir();
    static QString getUserHomePath(const UserInfo* user);
    static QString getRamVmsDir();
    static QString getSwapPath();
    static QString chooseDirForLargeFile(const QString& name, const QString& baseDir, const QString& presetPath,
                                         const QString& parentDir, bool force, quint64 minFileSize);

    // Paths inside a virtual machine's directory.
    static QString getVmScriptsDir(const QString& sBaseDir);
    static QString getVmActionScriptPath(const QString& sBaseDir, int action);
    static QString getVmInfoFilePath(const QString& vmDir);
    static QString getGuestDumpsDir(const QString& vmDir);
    static QString getSnapshotsDir(const QString& base);
    static QString getWindowsDisksDir(const QString& base);
    static QString getWindowsApplicationsDir(const QString& base);

    // Virtual-machine programs.
    static QString getVmAppDir();
    static QString getVmAppPath(bool is64bit);
    static QString getVmStarterPath();

    // Guest tools and images.
    static QString getToolsDir(_ZLV_APPLICATION_MODE mode);
    static QString getToolsImage(_ZLV_APPLICATION_MODE mode, unsigned int osVersion);
    static QString getToolsArchive(_ZLV_APPLICATION_MODE mode, unsigned int osVersion);
    static QString getToolsFloppy(_ZLV_APPLICATION_MODE mode, unsigned int osType);
    static QString getToolsImageName(unsigned int osVersion);
    static QString getToolsArchiveName(unsigned int osVersion);
    static QString getToolsFloppyName(unsigned int osType);
    static QString getLinReconfigImage(_ZLV_APPLICATION_MODE mode);

    // Conversion tools; the disk and convert tools fall back to the given directory when not installed.
    static QString getMkisoToolPath(const QDir& dir);
    static QString get7zToolPath(const QDir& dir);
    static QString getDiskToolPath(const QDir& dir);
    static QString getConvertToolPath(const QDir& dir);
    static QString getUnrarPath();

private:
    static _ZLV_APPLICATION_MODE ms_nApplicationMode;
    static int ms_nInitOptions;
    static bool ms_bAppModeInited;
    static bool ms_bRunningFromBuildDir;
    static bool ms_bRunningFromBuildDirComputed;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ZolvaneDirs::InitOptions)
