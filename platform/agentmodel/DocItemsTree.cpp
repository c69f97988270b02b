/*
 * Builds the tree of document items and walks it for a visitor, choosing the visitor's method by
 * each item's kind. Excluded items are visited like the others, so the visitor has to ask
 * IsExcluded itself.
 */
#include "platform/agentmodel/DocItemsTree.h"

namespace DocsMigration {

namespace {

void Visit(const CDocItem& item, IDocItemVisitor& visitor)
{
    if (item.GetKind() == CDocItem::Recursive)
        visitor.VisitRecursiveItem(item);
    else
        visitor.VisitFlatItem(item);
    for (const auto& child : item.Children())
        Visit(*child, visitor);
}

}   // namespace

CDocItem::CDocItem(Kind kind, const QString& path, bool excluded, const DocItemFilter& filter)
    : m_nKind(kind), m_sPath(path), m_bExcluded(excluded), m_Filter(filter)
{
}

// The reference returned stays valid as more children are added, since the vector holds pointers
// and its growth moves no item.
CDocItem& CDocItem::AddChild(Kind kind, const QString& path, bool excluded, const DocItemFilter& filter)
{
    m_Children.push_back(std::make_unique<CDocItem>(kind, path, excluded, filter));
    return *m_Children.back();
}

CDocItem& CDocItemsTree::AddItem(CDocItem::Kind kind, const QString& path, bool excluded,
                                 const DocItemFilter& filter)
{
    m_Roots.push_back(std::make_unique<CDocItem>(kind, path, excluded, filter));
    return *m_Roots.back();
}

void CDocItemsTree::Accept(IDocItemVisitor& visitor) const
{
    for (const auto& item : m_Roots)
        Visit(*item, visitor);
}

DocItemFilter CDocItemsTree::GetFilterFor(const IDocItem& item) const
{
    // The visitor only gets an IDocItem; the checked cast turns a foreign item into null instead
    // of reading a filter it lacks.
    const auto* ours = dynamic_cast<const CDocItem*>(&item);
    return ours ? ours->GetFilter() : DocItemFilter();
}

}   // namespace DocsMigration
