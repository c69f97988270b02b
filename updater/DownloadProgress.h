#pragma once
// What a download run shows of its progress: dots on the "Downloading ..." line, percentages on
// lines of their own, or machine-readable lines during a product installation; and the rate
// and remaining time of the file in transfer. A background download shows nothing.

#include <QtGlobal>

class DownloadProgress {
public:
    enum class Style { Dots, Percentages, MachineReadable, Silent };

    // Rate lines ("DOWNLOADING_RATE: ", "ESTIMATED_TIME: ") are for machine readers only.
    DownloadProgress(Style style, bool rateLines) : m_style(style), m_bRateLines(rateLines) {}

    // A download run of `files` updates of `totalBytes` bytes together.
    void startRun(qint64 totalBytes, int files);
    // A request for one file of `expectedSize` bytes that resumes at `startByte`.
    void startTransfer(qint64 expectedSize, qint64 startByte);
    // Body bytes of the current answer so far, and the length the answer announced.
    void update(qint64 done, qint64 total);
    // A file of this run is complete; a figure over several files counts its bytes.
    void fileFinished(qint64 size);
    // Every two seconds of a transfer. Nothing is printed once the file's last progress block is
    // out: that block ends the file's output.
    void sampleRate();

private:
    int percentOf(qint64 done) const;

    const Style m_style;
    const bool m_bRateLines;
    qint64 m_nTotalDownloadSize = 0;
    qint64 m_nDownloadedSize = 0;
    int m_nUpdatesToDownload = 0;
    int m_nLastPercent = 0;
    qint64 m_nLastProgressTime = 0;
    qint64 m_nUpdateFileSize = 0;
    qint64 m_nStartDownloadByte = 0;
    qint64 m_nReceivedBytes = 0;
    quint32 m_nDownloadRate = 0;
    quint32 m_nEstimatedTime = 0;
    bool m_bBodyComplete = false;
    // Rate samples live for the whole run, across files: they are never reset.
    quint64 m_nPreviousReceived = 0;
    quint32 m_nRateSum = 0;
    quint32 m_nRateSamples = 0;
};
