#include "problemreport/runs/ProblemReporting.h"

#include "common/Logger.h"
#include "common/SmartPtr.h"
#include "common/ZolvaneDirs.h"
#include "platform/zlvgui/report/CZolvaneProblemReportDialog.h"
#include "platform/zlvgui/report/CZolvaneWaitForProblemReport.h"
#include "problemreport/CInstalledSoftwareCollector.h"
#include "problemreport/CPackedProblemReport.h"
#include "problemreport/CProblemReportUtils.h"
#include "problemreport/runs/CCollectProblemReportThread.h"
#include "problemreport/runs/CZRProblemReportDialogDelegate.h"
#include "problemreport/runs/CZRProblemReportPostWrap.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {
const char kLog[] = "ZRProblemReporting";

void logCollectingFailed(err_status_t status)
{
    ZLV_LOG(0, kLog, "Error : Problem report collecting failed with error 0x%X", unsigned(status));
}
} // namespace

CPackedProblemReport* createProblemReport(bool commonLogsOnly)
{
    CPackedProblemReport* report = nullptr;
    const ReportResult result =
        CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &report, QByteArray(), QString());
    if (!report) {
        ZLV_LOG(0, kLog, "Error : Failed to create problem report obj instance, err 0x%X", toZlvResult(result));
        return nullptr;
    }
    report->setReportType(PRT_PROBLEM_REPORT);
    if (commonLogsOnly) {
        CProblemReportUtils::addCommonLogFiles(*report);
        return report;
    }
    CProblemReportUtils::fillFennickProblemReportOnDisconnectServer(*report, false);
    CProblemReportUtils::addClientInformation(*report, ZolvaneDirs::getAppExecuteMode(), false);
    report->setInstalledSoftware(CInstalledSoftwareCollector::getInstalledSoftwareListSync());
    return report;
}

CPackedProblemReport* createCrashProblemReport(const QString& dumpPath, bool commonLogsOnly)
{
    CPackedProblemReport* report = createProblemReport(commonLogsOnly);
    if (report) {
        report->setReportType(PRT_CRASH_REPORT);
        CProblemReportUtils::fillCrashDump(*report, dumpPath);
    }
    return report;
}

void showProblemReportDialog(const QString& dumpPath, bool commonLogsOnly)
{
    CCollectProblemReportThread thread(dumpPath, commonLogsOnly);
    execProblemReportDialogs(thread);
}

void showWizardProblemReportDialog(bool commonLogsOnly)
{
    CCollectProblemReportThread thread(commonLogsOnly);
    execProblemReportDialogs(thread);
}

bool execProblemReportDialogs(CCollectProblemReportThread& thread)
{
    CZolvaneWaitForProblemReport wait(nullptr, Qt::WindowFlags());
    QObject::connect(&thread, &QThread::finished, &wait, &QDialog::accept);
    QObject::connect(&wait, &CZolvaneWaitForProblemReport::reportCanceled, &thread,
                     &CCollectProblemReportThread::cancel);
    wait.open();
    wait.raise();
    wait.activateWindow();
    // The collection starts once the wait dialog's own loop runs.
    QTimer starter;
    QObject::connect(&starter, &QTimer::timeout, &thread, [&thread] { thread.start(); });
    starter.setSingleShot(true);
    starter.setInterval(0);
    starter.start();
    wait.CBaseDialog::exec();
    if (thread.isRunning())
        thread.cancel();
    // Also after the end: the wait orders the thread's result before the reads below.
    thread.wait();
    if (thread.result() != Global::ErrorSuccess) {
        logCollectingFailed(thread.result());
        return false;
    }

    SmartPtr<CPackedProblemReport> report = thread.report();
    report->saveMainXml();
    auto* delegate = new CZRProblemReportDialogDelegate(nullptr);
    auto dialog = std::make_unique<CZolvaneProblemReportDialog>(report->getTempDirPath(), QString(), delegate,
                                                                nullptr, Qt::WindowFlags());
    if (!dialog->isValid()) {
        ZLV_LOG(0, kLog, "Error : Problem report collecting failed, report dialog is invalid");
        return false;
    }
    // The dialog works on the folder after the run.
    report->setCleanupTempDir(false);
    QEventLoop loop;
    QObject::connect(dialog.get(), &QDialog::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setVisible(true);
    dialog->raise();
    loop.exec(QEventLoop::DialogExec);
    return true;
}

bool sendProblemReport(QString& reportId, const QString& dumpPath, bool commonLogsOnly)
{
    CCollectProblemReportThread thread(dumpPath, commonLogsOnly);
    thread.start();
    if (!thread.wait())
        ZLV_LOG(1, kLog, "Warning : Problem report collecting wait failed");
    if (thread.result() != Global::ErrorSuccess) {
        logCollectingFailed(thread.result());
        return false;
    }

    SmartPtr<CPackedProblemReport> report = thread.report();
    report->saveMainXml();
    CZRProblemReportPostWrap post(report);
    post.start();
    const bool waited = post.wait();
    // The poster leaves the folder to its other holders; this run is the last and owns it.
    report->setCleanupTempDir(true);
    if (!waited) {
        ZLV_LOG(0, kLog, "Send problem report wait failed");
        return false;
    }
    const ReportResult result = post.result();
    if (failed(result)) {
        ZLV_LOG(0, kLog, "Send problem report finished with res: 0x%x", toZlvResult(result));
        return false;
    }
    reportId = post.reportId();
    return true;
}
