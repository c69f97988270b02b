/*
 * Builds a problem report on a worker thread and keeps the outcome for other threads to fetch.
 * run() calls collect(), which gets the report from build() and stores it, and then run() stores
 * the result code. Both fields are guarded by m_outcomeLock, while cancellation is a separate
 * atomic flag.
 */
#include "problemreport/runs/CCollectProblemReportThread.h"

#include "common/Logger.h"
#include "problemreport/runs/ProblemReporting.h"

namespace {
const char kLog[] = "ZRProblemReporting";
}

CCollectProblemReportThread::CCollectProblemReportThread(const QString& dumpPath, bool commonLogsOnly, QObject* parent)
    : QThread(parent), m_commonLogsOnly(commonLogsOnly), m_dumpPath(dumpPath)
{
}

// The empty dump path makes build() choose the report without a crash dump.
CCollectProblemReportThread::CCollectProblemReportThread(bool commonLogsOnly, QObject* parent)
    : CCollectProblemReportThread(QString(), commonLogsOnly, parent)
{
}

CCollectProblemReportThread::~CCollectProblemReportThread()
{
    std::lock_guard<std::mutex> lock(m_outcomeLock);
    m_report = SmartPtr<CPackedProblemReport>();
}

void CCollectProblemReportThread::cancel()
{
    // Only sets a flag that collect() polls before and after build(), so a build under way runs to
    // its end, and a cancel after the second poll has no effect.
    m_cancelled.store(true);
}

err_status_t CCollectProblemReportThread::result() const
{
    std::lock_guard<std::mutex> lock(m_outcomeLock);
    return m_result;
}

SmartPtr<CPackedProblemReport> CCollectProblemReportThread::report() const
{
    std::lock_guard<std::mutex> lock(m_outcomeLock);
    return m_report;
}

void CCollectProblemReportThread::run()
{
    ZLV_LOG(2, kLog, "Start the problem report collecting");
    const err_status_t result = collect();
    {
        // collect() has released this non-recursive mutex by now. The report is stored before the
        // result, so a reader can briefly see the new report with the old result.
        std::lock_guard<std::mutex> lock(m_outcomeLock);
        m_result = result;
    }
    ZLV_LOG(2, kLog, "Problem report collecting result, 0x%X", unsigned(result));
}

err_status_t CCollectProblemReportThread::collect()
{
    if (m_cancelled.load())
        return Global::ErrorCancelled;
    ZLV_LOG(2, kLog, "Crash dump file '%s'", qUtf8Printable(m_dumpPath));
    SmartPtr<CPackedProblemReport> report(build());
    if (!report) {
        ZLV_LOG(0, kLog, "Error : Failed to assembly problem report");
        return Global::ErrorFailed;
    }
    // Set before the second poll, because returning there lets go of the report.
    report->setCleanupTempDir(true);
    // A late cancel drops the report built meanwhile, and its folder with it.
    if (m_cancelled.load())
        return Global::ErrorCancelled;
    std::lock_guard<std::mutex> lock(m_outcomeLock);
    m_report = report;
    return Global::ErrorSuccess;
}

CPackedProblemReport* CCollectProblemReportThread::build()
{
    return m_dumpPath.isEmpty() ? createProblemReport(m_commonLogsOnly)
                                : createCrashProblemReport(m_dumpPath, m_commonLogsOnly);
}
