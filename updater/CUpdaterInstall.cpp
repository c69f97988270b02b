// Installation: installer scripts in the main thread, hotfix archives through the hotfix
// installer. What runs or is unpacked is a private copy that passed the signature check.

#include "updater/CUpdater.h"

#include "ZolvaneObjects/CUpdaterConfig.h"
#include "common/Logger.h"
#include "updater/DownloadFolder.h"
#include "updater/HotfixInstaller.h"
#include "updater/InstallRecord.h"
#include "updater/InstallerProcess.h"
#include "updater/InstanceSemaphore.h"
#include "updater/PrivateFolder.h"
#include "updater/RecordRoom.h"
#include "updater/UpdaterProcess.h"
#include "updater/VerifiedCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThread>

#include <atomic>

#include <unistd.h>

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
        if (!CanRecordInstalled({update})) {
            result = UpdaterExitCode::RecordNotWritable;
            break;
        }
        // Held from before the installer starts: its file goes from this folder alone.
        QString folderWhy;
        const std::shared_ptr<DownloadFolder> folder = DownloadFolder::ofFile(path, m_pDownloadFolder, &folderWhy);
        // Root runs a private copy, checked where nobody else can change it.
        VerifiedCopy copy(path, m_signature);
        if (!copy.isVerified()) {
            PrintError("%s", qPrintable(copy.failureReport()));
            update->setStatus(UpdateStatus::CanceledInstall);
            result = UpdaterExitCode::InstallationFailed;
            continue;
        }
        if (HeldSignal() != 0)
            break; // the copy took its time: no installer starts after a signal

        const QString command = QStringLiteral("/bin/sh \"%1\" -- -i").arg(path);
        InstallRecord record = MakeInstallRecord(*update, command, false);
        record.write(copy.folder());
        InstallerProcess installer({copy.path(), QStringLiteral("--"), QStringLiteral("-i")}, copy.folder(),
                                   record.update());
        if (installer.started()) {
            record.group = installer.processGroup();
            record.write(copy.folder());
        } else {
            PrintError("Can't start command %s", qPrintable(command));
        }

        PrintOut(QStringLiteral("Installing ") + ShownName(*update) +
                 QStringLiteral(" update") + QStringLiteral(" ."));
        ProgressDots dots(m_options.outputMode == UpdaterOptions::OutputMode::Silent);
        dots.start(QThread::InheritPriority);
        installer.waitForEnd();
        dots.stop();
        const InstallerProcess::Outcome outcome = installer.outcome();
        // Only an installer that succeeded finished; one a signal ended was stopped.
        if (outcome.exitedWith(0))
            PrintOut(QStringLiteral(" Finished\n"));
        else if (outcome.end == InstallerProcess::Outcome::End::Signalled)
            PrintOut(QStringLiteral(" Stopped by %1\n").arg(InstallerProcess::describe(outcome)));
        else
            PrintOut(QStringLiteral(" Failed (%1)\n").arg(InstallerProcess::describe(outcome)));

        const QString installerName = QFileInfo(path).fileName();
        if (outcome.exitedWith(0)) {
            InstallerProcess::reportSuccess(command, copy.folder(), installerName);
            if (!m_options.keepInstallerFile)
                RemoveUpdateFile(folder.get(), path, folderWhy);
            update->setFilePath(QString());
            update->setStatus(UpdateStatus::Installed);
            // No installer follows one whose update is not recorded.
            if (!RecordInstalled(*update, copy)) {
                result = UpdaterExitCode::RecordNotWritable;
                break;
            }
        } else {
            update->setStatus(UpdateStatus::CanceledInstall);
            InstallerProcess::reportFailure(command, copy.folder(), outcome, installerName);
            result = UpdaterExitCode::InstallationFailed;
        }
    }
    if (HeldSignal() != 0) {
        ReportInstallationStopped();
        result = UpdaterExitCode::Failure;
    }
    FinishWithCode(result);
}

bool CUpdater::SaveInstalledUpdates()
{
    return !m_bConfigValid || !IsRunningAsRoot() || SaveUpdaterConfig(PurgeReport::Quiet);
}

bool CUpdater::RecordInstalled(const CUpdate& update, VerifiedCopy& copy)
{
    // The private folder tells the next run otherwise; what it says must outlive a record that
    // fails, even on a file system as full as the record's.
    InstallRecord::markInstalled(copy.folder());
    if (SaveInstalledUpdates())
        return true;
    if (!update.getUuid().isEmpty())
        copy.keepOnly(InstallationNoteFiles());
    ReportNotRecorded({DescribedUpdate(update)});
    return false;
}

