/*
 * Answers both report actions with a log line alone; the unnamed flag changes nothing.
 */
#include "problemreport/ProblemReporting.h"

#include "common/Logger.h"

namespace {
const char kLog[] = "ZRProblemReporting";
}

void showProblemReportDialog(const QString& dumpPath, bool)
{
    ZLV_LOG(0, kLog, "No problem report collected (dump '%s'): report collection is not available",
            qUtf8Printable(dumpPath));
}

bool sendProblemReport(QString& reportId, const QString& dumpPath, bool)
{
    // Cleared so that an id from an earlier call cannot outlast this failed one.
    reportId.clear();
    ZLV_LOG(0, kLog, "No problem report sent (dump '%s'): report collection is not available",
            qUtf8Printable(dumpPath));
    return false;
}
