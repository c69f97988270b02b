#pragma once
// A problem report kept on disk: a folder with "Report.xml" and one side file per bulky item
// (host information, process lists, configurations, dumps, logs, screenshots), packed into one
// ".tar.gz" archive whose single top directory is named like the folder. The model's setters and
// appends are overridden so that every bulky item lands in its file at once and the model keeps
// only the file's name.
//
// Made only by createInstance and held in a SmartPtr. A report is filled by one thread at a time;
// the pack-cancel flag is the only member another thread may touch meanwhile.

#include "platform/models/CProblemReport.h"
#include "problemreport/ReportResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

template <typename T>
class SmartPtr;

class CPackedProblemReport : public CProblemReport {
public:
    // Where a report lives and whether its archive goes with it.
    enum packedReportSide : qint32 {
        ClientSide = 0,     // the common virtual-machine folder, else the system temporary folder
        DispatcherSide = 1, // the same
        AgentSide = 2,      // the system temporary folder; the archive is removed with the report
        TemporarySide = 3,  // the same
    };

    // A new report: from archive bytes (data not empty), from an archive that already lies at the
    // computed path, or empty. The name is the file name of path. 0 and *out set, or
    // 0x80000009 and *out untouched.
    static ReportResult createInstance(packedReportSide side, CPackedProblemReport** out, const QByteArray& data,
                                       const QString& path);
    // A report over an existing folder that holds "Report.xml".
    static ReportResult createInstance(packedReportSide side, CPackedProblemReport** out, const QString& folder);
    // The archive path of a new report: "<base>/Problem Reports/ZlvProblemReport-<time>.tar.gz",
    // or with the file name replaced by name; ".tar.gz" alone for an unknown side.
    static QString getPathToSave(packedReportSide side, const QString& name);
    // The archive path with every ".tar.gz" removed.
    static QString getTempStorageDirPath(const QString& archivePath);

    // Removes the folder when the cleanup flag is set, and the archive on the temporary sides.
    ~CPackedProblemReport() override;
    CPackedProblemReport(const CPackedProblemReport&) = delete;
    CPackedProblemReport& operator=(const CPackedProblemReport&) = delete;

    bool isValid() const { return m_bValid; }
    void setCleanupTempDir(bool cleanup) { m_bCleanupTempDir = cleanup; }
    bool getCleanupTempDir() const { return m_bCleanupTempDir; }
    QString getArchivePath() const { return m_sArchivePath; }
    QString getTempDirPath() const { return m_sTempDirPath; }

    // The poster stops a running packReport through these; packing polls between members.
    void cancelPacking() { m_bPackCancel.store(true); }
    bool isPackingCancelled() const { return m_bPackCancel.load(); }

    // "Report.xml" of the folder. saveMainXml reports nothing; loadMainXml gives 0, the load
    // error, or 0x80000009 when the file is missing.
    void saveMainXml();
    ReportResult loadMainXml();
    // Writes "Report.xml" and packs it with every side file the model names into the archive
    // (mode 0644). 0, 0x80000009, or 0x80000275 when cancelled; a partial archive stays.
    ReportResult packReport();
    // Unpacks the archive into dir: its top directory, named like this report's folder, becomes
    // dir's subfolder of that name. Then reads "Report.xml".
    ReportResult extractArchive(const QString& dir);

    // "Report.xml" and every side file the model names that exists, as absolute paths, once each.
    QStringList createReportFilesList();
    // The absolute path of the side file of that name when it exists, else empty. A name that is
    // empty, "." or "..", or holds "/", names no side file.
    QString getElementPathFromArchive(const QString& name) const;
    // The same, and empty for a null item.
    QString getArchivePathFromTopLevelObject(const CBaseNode* item, const QString& name) const;

    // Writes the value as UTF-8 into the side file, unless it is empty or names the file itself.
    void setValue(const QString& value, const QString& fileName) const;
    // The side file's text, up to a first NUL; empty when it does not open.
    QString getValue(const QString& fileName) const;
    QString getVmConfigFromArchive() const;

