#pragma once
// Installs hotfix archives, one at a time, on a worker thread: a private copy of the archive is
// checked against the signing key, unpacked, and its "install" script run; the archive is
// deleted afterwards whatever the script did. The result of each archive comes back as a
// signal on the thread that owns the installer, which alone touches the update records.

#include "updater/InstallRecord.h"
#include "updater/UpdateSignature.h"

#include <QObject>
#include <QString>

#include <memory>

class DownloadFolder;
class QThread;
class VerifiedCopy;

struct HotfixOutcome {
    enum class Result {
        Installed,      // the script ended with 0, or with 2 (restart needed)
        ArchiveMissing, // nothing was done
        NotCopied,      // no private copy could be made; the report line is out
        NotAuthentic,   // neither unpacked nor run; the report line is out
        UnpackFailed,   // the script was not run
        ScriptFailed,   // failed or did not start; the failure lines are out
        Interrupted,    // a signal came before the script started: not run, the archive kept
    };
    Result result = Result::ScriptFailed;
    bool restartRequired = false;
    // The private copy, with what it tells the next run of this hotfix: kept until the outcome
    // is recorded.
    std::shared_ptr<VerifiedCopy> copy;
};

class HotfixInstaller : public QObject {
    Q_OBJECT
public:
    explicit HotfixInstaller(const UpdateSignature& signature, QObject* parent = nullptr);
    // Waits for an archive still being installed.
    ~HotfixInstaller() override;

    // One archive at a time: finished() comes before the next may start. The record tells a
    // later run about this hotfix when this one is killed; its command is filled in here. The
    // archive is removed from its folder, held open since before the script started (null when it
    // could not be reached: folderWhy says why the archive is kept).
    void install(const QString& archivePath, const InstallRecord& record,
                 std::shared_ptr<const DownloadFolder> folder, const QString& folderWhy);

signals:
    void finished(const HotfixOutcome& outcome);

private:
    void workerEnded();

    const UpdateSignature m_signature;
    std::unique_ptr<QThread> m_worker;
    HotfixOutcome m_outcome; // the worker's answer, read once it has ended
};
