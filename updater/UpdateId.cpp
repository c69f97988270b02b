/*
 * Splits an id list and reduces each id to the key it is compared by.
 */
#include "updater/UpdateId.h"

#include "common/Uuid.h"
#include "updater/CUpdaterCommandLine.h"

QList<UpdateId> UpdateId::listOf(const QString& value)
{
    QList<UpdateId> ids;
    for (const QString& part : value.split(UUID_LIST_SEPARATOR)) {
        const QString typed = part.trimmed();
        ids.append({typed, keyOf(typed)});
    }
    return ids;
}

QString UpdateId::keyOf(const QString& uuid)
{
    const QString text = uuid.trimmed();
    // 36 characters is the bare GUID and 38 the braced one; text of other lengths skips parsing
    // and is compared exactly, case included.
    const bool braced = text.size() == 38 && text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'));
    Uuid parsed;
    if ((text.size() == 36 || braced) && Uuid::isUuid(text) && Uuid::parse(text, parsed))
        return parsed.toString();
    return text;
}
