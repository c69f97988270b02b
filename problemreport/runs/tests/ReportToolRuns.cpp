// zlv-reportruns COMMAND ...: what the agent's report runs do, apart from zlv-reporttool so that the
// tool that packs and posts reports loads neither the GUI nor the host inventory. Each command makes
// its own application object:
//
//   fill [--mode N] [--common-logs-only] [--dump PATH] [--keep]
//          a side-2 report filled as a report run fills it: the product contents, the client
//          information of application mode N (default 0) and the installed software, or the
//          common logs only; then the crash dump. Report.xml is saved; prints "folder: PATH" and
//          "archive: PATH" (or "result 0x%08X" and exits 1). Without --keep the folder goes.
//   send [--dump PATH] [--common-logs-only]
//          the console run: prints "The problem report was successfully sent with id: ID" and
//          exits 0, or prints "Failed to send a problem report" on standard error and exits 255.
//   dialog [--dump PATH] [--common-logs-only]
//          the graphical run under the application name "Zolvane Relocor Agent"; the report
//          dialog's help prints "help TOPIC" on standard output. Exits 0.

#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "common/ZolvaneDirs.h"
#include "problemreport/CInstalledSoftwareCollector.h"
#include "problemreport/CPackedProblemReport.h"
#include "problemreport/CProblemReportUtils.h"
#include "problemreport/runs/ProblemReporting.h"

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <thread>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int kExitSent = 0;
constexpr int kExitNotSent = 255;
constexpr int kExitUsage = 2;

struct RunOptions {
    QString dump;
    bool commonLogsOnly = false;
    // fill's own.
    int mode = ZAM_TAMROW;
    bool keep = false;
};

bool parseRunOptions(int argc, char** argv, bool isFill, RunOptions* options)
{
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--common-logs-only") == 0) {
            options->commonLogsOnly = true;
        } else if (strcmp(argv[i], "--dump") == 0 && i + 1 < argc && options->dump.isEmpty()) {
            options->dump = QString::fromLocal8Bit(argv[++i]);
        } else if (isFill && strcmp(argv[i], "--keep") == 0) {
            options->keep = true;
        } else if (isFill && strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
            bool ok = false;
            options->mode = QByteArray(argv[++i]).toInt(&ok);
            if (!ok)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// A report the tool keeps past its end: its destructor would remove the folder.
CPackedProblemReport* g_kept = nullptr;

int fill(int argc, char** argv, const RunOptions& options)
{
    // The client settings are read from the application's settings store.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zolvane Software"));
    installQtMessageLog();
    // Its lines go to standard error only.
    SetConsoleLogging(1);
    log_set_file("/dev", "null");
    const auto mode = _ZLV_APPLICATION_MODE(options.mode);
    ZolvaneDirs::Init(mode, ZolvaneDirs::InitOptions(), true);
    CPackedProblemReport* report = nullptr;
    const ReportResult result =
        CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &report, QByteArray(), QString());
    if (result != ReportResult::Ok) {
        printf("result 0x%08X\n", toZlvResult(result));
        return 1;
    }
    report->setReportType(options.dump.isEmpty() ? PRT_PROBLEM_REPORT : PRT_CRASH_REPORT);
    if (options.commonLogsOnly) {
        CProblemReportUtils::addCommonLogFiles(*report);
    } else {
        CProblemReportUtils::fillFennickProblemReportOnDisconnectServer(*report, false);
        CProblemReportUtils::addClientInformation(*report, mode, false);
        report->setInstalledSoftware(CInstalledSoftwareCollector::getInstalledSoftwareListSync());
    }
    CProblemReportUtils::fillCrashDump(*report, options.dump);
    report->saveMainXml();
    printf("folder: %s\narchive: %s\n", qPrintable(report->getTempDirPath()), qPrintable(report->getArchivePath()));
    report->setCleanupTempDir(!options.keep);
    if (options.keep)
        g_kept = report;
    else
        delete report;
    return 0;
}

void startApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Zolvane Relocor Agent"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zolvane Software"));
    installQtMessageLog();
    // Its lines go to standard error only.
    SetConsoleLogging(1);
    log_set_file("/dev", "null");
    const _ZLV_APPLICATION_MODE mode = ZolvaneDirs::getBuildExecutionMode();
    ZolvaneDirs::Init(mode, ZolvaneDirs::InitOptions(), false);
}

// ZLV_TEST_LATE_THREAD_END=1: each thread but the main one that makes a Qt object ends its
// clean-up late, after its QThread::wait() has returned, and the process waits for them after its
// libraries' clean-up (OpenSSL's among them) and before the leak check, as a loaded machine may
// order it. The hook is Qt's own for tools that follow object creation.
extern "C" Q_DECL_IMPORT quintptr qtHookData[];

namespace {

constexpr int kAddQObjectHook = 3;
std::thread::id g_mainThread;

struct LateEnd {
    ~LateEnd() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
};

thread_local LateEnd t_lateEnd;

void onQObjectAdded(QObject*)
{
    if (std::this_thread::get_id() != g_mainThread)
        (void)&t_lateEnd;
}

void endThreadsLate()
{
    g_mainThread = std::this_thread::get_id();
    // Registered before OpenSSL starts: it runs after OpenSSL's clean-up.
    atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(900)); });
    qtHookData[kAddQObjectHook] = reinterpret_cast<quintptr>(&onQObjectAdded);
}

} // namespace

int send(int argc, char** argv, const RunOptions& options)
{
    if (qEnvironmentVariableIntValue("ZLV_TEST_LATE_THREAD_END") == 1)
        endThreadsLate();
    QCoreApplication app(argc, argv);
    startApplication();
    QString id;
    if (sendProblemReport(id, options.dump, options.commonLogsOnly)) {
        printf("The problem report was successfully sent with id: %s\n", qUtf8Printable(id));
        return kExitSent;
    }
    fprintf(stderr, "Failed to send a problem report\n");
    return kExitNotSent;
}

} // namespace

// The graphical application's help slot, as the agent's has it.
class ReportToolApplication : public QApplication {
    Q_OBJECT

public:
    using QApplication::QApplication;

public slots:
    void showHelp(uint topic, QWidget*)
    {
        printf("help %u\n", topic);
        fflush(stdout);
    }
};

int main(int argc, char** argv)
{
    const char* command = argc >= 2 ? argv[1] : "";
    const bool isSend = strcmp(command, "send") == 0;
    const bool isFill = strcmp(command, "fill") == 0;
    RunOptions options;
    if ((!isSend && !isFill && strcmp(command, "dialog") != 0) || !parseRunOptions(argc, argv, isFill, &options)) {
        fputs("usage: zlv-reportruns send|dialog [--dump PATH] [--common-logs-only]\n"
              "       zlv-reportruns fill [--mode N] [--common-logs-only] [--dump PATH] [--keep]\n",
              stderr);
        return kExitUsage;
    }
    if (isFill)
        return fill(argc, argv, options);
    if (isSend)
        return send(argc, argv, options);
    ReportToolApplication app(argc, argv);
    startApplication();
    showProblemReportDialog(options.dump, options.commonLogsOnly);
    return 0;
}

#include "ReportToolRuns.moc"
