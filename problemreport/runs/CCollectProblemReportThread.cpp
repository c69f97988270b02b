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

CCollectProblemReportThread::CCollectProblemReportThread(bool commonLogsOnly, QObject* parent)
    : CCollectProblemReportThread(QString(), commonLogsOnly, parent)
{
}

CCollectProblemReportThread::~CCollectProblemReportThread() = default;

void CCollectProblemReportThread::cancel()
{
    m_cancelled.store(true);
}

void CCollectProblemReportThread::run()
{
    ZLV_LOG(2, kLog, "Start the problem report collecting");
    m_result = collect();
    ZLV_LOG(2, kLog, "Problem report collecting result, 0x%X", unsigned(m_result));
}

err_status_t CCollectProblemReportThread::collect()
{
    if (m_cancelled.load())
        return ERR_STATUS_CANCELLED;
    ZLV_LOG(2, kLog, "Crash dump file '%s'", qUtf8Printable(m_dumpPath));
    SmartPtr<CPackedProblemReport> report(build());
    if (!report) {
        ZLV_LOG(0, kLog, "Error : Failed to assembly problem report");
        return ERR_STATUS_FAILED;
    }
    report->setCleanupTempDir(true);
    // A late cancel drops the report built meanwhile, and its folder with it.
    if (m_cancelled.load())
        return ERR_STATUS_CANCELLED;
    m_report = report;
    return ERR_STATUS_COLLECTED;
}

CPackedProblemReport* CCollectProblemReportThread::build()
{
    return m_dumpPath.isEmpty() ? createProblemReport(m_commonLogsOnly)
                                : createCrashProblemReport(m_dumpPath, m_commonLogsOnly);
}
