#pragma once
// Refreshes the Linux reconfiguration image while the migration runs: asks the update list for a
// newer image and, when one is published, fetches it in place of the old one. The result is
// read once the thread has ended.

#include "common/ErrStatus.h"
#include "platform/sysutils/ProductUpdates.h"

#include <QString>
#include <QThread>

#include <atomic>

class CUpdateRcfgIsoTask : public QThread {
    Q_OBJECT
public:
    // The two texts are kept for the caller; the refresh does not read them.
    CUpdateRcfgIsoTask(const QString& first, const QString& second, QObject* parent = nullptr);

    // 0x8000000 when the image is up to date, 0x8000002 otherwise.
    err_status_t getResult() const { return m_result.load(); }
    // Ends a running refresh early: the updater is stopped, the old image stays, run returns.
    void interrupt() { m_interrupt.interrupt(); }

protected:
    void run() override;

private:
    QString m_sFirst;
    QString m_sSecond;
    std::atomic<err_status_t> m_result{Global::ErrorFailedOther};
    Utils::UpdateInterrupt m_interrupt;
};
