// Installation: installer scripts in the main thread, hotfix archives through the hotfix
// installer. What runs or is unpacked is a private copy that passed the signature check.

#include "updater/CUpdater.h"

#include "ZolvaneObjects/CUpdaterConfig.h"
#include "common/Logger.h"
#include "updater/HotfixInstaller.h"
#include "updater/InstallScript.h"
#include "updater/UpdaterProcess.h"
#include "updater/VerifiedCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThread>

#include <atomic>

namespace {

const char* const LOG_CATEGORY = "patchwarden";

// Prints a dot every 2 seconds in the silent output mode while an installer runs, so a caller
// that reads the output sees that the run is alive. It ends at most 2 seconds after stop().
class ProgressDots : public QThread {
public:
    explicit ProgressDots(bool silent) : m_bSilent(silent) {}
    void stop()
    {
        m_bStop = true;
        wait();
    }

protected:
    void run() override
    {
        while (!m_bStop.load()) {
            QThread::sleep(2);
            if (m_bSilent)
                PrintOut(QStringLiteral("."));
        }
    }

private:
    std::atomic<bool> m_bStop{false};
    const bool m_bSilent;
};

} // namespace

void CUpdater::RunInstaller()
{
    HoldSignalsForInstallation();
    UpdaterExitCode result = UpdaterExitCode::Success;
    for (CUpdate* update : m_lstSelectedUpdates) {
        if (HeldSignal() != 0)
            break;
        const QString path = update->getFilePath();
        if (!QFileInfo(path).isFile()) {
            ShowMessage(true, tr("A file to install \n%1\nis not found.").arg(path),
                        tr("Contact the Zolvane support team for assistance."));
            result = UpdaterExitCode::InstallFileMissing;
            continue;
        }
        // Root runs a private copy, checked where nobody else can change it.
        const VerifiedCopy copy(path, m_signature);
        if (!copy.isVerified()) {
            PrintError("%s", qPrintable(copy.failureReport()));
            update->setStatus(UpdateStatus::CanceledInstall);
            result = UpdaterExitCode::InstallationFailed;
            continue;
        }
        if (HeldSignal() != 0)
            break; // the copy took its time: no installer starts after a signal

        const QString command = QStringLiteral("/bin/sh \"%1\" -- -i").arg(path);
        InstallScript script({copy.path(), QStringLiteral("--"), QStringLiteral("-i")});
        if (!script.started())
            PrintError("Can't start command %s", qPrintable(command));

        PrintOut(QStringLiteral("Installing ") + SelectLocalizedText(update->getUpdateName(), QString()) +
                 QStringLiteral(" update") + QStringLiteral(" ."));
        ProgressDots dots(m_options.outputMode == UpdaterOptions::OutputMode::Silent);
        dots.start(QThread::InheritPriority);
        script.waitForEnd();
        dots.stop();
        PrintOut(QStringLiteral(" Finished\n"));

        if (script.endedNormally() && script.exitCode() == 0) {
            if (!m_options.keepInstallerFile) {
                QFile::remove(path);
                QFile::remove(UpdateSignature::signaturePath(path));
            }
            update->setFilePath(QString());
            update->setStatus(UpdateStatus::Installed);
        } else {
            update->setStatus(UpdateStatus::CanceledInstall);
            script.reportFailure(command, script.exitCode());
            result = UpdaterExitCode::InstallationFailed;
        }
    }
    if (HeldSignal() != 0) {
        ReportInstallationStopped();
        result = UpdaterExitCode::Failure;
    }
    FinishWithCode(result);
}

void CUpdater::ReportInstallationStopped()
{
    PrintError("The installation stops at signal %d: no further update is installed; the outcome of those that "
               "ran is recorded.",
               HeldSignal());
}

