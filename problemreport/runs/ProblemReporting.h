#pragma once
// The agent's report runs (--crash-report DUMP, --problem-report, and the wizard after a failed
// operation). The dump path is empty for a report without a dump; with commonLogsOnly the report
// holds the common log files only (and the dump).

#include <QString>

class CCollectProblemReportThread;
class CPackedProblemReport;

// A new problem report (type 15) filled as a run fills it, or null. The caller owns it.
CPackedProblemReport* createProblemReport(bool commonLogsOnly);
// The same as a crash report (type 14) with the dump attached.
CPackedProblemReport* createCrashProblemReport(const QString& dumpPath, bool commonLogsOnly);

// Graphical operation: collects the report under the wait dialog, then shows the report dialog,
// which sends it; returns once the dialog has closed. The report folder stays on disk.
void showProblemReportDialog(const QString& dumpPath, bool commonLogsOnly);
void showWizardProblemReportDialog(bool commonLogsOnly);
// The graphical part of both, over a collection not yet started; true when the report dialog was
// shown.
bool execProblemReportDialogs(CCollectProblemReportThread& thread);

// Console operation: collects, saves and posts the report, and waits; true with the server's
// report id in `reportId`, false when collecting or sending failed. Nothing of the report stays.
bool sendProblemReport(QString& reportId, const QString& dumpPath, bool commonLogsOnly);
