#pragma once
// Copies the guest operating system's installation files into the migration's temporary data
// folder in a thread of its own: the one call into the migration-agent library made outside the
// GUI thread. The result is read after finished().

#include "RelocorGUI/ZRVCallUtils.h"

#include "common/ErrStatus.h"

#include <QString>
#include <QThread>

class CCopyInstallFilesTask : public QThread {
    Q_OBJECT
public:
    CCopyInstallFilesTask(const ZrvHandleWrap& hMigration, const QString& sourcePath, const QString& destPath,
                          QObject* parent);

    // 0x8000000: copied; 0x8B57009: not found, also when the library wrote no result.
    err_status_t result() const { return m_result; }

protected:
    void run() override;

private:
    ZrvHandleWrap m_hMigration;
    const QString m_sSourcePath;
    const QString m_sDestPath;
    err_status_t m_result;
};
