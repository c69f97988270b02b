#pragma once
// States of the update controller. The numbers are written to the log and must not change.

namespace UpdaterState {
enum Value {
    LoadConfig = 2,
    LoadUpdatesDescription = 3,
    ShowUpdates = 4,
    SelectForDownload = 5,
    QueryFileSize = 6,
    DownloadFile = 7,
    DownloadFailed = 8,
    Finished = 9,
    DownloadsComplete = 10,
    SelectForInstall = 11,
    Install = 12,
    Exit = 15,
    ProxyAuthentication = 16, // while a proxy challenge is answered; no step handles it
    NoUpdates = 18,
    ProxyAutoConfig = 19,
    ProxyAutoConfigDone = 20,
    HostUnreachable = 21,
    RangeNotSatisfiable = 22,
    FileOpenDenied = 23,
};
} // namespace UpdaterState
