#pragma once
// Static operations that fill problem reports and name their files. They keep no state, return
// no error codes and never throw: a source that is missing leaves its item out.

#include <QString>

// The log category of the report utilities and of the packed report.
constexpr char kProblemReportLogTag[] = "zlv_problem_report_utils";

class CProblemReportUtils {
public:
    CProblemReportUtils() = delete;

    // Report folders and saved-file names (ReportFolders.cpp).

    // base + "/Problem Reports", made when missing and opened to everybody with the sticky bit;
    // empty when base does not exist, the folder cannot be made, or it is a link or a folder
    // that others could rearrange (writable without the sticky bit, or owned by another user).
    static QString GetProblemReportPath(const QString& baseDir);
    // A new name in the reports folder: stem, "-", the local time to the millisecond and the
    // extension ("ZlvProblemReport-2020.01.31-15.30.12.345.xml"); empty when the folder is.
    static QString GetPathForSelfSave(const QString& baseDir);
    static QString GetPathForHostScreenshot(const QString& baseDir);
    static QString GetPathForScreenshotSave(const QString& baseDir);
    // The user's preferences folder, made when missing; returned also when it cannot be made.
    static QString GetUserSideBaseDir();
};
