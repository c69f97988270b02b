/*
 * Copies an update file into a private folder and checks the signature against that copy. The
 * constructor does the work and stops at the first failure, leaving a sentence in m_qsReport. It
 * sets m_outcome only once the check has run, so a failed copy is not recorded as a failed check.
 */
#include "updater/VerifiedCopy.h"

#include "updater/PrivateFolder.h"
#include "updater/RegularFileCopy.h"
#include "updater/UpdaterProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

VerifiedCopy::VerifiedCopy(const QString& filePath, const UpdateSignature& signature)
{
    const QString temp = QDir::tempPath();
    int error = 0;
    m_folder = PrivateFolder::create(PrivateFolder::UpdateCopyPrefix, &error);
    if (!m_folder) {
        m_qsReport = QStringLiteral("No private copy of the update file %1 can be made: no folder can be created in %2: %3.")
                         .arg(filePath, temp, ErrorText(error));
        return;
    }
    m_qsFolder = m_folder->path();
    m_qsPath = m_qsFolder + QLatin1Char('/') + QFileInfo(filePath).fileName();
    // Registered before the copy begins, so that a signal that ends the run midway still removes
    // the partial file and its folder.
    m_cleanup = std::make_unique<ExitCleanup>(m_qsFolder, m_qsPath);
    const CopyResult copied = CopyRegularFile(filePath, m_qsPath);
    if (copied.side == CopyResult::Source) {
        m_qsReport = QStringLiteral("The update file %1 cannot be read: %2.").arg(filePath, ErrorText(copied.error));
        return;
    }
    if (copied.side == CopyResult::Target) {
        m_qsReport = QStringLiteral("No private copy of the update file %1 can be made in %2: %3.")
                         .arg(filePath, temp, ErrorText(copied.error));
        return;
    }
    // The signature is read once, whoever may change its file afterwards.
    QString reason;
    // The copy is checked, so later changes to the original do not alter the bytes that were
    // verified; the signature's path still derives from the original.
    if (signature.verify(m_qsPath, UpdateSignature::signaturePath(filePath), &reason)) {
        m_outcome = Outcome::Verified;
        return;
    }
    m_outcome = Outcome::NotAuthentic;
    m_qsReport = QStringLiteral("The update file %1 failed the authenticity check: %2.").arg(filePath, reason);
}

VerifiedCopy::~VerifiedCopy() = default;

void VerifiedCopy::keepOnly(const QStringList& names)
{
    // Null when the constructor could not create the folder.
    if (m_folder)
        m_folder->keepOnly(names);
}
