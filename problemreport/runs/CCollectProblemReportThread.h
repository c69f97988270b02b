#pragma once
// Collects one problem report in a thread of its own: the host inventory and the commands it runs
// block. One-shot; cancel() may come from any thread, the result and the report are read once the
// thread has finished.

#include "common/ErrStatus.h"
#include "common/SmartPtr.h"
#include "problemreport/CPackedProblemReport.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

class CCollectProblemReportThread : public QThread {
    Q_OBJECT

public:
    CCollectProblemReportThread(const QString& dumpPath, bool commonLogsOnly, QObject* parent = nullptr);
    explicit CCollectProblemReportThread(bool commonLogsOnly, QObject* parent = nullptr);
    ~CCollectProblemReportThread() override;

    // Global::ErrorSuccess, ErrorFailed or ErrorCancelled.
    err_status_t result() const;
    SmartPtr<CPackedProblemReport> report() const;

public slots:
    void cancel();

protected:
    void run() override;
    err_status_t collect();
    // Builds the report the caller then owns, or null.
    virtual CPackedProblemReport* build();

private:
    const bool m_commonLogsOnly;
    const QString m_dumpPath;
    // Written by the GUI thread, read by the collection.
    std::atomic<bool> m_cancelled{false};
    // The outcome, written once by the collection. Its own lock: readers need not rely on how
    // they learnt that the thread ended.
    mutable std::mutex m_outcomeLock;
    err_status_t m_result = Global::ErrorSuccess;
    SmartPtr<CPackedProblemReport> m_report;
};
