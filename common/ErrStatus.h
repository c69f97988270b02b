#pragma once
// Status codes of the agent (err_status_t): a family of their own, apart from ZLV_RESULT. They do
// not follow the high-bit rule: 0x8000000 is success. The values shared by every component of the
// agent are named here; a component keeps the values only it returns beside its own code.

#include <stdint.h>

typedef uint32_t err_status_t;

namespace Global {

// Named values; a variable of this type may hold any status a peer or a component reports.
enum ErrorCode : err_status_t {
    ErrorSuccess = 0x8000000u,          // success, or ready
    ErrorFailed = 0x8000001u,           // a failure; the cause is in the log
    ErrorFailedOther = 0x8000002u,      // a failure of a second kind
    ErrorNotImplemented = 0x8000003u,   // the operation is not offered
    ErrorNoMemory = 0x8000004u,         // memory could not be had
    ErrorCancelled = 0x8000005u,        // a collection that was cancelled


    // Agent server
    ErrNetListenerExists = 0x8B01007,            // network listener already exists
    ErrUsbModeNotServed = 0x8B01065,             // the USB cable mode is not served
    ErrMigrationDisconnected = 0x8B15001,        // client disconnected or listener stopped
    ErrHandshakeNoClient = 0x8B15004,            // handshake without a current client
    ErrHandshakeVersion = 0x8B16008,             // handshake version differs, or a packet's version >= 2 differs
    ErrPacketVersionOld = 0x8B1600A,             // a packet's version differs and is lower than 2
    ErrOlderProtocol = 0x8B1600B,                // the peer speaks an older protocol
    ErrNoXenVirtualComputer = 0x8B1700C,         // no virtual computer for a Xen machine
    ErrMigrationInterrupted = 0x8B17012,         // interrupted by operation 24 or 33
    ErrNoDiskApiComputer = 0x8B17014,            // no disk-API computer for the clone thread
    ErrInitNoDriver = 0x8B17037,                 // the source's initialisation: no disk driver
    ErrInitNoLibrary = 0x8B17038,                // the source's initialisation: no disk library
    ErrSysDataNoDiskAccess = 0x8B17039,          // system data not collected: this computer's disks do not open
    ErrInitNoRawAccess = 0x8B1703A,              // the source's initialisation: no raw write access (partitioning runs)
    ErrInitSnapshotLibrary = 0x8B1703B,          // the source's initialisation: the snapshot library failed
    ErrInitSnapshotLibraryOther = 0x8B1703C,     // the same, a second kind
    ErrInvalidDiskType = 0x8B1701E,              // a disk or partition whose kind cannot be cloned
    ErrXenComputerCreate = 0x8B17020,            // Xen computer could not be created
    ErrCloneThreadMissing = 0x8B17021,
    ErrCancelled = 0x8B17026,                    // "Cancel was pressed"; cancel packet
    ErrHandshakeSession = 0x8B17049,             // handshake session differs from the accepted session
    ErrNothingToMigrate = 0x8B1704A,             // no item is left, or none was selected
    ErrMigrationContextExists = 0x8B1704C,
    ErrNoMigrationContext = 0x8B1704D,
    ErrMigrationContextState = 0x8B1704E,
    ErrMigrationSession = 0x8B1704F,
    ErrPowerState = 0x8B17058,                   // the computer is not in the required power state
    ErrRequestNotSupported = 0x8B17065,
    ErrAuthFailed = 0x8B1A002,                   // PAM authentication failed
    ErrAuthNotAdministrator = 0x8B1A004,         // the user is not a local administrator
    ErrAuthEmptyPassword = 0x8B1A005,            // a login with an empty password
    ErrAuthModuleMissing = 0x8B1A006,            // the authentication module is not available
    ErrAuthInvalid = 0x8B1A007,                  // the login data is not valid
    ErrPasscodeMissing = 0x8B1A014,              // the client sent no passcode data
    ErrPasscodeNoKey = 0x8B1A015,                // the agent holds no passcode key
    ErrPasscodeMismatch = 0x8B1A016,             // passcode data does not match
    ErrLocalCredentialsRefused = 0x8B2200A,      // local credentials or stored key refused
    ErrLocalCredentialsStage2 = 0x8B2200F,       // local credentials: second stage needed
    ErrDestinationNotCreated = 0x8B52003,        // the migration's destination folder cannot be created
    ErrDestinationFull = 0x8B52004,              // the destination ran out of space
    ErrDestinationWriteFailed = 0x8B52005,       // the destination's storage failed (an I/O error)
    ErrDestinationDeviceFull = 0x8B52006,        // the destination's device, not its file system, ran out of space
    ErrInstallFilesNotFound = 0x8B57009,         // installation files not found, or not copied
    ErrRootRelaunchFailed = 0x8B61001,           // the relaunch as root failed
    ErrBrowserRunning = 0x8B6600E,               // a browser whose settings migrate still runs

    // Communication library
    ErrListenAddressInUse = 0x8B01010,           // the listen address and port are taken
    ErrListenFailed = 0x8B01011,                 // binding the listen address failed otherwise
    ErrTlsIdentity = 0x8B01012,                  // the TLS key and certificate cannot be used
    ErrPackageTooLarge = 0x8B01013,              // a package over the frame limits
    ErrResponseTimeout = 0x8B01014,              // no answer within the time given
    ErrConnectFailed = 0x8B01015,                // the client could not connect
    ErrFingerprintMismatch = 0x8B01016,          // the server's certificate is not the pinned one
    ErrPeerProtocol = 0x8B01017,                 // the peer broke the protocol
    ErrAlreadyConnected = 0x8B01018,             // the client end is connected already

    // Remote disk images
    ErrRmdiImageOpened = 0x810400D,              // create or open while the image is open
    ErrRmdiNoAnswer = 0x8105000,                 // the request was not answered
    ErrRmdiReplyHeader = 0x8105005,              // the reply header is missing, of another code, or invalid
    ErrRmdiReplyBuffers = 0x8105007,             // the reply's buffers are wrong, or the transfer too large
};

}   // namespace Global
