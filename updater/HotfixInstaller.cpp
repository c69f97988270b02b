#include "updater/HotfixInstaller.h"

#include "common/TarGzExtractor.h"
#include "updater/InstallScript.h"
#include "updater/UpdaterProcess.h"
#include "updater/VerifiedCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

HotfixOutcome InstallHotfix(const QString& archive, const UpdateSignature& signature)
{
    using Result = HotfixOutcome::Result;
    HotfixOutcome outcome;
    if (!QFileInfo(archive).isFile()) {
        outcome.result = Result::ArchiveMissing;
        return outcome;
    }
    // The archive is checked and unpacked as a private copy, which nobody can change between the two.
    const VerifiedCopy copy(archive, signature);
    if (!copy.isVerified()) {
        PrintError("%s", qPrintable(copy.failureReport()));
        outcome.result =
            copy.outcome() == VerifiedCopy::Outcome::NotCopied ? Result::NotCopied : Result::NotAuthentic;
        return outcome;
    }
    const QString workDir = copy.folder() + QLatin1Char('/') +
                            QFileInfo(archive).fileName().remove(QStringLiteral(".tar.gz"), Qt::CaseInsensitive);
    const int extracted =
        tgz_extract(QFile::encodeName(copy.path()).constData(), QFile::encodeName(copy.folder()).constData(), nullptr, 0);
    if (extracted != 0) {
        outcome.result = Result::UnpackFailed;
        return outcome;
    }

    if (HeldSignal() != 0) {
        outcome.result = Result::Interrupted;
        return outcome;
    }
    const QString command = QStringLiteral("/bin/sh %1/install").arg(workDir);
    PrintError("%s", qPrintable(command));
    InstallScript script({workDir + QStringLiteral("/install")});
    script.waitForEnd();
    const int exitCode = script.endedNormally() ? script.exitCode() : 1; // not started: failed

    QFile::remove(archive);
    QFile::remove(UpdateSignature::signaturePath(archive));

    if (exitCode != 0 && exitCode != 2) {
        script.reportFailure(command, exitCode);
        outcome.result = Result::ScriptFailed;
        return outcome;
    }
    outcome.result = Result::Installed;
    outcome.restartRequired = exitCode == 2;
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
    if (m_worker)
        m_worker->wait();
}

void HotfixInstaller::install(const QString& archivePath)
{
    m_worker.reset(QThread::create([this, archivePath] { m_outcome = InstallHotfix(archivePath, m_signature); }));
    // Delivered on this object's thread once the worker has returned.
    connect(m_worker.get(), &QThread::finished, this, &HotfixInstaller::workerEnded);
    m_worker->start(QThread::InheritPriority);
}

void HotfixInstaller::workerEnded()
{
    std::unique_ptr<QThread> worker = std::move(m_worker);
    worker->wait();
    const HotfixOutcome outcome = m_outcome;
    worker.release()->deleteLater();
    emit finished(outcome);
}
