/*
 * Loads a log file into a new record and appends it to the report under the given name, leaving
 * the report unchanged when the path is empty or the read fails.
 */
#include "platform/models/CProblemReport.h"

#include "common/CSimpleFileHelper.h"

namespace {

// What a report carries of one log inline.
constexpr unsigned kInlineLogLimit = 2 * 1024 * 1024;

} // namespace

void CProblemReport::appendSystemLog(const QString& path, const QString& name)
{
    QByteArray text;
    if (path.isEmpty() || !CSimpleFileHelper::ReadfromFile(path, kInlineLogLimit, text, true, true))
        return;
    auto* log = new CRepSystemLog;
    log->setName(name);
    log->setData(QString::fromUtf8(text));
    appendSystemLog(log);
}

void CProblemReport::appendTemplateSystemLog(const QString& path, const QString& name, int)
{
    // The unnamed int has no effect.
    appendSystemLog(path, name);
}
