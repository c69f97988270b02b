#include "agent/app/AgentMain.h"

#include "agent/app/AgentExitCode.h"
#include "agent/app/AgentMetaTypes.h"
#include "agent/app/AgentOptions.h"
#include "agent/app/CAgentApplication.h"
#include "agent/app/CAgentApplicationCli.h"
#include "agent/app/CLauncherDialog.h"
#include "agent/app/Daemon.h"
#include "agent/app/DisplayProbe.h"
#include "agent/app/StderrCapture.h"
#include "agent/app/Translations.h"
#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/ProductPaths.h"

#include "common/BuildConfig.h"
#include "common/CommandLine.h"
#include "common/Locale.h"
#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "common/ZolvaneDirs.h"
#include "platform/sdk/ZlvSdk.h"
#include "platform/zlvgui/CContentWindow.h"
#include "problemreport/runs/ProblemReporting.h"
#include "problemreport/crash/CrashHandler.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char kLog[] = "hostshifter";
constexpr int kCrashTestDelayMs = 5000;
// How long a running instance has to answer "Do I exist?".
constexpr int kInstanceAnswerMs = 5000;

void loadProductTranslations()
{
    loadTranslations(Locale::getLocalizedResourcesPath(GetProductPath(PRODUCT_PATH_RESOURCES)));
}

// Open files up to the hard limit: a migration opens many disks and images at once.
void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void loadMsPack()
{
    const QString path = FindMspackLibPath();
    if (!LoadMsPackLib(QFile::encodeName(path).constData()))
        ZLV_LOG(0, kLog, "AG00010.10");
}

int runConsoleReport(const AgentStartState& state)
{
    QString reportId;
    if (sendProblemReport(reportId, state.reportParameter, false)) {
        printf("The problem report was successfully sent with id: %s\n", qUtf8Printable(reportId));
        return AGENT_EXIT_SUCCESS;
    }
    fprintf(stderr, "Failed to send a problem report\n");
    return AGENT_EXIT_REPORT_NOT_SENT;
}

// Without superuser rights a graphical start offers the relaunch as root, and nothing else.
int runRootLauncher(int& argc, char** argv)
{
    // Graphical operation forced without a display: Qt would abort making the application.
    if (!isDisplayAvailable()) {
        fprintf(stderr, "Error: Unable to open the display.\n");
        ZLV_LOG(0, kLog, "AG00010.04");
        return AGENT_EXIT_LAUNCHER_REFUSED;
    }
    QApplication app(argc, argv);
    loadProductTranslations();
    CLauncherDialog launcher(nullptr);
    if (launcher.exec() == QDialog::Accepted) {
        ZLV_LOG(0, kLog, "AG00010.03");
        return AGENT_EXIT_SUCCESS;
    }
    ZLV_LOG(0, kLog, "AG00010.04");
    return AGENT_EXIT_LAUNCHER_REFUSED;
}

// The SDK, the open-file limit and the mspack library, before the controllers start.
bool startSdk(_ZLV_APPLICATION_MODE mode)
{
    if (ZlvApi_InitEx(ZLV_API_VER_5, mode, 0, 0) < 0) {
        ZLV_LOG(0, kLog, "AG00010.06");
        return false;
    }
    raiseOpenFileLimit();
    loadMsPack();
    return true;
}

int runEventLoop(QCoreApplication& app, const AgentStartState& state)
{
    const int result = app.exec();
    if (ZlvApi_Deinit() < 0)
        ZLV_LOG(0, kLog, "AG00010.07");
    if (state.daemon)
        removePidFile();
    return result;
}

