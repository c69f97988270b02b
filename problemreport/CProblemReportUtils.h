#pragma once
// Static operations that fill problem reports and name their files. They keep no state, return
// no error codes and never throw: a source that is missing leaves its item out. What fills a
// report from the host is defined in problemreport/contents (zlvreportcontents, which reads the
// host inventory); the folders, the upload and the form posting need only this library.

#include "common/ZolvaneDirs.h"
#include "http/CHttpHeader.h"
#include "platform/models/ProblemReportTypes.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

class CHttpClient;
class CProblemReport;
class QNetworkRequest;
class QUrl;
class CPackedProblemReport;
class CRepAutoStatisticInfo;
class CRepScreenShot;

// The log category of the report utilities and of the packed report.
constexpr char kProblemReportLogTag[] = "zlv_problem_report_utils";

class CProblemReportUtils {
public:
    CProblemReportUtils() = delete;

    // Report folders and saved-file names (ReportFolders.cpp).

    // base + "/Problem Reports", made when missing and opened to everybody with the sticky bit;
    // empty when base does not exist, the folder cannot be made, or it is a link or a folder
    // that others could rearrange (writable without the sticky bit, or owned by another user);
    // such a folder is left as it is and the refusal is logged.
    static QString GetProblemReportPath(const QString& baseDir);
    // A new name in the reports folder: stem, "-", the local time to the millisecond and the
    // extension ("ZlvProblemReport-2020.01.31-15.30.12.345.xml"); empty when the folder is.
    static QString GetPathForSelfSave(const QString& baseDir);
    static QString GetPathForHostScreenshot(const QString& baseDir);
    static QString GetPathForScreenshotSave(const QString& baseDir);
    // The user's preferences folder, made when missing; returned also when it cannot be made.
    static QString GetUserSideBaseDir();

    // Client information, logs, screenshots and crash dumps (contents/ReportContents.cpp).

    // The client settings, proxy information and the sandbox log; in mode 0 also the host
    // inventory, the environment and the installed software. Texts that leave the machine are masked.
    static void addClientInformation(CProblemReport& report, _ZLV_APPLICATION_MODE mode, bool);
    // The machine's trace log and this user's own ("-system" and "-client", each with its old copy),
    // the system messages and the installation logs.
    static void addCommonLogFiles(CProblemReport& report);
    // The log named "<complete base name><suffix>.<extension>"; count > 0 takes rotated copies too.
    static void addSystemLogWithSuffix(CProblemReport& report, const QString& path, const QString& suffix,
                                       unsigned int count);
    // One crash dump with the process id taken from its name; only a non-empty regular file of
    // the effective user is taken.
    static void fillCrashDump(CProblemReport& report, const QString& path);
    static void addCrashDumps(CProblemReport&) {}
    static void appendScreenshot(CProblemReport& report, const QString& path);
    // Borrowed from the report's screenshot list; null when there is none.
    static CRepScreenShot* getHostScreenshot(CPackedProblemReport& report);
    static CRepScreenShot* getGuestScreenshot(CPackedProblemReport& report);
    static void removeHostScreenshot(CPackedProblemReport& report);
    static void removeGuestScreenshot(CPackedProblemReport& report);
    // The host inventory as XML without a processing instruction; empty without an inventory.
    static QString getHostInfo();
    static QString generateHostInfo();
    static QString generateComputerModel() { return QString(); }
    static QString loadLearnVideoTimes() { return QString(); }
    // The canonical path without trailing separators; empty when the path does not exist.
    static QString normalizePath(const QString& path);
    static void normalizePaths(QSet<QString>& paths);
    static bool isJettisonedMobileApp_fromLineOfLowMemoryDump(const QString& name, const QString& line);
    static bool getStubVersionFromLineOfMacCrashDump(const QString& line, QString& number);
    static bool getAppVersionFromLineOfMacCrashDump(const QString& line, QString& first, QString& second);
    static QString getGuiCepQSettingsOrganizationName();

    // Report upload (ReportUpload.cpp).

