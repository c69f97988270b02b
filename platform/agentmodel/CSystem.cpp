/*
 * Finds a system's layout by its flag bits and adds bits to a layout.
 */
#include "platform/agentmodel/CSystem.h"

// Each bit asked for must be set: 6 matches 7 but not 4, and 0 matches the first layout.
CSystemLayout* CSystem::GetLayoutByFlags(quint32 flags) const
{
    for (CSystemLayout* layout : m_lstLayout) {
        if ((layout->getFlags() & flags) == flags)
            return layout;
    }
    return nullptr;
}

void CSystem::AddLayoutFlags(CSystemLayout* layout, quint32 flags)
{
    if (layout)
        layout->setFlags(layout->getFlags() | flags);
}
