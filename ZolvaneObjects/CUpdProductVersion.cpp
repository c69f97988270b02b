/*
 * Adds, deletes and looks up the updates of one version; uuids compare as exact text, so case
 * counts.
 */
#include "ZolvaneObjects/CUpdProductVersion.h"

void CUpdProductVersion::appendUpdate(CUpdate* update)
{
    m_lstUpdate.append(update);
}

void CUpdProductVersion::deleteUpdate(CUpdate* update)
{
    if (!update)
        return;
    m_lstUpdate.removeAll(update);
    delete update;
}

CUpdate* CUpdProductVersion::findUpdate(const QString& uuid) const
{
    // An empty uuid would otherwise match the first update that has none.
    if (uuid.isEmpty())
        return nullptr;
    for (CUpdate* update : m_lstUpdate) {
        if (update->getUuid() == uuid)
            return update;
    }
    return nullptr;
}
