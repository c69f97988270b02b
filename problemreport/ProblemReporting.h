#pragma once
// The report actions of the agent's report mode (--crash-report DUMP, --problem-report). The dump
// path is empty for a report without a dump.
//
// Until the report collection lands these collect nothing: the dialog is not shown and nothing is
// sent.

#include <QString>

// Graphical operation: collects the report and shows the report dialog, which sends it; returns
// once the dialog has closed.
void showProblemReportDialog(const QString& dumpPath, bool silent);

// Console operation: collects, saves and posts the report, and waits; true with the server's
// report id in `reportId`, false when collecting or sending failed.
bool sendProblemReport(QString& reportId, const QString& dumpPath, bool silent);
