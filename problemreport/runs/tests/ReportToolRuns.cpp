// The report runs' commands of zlv-reporttool, which make their own application object:
//
//   send [--dump PATH] [--common-logs-only]
//          the console run: prints "The problem report was successfully sent with id: ID" and
//          exits 0, or prints "Failed to send a problem report" on standard error and exits 255.
//   dialog [--dump PATH] [--common-logs-only]
//          the graphical run under the application name "Zolvane Relocor Agent"; the report
//          dialog's help prints "help TOPIC" on standard output. Exits 0.

#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "common/ZolvaneDirs.h"
#include "problemreport/runs/ProblemReporting.h"

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <optional>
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
};

bool parseRunOptions(int argc, char** argv, RunOptions* options)
{
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--common-logs-only") == 0)
            options->commonLogsOnly = true;
        else if (strcmp(argv[i], "--dump") == 0 && i + 1 < argc)
            options->dump = QString::fromLocal8Bit(argv[++i]);
        else
            return false;
    }
    return true;
}

void startApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Zolvane Relocor Agent"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zolvane Software"));
    installQtMessageLog();
    SetConsoleLogging(0);
    log_set_file("/dev", "stderr");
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

std::optional<int> runReportRunCommand(int argc, char** argv)
{
    const bool isSend = strcmp(argv[1], "send") == 0;
    if (!isSend && strcmp(argv[1], "dialog") != 0)
        return std::nullopt;
    RunOptions options;
    if (!parseRunOptions(argc, argv, &options)) {
        fprintf(stderr, "usage: zlv-reporttool %s [--dump PATH] [--common-logs-only]\n", argv[1]);
        return kExitUsage;
    }
    if (isSend)
        return send(argc, argv, options);
    ReportToolApplication app(argc, argv);
    startApplication();
    showProblemReportDialog(options.dump, options.commonLogsOnly);
    return 0;
}

#include "ReportToolRuns.moc"
