#include "problemreport/runs/CZRProblemReportPostWrap.h"

#include "common/Logger.h"
#include "common/OpenSslThread.h"
#include "problemreport/CProblemReportPostWrap.h"

#include <QMetaType>

namespace {
const char kLog[] = "ZRProblemReporting";
const char kStatusPrefix[] = "status=";
const char kStatusOk[] = "status=OK";
} // namespace

CZRProblemReportPostWrap::CZRProblemReportPostWrap(SmartPtr<CPackedProblemReport> report) : m_report(std::move(report))
{
    // Slots run in the post thread.
    moveToThread(this);
}

CZRProblemReportPostWrap::~CZRProblemReportPostWrap() = default;

ReportResult CZRProblemReportPostWrap::result() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_result;
}

QString CZRProblemReportPostWrap::reportId() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_reportId;
}

void CZRProblemReportPostWrap::run()
{
    CProblemReportPostWrap* poster = nullptr;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        poster = new CProblemReportPostWrap;
        m_poster = poster;
        poster->initProblemReport(m_report);
        qRegisterMetaType<ReportResult>("ReportResult");
        connect(poster, &CProblemReportPostWrap::complete, this, &CZRProblemReportPostWrap::onComplete);
        connect(poster, &CProblemReportPostWrap::uploadProgress, this, &CZRProblemReportPostWrap::onUploadProgress);
        m_result = ReportResult::Ok;
        m_status.clear();
        m_reportId.clear();
    }
    // Started with the lock released: a poster that fails at once completes inside start().
    poster->start();
    exec();
    {
        std::lock_guard<std::mutex> locker(m_lock);
        delete m_poster;
        m_poster = nullptr;
    }
    // The caller may end the process as soon as its wait returns.
    releaseOpenSslThreadState();
}

void CZRProblemReportPostWrap::onComplete(ReportResult res, QStringList list)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_result = res;
    for (const QString& line : list) {
        ZLV_LOG(3, kLog, "Sending report details: %s", qUtf8Printable(line));
        (line.startsWith(QLatin1String(kStatusPrefix)) ? m_status : m_reportId) = line;
    }
    ZLV_LOG(2, kLog, "Sending report finished: err=0x%x, %s, id:%s", toZlvResult(m_result), qUtf8Printable(m_status),
            qUtf8Printable(m_reportId));
    if (succeeded(m_result) && m_status != QLatin1String(kStatusOk))
        m_result = ReportResult::NotAccepted;
    quit();
}

void CZRProblemReportPostWrap::terminate()
{
    // The poster, its timer and its connection belong to the post thread: cancel() runs there.
    // Only posted under the lock, so run() cannot delete the poster in between; a poster deleted
    // before the call runs takes the call with it.
    std::lock_guard<std::mutex> locker(m_lock);
    if (m_poster)
        QMetaObject::invokeMethod(m_poster, &CProblemReportPostWrap::cancel, Qt::QueuedConnection);
}