QStringList CUpdater::InstallationNoteFiles()
{
    return {InstallRecord::fileName(), InstallerProcess::endFileName()};
}

bool CUpdater::CanRecordInstalled(const QList<CUpdate*>& updates)
{
    if (!m_bConfigValid || !IsRunningAsRoot())
        return true;
    // The record as it stands, and each update as it will stand in it, with room for the
    // product and version elements around it.
    const qint64 slack = 1024;
    qint64 bytes = m_pUpdaterConfig->toString(true, true).toUtf8().size();
    QStringList names;
    for (const CUpdate* update : updates) {
        if (update->getUuid().isEmpty())
            continue; // a file given with --file: nothing to record
        names << DescribedUpdate(*update);
        bytes += update->toString(false, false).toUtf8().size() + slack;
    }
    QString cause;
    if (names.isEmpty() || HasRoomForFile(m_qsUpdaterConfigPath, bytes, &cause))
        return true;
    m_bRecordFailed = true;
    PrintError("%s %s not installed: the record of installed updates %s cannot be written (%s).",
               qPrintable(names.join(QStringLiteral(", "))), names.size() == 1 ? "is" : "are",
               qPrintable(m_qsUpdaterConfigPath), qPrintable(cause));
    return false;
}

void CUpdater::ReportNotRecorded(const QStringList& updates)
{
    m_bRecordFailed = true;
    PrintError("%s %s installed but not recorded as installed: the record of installed updates %s could not be "
               "written (%s).",
               qPrintable(updates.join(QStringLiteral(", "))), updates.size() == 1 ? "was" : "were",
               qPrintable(m_qsUpdaterConfigPath), qPrintable(m_qsRecordError));
}

void CUpdater::ReportNotYetRecorded(const QStringList& updates)
{
    m_bRecordFailed = true;
    const char* const was = updates.size() == 1 ? "was" : "were";
    PrintError("%s %s installed and %s not yet recorded as installed: the record of installed updates %s cannot be "
               "written (%s).",
               qPrintable(updates.join(QStringLiteral(", "))), was, updates.size() == 1 ? "is" : "are",
               qPrintable(m_qsUpdaterConfigPath), qPrintable(m_qsRecordError));
}

QString CUpdater::DescribedUpdate(const CUpdate& update)
{
    const QString name = ShownName(update);
    const QString uuid = ShownEscaped(update.getUuid());
    return name.isEmpty() ? uuid : QStringLiteral("%1 (%2)").arg(name, uuid);
}

