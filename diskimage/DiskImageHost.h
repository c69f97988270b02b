#pragma once
// The host queries this library needs from the common utilities, in one place.

#include <QString>
#include <stdint.h>

namespace DiskImageHost {

int GetLastError();
void SetLastError(unsigned int code);
// Free bytes of the file system holding path; all ones under "/dev/" or when it cannot be told.
uint64_t GetFreeSpaceByName(const QString& path);
// Largest file the file system holding path accepts: 2 GiB on FAT, all ones elsewhere.
uint64_t GetMaxFileSize(const QString& path);

}  // namespace DiskImageHost
