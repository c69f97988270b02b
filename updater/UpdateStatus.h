#pragma once
// Values of an update record's Status, and the kind of update a run installs. The status
// numbers are stored in the updater configuration and in the update lists.

#include "ZolvaneObjects/CUpdate.h"

namespace UpdateStatus {
enum Value : int {
    ReadyToDownload = 0,
    Installed = 1,
    Downloaded = 2,
    CanceledInstall = 3,
    CanceledDownload = 4, // only ever read from documents
};
} // namespace UpdateStatus

// One kind per run: it decides between the installer scripts and the hotfix installer.
enum class UpdateKind { Full = 0, Hotfix = 1, InstallationTime = 2, None = 3 };

// Any serial number makes an update a hotfix; full updates carry 0.
inline bool IsHotfix(const CUpdate& update)
{
    return update.getHotfixSN() != 0;
}

// Updates meant for a product's own installation have UpdateType 2.
inline bool IsInstallationTimeUpdate(const CUpdate& update)
{
    return update.getUpdateType() == 2;
}
