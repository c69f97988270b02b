#pragma once
// Posts a collected report from a thread of its own, whose event loop runs the poster. The caller
// starts it, waits for it and then reads result() and reportId(). The report counts as delivered
// only when the server's answer holds "status=OK"; of several items of one kind the last counts.

#include "common/SmartPtr.h"
#include "problemreport/CPackedProblemReport.h"
#include "problemreport/ReportResult.h"

#include <QStringList>
#include <QThread>

#include <mutex>

class CProblemReportPostWrap;

class CZRProblemReportPostWrap : public QThread {
    Q_OBJECT

public:
    explicit CZRProblemReportPostWrap(SmartPtr<CPackedProblemReport> report);
    ~CZRProblemReportPostWrap() override;

    ReportResult result() const;
    QString reportId() const;

public slots:
    void onComplete(ReportResult res, QStringList list);
    void onUploadProgress(qint64, qint64) {}
    // Cancels a running post from any thread; it then ends through onComplete.
    void terminate();

protected:
    void run() override;

private:
    SmartPtr<CPackedProblemReport> m_report;
    // Guards the four members below; a lock the thread sanitizer sees, as terminate() may come
    // from any thread.
    mutable std::mutex m_lock;
    CProblemReportPostWrap* m_poster = nullptr;
    ReportResult m_result = ReportResult::Ok;
    QString m_reportId;
    QString m_status;
};
