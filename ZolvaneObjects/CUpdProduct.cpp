/*
 * Finds a product's versions by their four-part number, finds updates by uuid through those
 * versions, and adds or deletes versions. Both searches go through the list in order and return
 * the first match, or null.
 */
#include "ZolvaneObjects/CUpdProduct.h"

CUpdProductVersion* CUpdProduct::findVersion(quint32 major, quint32 minor, quint32 subMinor,
                                             quint32 subSubMinor) const
{
    for (CUpdProductVersion* version : m_lstVersion) {
        if (version->getMajor() == major && version->getMinor() == minor
            && version->getSubMinor() == subMinor && version->getSubSubMinor() == subSubMinor)
            return version;
    }
    return nullptr;
}

CUpdate* CUpdProduct::findUpdate(const QString& uuid) const
{
    if (uuid.isEmpty())
        return nullptr;
    for (const CUpdProductVersion* version : m_lstVersion) {
        if (CUpdate* update = version->findUpdate(uuid))
            return update;
    }
    return nullptr;
}

void CUpdProduct::appendVersion(CUpdProductVersion* version)
{
    m_lstVersion.append(version);
}

void CUpdProduct::deleteVersion(CUpdProductVersion* version)
{
    if (!version)
        return;
    // The pointer leaves the list before the object is freed, so the searches cannot meet a
    // dangling entry.
    m_lstVersion.removeAll(version);
    delete version;
}
