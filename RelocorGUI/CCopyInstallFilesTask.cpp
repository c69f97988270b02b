/*
 * Makes one blocking library call on a worker thread and keeps its status in a member that no lock
 * guards, which is why it may be read only once the thread has finished.
 */
#include "RelocorGUI/CCopyInstallFilesTask.h"

#include "common/ErrStatus.h"

CCopyInstallFilesTask::CCopyInstallFilesTask(const ZrvHandleWrap& hMigration, const QString& sourcePath,
                                             const QString& destPath, QObject* parent)
    : QThread(parent), m_hMigration(hMigration), m_sSourcePath(sourcePath), m_sDestPath(destPath),
      m_result(Global::ErrInstallFilesNotFound)
{
}

void CCopyInstallFilesTask::run()
{
    ZRV_STATUS err = Global::ErrInstallFilesNotFound;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CopyVmOsInstallFiles,
                            (m_hMigration, QSTR2UTF8(m_sSourcePath), QSTR2UTF8(m_sDestPath), &err));
    m_result = err;
}