InstallRecord CUpdater::MakeInstallRecord(const CUpdate& update, const QString& command, bool hotfix) const
{
    InstallRecord record;
    record.controller = getpid();
    record.uuid = update.getUuid();
    record.name = ShownName(update);
    if (record.name.isEmpty())
        record.name = update.getFilePath();
    record.command = command;
    record.hotfix = hotfix;
    record.file = update.getFilePath();
    record.keepFile = !hotfix && m_options.keepInstallerFile;
    // The update within its product and version, as the configuration records it.
    CUpdates* list = m_pTempUpdaterConfig->getZolvaneUpdates();
    for (CUpdProduct* product : list ? list->m_lstProduct : QList<CUpdProduct*>()) {
        for (CUpdProductVersion* version : product->m_lstVersion) {
            if (!version->m_lstUpdate.contains(const_cast<CUpdate*>(&update)))
                continue;
            CUpdates alone;
            auto* ownProduct = new CUpdProduct;
            ownProduct->setProductName(product->getProductName());
            ownProduct->setUpdateEnabled(true);
            CUpdProductVersion* ownVersion = NewVersionLike(*version);
            ownVersion->appendUpdate(new CUpdate(update));
            ownProduct->appendVersion(ownVersion);
            alone.appendProduct(ownProduct);
            record.updateList = alone.toString(true, false);
            return record;
        }
    }
    return record;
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
    CUpdate* update = m_lstSelectedUpdates.at(m_nNextHotfix);
    if (!CanRecordInstalled({update})) {
        m_nHotfixRunCode = UpdaterExitCode::RecordNotWritable;
        InstallHotfixesFinished();
        return;
    }
    // Held from before the script starts: the archive goes from this folder alone.
    QString folderWhy;
    std::shared_ptr<const DownloadFolder> folder =
        DownloadFolder::ofFile(update->getFilePath(), m_pDownloadFolder, &folderWhy);
    m_pHotfixInstaller->install(update->getFilePath(), MakeInstallRecord(*update, QString(), true), std::move(folder),
                                folderWhy);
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
        if (RecordInstalled(*update, *outcome.copy)) {
            InstallNextHotfix();
            return;
        }
        m_nHotfixRunCode = UpdaterExitCode::RecordNotWritable;
        break;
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
    } else if (code == UpdaterExitCode::RecordNotWritable) {
        // Said in its own sentence already.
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

void CUpdater::TakeOverLeftoverFolders()
{
    // Without the lock a living run may still be using them.
    if (!HoldsInstanceSemaphore())
        return;
    const std::vector<std::unique_ptr<PrivateFolder>> folders = PrivateFolder::takeLeftovers();
    QStringList recorded;
    QStringList earlier; // installed by runs that could not record them
    std::vector<PrivateFolder*> installed;
    for (const std::unique_ptr<PrivateFolder>& folder : folders) {
        InstallRecord record;
        if (!InstallRecord::read(folder->path(), record)) {
            PrintError("The private folder %s of a run that was killed is removed.", qPrintable(folder->path()));
        } else if (SettleLeftoverInstallation(folder->path(), record)) {
            recorded << record.update();
            installed.push_back(folder.get());
            if (record.installed)
                earlier << record.update();
        }
    }
    if (recorded.isEmpty())
        return;
    // The folders alone tell of these updates until the record does: they go once it is written,
    // and stay, marked installed, until then.
    if (IsRunningAsRoot() && WriteUpdaterConfig(PurgeReport::Quiet)) {
        for (const QString& update : earlier)
            PrintError("%s was installed by an earlier run and is recorded as installed now.", qPrintable(update));
        return;
    }
    for (PrivateFolder* folder : installed) {
        InstallRecord::markInstalled(folder->path());
        folder->keepOnly(InstallationNoteFiles());
    }
    if (!IsRunningAsRoot())
        return; // root's record; nothing of it is written here
    ReportNotYetRecorded(recorded);
    FinishWithCode(UpdaterExitCode::RecordNotWritable);
}

bool CUpdater::SettleLeftoverInstallation(const QString& folder, const InstallRecord& record)
{
    using End = InstallerProcess::Outcome::End;
    if (record.installed) {
        // Marked installed by a run that could not record it: recorded now, unless that run's
        // last save managed it after all (the folder just goes then).
        const CUpdates* list = m_pUpdaterConfig->getZolvaneUpdates();
        const CUpdate* known = list && !record.uuid.isEmpty() ? list->findUpdate(record.uuid) : nullptr;
        if (record.updateList.isEmpty() || (known && known->getStatus() == UpdateStatus::Installed))
            return false;
        RecordLeftoverUpdate(record.updateList);
        return true;
    }
    const InstallerProcess::Outcome outcome = InstallerProcess::readOutcome(folder);
    const QString update = record.update();
    const bool installed = outcome.exitedWith(0) || (record.hotfix && outcome.exitedWith(2));
    if (outcome.end == End::Unknown) {
        // It no longer runs: the lock would not be held by this run otherwise.
        PrintError("The installer of the update %s, which a run that was killed had started, has ended, and nothing "
                   "tells how: its watcher was killed with the run, or the computer restarted. The update is not "
                   "recorded as installed.",
                   qPrintable(update));
        return false;
    }
    const QString installer = QFileInfo(record.file).fileName();
    if (installed) {
        PrintError("The installer of the update %s, which a run that was killed left running, ended with %s: the "
                   "update is recorded as installed.",
                   qPrintable(update), qPrintable(InstallerProcess::describe(outcome)));
        InstallerProcess::reportSuccess(record.command, folder, installer);
        if (outcome.exitedWith(2))
            ShowRestartMessage(tr("Your computer needs to be restarted."),
                               tr("To complete the installation, restart your computer."));
    } else {
        PrintError("The installer of the update %s, which a run that was killed left running, failed:",
                   qPrintable(update));
        InstallerProcess::reportFailure(record.command, folder, outcome, installer);
    }
    // What the killed run would have done with the downloaded file: a hotfix archive goes once its
    // script ran, an installer once it succeeded.
    if (!record.file.isEmpty() && (record.hotfix ? outcome.end != End::NotStarted : installed && !record.keepFile)) {
        QString folderWhy;
        const std::shared_ptr<DownloadFolder> fileFolder = DownloadFolder::ofFile(record.file, nullptr, &folderWhy);
        RemoveUpdateFile(fileFolder.get(), record.file, folderWhy);
    }
    if (!installed || record.updateList.isEmpty())
        return false;
    RecordLeftoverUpdate(record.updateList);
    return true;
}