int CUpdater::CheckHotfixMapping()
{
    QMap<quint32, CUpdate*> bySerial;
    for (CUpdate* update : m_lstSelectedUpdates) {
        if (bySerial.contains(update->getHotfixSN()))
            return ExitStatus(UpdaterExitCode::DuplicateHotfixSerial);
        ZLV_LOG(3, LOG_CATEGORY, "Before mapping pUpdate = %s SN = %d",
                qPrintable(SelectLocalizedText(update->getUpdateName(), QString())), int(update->getHotfixSN()));
        bySerial.insert(update->getHotfixSN(), update);
    }
    m_lstSelectedUpdates = bySerial.values();
    for (CUpdate* update : m_lstSelectedUpdates)
        ZLV_LOG(3, LOG_CATEGORY, "After mapping pUpdate = %s SN = %d",
                qPrintable(SelectLocalizedText(update->getUpdateName(), QString())), int(update->getHotfixSN()));
    return 0;
}

void CUpdater::StartInstallHotfixesThread()
{
    HoldSignalsForInstallation();
    m_pHotfixInstaller = std::make_unique<HotfixInstaller>(m_signature);
    connect(m_pHotfixInstaller.get(), &HotfixInstaller::finished, this, &CUpdater::HotfixInstalled);
    m_nNextHotfix = 0;
    InstallNextHotfix();
}

void CUpdater::InstallNextHotfix()
{
    if (m_nNextHotfix >= m_lstSelectedUpdates.size() || HeldSignal() != 0) {
        InstallHotfixesFinished();
        return;
    }
    m_pHotfixInstaller->install(m_lstSelectedUpdates.at(m_nNextHotfix)->getFilePath());
}

// The records change here, on the controller's thread, as each hotfix ends; an installed one is
// saved at once, so it stays recorded whatever happens to the later ones.
void CUpdater::HotfixInstalled(const HotfixOutcome& outcome)
{
    using Result = HotfixOutcome::Result;
    CUpdate* update = m_lstSelectedUpdates.at(m_nNextHotfix++);
    switch (outcome.result) {
    case Result::Installed:
        update->setFilePath(QString());
        update->setStatus(UpdateStatus::Installed);
        m_bRestartRequired = m_bRestartRequired || outcome.restartRequired;
        SaveUpdaterConfig();
        InstallNextHotfix();
        return;
    case Result::ArchiveMissing:
        m_nHotfixRunCode = UpdaterExitCode::InstallFileMissing;
        break;
    case Result::UnpackFailed:
        m_nHotfixRunCode = UpdaterExitCode::UnpackFailed;
        break;
    case Result::Interrupted:
        break;
    case Result::NotCopied:
    case Result::NotAuthentic:
    case Result::ScriptFailed:
        update->setStatus(UpdateStatus::CanceledInstall);
        m_bHotfixScriptFailed = true;
        break;
    }
    InstallHotfixesFinished();
}

void CUpdater::InstallHotfixesFinished()
{
    UpdaterExitCode code = m_nHotfixRunCode;
    if (code == UpdaterExitCode::InstallFileMissing) {
        ShowMessage(true, tr("Unable to install the update."),
                    tr("Try to launch the installation again. If the problem persists, contact the Zolvane support "
                       "team for assistance."));
    } else if (code == UpdaterExitCode::UnpackFailed) {
        ShowMessage(true, tr("Unable to unpack the update file."), tr("Try to download the file again."));
    } else if (code != UpdaterExitCode::Success) {
        ShowMessage(true, tr("Unexpected error."), QString());
    } else if (m_bHotfixScriptFailed) {
        ShowMessage(true, tr("Unable to install the update."),
                    tr("Try to launch the installation again. If the problem persists, contact the Zolvane support "
                       "team for assistance."));
        code = UpdaterExitCode::InstallationFailed;
    } else if (!m_bRestartRequired && HeldSignal() == 0) {
        ShowMessage(false, tr("The installation completed successfully."), QString());
    }
    if (m_bRestartRequired)
        ShowRestartMessage(tr("Your computer needs to be restarted."),
                           tr("To complete the installation, restart your computer."));
    if (HeldSignal() != 0) {
        ReportInstallationStopped();
        code = UpdaterExitCode::Failure;
    }
    FinishWithCode(code);
}
