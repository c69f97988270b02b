#pragma once
// Whether a newer version of one product file is published, and fetching it, through the
// product's updater program (patchwarden) run as a child process. Both calls block; another
// thread can end them early through an UpdateInterrupt, which kills the child.

#include "common/ErrStatus.h"

#include <QString>

#include <atomic>

namespace Utils {

// What the update list says of the newer file; `filePath` (its address) is empty when none is
// published.
struct UpdateInfo {
    QString uuid;
    QString filePath;
    QString name;
    QString checkSum; // MD5 of the file, hexadecimal
    quint64 fileSizeKb = 0;
};

namespace UpdateResult {
enum : err_status_t {
    Success = Global::ErrorSuccess,
    Failed = Global::ErrorFailed,          // the updater failed, timed out or gave no usable answer
    Interrupted = Global::ErrorCancelled,  // UpdateInterrupt::interrupt ended the call
};
} // namespace UpdateResult

class UpdateInterrupt {
public:
    void interrupt() { m_interrupted.store(true); }
    bool isInterrupted() const { return m_interrupted.load(); }

private:
    std::atomic<bool> m_interrupted{false};
};

// Asks the update list at `listUrl` for a newer `fileName` (the version the file is known by)
// of the product file at `filePath`. The updater has `timeoutMs` to answer; no update
// published is a success with an empty `info.filePath`.
err_status_t CheckForUpdates(const QString& filePath, const QString& fileName, const QString& listUrl,
                             const QString& updaterPath, UpdateInfo& info, int timeoutMs,
                             const UpdateInterrupt* interrupt = nullptr);

// Fetches the file that `info` names, checks it against the list's MD5 and puts it in place of
// `filePath`. The file is fetched beside the target under a temporary name and renamed, so the
// target is either the old file or the whole new one. The fetch is ended when no byte has
// arrived for `timeoutMs`.
err_status_t UpdateFile(const QString& filePath, const UpdateInfo& info, const QString& updaterPath, int timeoutMs,
                        const UpdateInterrupt* interrupt = nullptr);

// The update-information blocks of `patchwarden check -i`: the first update that names a file.
UpdateInfo parseUpdateInfo(const QByteArray& output);

} // namespace Utils
