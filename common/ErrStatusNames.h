#pragma once
// Names of the agent's statuses for log lines: the enumerators' own names.

#include "common/CodeNames.h"
#include "common/ErrStatus.h"

namespace Global {

// One name a number, for log lines.
inline constexpr CodeName<ErrorCode> kErrorCodeNames[] = {
    {ErrorSuccess, "ErrorSuccess"},
    {ErrorFailed, "ErrorFailed"},
    {ErrorFailedOther, "ErrorFailedOther"},
    {ErrorNotImplemented, "ErrorNotImplemented"},
    {ErrorNoMemory, "ErrorNoMemory"},
    {ErrorCancelled, "ErrorCancelled"},
    {ErrNetListenerExists, "ErrNetListenerExists"},
    {ErrUsbModeNotServed, "ErrUsbModeNotServed"},
    {ErrMigrationDisconnected, "ErrMigrationDisconnected"},
    {ErrHandshakeNoClient, "ErrHandshakeNoClient"},
    {ErrHandshakeVersion, "ErrHandshakeVersion"},
    {ErrPacketVersionOld, "ErrPacketVersionOld"},
    {ErrOlderProtocol, "ErrOlderProtocol"},
    {ErrNoXenVirtualComputer, "ErrNoXenVirtualComputer"},
    {ErrMigrationInterrupted, "ErrMigrationInterrupted"},
    {ErrNoDiskApiComputer, "ErrNoDiskApiComputer"},
    {ErrInitNoDriver, "ErrInitNoDriver"},
    {ErrInitNoLibrary, "ErrInitNoLibrary"},
    {ErrSysDataNoDiskAccess, "ErrSysDataNoDiskAccess"},
    {ErrInitNoRawAccess, "ErrInitNoRawAccess"},
    {ErrInitSnapshotLibrary, "ErrInitSnapshotLibrary"},
    {ErrInitSnapshotLibraryOther, "ErrInitSnapshotLibraryOther"},
    {ErrInvalidDiskType, "ErrInvalidDiskType"},
    {ErrXenComputerCreate, "ErrXenComputerCreate"},
    {ErrCloneThreadMissing, "ErrCloneThreadMissing"},
    {ErrCancelled, "ErrCancelled"},
    {ErrHandshakeSession, "ErrHandshakeSession"},
    {ErrNothingToMigrate, "ErrNothingToMigrate"},
    {ErrMigrationContextExists, "ErrMigrationContextExists"},
    {ErrNoMigrationContext, "ErrNoMigrationContext"},
    {ErrMigrationContextState, "ErrMigrationContextState"},
    {ErrMigrationSession, "ErrMigrationSession"},
    {ErrPowerState, "ErrPowerState"},
    {ErrRequestNotSupported, "ErrRequestNotSupported"},
    {ErrAuthFailed, "ErrAuthFailed"},
    {ErrAuthNotAdministrator, "ErrAuthNotAdministrator"},
    {ErrAuthEmptyPassword, "ErrAuthEmptyPassword"},
    {ErrAuthModuleMissing, "ErrAuthModuleMissing"},
    {ErrAuthInvalid, "ErrAuthInvalid"},
    {ErrPasscodeMissing, "ErrPasscodeMissing"},
    {ErrPasscodeNoKey, "ErrPasscodeNoKey"},
    {ErrPasscodeMismatch, "ErrPasscodeMismatch"},
    {ErrLocalCredentialsRefused, "ErrLocalCredentialsRefused"},
    {ErrLocalCredentialsStage2, "ErrLocalCredentialsStage2"},
    {ErrDestinationNotCreated, "ErrDestinationNotCreated"},
    {ErrDestinationFull, "ErrDestinationFull"},
    {ErrDestinationWriteFailed, "ErrDestinationWriteFailed"},
    {ErrDestinationDeviceFull, "ErrDestinationDeviceFull"},
    {ErrInstallFilesNotFound, "ErrInstallFilesNotFound"},
    {ErrRootRelaunchFailed, "ErrRootRelaunchFailed"},
    {ErrBrowserRunning, "ErrBrowserRunning"},
    {ErrListenAddressInUse, "ErrListenAddressInUse"},
    {ErrListenFailed, "ErrListenFailed"},
    {ErrTlsIdentity, "ErrTlsIdentity"},
    {ErrPackageTooLarge, "ErrPackageTooLarge"},
    {ErrResponseTimeout, "ErrResponseTimeout"},
    {ErrConnectFailed, "ErrConnectFailed"},
    {ErrFingerprintMismatch, "ErrFingerprintMismatch"},
    {ErrPeerProtocol, "ErrPeerProtocol"},
    {ErrAlreadyConnected, "ErrAlreadyConnected"},
    {ErrRmdiImageOpened, "ErrRmdiImageOpened"},
    {ErrRmdiNoAnswer, "ErrRmdiNoAnswer"},
    {ErrRmdiReplyHeader, "ErrRmdiReplyHeader"},
    {ErrRmdiReplyBuffers, "ErrRmdiReplyBuffers"},
};

// The name of a status, "UNKNOWN" for a number this table does not hold.
inline const char* errorCodeName(err_status_t status) { return codeName(kErrorCodeNames, ErrorCode(status), "UNKNOWN"); }

}   // namespace Global
