/*
 * Turns the byte counts of a transfer into printed progress, in the style chosen at construction.
 * A run begins with startRun, and startTransfer then sets the size and resume offset of the file
 * in hand. While the body arrives, update stores the count and prints from it; sampleRate works
 * out the rate from that stored count. Each finished file's bytes go into the run total through
 * fileFinished.
 */
#include "updater/DownloadProgress.h"

#include "common/Logger.h"
#include "updater/UpdaterProcess.h"

#include <QString>

void DownloadProgress::startRun(qint64 totalBytes, int files)
{
    m_nTotalDownloadSize = totalBytes;
    m_nUpdatesToDownload = files;
    m_nDownloadedSize = 0;
    m_nLastPercent = 0;
    m_nLastProgressTime = 0;
}

void DownloadProgress::startTransfer(qint64 expectedSize, qint64 startByte)
{
    m_nUpdateFileSize = expectedSize;
    m_nStartDownloadByte = startByte;
    m_bBodyComplete = false;
}

void DownloadProgress::fileFinished(qint64 size)
{
    m_nDownloadedSize += size;
}

// For example, in a run of two files and 1000 bytes together, with 400 finished and the second
// file resumed at byte 100, done = 50 gives (50 + 100 + 400) / 1000, so 55. An unknown size of 0
// gives 0 rather than a division by zero.
int DownloadProgress::percentOf(qint64 done) const
{
    // Several files: the figure covers the run, and the files finished in it count too.
    const bool wholeRun = m_nUpdatesToDownload > 1 && m_nTotalDownloadSize > 0;
    const qint64 denominator = wholeRun ? m_nTotalDownloadSize : m_nUpdateFileSize;
    const qint64 numerator = done + m_nStartDownloadByte + (wholeRun ? m_nDownloadedSize : 0);
    return denominator > 0 ? int((long double)numerator / (long double)denominator * 100.0L) : 0;
}

void DownloadProgress::update(qint64 done, qint64 total)
{
    m_nReceivedBytes = done;
    if (m_style == Style::Silent)
        return;
    const int percent = percentOf(done);
    const bool bodyComplete = done == total;

    switch (m_style) {
    case Style::Dots:
        // A dot needs a step of at least three points: from 0 the first comes at 3, the next no
        // earlier than 6.
        if (percent > m_nLastPercent + 2) {
            m_nLastPercent = percent;
            PrintOut(QStringLiteral("."));
        }
        if (bodyComplete)
            PrintOut(QStringLiteral(" Finished\n"));
        break;
    case Style::MachineReadable: {
        m_nLastPercent = percent;
        const qint64 now = qint64(ZlvGetTickCount64());
        // Within a second of the last block only 100 percent is printed; a last time of 0 marks a
        // run that has printed none.
        if (m_nLastProgressTime != 0 && now - m_nLastProgressTime < qint64(ZlvGetTicksPerSecond()) && percent != 100)
            break;
        m_nLastProgressTime = now;
        PrintOutputLine(QStringLiteral("PROGRESS: "), QString::number(percent));
        PrintOutputLine(QStringLiteral("DOWNLOADED_BYTES: "), QString::number(done + m_nStartDownloadByte));
        break;
    }
    case Style::Percentages:
        if (percent > m_nLastPercent) {
            m_nLastPercent = percent;
            PrintOutputLine(QString::number(percent), QString());
        }
        break;
    case Style::Silent:
        break;
    }
    m_bBodyComplete = m_bBodyComplete || bodyComplete || percent >= 100;
}

void DownloadProgress::sampleRate()
{
    // A new file counts from zero again, so a count below the last sample adds no rate and only
    // moves the baseline.
    if (quint64(m_nReceivedBytes) > m_nPreviousReceived) {
        // Bytes per second over the two seconds since the last sample.
        m_nDownloadRate = quint32((quint64(m_nReceivedBytes) - m_nPreviousReceived) >> 1);
        m_nRateSum += m_nDownloadRate;
        m_nRateSamples += 1;
        const quint32 average = m_nRateSum / m_nRateSamples;
        if (average != 0)
            m_nEstimatedTime =
                quint32(quint64(m_nUpdateFileSize - m_nReceivedBytes - m_nStartDownloadByte) / quint64(average));
        if (m_bRateLines && !m_bBodyComplete) {
            PrintOutputLine(QStringLiteral("DOWNLOADING_RATE: "), QString::number(m_nDownloadRate));
            if (m_nDownloadRate != 0)
                PrintOutputLine(QStringLiteral("ESTIMATED_TIME: "), QString::number(m_nEstimatedTime));
        }
    }
    m_nPreviousReceived = quint64(m_nReceivedBytes);
}