int runGraphicalAgent(int& argc, char** argv, const AgentStartState& state, _ZLV_APPLICATION_MODE mode)
{
    // Graphical operation forced without a display: Qt would abort making the application, and the
    // crash handler would report that as a crash.
    if (!isDisplayAvailable()) {
        fprintf(stderr, "Error: Unable to open the display.\n");
        return AGENT_EXIT_FAILURE;
    }
    registerAgentMetaTypes();
    auto app = std::make_unique<CAgentApplication>(argc, argv);
    loadProductTranslations();

    // A report run is no second agent: the crash handler starts it while the crashed agent's
    // successor, or any other instance, may hold the display.
    if (state.reportMode) {
        ZLV_LOG(0, kLog, "Starting Relocor crash/problem reporter (param '%s')...", qUtf8Printable(state.reportParameter));
        showProblemReportDialog(state.reportParameter, false);
        return AGENT_EXIT_SUCCESS;
    }

    if (app->sendMessage(QStringLiteral("Do I exist?"), kInstanceAnswerMs)) {
        showWarningMessage(nullptr, QString::fromLatin1(kAgentName),
                           QCoreApplication::translate("QObject", "%1 is already open.").arg(QString::fromLatin1(kAgentName)),
                           QString());
        return AGENT_EXIT_SUCCESS;
    }

    if (!startSdk(mode)) {
        const QString name = QCoreApplication::applicationName();
        showErrorMessage(nullptr, name, QCoreApplication::translate("QObject", "Unable to initialize Zolvane SDK library."),
                         QCoreApplication::translate("QObject", "Try to reinstall %1. If the problem persists, please contact "
                                                                "the Zolvane support team for assistance.")
                             .arg(name));
        return AGENT_EXIT_SDK_FAILED;
    }

    app->isRunning();
    app->controller()->start();
    if (state.crashTest)
        QTimer::singleShot(kCrashTestDelayMs, app.get(), &CAgentApplication::OnCrashItCommand);
    const int result = runEventLoop(*app, state);
    // The window has no parent; the server has stopped before the loop ended. Its pages go first:
    // deleted with the window, their views would keep the pictures they show.
    app->controller()->releaseContent();
    delete app->controller()->contentWindow();
    return result;
}

int runConsoleAgent(int& argc, char** argv, const AgentStartState& state, _ZLV_APPLICATION_MODE mode)
{
    registerAgentMetaTypes();
    auto app = std::make_unique<CAgentApplicationCli>(argc, argv);

    if (state.reportMode) {
        ZLV_LOG(0, kLog, "Starting Relocor crash/problem reporter (param '%s')...", qUtf8Printable(state.reportParameter));
        return runConsoleReport(state);
    }

    if (!startSdk(mode)) {
        fprintf(stderr, "%s\n", qUtf8Printable(QCoreApplication::translate("QObject", "Unable to initialize Zolvane SDK library.")));
        return AGENT_EXIT_SDK_FAILED;
    }

    app->startConsoleServer();
    if (state.crashTest)
        QTimer::singleShot(kCrashTestDelayMs, app.get(), &CAgentApplicationCli::OnCrashItCommand);
    return runEventLoop(*app, state);
}

} // namespace

int AgentMain(int argc, char** argv)
{
    installQtMessageLog();
    ZLV_LOG(2, kLog, "%s build %s", kAgentName, ZLV_VER_SHORT);

    const _ZLV_APPLICATION_MODE mode = ZolvaneDirs::getBuildExecutionMode();
    ZolvaneDirs::Init(mode, ZolvaneDirs::InitOptions(), false);

    StderrCapture capture;
    capture.start();

    AgentStartState state;
    if (!readDaemonOptions(argc, argv, state))
        return AGENT_EXIT_FAILURE;

    std::optional<int> exitCode;
    {
        // The first application object, without a GUI: Qt's start-up messages go to the capture.
        QCoreApplication first(argc, argv);
        capture.finish();
        loadProductTranslations();

        exitCode = readAgentOptions(CommandLine::toStringList(argc, argv), state);
        if (!exitCode) {
            if (!state.reportMode)
                createCrashHandler(QString());
            if (!state.modeChosen)
                state.graphical = isDisplayAvailable();
        }
    }
    if (exitCode)
        return *exitCode;

    if (geteuid() != 0) {
        if (state.graphical)
            return runRootLauncher(argc, argv);
        printf("Error: Only root can perform this operation.\n");
        return AGENT_EXIT_NOT_ROOT;
    }
    if (state.graphical)
        return runGraphicalAgent(argc, argv, state, mode);
    return runConsoleAgent(argc, argv, state, mode);
}
