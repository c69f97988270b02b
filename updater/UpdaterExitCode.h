#pragma once
// Exit codes of patchwarden: the exit status of every run, which installers and the product's
// other programs test. The numbers are an outside interface and are written nowhere else.

enum class UpdaterExitCode : int {
    // List printed, downloads complete, installation done, transfer cancelled.
    Success = 0,
    // Nothing selected; no updates during a product installation; the finished file cannot be
    // renamed; no background download to continue; the free space cannot be determined; a signal;
    // no home folder for a run that needs one.
    Failure = 1,
    NoNewUpdate = 4,
    ProxyAuthenticationFailed = 5,
    ConfigurationUnreadable = 7,
    DownloadFailed = 8,
    UpdateListUnreadable = 9,
    IllegalCommand = 11,
    AlreadyRunning = 12,
    // Root needed; no access to the download folder; a target file cannot be opened.
    AccessDenied = 13,
    PidFileNotWritten = 14,
    BackgroundDownloadNotEnded = 15,
    // An installer or a hotfix script failed, or a file failed its authenticity check.
    InstallationFailed = 18,
    // Wrong checksum, or none for an update that must carry one.
    ChecksumMismatch = 19,
    UnpackFailed = 20,
    InstallFileMissing = 21,
    DuplicateHotfixSerial = 22,
    ProxyAutoConfigFailed = 23,
    WrongSizeConnectionOpen = 24,
    // Wrong size after the connection closed; host not found or an unknown error while
    // connecting; no progress for the lost-connection time.
    ConnectionLost = 25,
    RangeNotSatisfiable = 27,
    DownloadFolderMissing = 28,
    NotEnoughSpace = 29,
    // --uuid-list names an update that is not among those the run would take.
    UnknownUpdateId = 30,
    // The record of installed updates cannot be written: nothing is installed, or what was
    // installed is not recorded.
    RecordNotWritable = 31,
    // The result code of a bad command line; the process exit status is its low byte, 3.
    BadCommandLine = static_cast<int>(0x80000003u),
};

inline int ExitStatus(UpdaterExitCode code)
{
    return static_cast<int>(code);
}
