#pragma once
// The configuration file of a VM on external storage ("config.zvs", a CVmConfiguration document)
// as the live backend's ZlvZRVMigration_SetZlvConfigFile reads it: the VM's name and its guest
// system's version (Settings.General.Name, Settings.General.OsVersion).

#include "platform/zragent/zragent.h"

namespace zrv {

// Reads the file at the path into the migration: its name and version become what
// GetVmName and GetVmConfigOsType answer. ZRV_E_INVALID_ARG, with a log line, for anything but a
// regular, bounded, well-formed VM configuration that names its VM; the migration is then
// unchanged.
ZLV_INT32 setVmConfigFile(ZRV_HANDLE hMigration, const char* path);

} // namespace zrv
