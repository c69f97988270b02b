/*
 * Starts the search for an update at the top: each product asks its versions, and these compare
 * their updates, so the first match in document order wins. Products are found by exact name.
 */
#include "ZolvaneObjects/CUpdates.h"

CUpdProduct* CUpdates::findProduct(const QString& name) const
{
    for (CUpdProduct* product : m_lstProduct) {
        if (product->getProductName() == name)
            return product;
    }
    return nullptr;
}

CUpdate* CUpdates::findUpdate(const QString& uuid) const
{
    if (uuid.isEmpty())
        return nullptr;
    for (const CUpdProduct* product : m_lstProduct) {
        if (CUpdate* update = product->findUpdate(uuid))
            return update;
    }
    return nullptr;
}

void CUpdates::appendProduct(CUpdProduct* product)
{
    m_lstProduct.append(product);
}