    // The one multipart boundary of every upload body.
    static const char kMultipartBoundary[];
    // Wraps the payload in place into the single "report" part: 150 bytes before it, 37 after.
    static void fillContentWithRequestData(QByteArray& data);
    // The bytes of that part before and after the payload.
    static QByteArray multipartHead();
    static QByteArray multipartTail();
    // Wraps data (see above), then sets the content type, length, "host" field and the TLS
    // configuration that trusts only the report CA. The request must carry its URL already.
    static void formNetworkRequestToPost(QNetworkRequest& request, QByteArray& data);
    // The same for a body of bodySize bytes, wrapping included, that the caller sends itself.
    static void setRequestToPost(QNetworkRequest& request, qint64 bodySize);
    // Exactly one URL: the statistics server for report types 9 and 11, else the report server;
    // HTTPS on 443 or HTTP on 8080, the port always written.
    static QStringList getReportUrlsList(bool useHttps, bool crashReportPath, int reportType);
    // The URL with its host replaced by the first IPv4 address the name resolves to (a literal
    // address is kept without a lookup); empty when nothing resolves. Blocks while resolving.
    static QUrl getCrashReportServerUrlSync(bool useHttps, bool crashReportPath, int reportType);

    // Form posting over the HTTP client (ReportFormPost.cpp). Each postReport chooses the address
    // synchronously, sets the client's host (verifying the server's certificate against the
    // server's name while connecting to its address) and returns the id of the one request it
    // queues; the caller follows it through the client's signals.

    // Every unprintable character other than a line feed or carriage return becomes "?".
    static void CorrectNonPrintableSymbols(QString& text);
    // The whole file; data is left as it was when the file does not open.
    static void getDataFromFile(const QString& path, QByteArray& data);
    // Appends the product, version and report fields, each "name(<byte length>,txt)=value".
    static void formDataToHttpPost(QByteArray& out, const QByteArray& xml, const QString& product);
    // Wraps data (see fillContentWithRequestData) and returns "POST /post" with its type and length.
    static CHttpRequestHeader createMultipartRequestHeader(QByteArray& data);
    // The form fields to the crash-report path of the report (or statistics) server.
    static int postReport(const QByteArray& xml, CHttpClient& http, const QString& product,
                          _ZLV_PROBLEM_REPORT_TYPE type);
    static int postReport(CProblemReport& report, CHttpClient& http);
    // The data as the one multipart part, to "/post".
    static int postReport(CHttpClient& http, const QByteArray& data, _ZLV_PROBLEM_REPORT_TYPE type);
    static int postReport(const QString& path, CHttpClient& http, _ZLV_PROBLEM_REPORT_TYPE type);

    // Installed software (CInstalledSoftwareCollector.cpp).

    // Runs one command line (no shell); true after a normal exit with code 0 and some output.
    // A command that does not end in time is terminated, then killed, and always waited for.
    static bool executeShellCommandSync(const QString& commandLine, QString& output);

    // Product report contents and crash-report search (contents/ReportProduct.cpp).

    static void fillFennickProblemReportOnDisconnectServer(CProblemReport& report, bool addCrashDumps);
    static void fillInstallationsData(CRepAutoStatisticInfo* info);
    static QStringList GetCrashDumpsTemplates(const QString& suffix, bool withLowMemoryLogs);
    static QSet<QString> getCompleteCrashReportsPaths(const QStringList& homes, bool withSystem);
    // Files of the directories, newest first, younger than maxAgeDays whole days (-1: any age);
    // low-memory reports only when they tell of the remote-access client being jettisoned. A
    // directory that is a link, or that another user owns or may rearrange, is skipped (logged).
    static QStringList getListOfZolvaneCrashedLogs(const QStringList& dirs, int maxAgeDays);
    static QString GetLastPanicLogPath(const QString& logsDir);
    static QFileInfo GetLastPanicLogFromSubfolder(const QString& dir);
    static bool getDrvVersionFromLineOfMacPanicDump(const QString& line, QString& first, QString& second);
    static QString extractIsoVersion(const QString& text);
    static QString loadAppSwitcherPackagesInfo();
    static void addKeyboardMouseProfiles(CProblemReport& report);

private:
    // getCrashReportServerUrlSync, also telling the server's host name (the URL's own host when
    // that is a literal address, empty when nothing resolved).
    static QUrl resolveReportServerUrl(bool useHttps, bool crashReportPath, int reportType, QString* serverName);
};

// What the product family's crash dumps and reports are called (contents/ReportProduct.cpp).
namespace CrashDumpNames {
// The stems of the mode's crash dumps: 7 for the remote-access product, 20 for every other mode.
QStringList stems(_ZLV_APPLICATION_MODE mode);
// The name prefix of low-memory report files.
extern const char kLowMemoryPrefix[];
// The process name of the remote-access product's client, looked for in low-memory reports.
extern const char kRemoteClientProcess[];
// The bundle-id prefix of the product's kernel extensions, unless the setting names another.
extern const char kDefaultDriverBundlePrefix[];
QString driverBundlePrefix();
} // namespace CrashDumpNames