    // Text items: the text goes into its side file, the model keeps the file's name (or nothing
    // for an empty text).
    void setHostStatistic(const QString& text) override;
    void setHostInfo(const QString& text) override;
    void setMoreHostInfo(const QString& text) override;
    void setAllProcesses(const QString& text) override;
    void setAllProcessesSamples(const QString& text) override;
    void setLoadedDrivers(const QString& text) override;
    void setClientProxyInfo(const QString& text) override;
    void setAppConfig(const QString& text) override;
    void setNetConfig(const QString& text) override;
    void setMonitorData(const QString& text) override;
    void setPerformanceCounters(const QString& text) override;
    void setVmConfig(const QString& text) override;
    void setVmUpdaterInfo(const QString& text) override;
    void setGuestOs(const QString& text) override;
    void setVmDirectory(const QString& text) override;
    void setInstalledSoftware(const QString& text) override;
    void setAppSwitchPackages(const QString& text) override;
    void setLaunchdInfo(const QString& text) override;
    // The model's own is not virtual: a caller that holds the plain model stores the text inline.
    void setFilesMd5InProductBundle(const QString& text);

    // Item documents: the item's text goes into its side file, the item is emptied, keeps the
    // file's name as its name in the archive, and is owned by the report. Null removes it.
    void setQxReport(CRepQxReport* item) override;
    void setAdvancedVmInfo(CRepAdvancedVmInfo* item) override;
    void setKeyboardMouseProfiles(KeyboardMouseProfiles* item) override;
    void setClientInfo(ClientInfo* item) override;

    // Each takes ownership of the item; an item it refuses (the log tells why) is deleted.
    // Dumps are copied as "CrashDump<n>" and "MemoryDump<n>" from regular files only.
    void appendCrashDump(CRepCrashDump* dump) override;
    void appendMemoryDump(CRepMemoryDump* dump) override;
    // The item's data becomes the file named like the file name of its name.
    void appendSystemLog(CRepSystemLog* log) override;
    // A copy of at most the last 16 MiB of the log file, as the side file name.
    void appendSystemLog(const QString& path, const QString& name) override;
    // The log and, newest first, up to count of its rotated copies (files whose names begin with
    // the log's); rotated ".gz" copies of 16 MiB or more are left out.
    void appendTemplateSystemLog(const QString& path, const QString& name, int count) override;
    // Deletes the logs' side files, then the logs.
    void clearSystemLogs() override;
    // Copies the screenshot file named by the item's name into the folder; the item keeps the bare
    // file name. It does not take the item: the caller puts it in the screenshot list.
    void appendScreenshot(CRepScreenShot* shot);

    // Imports a report written as one document (texts, Base64 screenshots and dumps, logs and
    // nested documents inline) into the folder's files. 0, or the reader's 0x80000036, in
    // which case nothing is written.
    ReportResult fromBaseReport(const QString& text);
    // A new, independent model of this report with every item inline again: texts, screenshots
    // and dumps as Base64, logs as their last 2 MiB with unprintable characters replaced.
    SmartPtr<CProblemReport> convertToProblemReportOldFormat();

protected:
    CPackedProblemReport(const QString& archivePath, const QByteArray& data);
    CPackedProblemReport(const QString& archivePath, const QString& folder);

private:
    bool constructFromArchive(const QByteArray& data);
    bool clearStaleFolder();
    bool writeSide(const QString& fileName, const QByteArray& bytes) const;
    QString sidePath(const QString& name) const;
    QString sideText(const QString& text, const char* fileName);
    bool readSide(const QString& fileName, QByteArray* bytes) const;
    // Copies a regular file from outside into the folder under a new side file's name.
    bool copyIn(const QString& source, const QString& name) const;
    void importListedItems();

    bool m_bValid = true;
    bool m_bCleanupTempDir = false;
    QString m_sArchivePath;
    QString m_sTempDirPath;
    qint32 m_nSide = -1; // stored by createInstance once the report is valid
    std::atomic<bool> m_bPackCancel{false};
};
