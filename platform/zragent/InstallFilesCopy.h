#pragma once
// The copy behind ZlvZRVMigration_CopyVmOsInstallFiles, shared by every backend.

#include "common/ErrStatus.h"
#include "platform/zragent/zragent.h"

#include <string>

namespace zrv {

// What copying installation files ends with.
enum InstallFilesStatus : ZRV_STATUS {
    InstallFilesCopied = ZRV_STATUS_SUCCESS,
    InstallFilesCopyFailed = Global::ErrorFailedOther,
    InstallFilesNotFound = Global::ErrInstallFilesNotFound,
};

// Copies the tree under the folder `source` into the folder `dest` (made when missing): folders,
// regular files and symbolic links, with their modes and times. A file that fails half way is
// removed. InstallFilesNotFound when `source` is no folder.
ZRV_STATUS copyInstallFiles(const std::string& source, const std::string& dest);

} // namespace zrv
