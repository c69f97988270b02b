/*
 * Runs the image refresh on its own thread in two steps: a check that fills the update
 * information, then a download if that information names a file. The outcome is reduced to success
 * or one general failure code in an atomic member, which another thread can read. Both steps share
 * one interrupt object, so a single interrupt request reaches whichever is running.
 */
#include "RelocorGUI/UpdateRcfgIsoTask.h"

#include "RelocorGUI/ProductLinks.h"

#include "common/BuildConfig.h"
#include "common/ErrStatusNames.h"
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QFile>

namespace {

const char kLog[] = "zrmas";
// What the updater is given to answer within, in milliseconds.
const int kUpdaterLimitMs = 10000;

} // namespace

// Construction only stores its arguments. The thread has to be started separately, and until run
// stores a result, the getter reports ErrorFailedOther.
CUpdateRcfgIsoTask::CUpdateRcfgIsoTask(const QString& first, const QString& second, QObject* parent)
    : QThread(parent), m_sFirst(first), m_sSecond(second)
{
}

void CUpdateRcfgIsoTask::run()
{
    log_release("", kLog, 3, "Start reconfig iso updating process...");
    const QString imageName = QStringLiteral("%1.reconfig").arg(QStringLiteral(ZLV_VER_SHORT));
    const QString imagePath = ZolvaneDirs::getLinReconfigImage(ZolvaneDirs::getAppExecuteMode());
    Utils::UpdateInfo info;
    err_status_t status = Utils::CheckForUpdates(imagePath, imageName, GetProductUpdatesUrl(QString()),
                                                 FindZlvUpdaterPath(false), info, kUpdaterLimitMs, &m_interrupt);
    if (status != Global::ErrorSuccess) {
        log_release("", kLog, 1, "Failed to check updates for %s: 0x%08x (%s)", qPrintable(imagePath), status,
                    Global::errorCodeName(status));
        // The precise status goes to the log alone. A failed check counts as a failure even when
        // an image from earlier is present on disk.
        m_result = Global::ErrorFailedOther;
    } else if (!info.filePath.isEmpty()) {
        // The time limit is passed anew here, so the check and the download each get their own
        // 10000 ms.
        status = Utils::UpdateFile(imagePath, info, FindZlvUpdaterPath(false), kUpdaterLimitMs, &m_interrupt);
        if (status == Global::ErrorSuccess) {
            log_release("", kLog, 3, "Reconfig iso %s update done.", qPrintable(imagePath));
            m_result = Global::ErrorSuccess;
        } else {
            log_release("", kLog, 1, "Failed to update %s: 0x%08x (%s)", qPrintable(imagePath), status,
                        Global::errorCodeName(status));
            m_result = Global::ErrorFailedOther;
        }
    } else if (QFile::exists(imagePath)) {
        log_release("", kLog, 3, "No info available, decide %s is up to date", qPrintable(imagePath));
        m_result = Global::ErrorSuccess;
    } else {
        log_release("", kLog, 3, "No info available, no file %s.", qPrintable(imagePath));
        m_result = Global::ErrorFailedOther;
    }
}
