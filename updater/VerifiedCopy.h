#pragma once
// What root runs or unpacks: a private copy of an update file, checked against the signing key.
// The download folder may belong to the invoking user, who could change the file there between
// a check and its use; the copy lives in a fresh folder that only root can enter, under the
// file's own name (so an installer's "$0" keeps its base name). The folder and everything in it
// go with the object, with the process on a signal that ends it, and with the next run when the
// process was killed (PrivateFolder.h).

#include "updater/UpdateSignature.h"

#include <QString>
#include <QStringList>

#include <memory>

class ExitCleanup;
class PrivateFolder;

class VerifiedCopy {
public:
    // Copies the file and its signature "<file>.sig" into the private folder and verifies the copy.
    VerifiedCopy(const QString& filePath, const UpdateSignature& signature);
    ~VerifiedCopy();
    VerifiedCopy(const VerifiedCopy&) = delete;
    VerifiedCopy& operator=(const VerifiedCopy&) = delete;

    enum class Outcome {
        Verified,
        // No copy to check: the file could not be read, or the temporary folder took no copy
        // (full, read-only, no access).
        NotCopied,
        NotAuthentic,
    };
    Outcome outcome() const { return m_outcome; }
    bool isVerified() const { return m_outcome == Outcome::Verified; }
    // The report line of a copy that is not verified: what failed and where.
    QString failureReport() const { return m_qsReport; }
    QString path() const { return m_qsPath; }
    QString folder() const { return m_qsFolder; }
    // The private folder stays, with only the files named (PrivateFolder::keepOnly).
    void keepOnly(const QStringList& names);

private:
    std::unique_ptr<PrivateFolder> m_folder;
    QString m_qsFolder;
    QString m_qsPath;
    QString m_qsReport;
    Outcome m_outcome = Outcome::NotCopied;
    std::unique_ptr<ExitCleanup> m_cleanup;
};
