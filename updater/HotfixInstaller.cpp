#include "updater/HotfixInstaller.h"

#include "common/CFileHelper.h"
#include "common/TarGzExtractor.h"
#include "updater/InstallScript.h"
#include "updater/UpdaterProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <stdlib.h>

namespace {

HotfixOutcome InstallHotfix(const QString& archive, const UpdateSignature& signature)
{
    using Result = HotfixOutcome::Result;
    HotfixOutcome outcome;
    if (!QFileInfo(archive).isFile()) {
        outcome.result = Result::ArchiveMissing;
        return outcome;
    }
    // A private folder: a known name in the shared temporary directory could be planted.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zlvhotfix-XXXXXX"));
    if (!mkdtemp(pattern.data())) {
        outcome.result = Result::UnpackFailed;
        return outcome;
    }
    const QString privateDir = QFile::decodeName(pattern);
    // The download folder may belong to the invoking user: check and unpack a private copy, so
    // the archive cannot change between the two.
    const QString copy = privateDir + QStringLiteral("/archive.tar.gz");
    QString reason;
    bool authentic = false;
    if (!QFile::copy(archive, copy)) {
        reason = QStringLiteral("the file cannot be read");
    } else {
        QFile::copy(UpdateSignature::signaturePath(archive), UpdateSignature::signaturePath(copy));
        authentic = signature.verify(copy, &reason);
    }
    if (!authentic) {
        CFileHelper::ClearAndDeleteDir(privateDir);
        PrintError("The update file %s failed the authenticity check: %s.", qPrintable(archive), qPrintable(reason));
        outcome.result = Result::NotAuthentic;
        return outcome;
    }
    const QString workDir = privateDir + QLatin1Char('/') +
                            QFileInfo(archive).fileName().remove(QStringLiteral(".tar.gz"), Qt::CaseInsensitive);
    const int extracted = tgz_extract(QFile::encodeName(copy).constData(), pattern.constData(), nullptr, 0);
    QFile::remove(copy);
    QFile::remove(UpdateSignature::signaturePath(copy));
    if (extracted != 0) {
        CFileHelper::ClearAndDeleteDir(privateDir);
        outcome.result = Result::UnpackFailed;
        return outcome;
    }

    const QString command = QStringLiteral("/bin/sh %1/install").arg(workDir);
    PrintError("%s", qPrintable(command));
    InstallScript script({workDir + QStringLiteral("/install")});
    script.waitForEnd();
    const int exitCode = script.endedNormally() ? script.exitCode() : 1; // not started: failed

    QFile::remove(archive);
    QFile::remove(UpdateSignature::signaturePath(archive));
    CFileHelper::ClearAndDeleteDir(privateDir);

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
