/*
 * Installs a hotfix archive by running its install script on a worker thread and reports the
 * result on the owner's thread. install() starts the worker, which verifies, unpacks and runs a
 * private copy and leaves its result in m_outcome. workerEnded() collects that result after the
 * thread has ended and emits finished. No lock guards m_outcome; the wait for the thread keeps the
 * two sides apart.
 */
#include "updater/HotfixInstaller.h"

#include "common/TarGzExtractor.h"
#include "updater/DownloadFolder.h"
#include "updater/InstallerProcess.h"
#include "updater/UpdaterProcess.h"
#include "updater/VerifiedCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// Runs on the worker thread. The returns ahead of the script leave the caller's archive in place.
HotfixOutcome InstallHotfix(const QString& archive, const UpdateSignature& signature, InstallRecord record,
                            const DownloadFolder* archiveFolder, const QString& folderWhy)
{
    using Result = HotfixOutcome::Result;
    HotfixOutcome outcome;
    if (!QFileInfo(archive).isFile()) {
        outcome.result = Result::ArchiveMissing;
        return outcome;
    }
    // The archive is checked and unpacked as a private copy, which nobody can change between the two.
    const auto copy = std::make_shared<VerifiedCopy>(archive, signature);
    if (!copy->isVerified()) {
        PrintError("%s", qPrintable(copy->failureReport()));
        outcome.result =
            copy->outcome() == VerifiedCopy::Outcome::NotCopied ? Result::NotCopied : Result::NotAuthentic;
        return outcome;
    }
    const QString folder = copy->folder();
    // The archive has to hold a folder named like itself: hf-7.tar.gz is expected to unpack to
    // hf-7, with the script at hf-7/install.
    const QString workDir =
        folder + QLatin1Char('/') + QFileInfo(archive).fileName().remove(QStringLiteral(".tar.gz"), Qt::CaseInsensitive);
    const int extracted =
        tgz_extract(QFile::encodeName(copy->path()).constData(), QFile::encodeName(folder).constData(), nullptr, 0);
    if (extracted != 0) {
        outcome.result = Result::UnpackFailed;
        return outcome;
    }

    // Last point at which a held signal stops the installation; once the script has started, this
    // function waits for its end.
    if (HeldSignal() != 0) {
        outcome.result = Result::Interrupted;
        return outcome;
    }
    const QString command = QStringLiteral("/bin/sh %1/install").arg(workDir);
    PrintError("%s", qPrintable(command));
    record.command = command;
    // Written before the start, so a record exists while the script runs, and again below once its
    // process group is known.
    record.write(folder);
    InstallerProcess script({workDir + QStringLiteral("/install")}, folder, record.update());
    if (script.started()) {
        record.group = script.processGroup();
        record.write(folder);
    }
    script.waitForEnd();
    const InstallerProcess::Outcome end = script.outcome();

    // Comes before the exit status is judged, so it applies to a failed script as well.
    RemoveUpdateFile(archiveFolder, archive, folderWhy);

    // Shares ownership with the receiver, so the copy outlives this function.
    outcome.copy = copy;
    const QString name = QFileInfo(archive).fileName();
    // One that did not start, or that a signal ended, has failed.
    if (!end.exitedWith(0) && !end.exitedWith(2)) {
        InstallerProcess::reportFailure(command, folder, end, name);
        outcome.result = Result::ScriptFailed;
        return outcome;
    }
    InstallerProcess::reportSuccess(command, folder, name);
    outcome.result = Result::Installed;
    outcome.restartRequired = end.exitedWith(2);
    return outcome;
}

} // namespace

HotfixInstaller::HotfixInstaller(const UpdateSignature& signature, QObject* parent)
    : QObject(parent)
    , m_signature(signature)
{
}

HotfixInstaller::~HotfixInstaller()
{
    // The worker uses this object's members, so they must stay until it has returned.
    if (m_worker)
        m_worker->wait();
}

void HotfixInstaller::install(const QString& archivePath, const InstallRecord& record,
                              std::shared_ptr<const DownloadFolder> folder, const QString& folderWhy)
{
    // One installation at a time: a second call would destroy a QThread that is still running. The
    // lambda holds its own reference to the folder, which keeps the raw pointer passed on valid.
    m_worker.reset(QThread::create([this, archivePath, record, folder, folderWhy] {
        m_outcome = InstallHotfix(archivePath, m_signature, record, folder.get(), folderWhy);
    }));
    // Delivered on this object's thread once the worker has returned.
    connect(m_worker.get(), &QThread::finished, this, &HotfixInstaller::workerEnded);
    m_worker->start(QThread::InheritPriority);
}

void HotfixInstaller::workerEnded()
{
    // Both members are emptied before the signal goes out, so a slot connected to finished can
    // call install() again.
    std::unique_ptr<QThread> worker = std::move(m_worker);
    worker->wait();
    const HotfixOutcome outcome = std::move(m_outcome);
    m_outcome = HotfixOutcome();
    worker.release()->deleteLater();
    emit finished(outcome);
}
