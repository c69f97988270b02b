#pragma once
// What one run of patchwarden takes from its command line, read once: the controller and the
// program frame use this value and never look at the command line themselves.

#include "updater/UpdateId.h"

#include <QList>
#include <QString>
#include <QStringList>

class CUpdaterCommandLine;

struct UpdaterOptions {
    enum class Action { Other, Check, Download, Install };
    // The output of installer runs: only Silent prints progress dots.
    enum class OutputMode { Loud = 0, Low = 1, Muffle = 2, Silent = 3 };

    static UpdaterOptions fromCommandLine(const CUpdaterCommandLine& commandLine);

    QString command; // the action as typed, for messages
    Action action = Action::Other;
    QString updateMode; // product key, or "file" for a single file
    OutputMode outputMode = OutputMode::Loud;

    // Where the update list comes from: --config hides --url and --descr (download and install
    // only), --url hides --descr.
    QString configPath;
    QString listUrl;
    QString listPath;
    QList<UpdateId> uuids; // --uuid-list split at ";", empty parts kept

    QString file;           // --file: the single file to fetch or install
    QString downloadFolder; // --path
    QString productVersion; // --version; empty: this build's short version

    bool updateInfo = false;        // key/value blocks instead of the table
    bool updateDescription = false; // description blocks
    bool formatOutput = false;      // machine-readable lines
    bool keepInstallerFile = false; // --not-check-postinstall
    bool updateDuringInstallation = false;
    bool backgroundDownload = false;
    bool forkOfUpdater = false;
    bool startedByGui = false;
    bool hideNoUpdatesMessage = false;
    bool justInstall = false;

    bool hasProxyServer = false;
    QString proxyServer;
    QString proxyPort; // as typed; the proxy code reads the number
    QString proxyAuthUser;
    // Password prompts for the whole run: 3, the --proxy-try-count value (0 when it is no
    // number), and 1 during a product installation whatever was given.
    int proxyTryCount = 3;

    bool isSingleFile() const { return updateMode == QLatin1String("file"); }
    // The settings store lives in the home folder, and so does the default download folder.
    bool needsHome() const
    {
        const bool usesDownloadFolder = action == Action::Download || action == Action::Install;
        return action != Action::Other && (!updateDuringInstallation || (usesDownloadFolder && downloadFolder.isEmpty()));
    }
    // Download and install need root, except a download during a product installation.
    bool needsRoot() const
    {
        return action == Action::Install || (action == Action::Download && !updateDuringInstallation);
    }
};
